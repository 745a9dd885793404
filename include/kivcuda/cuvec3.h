#ifndef KIVCUDA_CUVEC3_H
#define KIVCUDA_CUVEC3_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_CUVEC3_H
