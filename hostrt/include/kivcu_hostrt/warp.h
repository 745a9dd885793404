// The warp operations of 32-thread warps as kernel code calls them on the host backend: votes,
// __syncwarp, __activemask, the shuffles and the matches. The runtime's warp.cpp keeps them; the
// block barrier is barrier.h's.
#ifndef KIVCU_HOSTRT_WARP_H
#define KIVCU_HOSTRT_WARP_H

#include <cstring>
#include <type_traits>

namespace kivcu_hostrt {
namespace detail {

enum warp_op_kind : int {
  kShflIdx,
  kShflUp,
  kShflDown,
  kShflXor,
  kBallot,
  kAny,
  kAll,
  kSyncWarp,
  kMatchAny,
  kMatchAll,  // the result's bit 32: whether every lane's value was the same
  // The operations of a tile of 64 to 1024 threads, a group that spans its warps (width: the
  // tile's size); cooperative_groups.h's multi-warp tiles call them.
  kTileSync,
  kTileShfl,
  kTileAny,
  kTileAll,
};

/// A warp operation among the lanes of mask; returns the calling lane's result.
unsigned long long warp_op(int kind, unsigned mask, unsigned long long value, int arg, int width);
unsigned warp_active_mask();
/// A tile operation among the tile of `size` threads (64 to 1024, a power of two) holding the
/// caller; src_rank is a shuffle's source, by rank in the tile.
unsigned long long tile_op(int kind, unsigned size, unsigned long long value, int src_rank);

/// A shuffle of the sizeof(_Tp) bytes at var, which the runtime reads through the pointer. The
/// value goes by reference from the user's call on: lanes whose value no one reads often leave it
/// unset (only the source lane sets it), and an unset value passed by value is one Clang's
/// optimiser takes as a promise that the path never runs, deleting the branch that sets it.
unsigned long long warp_shuffle_bytes(int kind, unsigned mask, const void* var, unsigned size,
                                      int arg, int width);

// A volatile value (a reduction through volatile shared memory) is read once and moves as its
// plain type, which the shuffle returns, as CUDA's by-value overloads do.
template <class _Tp>
std::remove_cv_t<_Tp> warp_shuffle(int kind, unsigned mask, const _Tp& var, int arg, int width) {
  using _Up = std::remove_cv_t<_Tp>;
  static_assert(std::is_trivially_copyable<_Up>::value && sizeof(_Up) <= 8,
                "warp shuffles move values of at most 8 bytes");
  unsigned long long bits = 0;
  if constexpr (std::is_volatile<_Tp>::value) {
    const _Up once = var;
    bits = warp_shuffle_bytes(kind, mask, &once, sizeof(_Up), arg, width);
  } else {
    bits = warp_shuffle_bytes(kind, mask, &var, sizeof(_Up), arg, width);
  }
  _Up r;
  std::memcpy(static_cast<void*>(&r), &bits, sizeof(_Up));
  return r;
}

// The matches compare the value's bits, as a GPU does (0.0f and -0.0f differ, a NaN matches its
// own bits), over the types CUDA's overloads take.
template <class _Tp>
unsigned long long warp_match(int kind, unsigned mask, const _Tp& value) {
  static_assert(sizeof(_Tp) <= 8, "warp matches compare values of at most 8 bytes");
  unsigned long long bits = 0;
  std::memcpy(&bits, &value, sizeof(_Tp));
  return warp_op(kind, mask, bits, 0, 32);
}

}  // namespace detail
}  // namespace kivcu_hostrt

constexpr int warpSize = 32;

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
// (undefined on a GPU). The value is taken by reference (see warp_shuffle_bytes).
template <class _Tp>
std::remove_cv_t<_Tp> __shfl_sync(unsigned mask, const _Tp& var, int srcLane,
                                  int width = warpSize) {
  return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kShflIdx, mask, var, srcLane,
                                            width);
}
template <class _Tp>
std::remove_cv_t<_Tp> __shfl_up_sync(unsigned mask, const _Tp& var, unsigned int delta,
                                     int width = warpSize) {
  return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kShflUp, mask, var,
                                            static_cast<int>(delta), width);
}
template <class _Tp>
std::remove_cv_t<_Tp> __shfl_down_sync(unsigned mask, const _Tp& var, unsigned int delta,
                                       int width = warpSize) {
  return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kShflDown, mask, var,
                                            static_cast<int>(delta), width);
}
template <class _Tp>
std::remove_cv_t<_Tp> __shfl_xor_sync(unsigned mask, const _Tp& var, int laneMask,
                                      int width = warpSize) {
  return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kShflXor, mask, var, laneMask,
                                            width);
}

// __match_any_sync: the lanes of mask whose value has the same bits as the caller's;
// __match_all_sync: mask if every lane of it has the same value (*pred set), else 0 (*pred
// cleared). CUDA's overload sets, so that a narrower argument converts as it does there.
#define KIVCU_HOSTRT_MATCH(type)                                                         \
  inline unsigned __match_any_sync(unsigned mask, type value) {                          \
    return static_cast<unsigned>(                                                        \
        kivcu_hostrt::detail::warp_match(kivcu_hostrt::detail::kMatchAny, mask, value)); \
  }                                                                                      \
  inline unsigned __match_all_sync(unsigned mask, type value, int* pred) {               \
    const unsigned long long r =                                                         \
        kivcu_hostrt::detail::warp_match(kivcu_hostrt::detail::kMatchAll, mask, value);  \
    *pred = static_cast<int>(r >> 32);                                                   \
    return static_cast<unsigned>(r);                                                     \
  }
KIVCU_HOSTRT_MATCH(unsigned)
KIVCU_HOSTRT_MATCH(int)
KIVCU_HOSTRT_MATCH(unsigned long)
KIVCU_HOSTRT_MATCH(long)
KIVCU_HOSTRT_MATCH(unsigned long long)
KIVCU_HOSTRT_MATCH(long long)
KIVCU_HOSTRT_MATCH(float)
KIVCU_HOSTRT_MATCH(double)
#undef KIVCU_HOSTRT_MATCH

#endif  // KIVCU_HOSTRT_WARP_H
