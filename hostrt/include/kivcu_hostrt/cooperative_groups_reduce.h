// cooperative_groups::reduce (`#include <cooperative_groups/reduce.h>`) over a tile or a coalesced
// group, with CUDA's operators: plus, less (the smaller value), greater (the larger), bit_and,
// bit_or, bit_xor, or any function of two values. Every thread of the group gets the result;
// reduce_store_async stores it through a pointer instead.
//
// The values combine in the order CUDA's headers combine them, so that a floating-point result
// has the same bits: a tile of at most 32 threads and a full warp's coalesced group by a butterfly
// (each step op(own, the value lane ^ m holds), m from half the size down to 1); any other
// coalesced group (and a tile cut short by the end of its block) by the inclusive scan of
// scan.h's order, read from its last rank; a tile of more than 32 threads by each warp's
// butterfly, then a butterfly over the warps' results (made by each warp's first lanes, as CUDA's
// first warp makes it).
#ifndef KIVCU_HOSTRT_COOPERATIVE_GROUPS_REDUCE_H
#define KIVCU_HOSTRT_COOPERATIVE_GROUPS_REDUCE_H

#include <type_traits>
#include <utility>

#include "kivcu_hostrt/cooperative_groups.h"

namespace cooperative_groups {

template <class _Tp>
struct plus {
  _Tp operator()(_Tp a, _Tp b) const { return a + b; }
};
template <class _Tp>
struct less {
  _Tp operator()(_Tp a, _Tp b) const { return b < a ? b : a; }
};
template <class _Tp>
struct greater {
  _Tp operator()(_Tp a, _Tp b) const { return a < b ? b : a; }
};
template <class _Tp>
struct bit_and {
  _Tp operator()(_Tp a, _Tp b) const { return a & b; }
};
template <class _Tp>
struct bit_or {
  _Tp operator()(_Tp a, _Tp b) const { return a | b; }
};
template <class _Tp>
struct bit_xor {
  _Tp operator()(_Tp a, _Tp b) const { return a ^ b; }
};

}  // namespace cooperative_groups

namespace kivcu_hostrt {
namespace detail {

template <class _Group>
struct multi_warp_group : std::false_type {};
template <unsigned _Np, class _Parent>
struct multi_warp_group<cooperative_groups::thread_block_tile<_Np, _Parent>>
    : std::integral_constant<bool, (_Np > 32)> {};

template <class _Group>
struct warp_group : std::false_type {};
template <unsigned _Np, class _Parent>
struct warp_group<cooperative_groups::thread_block_tile<_Np, _Parent>>
    : std::integral_constant<bool, (_Np <= 32)> {};
template <>
struct warp_group<cooperative_groups::coalesced_group> : std::true_type {};

template <class _Group>
constexpr void check_collective_group() {
  static_assert(warp_group<_Group>::value || multi_warp_group<_Group>::value,
                "cooperative groups' reduce and scans take a tile or a coalesced group");
}

/// The warp of the calling thread, as a tile of 32 (of a tile of more than 32).
inline cooperative_groups::thread_block_tile<32> own_warp() {
  return group_access::tile<32, void>(0, 32);
}

/// The inclusive scan of a group of at most one warp, by rank: at step i (1, 2, 4, ...) a rank of
/// at least i takes op(own, the value i ranks below).
template <class _Group, class _Vp, class _Op>
_Vp inclusive_in_warp(const _Group& g, _Vp out, _Op& op) {
  const auto size = static_cast<unsigned>(g.size());
  const auto rank = static_cast<unsigned>(g.thread_rank());
  for (unsigned i = 1; i < size; i <<= 1) {
    const _Vp below = g.shfl_up(out, i);
    if (i <= rank) out = op(out, below);
  }
  return out;
}

/// The reduction of a group of at most one warp (see above).
template <class _Group, class _Vp, class _Op>
_Vp reduce_in_warp(const _Group& g, _Vp out, _Op& op) {
  const unsigned mask = g.get_mask();
  const auto size = static_cast<unsigned>(g.size());
  if (static_cast<unsigned>(__builtin_popcount(mask)) == size &&
      (size == 32 || !std::is_same<_Group, cooperative_groups::coalesced_group>::value)) {
    for (unsigned m = size >> 1; m > 0; m >>= 1) {
      out =
          op(out, group_shuffle(kShflXor, mask, out, static_cast<int>(m), static_cast<int>(size)));
    }
    return out;
  }
  const _Vp last = inclusive_in_warp(g, out, op);
  return g.shfl(last, static_cast<unsigned>(__builtin_popcount(mask)) - 1);
}

/// A tile of more than one warp (W of them) hands each warp's value, held by its lane `lane`, to
/// every warp: lane l gets that of warp l % W, so that lanes 0 to W - 1 of each warp combine the
/// warps' values as CUDA's first lanes do, with shuffles of width W.
template <class _Tile, class _Vp>
_Vp warp_values(const _Tile& t, const _Vp& mine, unsigned lane) {
  constexpr unsigned warps = _Tile::size() / 32;
  return t.shfl(mine, lane_id() % warps * 32 + lane);
}

}  // namespace detail
}  // namespace kivcu_hostrt

namespace cooperative_groups {

template <class _Group, class _Tp, class _Op>
auto reduce(const _Group& g, _Tp&& value, _Op&& op) -> decltype(op(value, value)) {
  using _Vp = std::remove_cv_t<std::remove_reference_t<_Tp>>;
  kivcu_hostrt::detail::check_collective_group<_Group>();
  if constexpr (kivcu_hostrt::detail::multi_warp_group<_Group>::value) {
    namespace _Detail = kivcu_hostrt::detail;
    constexpr int warps = static_cast<int>(_Group::size() / 32);
    const unsigned lanes = _Detail::warp_lanes();
    const _Vp mine = _Detail::reduce_in_warp(_Detail::own_warp(), _Vp(value), op);
    _Vp v = _Detail::warp_values(g, mine, 0);
    for (int m = warps >> 1; m > 0; m >>= 1) {
      v = op(v, _Detail::group_shuffle(_Detail::kShflXor, lanes, v, m, warps));
    }
    // Warp w's result is lane w's.
    return _Detail::group_shuffle(_Detail::kShflIdx, lanes, v,
                                  static_cast<int>(g.thread_rank() / 32), 32);
  } else {
    return kivcu_hostrt::detail::reduce_in_warp(g, _Vp(value), op);
  }
}

/// The reduction stored at dst by one thread of the group; the group's next sync makes it seen.
template <class _Group, class _Dst, class _Tp, class _Op>
void reduce_store_async(const _Group& g, _Dst* dst, _Tp&& value, _Op&& op) {
  const auto result = reduce(g, std::forward<_Tp>(value), std::forward<_Op>(op));
  if (g.thread_rank() == 0) *dst = result;
}

}  // namespace cooperative_groups

#endif  // KIVCU_HOSTRT_COOPERATIVE_GROUPS_REDUCE_H
