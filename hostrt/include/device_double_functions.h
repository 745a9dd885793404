// `#include <device_double_functions.h>` on the host backend: the double-precision intrinsics
// (__dadd_rn and the other rounding modes, __double2int_rn, ...; an internal header of the
// toolkit's, kept for old programs), as far as kivcu_hostrt/runtime.h declares them. It stands
// before the toolkit's copy on the include path, whose own includes would reach the toolkit's
// internal headers.
#ifndef KIVCU_HOSTRT_COMPAT_DEVICE_DOUBLE_FUNCTIONS_H
#define KIVCU_HOSTRT_COMPAT_DEVICE_DOUBLE_FUNCTIONS_H

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_DEVICE_DOUBLE_FUNCTIONS_H
