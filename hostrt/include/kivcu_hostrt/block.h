// What kernel code calls about its block on the host backend, spelled as in CUDA: one header per
// family, all of them included here.
//
// The threads of a block run one after another on their worker. A thread that reaches a barrier
// or a warp operation turns the rest of its block into cooperatively scheduled contexts, each on
// a stack of its own, so that no thread passes the barrier before all have reached it; a block
// that never synchronises runs without any of that machinery.
//
//   worker.h         the record a worker's per-thread loop and these calls share
//   shared_memory.h  __shared__ variables, and the hook that sees the static ones declared
//   barrier.h        __syncthreads and its counting, and, or forms
//   warp.h           warpSize, votes, __syncwarp, __activemask, the shuffles
#ifndef KIVCU_HOSTRT_BLOCK_H
#define KIVCU_HOSTRT_BLOCK_H

#include "kivcu_hostrt/barrier.h"
#include "kivcu_hostrt/shared_memory.h"
#include "kivcu_hostrt/warp.h"
#include "kivcu_hostrt/worker.h"

#endif  // KIVCU_HOSTRT_BLOCK_H
