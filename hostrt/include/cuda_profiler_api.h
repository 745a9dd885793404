// `#include <cuda_profiler_api.h>` on the host backend: cudaProfilerStart and cudaProfilerStop,
// which mark a range for a profiler; there is none on the host backend, so they only check the
// device. It stands before the toolkit's copy on the include path (see kivcu_hostrt/runtime.h).
#ifndef KIVCU_HOSTRT_CUDA_PROFILER_API_H
#define KIVCU_HOSTRT_CUDA_PROFILER_API_H

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_CUDA_PROFILER_API_H
