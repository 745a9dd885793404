#ifndef KIVCUDA_KIVCUMATH_H
#define KIVCUDA_KIVCUMATH_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCUMATH_H
