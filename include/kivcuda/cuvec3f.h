#ifndef KIVCUDA_CUVEC3F_H
#define KIVCUDA_CUVEC3F_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_CUVEC3F_H
