// What kernel code calls on the host backend, spelled as in CUDA: __shared__ variables, dynamic
// shared memory, block barriers and the warp operations of 32-thread warps.
//
// The threads of a block run one after another on their worker. A thread that reaches a barrier
// or a warp operation turns the rest of its block into cooperatively scheduled contexts, each on
// a stack of its own, so that no thread passes the barrier before all have reached it; a block
// that never synchronises runs without any of that machinery.
#ifndef KIVCU_HOSTRT_BLOCK_H
#define KIVCU_HOSTRT_BLOCK_H

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace kivcu_hostrt {

// The dynamic shared memory a launch may ask for is kSharedMemoryPerBlock (runtime.h), which the
// device queries report as sharedMemPerBlock.

namespace detail {

struct kernel_entry;

/// What the per-thread loop of a launch and the kernel's synchronising calls share, per worker.
struct worker_tls {
  bool leave = false;        // the loop stops after the current thread: claimed, or cooperative
  bool cooperative = false;  // the block's threads have become switched contexts
  bool in_item = false;      // the worker runs a work item of a kernel
  bool whole_block = true;   // the item is its whole block (else barriers cannot be kept)
  bool no_stops = false;     // the loop does not stop after a thread (see run_row_without_stops)
  const kernel_entry* kernel = nullptr;
  unsigned char* dynamic_shared = nullptr;
  bool watch_shared = false;  // a shared-variable hook is set or initcheck is on (set_shared_hook)
  unsigned long long block_serial = 0;  // counts the blocks the worker has begun
};
inline thread_local KIVCU_HOSTRT_TLS worker_tls tls{};

enum warp_op_kind : int {
  kShflIdx,
  kShflUp,
  kShflDown,
  kShflXor,
  kBallot,
  kAny,
  kAll,
  kSyncWarp,
};
enum block_sync_kind : int { kSyncPlain, kSyncCount, kSyncAnd, kSyncOr };

/// A block barrier; returns the count, and, or of the predicates of the block's threads. line is
/// the call's source line, for synccheck's report of threads that wait at different barriers.
int block_sync(int kind, int predicate, int line);
/// The same without a predicate or a result (__syncthreads).
void block_barrier(int line);
/// A warp operation among the lanes of mask; returns the calling lane's result.
unsigned long long warp_op(int kind, unsigned mask, unsigned long long value, int arg, int width);
unsigned warp_active_mask();

template <class _Tp>
_Tp warp_shuffle(int kind, unsigned mask, _Tp var, int arg, int width) {
  static_assert(std::is_trivially_copyable<_Tp>::value && sizeof(_Tp) <= 8,
                "warp shuffles move values of at most 8 bytes");
  unsigned long long bits = 0;
  std::memcpy(&bits, &var, sizeof(_Tp));
  bits = warp_op(kind, mask, bits, arg, width);
  _Tp r;
  std::memcpy(&r, &bits, sizeof(_Tp));
  return r;
}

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

constexpr int warpSize = 32;

// The call's line comes with each barrier: a block whose threads wait at different ones is a
// barrier that part of the block never reaches, which synccheck reports.
inline void __syncthreads(int line = __builtin_LINE()) {
  kivcu_hostrt::detail::block_barrier(line);
}
inline int __syncthreads_count(int predicate, int line = __builtin_LINE()) {
  return kivcu_hostrt::detail::block_sync(kivcu_hostrt::detail::kSyncCount, predicate, line);
}
inline int __syncthreads_and(int predicate, int line = __builtin_LINE()) {
  return kivcu_hostrt::detail::block_sync(kivcu_hostrt::detail::kSyncAnd, predicate, line);
}
inline int __syncthreads_or(int predicate, int line = __builtin_LINE()) {
  return kivcu_hostrt::detail::block_sync(kivcu_hostrt::detail::kSyncOr, predicate, line);
}

inline void __syncwarp(unsigned mask = 0xffffffffU) {
  kivcu_hostrt::detail::warp_op(kivcu_hostrt::detail::kSyncWarp, mask, 0, 0, warpSize);
}
inline unsigned __activemask() {
  return kivcu_hostrt::detail::warp_active_mask();
}
inline unsigned __ballot_sync(unsigned mask, int predicate) {
  return static_cast<unsigned>(kivcu_hostrt::detail::warp_op(kivcu_hostrt::detail::kBallot, mask,
                                                             predicate != 0, 0, warpSize));
}
inline int __any_sync(unsigned mask, int predicate) {
  return static_cast<int>(
      kivcu_hostrt::detail::warp_op(kivcu_hostrt::detail::kAny, mask, predicate != 0, 0, warpSize));
}
inline int __all_sync(unsigned mask, int predicate) {
  return static_cast<int>(
      kivcu_hostrt::detail::warp_op(kivcu_hostrt::detail::kAll, mask, predicate != 0, 0, warpSize));
}

// A source lane outside the mask, or one that has left the kernel, gives the caller its own value
// (undefined on a GPU).
template <class _Tp>
_Tp __shfl_sync(unsigned mask, _Tp var, int srcLane, int width = warpSize) {
  return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kShflIdx, mask, var, srcLane,
                                            width);
}
template <class _Tp>
_Tp __shfl_up_sync(unsigned mask, _Tp var, unsigned int delta, int width = warpSize) {
  return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kShflUp, mask, var,
                                            static_cast<int>(delta), width);
}
template <class _Tp>
_Tp __shfl_down_sync(unsigned mask, _Tp var, unsigned int delta, int width = warpSize) {
  return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kShflDown, mask, var,
                                            static_cast<int>(delta), width);
}
template <class _Tp>
_Tp __shfl_xor_sync(unsigned mask, _Tp var, int laneMask, int width = warpSize) {
  return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kShflXor, mask, var, laneMask,
                                            width);
}

#endif  // KIVCU_HOSTRT_BLOCK_H
