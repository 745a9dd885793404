// `#include <device_functions.h>` on the host backend: the device functions of CUDA's runtime
// header (intrinsics, atomics, barriers, rounding modes), all of which kivcu_hostrt/runtime.h
// declares. It stands before the toolkit's copy on the include path, whose guard it defines so that
// a copy reached some other way adds nothing.
#ifndef KIVCU_HOSTRT_COMPAT_DEVICE_FUNCTIONS_H
#define KIVCU_HOSTRT_COMPAT_DEVICE_FUNCTIONS_H
#define __DEVICE_FUNCTIONS_H__

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_DEVICE_FUNCTIONS_H
