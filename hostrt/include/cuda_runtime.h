// `#include <cuda_runtime.h>` on the host backend: the host runtime's CUDA names (types, error
// codes, memory, device, stream, event and symbol calls, qualifiers, atomics, launches). A CUDA
// source needs only its <<<...>>> launches written as KIVCU_LAUNCH (kivcuda/platform.h) to build
// with either backend; this file stands where nvcc finds the toolkit's header, as do the other
// runtime headers a program includes (cuda_runtime_api.h, driver_types.h, vector_types.h,
// device_launch_parameters.h, cuda_profiler_api.h, math_constants.h).
#ifndef KIVCU_HOSTRT_CUDA_RUNTIME_H
#define KIVCU_HOSTRT_CUDA_RUNTIME_H

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_CUDA_RUNTIME_H
