// CUDA's cooperative groups (`#include <cooperative_groups.h>`) on the host backend: the block,
// its tiles of 1 to 32 threads with a size fixed at compile time (thread_block_tile<N>) or at run
// time (a thread_group), the coalesced group of a warp's running threads, and the grid.
//
// Every group is a view of the calling thread's place in its block: a block group's operations
// are __syncthreads, a tile's or coalesced group's are the warp operations of block.h on the
// tile's lanes of the warp (their mask), so they keep the semantics and the checks of those
// operations. A tile whose lanes run past the end of the block holds only the lanes that exist.
// On the host, coalesced_threads() holds the warp's lanes that are still running and not held at
// a block barrier: the lanes that left a branch taken by others are not counted, but lanes that
// merely have not reached the call yet are waited for, since the threads of a warp do not run in
// step here.
#ifndef KIVCU_HOSTRT_COOPERATIVE_GROUPS_H
#define KIVCU_HOSTRT_COOPERATIVE_GROUPS_H

#include <type_traits>

#include "kivcu_hostrt/runtime.h"

namespace kivcu_hostrt {
namespace detail {
/// Waits until every thread of a cooperative launch's grid has arrived (see cooperative.cpp);
/// false, with nothing waited for, outside such a launch.
bool grid_sync();
/// True while the calling thread runs a kernel launched by cudaLaunchCooperativeKernel.
bool in_cooperative_launch();

inline unsigned block_threads() {
  return blockDim.x * blockDim.y * blockDim.z;
}
inline unsigned block_rank() {
  return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
}
/// The lanes of the calling thread's warp that exist in its block.
inline unsigned warp_lanes() {
  const unsigned base = block_rank() & ~31U;
  const unsigned n = block_threads() - base;
  return n >= 32 ? 0xffffffffU : (1U << n) - 1U;
}
}  // namespace detail
}  // namespace kivcu_hostrt

namespace cooperative_groups {

/// A group of threads whose kind and size are known at run time: what the dynamic
/// tiled_partition gives, and what every other group converts to.
class thread_group {
 public:
  enum kind : unsigned char { kBlock, kTile, kCoalesced, kGrid };
  void sync() const {
    if (kind_ == kBlock) {
      __syncthreads();
    } else if (kind_ == kGrid) {
      kivcu_hostrt::detail::grid_sync();
    } else {
      __syncwarp(mask_);
    }
  }
  unsigned long long size() const { return size_; }
  unsigned long long num_threads() const { return size_; }
  unsigned long long thread_rank() const { return rank_; }
  unsigned get_type() const { return kind_; }

 protected:
  thread_group(kind k, unsigned long long size, unsigned long long rank, unsigned mask)
      : kind_(k), size_(size), rank_(rank), mask_(mask) {}
  kind kind_;
  unsigned long long size_;
  unsigned long long rank_;
  unsigned mask_;  // the warp's lanes of a tile or coalesced group
};

class thread_block : public thread_group {
 public:
  // The caller's line, as __syncthreads takes it.
  static void sync(int line = __builtin_LINE()) { __syncthreads(line); }
  static void barrier_wait(int line = __builtin_LINE()) { __syncthreads(line); }
  static unsigned thread_rank() { return kivcu_hostrt::detail::block_rank(); }
  static unsigned size() { return kivcu_hostrt::detail::block_threads(); }
  static unsigned num_threads() { return kivcu_hostrt::detail::block_threads(); }
  static dim3 group_index() { return dim3(blockIdx.x, blockIdx.y, blockIdx.z); }
  static dim3 thread_index() { return dim3(threadIdx.x, threadIdx.y, threadIdx.z); }
  static dim3 group_dim() { return blockDim; }
  static dim3 dim_threads() { return blockDim; }

