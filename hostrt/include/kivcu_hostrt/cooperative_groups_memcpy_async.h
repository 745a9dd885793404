// cooperative_groups::memcpy_async, wait and wait_prior (`#include
// <cooperative_groups/memcpy_async.h>`): a group's copy into or out of shared memory. On the host
// each thread of the group copies its share at once (rank r the r-th of size() runs of nearly
// equal length), so the copy is complete before wait(), which, as CUDA's, waits for the group
// (sync()) so that every thread sees the whole copy.
#ifndef KIVCU_HOSTRT_COOPERATIVE_GROUPS_MEMCPY_ASYNC_H
#define KIVCU_HOSTRT_COOPERATIVE_GROUPS_MEMCPY_ASYNC_H

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "kivcu_hostrt/cooperative_groups.h"

namespace kivcu_hostrt {
namespace detail {

template <class _Group>
void group_copy(const _Group& g, void* dst, const void* src, std::size_t bytes) {
  const auto n = static_cast<std::size_t>(g.size());
  const auto r = static_cast<std::size_t>(g.thread_rank());
  const std::size_t begin = bytes / n * r + (r < bytes % n ? r : bytes % n);
  const std::size_t length = bytes / n + (r < bytes % n ? 1 : 0);
  if (length != 0) {
    std::memcpy(static_cast<char*>(dst) + begin, static_cast<const char*>(src) + begin, length);
  }
}

}  // namespace detail
}  // namespace kivcu_hostrt

namespace cooperative_groups {

/// Copies `bytes` bytes from src to dst.
template <class _Group, class _Tp, class _Size,
          std::enable_if_t<std::is_integral<_Size>::value, int> = 0>
void memcpy_async(const _Group& g, _Tp* dst, const _Tp* src, const _Size& bytes) {
  kivcu_hostrt::detail::group_copy(g, dst, src, static_cast<std::size_t>(bytes));
}
/// Copies the smaller count of elements.
template <class _Group, class _Tp>
void memcpy_async(const _Group& g, _Tp* dst, std::size_t dst_count, const _Tp* src,
                  std::size_t src_count) {
  kivcu_hostrt::detail::group_copy(g, dst, src,
                                   (dst_count < src_count ? dst_count : src_count) * sizeof(_Tp));
}

/// Every copy the group made is complete and seen by all its threads.
template <class _Group>
void wait(const _Group& g) {
  g.sync();
}
template <unsigned _Stage, class _Group>
void wait_prior(const _Group& g) {
  g.sync();
}

}  // namespace cooperative_groups

#endif  // KIVCU_HOSTRT_COOPERATIVE_GROUPS_MEMCPY_ASYNC_H
