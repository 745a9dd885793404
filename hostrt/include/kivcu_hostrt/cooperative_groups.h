// CUDA's cooperative groups (`#include <cooperative_groups.h>`) on the host backend: the block,
// the coalesced group of a warp's running threads, the grid, and (cooperative_groups_tile.h) the
// tiles of 1 to 1024 threads with a size fixed at compile time, and
// (cooperative_groups_partition.h) the partitions made at run time and invoke_one.
//
// Every group is a view of the calling thread's place in its block: a block group's operations
// are __syncthreads, a tile's or coalesced group's are the warp operations of block.h on the
// tile's lanes of the warp (their mask), so they keep the semantics and the checks of those
// operations; a tile of more than 32 threads is a group over its warps (warp.h's tile_op). A tile
// whose lanes run past the end of the block holds only the lanes that exist.
// On the host, coalesced_threads() holds the warp's lanes that are still running and not held at
// a block barrier: the lanes that left a branch taken by others are not counted, but lanes that
// merely have not reached the call yet are waited for, since the threads of a warp do not run in
// step here.
//
// What CUDA's headers make a trap fails the launch here too, with cudaErrorLaunchFailure:
// grid_group::sync() in a kernel not launched with cudaLaunchCooperativeKernel, and a tile of a
// size that is not 1, 2, 4, 8, 16 or 32 asked of the run-time tiled_partition.
#ifndef KIVCU_HOSTRT_COOPERATIVE_GROUPS_H
#define KIVCU_HOSTRT_COOPERATIVE_GROUPS_H

#include <cstring>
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
inline unsigned lane_id() {
  return block_rank() & 31U;
}
/// The lanes of the calling thread's warp that exist in its block.
inline unsigned warp_lanes() {
  const unsigned base = block_rank() & ~31U;
  const unsigned n = block_threads() - base;
  return n >= 32 ? 0xffffffffU : (1U << n) - 1U;
}
/// The n lanes (1 to 32) from lane `first`.
inline unsigned lane_run(unsigned first, unsigned n) {
  return (n >= 32 ? 0xffffffffU : (1U << n) - 1U) << first;
}

inline void grid_barrier() {
  if (!in_cooperative_launch()) __trap();  // as CUDA's grid_group::sync does
  grid_sync();
}

/// A group's shuffle: any trivially copyable value of at most 32 bytes, moved in 32-bit words as
/// CUDA's headers move it (one operation for a value of at most 8 bytes, which the runtime's
/// operation carries whole). The value goes by reference, as warp.h's shuffles take it.
template <class _Tp>
std::remove_cv_t<_Tp> group_shuffle(int kind, unsigned mask, const _Tp& var, int arg, int width) {
  using _Up = std::remove_cv_t<_Tp>;
  static_assert(std::is_trivially_copyable<_Up>::value,
                "cooperative groups' shuffles move trivially copyable values");
  static_assert(sizeof(_Up) <= 32, "cooperative groups' shuffles move values of at most 32 bytes");
  if constexpr (sizeof(_Up) <= 8) {
    return warp_shuffle(kind, mask, var, arg, width);
  } else {
    const _Up once = var;
    unsigned char bytes[sizeof(_Up)];
    for (unsigned at = 0; at < sizeof(_Up); at += 4) {
      const unsigned n = sizeof(_Up) - at < 4 ? sizeof(_Up) - at : 4;
      const unsigned long long word = warp_shuffle_bytes(
          kind, mask, reinterpret_cast<const unsigned char*>(&once) + at, n, arg, width);
      std::memcpy(bytes + at, &word, n);
    }
    _Up r;
    std::memcpy(static_cast<void*>(&r), bytes, sizeof(_Up));
    return r;
  }
}

/// Makes the groups whose constructors are CUDA's private ones (the partitions').
struct group_access;
}  // namespace detail
}  // namespace kivcu_hostrt

namespace cooperative_groups {

/// A group of threads whose kind and size are known at run time: what the dynamic
/// tiled_partition gives, and what every other group of at most one warp, the block and the grid
/// convert to. get_type() gives CUDA's numbers: 1 a coalesced group or tile, 3 the grid, 4 the
/// block.
class thread_group {
 public:
  void sync() const {
    if (kind_ == kBlock) {
      __syncthreads();
    } else if (kind_ == kGrid) {
      kivcu_hostrt::detail::grid_barrier();
    } else {
      __syncwarp(mask_);
    }
  }
  unsigned long long size() const { return size_; }
  unsigned long long num_threads() const { return size_; }
  unsigned long long thread_rank() const { return rank_; }
  unsigned get_type() const { return kind_; }

