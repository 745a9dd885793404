#ifndef KIVCUDA_CUVEC3I_H
#define KIVCUDA_CUVEC3I_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_CUVEC3I_H
