// Cooperative groups' tiles of a size fixed at compile time: thread_block_tile<N, Parent> as
// tiled_partition<N> makes it of a block or of a larger tile, and this_thread(). Part of
// cooperative_groups.h.
//
// A tile of 1 to 32 threads lies within one warp: its operations are the warp's, on its lanes, and
// it converts to a thread_group. A tile of 64 to 1024 threads spans its warps and has what CUDA
// gives such a tile: sync, shfl of a value of at most 8 bytes, any and all (reduce and the scans
// too, in their headers); it is no thread_group, as in CUDA. Each tile keeps its place among its
// parent's tiles: meta_group_rank() is the parent's thread_rank() / N and meta_group_size() the
// parent's size() / N, rounded up, so a tile of a tile counts within its parent tile, not the
// block. thread_block_tile<N> (a parent of void) is what every tile of N threads converts to, and
// keeps those numbers.
#ifndef KIVCU_HOSTRT_COOPERATIVE_GROUPS_TILE_H
#define KIVCU_HOSTRT_COOPERATIVE_GROUPS_TILE_H

#include <cstring>
#include <type_traits>

#include "kivcu_hostrt/cooperative_groups.h"

namespace kivcu_hostrt {
namespace detail {

/// A tile of 1 to 32 consecutive threads of a block, within one warp.
template <unsigned _Np>
class warp_tile : public cooperative_groups::thread_group {
 public:
  void sync() const { __syncwarp(mask_); }
  static unsigned thread_rank() { return block_rank() % _Np; }
  static constexpr unsigned size() { return _Np; }
  static constexpr unsigned num_threads() { return _Np; }
  unsigned meta_group_rank() const { return meta_rank_; }
  unsigned meta_group_size() const { return meta_size_; }
  unsigned get_mask() const { return mask_; }

  template <class _Tp>
  std::remove_cv_t<_Tp> shfl(const _Tp& var, int src_rank) const {
    return group_shuffle(kShflIdx, mask_, var, src_rank, static_cast<int>(_Np));
  }
  template <class _Tp>
  std::remove_cv_t<_Tp> shfl_up(const _Tp& var, unsigned delta) const {
    return group_shuffle(kShflUp, mask_, var, static_cast<int>(delta), static_cast<int>(_Np));
  }
  template <class _Tp>
  std::remove_cv_t<_Tp> shfl_down(const _Tp& var, unsigned delta) const {
    return group_shuffle(kShflDown, mask_, var, static_cast<int>(delta), static_cast<int>(_Np));
  }
  template <class _Tp>
  std::remove_cv_t<_Tp> shfl_xor(const _Tp& var, unsigned lane_mask) const {
    return group_shuffle(kShflXor, mask_, var, static_cast<int>(lane_mask), static_cast<int>(_Np));
  }
  bool any(int predicate) const { return __any_sync(mask_, predicate) != 0; }
  bool all(int predicate) const { return __all_sync(mask_, predicate) != 0; }
  /// Bit k for the tile's thread of rank k.
  unsigned ballot(int predicate) const { return to_ranks(__ballot_sync(mask_, predicate)); }
  /// The ranks whose value has the same bits as the caller's, bit k for rank k.
  template <class _Tp>
  unsigned match_any(_Tp value) const {
    static_assert(std::is_arithmetic<_Tp>::value, "match_any compares arithmetic values");
    return to_ranks(__match_any_sync(mask_, value));
  }
  /// Every rank's bit if all values are the same (pred set), else 0 (pred cleared).
  template <class _Tp>
  unsigned match_all(_Tp value, int& pred) const {
    static_assert(std::is_arithmetic<_Tp>::value, "match_all compares arithmetic values");
    return to_ranks(__match_all_sync(mask_, value, &pred));
  }

 protected:
  warp_tile(unsigned meta_rank, unsigned meta_size)
      : thread_group(kCoalesced, _Np, block_rank() % _Np,
                     lane_run(first_lane(), _Np) & warp_lanes()) {
    tiled_ = true;
    meta_rank_ = meta_rank;
    meta_size_ = meta_size;
  }

 private:
  static unsigned first_lane() { return lane_id() / _Np * _Np; }
  static unsigned to_ranks(unsigned lanes) { return _Np == 32 ? lanes : lanes >> first_lane(); }
};

/// A tile of 64 to 1024 consecutive threads of a block: a group over its warps.
template <unsigned _Np>
class multi_warp_tile {
 public:
  void sync() const { tile_op(kTileSync, _Np, 0, 0); }
  static unsigned thread_rank() { return block_rank() % _Np; }
  static constexpr unsigned size() { return _Np; }
  static constexpr unsigned num_threads() { return _Np; }
  unsigned meta_group_rank() const { return meta_rank_; }
  unsigned meta_group_size() const { return meta_size_; }

