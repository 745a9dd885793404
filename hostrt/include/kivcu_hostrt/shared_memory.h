// __shared__ variables on the host backend: one instance per block, and the registration of the
// static ones for a hook (and initcheck). The dynamic shared memory of a launch is the worker's
// (worker.h); barriers and warp operations are barrier.h's and warp.h's.
#ifndef KIVCU_HOSTRT_SHARED_MEMORY_H
#define KIVCU_HOSTRT_SHARED_MEMORY_H

#include <cstddef>

#include "kivcu_hostrt/worker.h"

// The including file runs under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#define KIVCU_HOSTRT_USER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIVCU_HOSTRT_USER_TSAN 1
#endif
#endif

namespace kivcu_hostrt {

// The dynamic shared memory a launch may ask for is kSharedMemoryPerBlock (runtime.h), which the
// device queries report as sharedMemPerBlock.

namespace detail {

/// ---- static __shared__ variables ----------------------------------------------------------
/// The translation declares each static __shared__ variable v of a function as a thread_local
/// kivcu_shared_v and v itself as a thread_local reference to where the worker keeps it, which
/// every thread then declares to the runtime:
///   shared_enter(&kivcu_shared_v);
///   static thread_local auto& v = *shared_place(&kivcu_shared_v, alignof(kivcu_shared_v));
///   shared_declared(&v, sizeof(v), &kivcu_shared_v);
/// shared_place runs once per worker and variable (the reference's first use) and gives pages of
/// the variable's own, its end at a guard, so that an access past its end faults (the thread_local
/// itself where no such pages can be had). Being static, the reference is what a lambda in the
/// kernel uses, captured or not, as it would use the variable. Under ThreadSanitizer,
/// shared_enter and shared_declared order the worker's first pass through the declaration before
/// the passes of the block's other threads, which read what it set.
/// While a hook is set, the runtime calls it once per variable and block, when the first thread of
/// the block passes the declaration: no thread of the block can have touched the variable before,
/// so the hook may treat its bytes as at the block's start (poison them for the check of
/// uninitialised reads). The hook runs on the worker that runs the block, after initcheck
/// (KIVCUDA_HOST_CHECK) has poisoned the bytes. __shared__ variables at namespace scope, and all
/// of them in files compiled without the translation, are neither moved nor registered.
using shared_hook = void (*)(void* address, std::size_t bytes);
/// Sets the hook (nullptr removes it); takes effect from the next work item a worker begins.
void set_shared_hook(shared_hook hook);
void note_shared(void* address, std::size_t bytes);
void* place_shared(void* storage, std::size_t bytes, std::size_t align);
void order_shared_enter(const void* storage);
void order_shared_leave(const void* storage);

template <class _Tp>
inline _Tp* shared_place(_Tp* __storage, std::size_t __align) {
  return static_cast<_Tp*>(place_shared(
      const_cast<void*>(static_cast<const volatile void*>(__storage)), sizeof(_Tp), __align));
}
inline void shared_enter(const volatile void* __storage) {
#if defined(KIVCU_HOSTRT_USER_TSAN)
  order_shared_enter(const_cast<const void*>(__storage));
#else
  (void)__storage;
#endif
}
inline void shared_declared(const volatile void* __address, std::size_t __bytes,
                            const volatile void* __storage) {
  if (__builtin_expect(tls.watch_shared, false)) {
    note_shared(const_cast<void*>(__address), __bytes);
  }
#if defined(KIVCU_HOSTRT_USER_TSAN)
  order_shared_leave(const_cast<const void*>(__storage));
#else
  (void)__storage;
#endif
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
