// The block barrier as kernel code calls it on the host backend: __syncthreads and its counting,
// and, or forms. The runtime's barrier.cpp keeps it; warp operations are warp.h's.
#ifndef KIVCU_HOSTRT_BARRIER_H
#define KIVCU_HOSTRT_BARRIER_H

namespace kivcu_hostrt {
namespace detail {

enum block_sync_kind : int { kSyncPlain, kSyncCount, kSyncAnd, kSyncOr };

/// A block barrier; returns the count, and, or of the predicates of the block's threads. line is
/// the call's source line, for synccheck's report of threads that wait at different barriers.
int block_sync(int kind, int predicate, int line);
/// The same without a predicate or a result (__syncthreads).
void block_barrier(int line);

}  // namespace detail
}  // namespace kivcu_hostrt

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

#endif  // KIVCU_HOSTRT_BARRIER_H