 private:
  friend thread_block this_thread_block();
  thread_block()
      : thread_group(kBlock, kivcu_hostrt::detail::block_threads(),
                     kivcu_hostrt::detail::block_rank(), 0) {}
};

inline thread_block this_thread_block() {
  return thread_block();
}

/// The threads of a warp that arrive together (see above); ranks count its lanes in order.
class coalesced_group : public thread_group {
 public:
  void sync() const { __syncwarp(mask_); }
  unsigned size() const { return static_cast<unsigned>(__builtin_popcount(mask_)); }
  unsigned num_threads() const { return size(); }
  unsigned thread_rank() const { return rank_of(lane()); }
  unsigned meta_group_rank() const { return 0; }
  unsigned meta_group_size() const { return 1; }
  unsigned get_mask() const { return mask_; }

  template <class _Tp>
  std::remove_cv_t<_Tp> shfl(const _Tp& var, unsigned src_rank) const {
    return __shfl_sync(mask_, var, lane_of(src_rank));
  }
  /// From the thread delta ranks below; the lowest ranks keep their own value.
  template <class _Tp>
  std::remove_cv_t<_Tp> shfl_up(const _Tp& var, unsigned delta) const {
    const unsigned r = thread_rank();
    return __shfl_sync(mask_, var, lane_of(r >= delta ? r - delta : r));
  }
  template <class _Tp>
  std::remove_cv_t<_Tp> shfl_down(const _Tp& var, unsigned delta) const {
    const unsigned r = thread_rank();
    return __shfl_sync(mask_, var, lane_of(r + delta < size() ? r + delta : r));
  }
  bool any(int predicate) const { return __any_sync(mask_, predicate) != 0; }
  bool all(int predicate) const { return __all_sync(mask_, predicate) != 0; }
  /// Bit k for the thread of rank k.
  unsigned ballot(int predicate) const { return pack(__ballot_sync(mask_, predicate)); }

 private:
  friend coalesced_group coalesced_threads();
  explicit coalesced_group(unsigned mask) : thread_group(kCoalesced, 0, 0, mask) {
    size_ = size();
    rank_ = thread_rank();
  }
  static int lane() { return static_cast<int>(kivcu_hostrt::detail::block_rank() & 31U); }
  unsigned rank_of(int l) const {
    return static_cast<unsigned>(__builtin_popcount(mask_ & ((1U << l) - 1U)));
  }
  int lane_of(unsigned rank) const {
    unsigned m = mask_;
    for (unsigned k = 0; k < rank && m != 0; ++k) m &= m - 1;
    return m != 0 ? __builtin_ctz(m) : lane();
  }
  unsigned pack(unsigned bits) const {
    unsigned r = 0;
    int k = 0;
    for (unsigned m = mask_; m != 0; m &= m - 1, ++k) {
      r |= ((bits >> __builtin_ctz(m)) & 1U) << k;
    }
    return r;
  }
};

inline coalesced_group coalesced_threads() {
  return coalesced_group(__activemask());
}

/// A tile of N consecutive threads of a block (N a power of two up to 32), within one warp.
template <unsigned _Np>
class thread_block_tile : public thread_group {
  static_assert(_Np >= 1 && _Np <= 32 && (_Np & (_Np - 1)) == 0,
                "a tile has 1, 2, 4, 8, 16 or 32 threads");

 public:
  void sync() const { __syncwarp(mask_); }
  unsigned thread_rank() const { return kivcu_hostrt::detail::block_rank() % _Np; }
  static constexpr unsigned size() { return _Np; }
  static constexpr unsigned num_threads() { return _Np; }
  unsigned meta_group_rank() const { return kivcu_hostrt::detail::block_rank() / _Np; }
  unsigned meta_group_size() const {
    return (kivcu_hostrt::detail::block_threads() + _Np - 1) / _Np;
  }
  unsigned get_mask() const { return mask_; }

