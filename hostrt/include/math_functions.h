// `#include <math_functions.h>` on the host backend: the math functions kernels call: the C++
// library's and the device ones the host runtime adds (kivcu_hostrt/math_functions.h). It stands
// before the toolkit's copy on the include path, whose guard it defines so that a copy reached some
// other way adds nothing.
#ifndef KIVCU_HOSTRT_COMPAT_MATH_FUNCTIONS_H
#define KIVCU_HOSTRT_COMPAT_MATH_FUNCTIONS_H
#define __MATH_FUNCTIONS_H__

#include <cmath>

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_MATH_FUNCTIONS_H
