// Cooperative groups' partitions made at run time, and invoke_one. Part of cooperative_groups.h.
//
// As CUDA defines them:
// - tiled_partition(block, n): the n consecutive threads (n = 1, 2, 4, 8, 16 or 32; any other size
//   traps) holding the caller, the lanes that exist; meta_group_rank() is its rank / n among
//   size() / n tiles, rounded up (thread_group keeps them, coalesced_group shows them).
// - tiled_partition(coalesced_group, n): the group itself if it has at most n threads; a tile's
//   tiles are its runs of n lanes, with size() / n of them; any other group's are its threads of
//   ranks k n to k n + n - 1, by rank in the group, not by lane, ceil(size() / n) of them.
// - binary_partition(group, pred): the group's threads with the same pred (meta_group_rank() is
//   pred, of 2), or the whole group (0 of 1) when they all agree.
// - labeled_partition(group, label): the threads with the same label (an integer or a pointer; a
//   bool is binary_partition's), numbered by their lowest lanes.
// - invoke_one(group, f, args...) calls f on the group's thread of rank 0; invoke_one_broadcast
//   also gives f's result to every thread of a tile or coalesced group.
#ifndef KIVCU_HOSTRT_COOPERATIVE_GROUPS_PARTITION_H
#define KIVCU_HOSTRT_COOPERATIVE_GROUPS_PARTITION_H

#include <type_traits>
#include <utility>

#include "kivcu_hostrt/cooperative_groups.h"

namespace kivcu_hostrt {
namespace detail {

inline void check_tile_size(unsigned tile_size) {
  if (tile_size == 0 || tile_size > 32 || (tile_size & (tile_size - 1)) != 0) __trap();
}

/// The block's tile of n threads holding the caller, as a coalesced group that is a tile.
inline cooperative_groups::coalesced_group block_tile(unsigned n) {
  check_tile_size(n);
  const unsigned rank = block_rank();
  const unsigned base = rank & ~(n - 1);
  const unsigned length = block_threads() - base < n ? block_threads() - base : n;
  return group_access::coalesced(lane_run(lane_id() & ~(n - 1), length), rank / n,
                                 (block_threads() + n - 1) / n, true);
}

/// The tile of n threads of a coalesced group (or a tile, as a thread_group) holding the caller.
inline cooperative_groups::coalesced_group coalesced_tile(const cooperative_groups::thread_group& g,
                                                          unsigned n) {
  check_tile_size(n);
  const unsigned mask = group_access::mask(g);
  const auto size = static_cast<unsigned>(g.size());
  const auto rank = static_cast<unsigned>(g.thread_rank());
  if (size <= n) {
    return group_access::coalesced(mask, group_access::meta_rank(g), group_access::meta_size(g),
                                   group_access::tiled(g));
  }
  if (group_access::tiled(g)) {
    const unsigned base = rank & ~(n - 1);
    const unsigned length = size - base < n ? size - base : n;
    return group_access::coalesced(lane_run(lane_id() & ~(n - 1), length), rank / n, size / n,
                                   true);
  }
  unsigned sub = 0;
  unsigned k = 0;
  const unsigned first = rank / n * n;
  for (unsigned m = mask; m != 0; m &= m - 1, ++k) {
    if (k >= first && k < first + n) sub |= 1U << __builtin_ctz(m);
  }
  return group_access::coalesced(sub, rank / n, (size + n - 1) / n, false);
}

inline cooperative_groups::coalesced_group binary_partition(unsigned mask, bool pred) {
  const unsigned set = __ballot_sync(mask, pred);
  if (set == mask || set == 0) return group_access::coalesced(mask, 0, 1, false);
  return group_access::coalesced(mask & (pred ? set : ~set), pred ? 1 : 0, 2, false);
}

template <class _Label>
cooperative_groups::coalesced_group labeled_partition(unsigned mask, _Label label) {
  static_assert(std::is_integral<_Label>::value || std::is_pointer<_Label>::value,
                "labeled_partition takes an integral or pointer label");
  if constexpr (std::is_same<_Label, bool>::value) {
    return binary_partition(mask, label);
  } else {
    unsigned sub = 0;
    if constexpr (std::is_pointer<_Label>::value) {
      sub = __match_any_sync(mask, reinterpret_cast<unsigned long long>(label));
    } else {
      sub = __match_any_sync(mask, label);
    }
    const unsigned leader = static_cast<unsigned>(__builtin_ctz(sub));
    const unsigned leaders = __ballot_sync(mask, leader == lane_id());
    return group_access::coalesced(
        sub, static_cast<unsigned>(__builtin_popcount(leaders & ((1U << leader) - 1U))),
        static_cast<unsigned>(__builtin_popcount(leaders)), false);
  }
}

}  // namespace detail
}  // namespace kivcu_hostrt

namespace cooperative_groups {

inline thread_group tiled_partition(const thread_group& parent, unsigned tile_size) {
  if (kivcu_hostrt::detail::group_access::coalesced_kind(parent)) {
    return kivcu_hostrt::detail::coalesced_tile(parent, tile_size);
  }
  return kivcu_hostrt::detail::block_tile(tile_size);
}
inline thread_group tiled_partition(const thread_block&, unsigned tile_size) {
  return kivcu_hostrt::detail::block_tile(tile_size);
}
inline coalesced_group tiled_partition(const coalesced_group& parent, unsigned tile_size) {
  return kivcu_hostrt::detail::coalesced_tile(parent, tile_size);
}

inline coalesced_group binary_partition(const coalesced_group& group, bool pred) {
  return kivcu_hostrt::detail::binary_partition(group.get_mask(), pred);
}
template <unsigned _Np, class _Parent>
coalesced_group binary_partition(const thread_block_tile<_Np, _Parent>& tile, bool pred) {
  static_assert(_Np <= 32, "binary_partition divides tiles of at most 32 threads");
  return kivcu_hostrt::detail::binary_partition(tile.get_mask(), pred);
}

template <class _Label>
coalesced_group labeled_partition(const coalesced_group& group, _Label label) {
  return kivcu_hostrt::detail::labeled_partition(group.get_mask(), label);
}
template <class _Label, unsigned _Np, class _Parent>
coalesced_group labeled_partition(const thread_block_tile<_Np, _Parent>& tile, _Label label) {
  static_assert(_Np <= 32, "labeled_partition divides tiles of at most 32 threads");
  return kivcu_hostrt::detail::labeled_partition(tile.get_mask(), label);
}

template <class _Group, class _Fn, class... _Args>
void invoke_one(const _Group& group, _Fn&& fn, _Args&&... args) {
  if (group.thread_rank() == 0) std::forward<_Fn>(fn)(std::forward<_Args>(args)...);
}

template <class _Group, class _Fn, class... _Args>
auto invoke_one_broadcast(const _Group& group, _Fn&& fn, _Args&&... args)
    -> std::remove_reference_t<decltype(std::forward<_Fn>(fn)(std::forward<_Args>(args)...))> {
  using _Rp = std::remove_cv_t<
      std::remove_reference_t<decltype(std::forward<_Fn>(fn)(std::forward<_Args>(args)...))>>;
  static_assert(!std::is_void<_Rp>::value,
                "invoke_one_broadcast needs a result: use invoke_one for a function of none");
  _Rp result{};
  if (group.thread_rank() == 0) result = std::forward<_Fn>(fn)(std::forward<_Args>(args)...);
  return group.shfl(result, 0);
}

}  // namespace cooperative_groups

#endif  // KIVCU_HOSTRT_COOPERATIVE_GROUPS_PARTITION_H
