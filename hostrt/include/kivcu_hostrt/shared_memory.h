// __shared__ variables on the host backend: one instance per block, and the registration of the
// static ones for a hook (and initcheck). The dynamic shared memory of a launch is the worker's
// (worker.h); barriers and warp operations are barrier.h's and warp.h's.
#ifndef KIVCU_HOSTRT_SHARED_MEMORY_H
#define KIVCU_HOSTRT_SHARED_MEMORY_H

#include <cstddef>

#include "kivcu_hostrt/worker.h"

namespace kivcu_hostrt {

// The dynamic shared memory a launch may ask for is kSharedMemoryPerBlock (runtime.h), which the
// device queries report as sharedMemPerBlock.

namespace detail {

/// ---- static __shared__ variables ----------------------------------------------------------
/// The translation follows the declaration of each static __shared__ variable in a function with
/// `shared_declared(&v, sizeof(v))`, which every thread passes. While a hook is set, the runtime
/// calls it once per variable and block, when the first thread of the block passes the
/// declaration: no thread of the block can have touched the variable before, so the hook may
/// treat its bytes as at the block's start (poison them for the check of uninitialised reads).
/// The hook runs on the worker that runs the block, after initcheck (KIVCUDA_HOST_CHECK) has
/// poisoned the bytes. __shared__ variables at namespace scope, and all of them in files compiled
/// without the translation, are not registered.
using shared_hook = void (*)(void* address, std::size_t bytes);
/// Sets the hook (nullptr removes it); takes effect from the next work item a worker begins.
void set_shared_hook(shared_hook hook);
void note_shared(void* address, std::size_t bytes);
inline void shared_declared(void* address, std::size_t bytes) {
  if (__builtin_expect(tls.watch_shared, false)) note_shared(address, bytes);
}

}  // namespace detail
}  // namespace kivcu_hostrt

/// One instance per block: blocks of one worker run one at a time, so a worker's own copy serves.
/// Under the kernel translation, a marker that it rewrites (see translate.h), so that extern
/// __shared__ arrays and the registration of the others can be told apart after preprocessing.
#if defined(KIVCUDA_TRANSLATED)
#define __shared__ __kivcu_shared__
#else
#define __shared__ static thread_local KIVCU_HOSTRT_TLS
#endif

#endif  // KIVCU_HOSTRT_SHARED_MEMORY_H
