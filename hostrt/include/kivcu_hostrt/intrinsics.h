// The integer intrinsics that warp code reaches for (a population count of a ballot, the first
// set lane) and __ldg, spelled as in CUDA, with CUDA's results at zero: __clz(0) is 32 and
// __ffs(0) is 0 (the compilers' builtins leave __builtin_clz(0) undefined).
#ifndef KIVCU_HOSTRT_INTRINSICS_H
#define KIVCU_HOSTRT_INTRINSICS_H

inline int __popc(unsigned int x) {
  return __builtin_popcount(x);
}
inline int __popcll(unsigned long long x) {
  return __builtin_popcountll(x);
}
inline int __clz(int x) {
  return x == 0 ? 32 : __builtin_clz(static_cast<unsigned int>(x));
}
inline int __clzll(long long x) {
  return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x));
}
/// The 1-based position of the least significant set bit, 0 if none.
inline int __ffs(int x) {
  return __builtin_ffs(x);
}
inline int __ffsll(long long x) {
  return __builtin_ffsll(x);
}
inline unsigned int __brev(unsigned int x) {
  unsigned int r = 0;
  for (int k = 0; k < 32; ++k, x >>= 1) r = (r << 1) | (x & 1U);
  return r;
}
inline unsigned long long __brevll(unsigned long long x) {
  return (static_cast<unsigned long long>(__brev(static_cast<unsigned int>(x))) << 32) |
         __brev(static_cast<unsigned int>(x >> 32));
}
/// A load through the read-only cache on a GPU; a plain load here.
template <class T>
inline T __ldg(const T* p) {
  return *p;
}

namespace kivcu_hostrt {
namespace detail {
[[noreturn]] void trap();
}  // namespace detail
}  // namespace kivcu_hostrt

/// Stops the kernel: the launch fails with cudaErrorLaunchFailure, which sticks to the device.
[[noreturn]] inline void __trap() {
  kivcu_hostrt::detail::trap();
}

#endif  // KIVCU_HOSTRT_INTRINSICS_H
