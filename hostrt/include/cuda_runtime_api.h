// `#include <cuda_runtime_api.h>` on the host backend: the runtime's C API (the calls, types and
// error codes), which the host runtime declares in kivcu_hostrt/runtime.h. It stands before the
// toolkit's copy on the include path (see kivcu_hostrt/runtime.h).
#ifndef KIVCU_HOSTRT_CUDA_RUNTIME_API_H
#define KIVCU_HOSTRT_CUDA_RUNTIME_API_H

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_CUDA_RUNTIME_API_H
