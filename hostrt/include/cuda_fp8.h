// `#include <cuda_fp8.h>` on the host backend: CUDA's 8-bit floating point
// (kivcu_hostrt/fp8.h), with half precision and bfloat16, which CUDA's header brings in too. It
// stands before the toolkit's copy on the include path, whose guard it defines so that a copy
// reached some other way adds nothing.
#ifndef KIVCU_HOSTRT_CUDA_FP8_H
#define KIVCU_HOSTRT_CUDA_FP8_H
#define __CUDA_FP8_H__

#include "kivcu_hostrt/runtime.h"
#include "kivcu_hostrt/fp8.h"

#endif  // KIVCU_HOSTRT_CUDA_FP8_H
