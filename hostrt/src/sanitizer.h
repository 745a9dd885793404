// The sanitizers: which of them this build runs under, and every call that tells them what they
// cannot see for themselves. A kernel thread's stack is one of many on its OS thread, so
// AddressSanitizer and ThreadSanitizer must be told of each switch (context.h says when, and
// which stacks); racecheck's orders between GPU threads are ThreadSanitizer's releases and
// acquires (the block scheduler, streams and the __shared__ record say where). In a build without
// the sanitizer every call here is nothing. Private to hostrt/src.
#ifndef KIVCU_HOSTRT_SANITIZER_H
#define KIVCU_HOSTRT_SANITIZER_H

#include <cstddef>

// As GCC and clang tell it. Files compiled without ThreadSanitizer's instrumentation in a build
// under it get KIVCU_HOSTRT_TSAN from the build (hostrt/CMakeLists.txt).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVCU_HOSTRT_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define KIVCU_HOSTRT_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KIVCU_HOSTRT_ASAN)
#define KIVCU_HOSTRT_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(KIVCU_HOSTRT_TSAN)
#define KIVCU_HOSTRT_TSAN 1
#endif
#if defined(KIVCU_HOSTRT_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(KIVCU_HOSTRT_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace kivcu_hostrt {
namespace internal {

#if defined(KIVCU_HOSTRT_ASAN)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(KIVCU_HOSTRT_TSAN)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// racecheck's orders between GPU threads, as ThreadSanitizer is to see them: a release on an
// object by one thread, an acquire of it by another. Nothing outside ThreadSanitizer.
inline void order_release(const void* object) {
#if defined(KIVCU_HOSTRT_TSAN)
  __tsan_release(const_cast<void*>(object));
#else
  (void)object;
#endif
}
inline void order_acquire(const void* object) {
#if defined(KIVCU_HOSTRT_TSAN)
  __tsan_acquire(const_cast<void*>(object));
#else
  (void)object;
#endif
}

// ---- AddressSanitizer: which stack the thread runs on ---------------------------------------

/// The thread is about to leave its stack for [bottom, bottom + size). Returns where
/// AddressSanitizer keeps the fake frames of the stack left, for asan_switch_finish once the
/// thread is back on it.
inline void* asan_switch_start(const void* bottom, std::size_t size) {
#if defined(KIVCU_HOSTRT_ASAN)
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, bottom, size);
  return fake;
#else
  (void)bottom;
  (void)size;
  return nullptr;
#endif
}
/// The same for a stack the thread never returns to: its fake frames go with it.
inline void asan_switch_for_good(const void* bottom, std::size_t size) {
#if defined(KIVCU_HOSTRT_ASAN)
  __sanitizer_start_switch_fiber(nullptr, bottom, size);
#else
  (void)bottom;
  (void)size;
#endif
}
/// The thread now runs on the stack it switched to; `fake` is what asan_switch_start returned
/// when this stack was left (null on its first run). Stores the extent of the stack left, if
/// asked (the pointers may be null).
inline void asan_switch_finish(void* fake, const void** left_bottom, std::size_t* left_size) {
#if defined(KIVCU_HOSTRT_ASAN)
  __sanitizer_finish_switch_fiber(fake, left_bottom, left_size);
#else
  (void)fake;
  (void)left_bottom;
  (void)left_size;
#endif
}
/// Frames dropped without returning leave their poison on a stack: the next frames there would
/// be taken for overruns.
inline void asan_unpoison(const void* begin, std::size_t size) {
#if defined(KIVCU_HOSTRT_ASAN)
  __asan_unpoison_memory_region(begin, size);
#else
  (void)begin;
  (void)size;
#endif
}

// ---- ThreadSanitizer: each context a fiber ----------------------------------------------------

inline void* tsan_fiber_create() {
#if defined(KIVCU_HOSTRT_TSAN)
  return __tsan_create_fiber(0);
#else
  return nullptr;
#endif
}
inline void tsan_fiber_destroy(void* fiber) {
#if defined(KIVCU_HOSTRT_TSAN)
  __tsan_destroy_fiber(fiber);
#else
  (void)fiber;
#endif
}
/// What runs from here on is `fiber`'s; flags: 0, or __tsan_switch_to_fiber_no_sync.
inline void tsan_fiber_switch(void* fiber, unsigned flags) {
#if defined(KIVCU_HOSTRT_TSAN)
  __tsan_switch_to_fiber(fiber, flags);
#else
  (void)fiber;
  (void)flags;
#endif
}
inline void* tsan_fiber_current() {
#if defined(KIVCU_HOSTRT_TSAN)
  return __tsan_get_current_fiber();
#else
  return nullptr;
#endif
}

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_SANITIZER_H