  /// The value of the tile's thread of rank src_rank (CUDA's tiles of more than one warp move
  /// values of at most 8 bytes).
  template <class _Tp>
  std::remove_cv_t<_Tp> shfl(const _Tp& var, unsigned src_rank) const {
    using _Up = std::remove_cv_t<_Tp>;
    static_assert(std::is_trivially_copyable<_Up>::value && sizeof(_Up) <= 8,
                  "tiles of more than 32 threads shuffle values of at most 8 bytes");
    const _Up once = var;
    unsigned long long bits = 0;
    std::memcpy(&bits, &once, sizeof(_Up));
    bits = tile_op(kTileShfl, _Np, bits, static_cast<int>(src_rank));
    _Up r;
    std::memcpy(static_cast<void*>(&r), &bits, sizeof(_Up));
    return r;
  }
  bool any(int predicate) const { return tile_op(kTileAny, _Np, predicate != 0, 0) != 0; }
  bool all(int predicate) const { return tile_op(kTileAll, _Np, predicate != 0, 0) != 0; }

 protected:
  multi_warp_tile(unsigned meta_rank, unsigned meta_size)
      : meta_rank_(meta_rank), meta_size_(meta_size) {}

 private:
  unsigned meta_rank_;
  unsigned meta_size_;
};

template <unsigned _Np>
using tile_base = std::conditional_t<(_Np <= 32), warp_tile<_Np>, multi_warp_tile<_Np>>;

}  // namespace detail
}  // namespace kivcu_hostrt

namespace cooperative_groups {

/// A tile of N consecutive threads (N a power of two up to 1024) of its parent, a block or a
/// larger tile; made by tiled_partition<N>.
template <unsigned _Np, class _Parent = void>
class thread_block_tile : public kivcu_hostrt::detail::tile_base<_Np> {
  static_assert(_Np >= 1 && _Np <= 1024 && (_Np & (_Np - 1)) == 0,
                "a tile has 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 or 1024 threads");
  using base = kivcu_hostrt::detail::tile_base<_Np>;

 public:
  /// Any tile of N threads, whatever its parent, keeping its place among its parent's tiles.
  template <class _Other>
  thread_block_tile(const thread_block_tile<_Np, _Other>& t)  // NOLINT: converts as CUDA's does
      : base(t.meta_group_rank(), t.meta_group_size()) {}
  thread_block_tile(const thread_block_tile&) = default;
  thread_block_tile& operator=(const thread_block_tile&) = default;

 private:
  friend struct kivcu_hostrt::detail::group_access;
  thread_block_tile(unsigned meta_rank, unsigned meta_size) : base(meta_rank, meta_size) {}
};

}  // namespace cooperative_groups

namespace kivcu_hostrt {
namespace detail {

struct group_access {
  template <unsigned _Np, class _Parent>
  static cooperative_groups::thread_block_tile<_Np, _Parent> tile(unsigned parent_rank,
                                                                  unsigned parent_size) {
    return cooperative_groups::thread_block_tile<_Np, _Parent>(parent_rank / _Np,
                                                               (parent_size + _Np - 1) / _Np);
  }
  static cooperative_groups::coalesced_group coalesced(unsigned mask, unsigned meta_rank,
                                                       unsigned meta_size, bool tiled) {
    cooperative_groups::coalesced_group g(mask);
    g.meta_rank_ = meta_rank;
    g.meta_size_ = meta_size;
    g.tiled_ = tiled;
    return g;
  }
  static unsigned mask(const cooperative_groups::thread_group& g) { return g.mask_; }
  static bool tiled(const cooperative_groups::thread_group& g) { return g.tiled_; }
  static unsigned meta_rank(const cooperative_groups::thread_group& g) { return g.meta_rank_; }
  static unsigned meta_size(const cooperative_groups::thread_group& g) { return g.meta_size_; }
  static bool coalesced_kind(const cooperative_groups::thread_group& g) {
    return g.kind_ == cooperative_groups::thread_group::kCoalesced;
  }
};

}  // namespace detail
}  // namespace kivcu_hostrt

namespace cooperative_groups {

/// The tile of N threads holding the caller, of the block.
template <unsigned _Np>
thread_block_tile<_Np, thread_block> tiled_partition(const thread_block& parent) {
  return kivcu_hostrt::detail::group_access::tile<_Np, thread_block>(parent.thread_rank(),
                                                                     parent.size());
}
/// The tile of N threads holding the caller, of a larger tile.
template <unsigned _Np, unsigned _Mp, class _Grand>
thread_block_tile<_Np, thread_block_tile<_Mp, _Grand>> tiled_partition(
    const thread_block_tile<_Mp, _Grand>& parent) {
  static_assert(_Np < _Mp, "a tile's tiles are smaller than it");
  return kivcu_hostrt::detail::group_access::tile<_Np, thread_block_tile<_Mp, _Grand>>(
      parent.thread_rank(), parent.size());
}

/// The calling thread alone: a tile of one, the only one of its parent.
inline thread_block_tile<1> this_thread() {
  return kivcu_hostrt::detail::group_access::tile<1, void>(0, 1);
}

}  // namespace cooperative_groups

#endif  // KIVCU_HOSTRT_COOPERATIVE_GROUPS_TILE_H
