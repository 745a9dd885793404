// cooperative_groups::inclusive_scan and exclusive_scan (`#include <cooperative_groups/scan.h>`)
// over a tile or a coalesced group, with plus by default or any operator of reduce.h. Rank r gets
// the combination of ranks 0 to r (inclusive) or 0 to r - 1 (exclusive; rank 0 gets a
// value-initialised value, 0 for the arithmetic types).
//
// The values combine in the order CUDA's headers combine them, so that a floating-point result
// has the same bits: within a warp by ranks, each step i (1, 2, 4, ...) giving a rank of at least
// i op(own, the value i ranks below), the exclusive scan being the inclusive one of the rank
// below; a tile of more than 32 threads scans each warp so, scans the warps' totals the same way,
// and gives each warp after the first op(its own scan, the exclusive scan of the totals before it).
#ifndef KIVCU_HOSTRT_COOPERATIVE_GROUPS_SCAN_H
#define KIVCU_HOSTRT_COOPERATIVE_GROUPS_SCAN_H

#include <type_traits>
#include <utility>

#include "kivcu_hostrt/cooperative_groups_reduce.h"

namespace kivcu_hostrt {
namespace detail {

template <bool _Exclusive, class _Group, class _Vp, class _Op>
_Vp scan(const _Group& g, const _Vp& value, _Op& op) {
  check_collective_group<_Group>();
  if constexpr (multi_warp_group<_Group>::value) {
    constexpr int warps = static_cast<int>(_Group::size() / 32);
    const unsigned lanes = warp_lanes();
    const auto warp = own_warp();
    const _Vp in_warp = inclusive_in_warp(warp, value, op);
    _Vp own = in_warp;
    if (_Exclusive) own = warp.shfl_up(in_warp, 1);
    // The warps' totals (their last lanes') scanned by lanes 0 to W - 1, as CUDA's first lanes
    // scan them; warp w's is lane w's.
    _Vp totals = warp_values(g, in_warp, 31);
    const auto k = static_cast<int>(lane_id()) % warps;
    for (int i = 1; i < warps; i <<= 1) {
      const _Vp below = group_shuffle(kShflUp, lanes, totals, i, warps);
      if (i <= k) totals = op(totals, below);
    }
    const unsigned w = g.thread_rank() / 32;
    const _Vp scanned =
        group_shuffle(kShflIdx, lanes, totals, w == 0 ? 0 : static_cast<int>(w) - 1, 32);
    const _Vp before = w == 0 ? _Vp{} : scanned;
    if (_Exclusive && warp.thread_rank() == 0) return before;
    return w == 0 ? own : op(own, before);
  } else {
    const _Vp inclusive = inclusive_in_warp(g, value, op);
    if (!_Exclusive) return inclusive;
    const _Vp below = g.shfl_up(inclusive, 1);
    return g.thread_rank() == 0 ? _Vp{} : below;
  }
}

}  // namespace detail
}  // namespace kivcu_hostrt

namespace cooperative_groups {

template <class _Group, class _Tp, class _Op>
auto inclusive_scan(const _Group& g, _Tp&& value, _Op&& op) -> decltype(op(value, value)) {
  using _Vp = std::remove_cv_t<std::remove_reference_t<_Tp>>;
  return kivcu_hostrt::detail::scan<false>(g, _Vp(value), op);
}
template <class _Group, class _Tp>
std::remove_cv_t<std::remove_reference_t<_Tp>> inclusive_scan(const _Group& g, _Tp&& value) {
  using _Vp = std::remove_cv_t<std::remove_reference_t<_Tp>>;
  return inclusive_scan(g, std::forward<_Tp>(value), plus<_Vp>());
}
template <class _Group, class _Tp, class _Op>
auto exclusive_scan(const _Group& g, _Tp&& value, _Op&& op) -> decltype(op(value, value)) {
  using _Vp = std::remove_cv_t<std::remove_reference_t<_Tp>>;
  return kivcu_hostrt::detail::scan<true>(g, _Vp(value), op);
}
template <class _Group, class _Tp>
std::remove_cv_t<std::remove_reference_t<_Tp>> exclusive_scan(const _Group& g, _Tp&& value) {
  using _Vp = std::remove_cv_t<std::remove_reference_t<_Tp>>;
  return exclusive_scan(g, std::forward<_Tp>(value), plus<_Vp>());
}

}  // namespace cooperative_groups

#endif  // KIVCU_HOSTRT_COOPERATIVE_GROUPS_SCAN_H
