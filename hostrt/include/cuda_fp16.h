// `#include <cuda_fp16.h>` on the host backend: CUDA's half precision (kivcu_hostrt/half.h).
#ifndef KIVCU_HOSTRT_CUDA_FP16_H
#define KIVCU_HOSTRT_CUDA_FP16_H
#define __CUDA_FP16_H__

#include "kivcu_hostrt/runtime.h"
#include "kivcu_hostrt/half.h"

#endif  // KIVCU_HOSTRT_CUDA_FP16_H
