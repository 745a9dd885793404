// `#include <cuda_device_runtime_api.h>` on the host backend: the runtime calls a kernel may make,
// which the host runtime declares with the others (launches from a kernel fail with
// cudaErrorNotSupported), as far as kivcu_hostrt/runtime.h declares them. It stands before the
// toolkit's copy on the include path, whose guard it defines so that a copy reached some other way
// adds nothing.
#ifndef KIVCU_HOSTRT_COMPAT_CUDA_DEVICE_RUNTIME_API_H
#define KIVCU_HOSTRT_COMPAT_CUDA_DEVICE_RUNTIME_API_H
#define __CUDA_DEVICE_RUNTIME_API_H__

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_CUDA_DEVICE_RUNTIME_API_H