 protected:
  friend struct kivcu_hostrt::detail::group_access;
  enum kind : unsigned char { kCoalesced = 1, kGrid = 3, kBlock = 4 };
  thread_group(kind k, unsigned long long size, unsigned long long rank, unsigned mask)
      : kind_(k), size_(size), rank_(rank), mask_(mask) {}
  kind kind_;
  bool tiled_ = false;  // a coalesced group that is a tile: its lanes are consecutive
  unsigned long long size_;
  unsigned long long rank_;
  unsigned mask_;  // the warp's lanes of a tile or coalesced group
  unsigned meta_rank_ = 0;
  unsigned meta_size_ = 1;
};

/// The scratch memory CUDA's multi-warp tiles use on GPUs before sm_80; the host's tiles need
/// none, so it only has CUDA's size.
template <unsigned _MaxBlockSize = 1024>
struct alignas(8) block_tile_memory {
 private:
  char scratch_[12 + 5 * 4 + _MaxBlockSize / 32 * 8];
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
  template <unsigned _MaxBlockSize>
  friend thread_block this_thread_block(block_tile_memory<_MaxBlockSize>&);
  thread_block()
      : thread_group(kBlock, kivcu_hostrt::detail::block_threads(),
                     kivcu_hostrt::detail::block_rank(), 0) {}
};

inline thread_block this_thread_block() {
  return thread_block();
}
template <unsigned _MaxBlockSize>
thread_block this_thread_block(block_tile_memory<_MaxBlockSize>&) {
  return thread_block();
}

/// The threads of a warp that arrive together (see above), or a part of such a group or of a tile
/// (the partitions); ranks count its lanes in order.
class coalesced_group : public thread_group {
 public:
  void sync() const { __syncwarp(mask_); }
  unsigned size() const { return static_cast<unsigned>(__builtin_popcount(mask_)); }
  unsigned num_threads() const { return size(); }
  unsigned thread_rank() const { return rank_of(lane()); }
  /// The group's place among those its partition made (0 and 1 for coalesced_threads()).
  unsigned meta_group_rank() const { return meta_rank_; }
  unsigned meta_group_size() const { return meta_size_; }
  unsigned get_mask() const { return mask_; }

  template <class _Tp>
  std::remove_cv_t<_Tp> shfl(const _Tp& var, unsigned src_rank) const {
    return kivcu_hostrt::detail::group_shuffle(kivcu_hostrt::detail::kShflIdx, mask_, var,
                                               lane_of(src_rank), 32);
  }
  /// From the thread delta ranks below; the lowest ranks keep their own value.
  template <class _Tp>
  std::remove_cv_t<_Tp> shfl_up(const _Tp& var, unsigned delta) const {
    const unsigned r = thread_rank();
    return shfl(var, r >= delta ? r - delta : r);
  }
  template <class _Tp>
  std::remove_cv_t<_Tp> shfl_down(const _Tp& var, unsigned delta) const {
    const unsigned r = thread_rank();
    return shfl(var, r + delta < size() ? r + delta : r);
  }
  bool any(int predicate) const { return __any_sync(mask_, predicate) != 0; }
  bool all(int predicate) const { return __all_sync(mask_, predicate) != 0; }
  /// Bit k for the thread of rank k.
  unsigned ballot(int predicate) const { return pack(__ballot_sync(mask_, predicate)); }
  /// The ranks whose value has the same bits as the caller's, bit k for rank k.
  template <class _Tp>
  unsigned match_any(_Tp value) const {
    static_assert(std::is_arithmetic<_Tp>::value, "match_any compares arithmetic values");
    return pack(__match_any_sync(mask_, value));
  }
  /// Every rank's bit if all values are the same (pred set), else 0 (pred cleared).
  template <class _Tp>
  unsigned match_all(_Tp value, int& pred) const {
    static_assert(std::is_arithmetic<_Tp>::value, "match_all compares arithmetic values");
    return pack(__match_all_sync(mask_, value, &pred));
  }

 private:
  friend coalesced_group coalesced_threads();
  friend struct kivcu_hostrt::detail::group_access;
  explicit coalesced_group(unsigned mask) : thread_group(kCoalesced, 0, 0, mask) {
    size_ = size();
    rank_ = thread_rank();
  }
  static int lane() { return static_cast<int>(kivcu_hostrt::detail::lane_id()); }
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

/// The whole grid of a cooperative launch; sync() waits for every thread of it (and, as CUDA's
/// does, stops the kernel with a trap in a launch that is not cooperative).
class grid_group : public thread_group {
 public:
  bool is_valid() const { return kivcu_hostrt::detail::in_cooperative_launch(); }
  void sync() const { kivcu_hostrt::detail::grid_barrier(); }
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

template <class _Group>
void sync(const _Group& g) {
  g.sync();
}
template <class _Group>
auto thread_rank(const _Group& g) -> decltype(g.thread_rank()) {
  return g.thread_rank();
}
template <class _Group>
auto group_size(const _Group& g) -> decltype(g.num_threads()) {
  return g.num_threads();
}

}  // namespace cooperative_groups

#include "kivcu_hostrt/cooperative_groups_tile.h"
// After the tiles, which it partitions.
#include "kivcu_hostrt/cooperative_groups_partition.h"

#endif  // KIVCU_HOSTRT_COOPERATIVE_GROUPS_H