  template <class _Tp>
  std::remove_cv_t<_Tp> shfl(const _Tp& var, int src_rank) const {
    return __shfl_sync(mask_, var, src_rank, static_cast<int>(_Np));
  }
  template <class _Tp>
  std::remove_cv_t<_Tp> shfl_up(const _Tp& var, unsigned delta) const {
    return __shfl_up_sync(mask_, var, delta, static_cast<int>(_Np));
  }
  template <class _Tp>
  std::remove_cv_t<_Tp> shfl_down(const _Tp& var, unsigned delta) const {
    return __shfl_down_sync(mask_, var, delta, static_cast<int>(_Np));
  }
  template <class _Tp>
  std::remove_cv_t<_Tp> shfl_xor(const _Tp& var, unsigned lane_mask) const {
    return __shfl_xor_sync(mask_, var, static_cast<int>(lane_mask), static_cast<int>(_Np));
  }
  bool any(int predicate) const { return __any_sync(mask_, predicate) != 0; }
  bool all(int predicate) const { return __all_sync(mask_, predicate) != 0; }
  /// Bit k for the tile's thread of rank k.
  unsigned ballot(int predicate) const {
    const unsigned bits = __ballot_sync(mask_, predicate);
    return _Np == 32 ? bits : (bits >> first_lane()) & ((1U << (_Np % 32)) - 1U);
  }

  thread_block_tile()
      : thread_group(kTile, _Np, kivcu_hostrt::detail::block_rank() % _Np, tile_mask()) {}

 private:
  static unsigned first_lane() { return (kivcu_hostrt::detail::block_rank() & 31U) / _Np * _Np; }
  static unsigned tile_mask() {
    const unsigned lanes = _Np == 32 ? 0xffffffffU : ((1U << (_Np % 32)) - 1U) << first_lane();
    return lanes & kivcu_hostrt::detail::warp_lanes();
  }
};

/// The tile of N threads holding the caller: of the block, or of a larger tile.
template <unsigned _Np, class Parent>
inline thread_block_tile<_Np> tiled_partition(const Parent&) {
  return thread_block_tile<_Np>();
}

/// A tile whose size is known at run time: 1, 2, 4, 8, 16 or 32 threads of the parent.
inline thread_group tiled_partition(const thread_group& parent, unsigned tile_size) {
  struct dynamic_tile : thread_group {
    dynamic_tile(unsigned n, unsigned base_rank)
        : thread_group(kTile, n, base_rank % n, mask(n, base_rank)) {}
    static unsigned mask(unsigned n, unsigned base_rank) {
      const unsigned first = (base_rank & 31U) / n * n;
      const unsigned lanes = n >= 32 ? 0xffffffffU : ((1U << n) - 1U) << first;
      return lanes & kivcu_hostrt::detail::warp_lanes();
    }
  };
  static_cast<void>(parent);
  return dynamic_tile(tile_size, kivcu_hostrt::detail::block_rank());
}
inline thread_group tiled_partition(const thread_block& parent, unsigned tile_size) {
  return tiled_partition(static_cast<const thread_group&>(parent), tile_size);
}

/// The whole grid of a cooperative launch; sync() waits for every thread of it.
class grid_group : public thread_group {
 public:
  bool is_valid() const { return kivcu_hostrt::detail::in_cooperative_launch(); }
  void sync() const { kivcu_hostrt::detail::grid_sync(); }
  static unsigned long long size() {
    return static_cast<unsigned long long>(num_blocks()) * kivcu_hostrt::detail::block_threads();
  }
  static unsigned long long num_threads() { return size(); }
  static unsigned long long thread_rank() {
    return static_cast<unsigned long long>(block_rank()) * kivcu_hostrt::detail::block_threads() +
           kivcu_hostrt::detail::block_rank();
  }
  static unsigned long long num_blocks() {
    return static_cast<unsigned long long>(gridDim.x) * gridDim.y * gridDim.z;
  }
  static unsigned long long block_rank() {
    return blockIdx.x + static_cast<unsigned long long>(gridDim.x) *
                            (blockIdx.y + static_cast<unsigned long long>(gridDim.y) * blockIdx.z);
  }
  static dim3 group_dim() { return gridDim; }
  static dim3 dim_blocks() { return gridDim; }
  static dim3 block_index() { return dim3(blockIdx.x, blockIdx.y, blockIdx.z); }

 private:
  friend grid_group this_grid();
  grid_group() : thread_group(kGrid, size(), thread_rank(), 0) {}
};

inline grid_group this_grid() {
  return grid_group();
}

inline void sync(const thread_group& g) {
  g.sync();
}

}  // namespace cooperative_groups

#endif  // KIVCU_HOSTRT_COOPERATIVE_GROUPS_H
