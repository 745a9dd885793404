// `#include <cuda_bf16.h>` on the host backend: CUDA's bfloat16 (kivcu_hostrt/bfloat16.h), with
// half precision, which CUDA's header brings in too. It stands before the toolkit's copy on the
// include path, whose guard it defines so that a copy reached some other way adds nothing.
#ifndef KIVCU_HOSTRT_CUDA_BF16_H
#define KIVCU_HOSTRT_CUDA_BF16_H
#define __CUDA_BF16_H__

#include "kivcu_hostrt/runtime.h"
#include "kivcu_hostrt/half.h"
#include "kivcu_hostrt/bfloat16.h"

#endif  // KIVCU_HOSTRT_CUDA_BF16_H
