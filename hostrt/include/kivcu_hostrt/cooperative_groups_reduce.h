// cooperative_groups::reduce (`#include <cooperative_groups/reduce.h>`) over a tile or a coalesced
// group, with CUDA's operators: plus, less (the smaller value), greater (the larger), bit_and,
// bit_or, bit_xor. Every thread of the group gets the result.
#ifndef KIVCU_HOSTRT_COOPERATIVE_GROUPS_REDUCE_H
#define KIVCU_HOSTRT_COOPERATIVE_GROUPS_REDUCE_H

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

/// A tree over the ranks: rank r takes in rank r + 2^k at step k, the root's value is then
/// broadcast. Groups of any size, whether a power of two or not (a coalesced group), reduce the
/// same way, combining a lower rank's value with a higher one's.
template <class Group, class _Tp, class Op>
inline _Tp reduce(const Group& g, _Tp value, Op op) {
  const unsigned n = static_cast<unsigned>(g.size());
  const unsigned r = static_cast<unsigned>(g.thread_rank());
  _Tp v = value;
  for (unsigned offset = 1; offset < n; offset *= 2) {
    const _Tp other = g.shfl_down(v, offset);
    if (r % (2 * offset) == 0 && r + offset < n) v = op(v, other);
  }
  return g.shfl(v, 0);
}

}  // namespace cooperative_groups

#endif  // KIVCU_HOSTRT_COOPERATIVE_GROUPS_REDUCE_H
