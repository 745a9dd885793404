// `#include <device_launch_parameters.h>` on the host backend: threadIdx, blockIdx, blockDim,
// gridDim and warpSize, which the host runtime keeps per emulated thread (kivcu_hostrt/runtime.h).
// It stands before the toolkit's copy on the include path (see kivcu_hostrt/runtime.h).
#ifndef KIVCU_HOSTRT_DEVICE_LAUNCH_PARAMETERS_H
#define KIVCU_HOSTRT_DEVICE_LAUNCH_PARAMETERS_H

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_DEVICE_LAUNCH_PARAMETERS_H
