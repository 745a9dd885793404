// CUDA's integer device functions and intrinsics, spelled as in CUDA: bit counts, the integer
// min/max overloads, the 24-bit and high-half products, sums of absolute differences, the
// reinterpretations between floating-point and integer bits, __ldg and the other cache-hinted
// loads and stores, clock64 and __nanosleep.
//
// All of these give the same bits as a GPU. Results at the edges are CUDA's: __clz(0) is 32 and
// __ffs(0) is 0 (the compilers' builtins leave __builtin_clz(0) undefined), and the arithmetic
// wraps (it is done in unsigned types, where C++ defines the wrap).
#ifndef KIVCU_HOSTRT_INTRINSICS_H
#define KIVCU_HOSTRT_INTRINSICS_H

#include <time.h>

#include <cstring>

#include "kivcu_hostrt/qualifiers.h"

namespace kivcu_hostrt {
namespace detail {
__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;
template <class To, class From>
inline To bit_cast(From v) {
  static_assert(sizeof(To) == sizeof(From), "a reinterpretation keeps the size");
  To r;
  std::memcpy(&r, &v, sizeof r);
  return r;
}
}  // namespace detail
}  // namespace kivcu_hostrt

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
template <class _Tp>
inline _Tp __ldg(const _Tp* p) {
  return *p;
}
/// Loads and stores with a cache hint on a GPU (cache at all levels, at L2 only, streaming, last
/// use, volatile; write back, through): plain loads and stores here.
#define KIVCU_CACHE_HINTED_LOAD(name) \
  template <class _Tp>                \
  inline _Tp name(const _Tp* __p) {   \
    return *__p;                      \
  }
#define KIVCU_CACHE_HINTED_STORE(name)  \
  template <class _Tp>                  \
  inline void name(_Tp* __p, _Tp __v) { \
    *__p = __v;                         \
  }
KIVCU_CACHE_HINTED_LOAD(__ldca)
KIVCU_CACHE_HINTED_LOAD(__ldcg)
KIVCU_CACHE_HINTED_LOAD(__ldcs)
KIVCU_CACHE_HINTED_LOAD(__ldlu)
KIVCU_CACHE_HINTED_LOAD(__ldcv)
KIVCU_CACHE_HINTED_STORE(__stwb)
KIVCU_CACHE_HINTED_STORE(__stcg)
KIVCU_CACHE_HINTED_STORE(__stcs)
KIVCU_CACHE_HINTED_STORE(__stwt)
#undef KIVCU_CACHE_HINTED_STORE
#undef KIVCU_CACHE_HINTED_LOAD

namespace kivcu_hostrt {
namespace detail {
[[noreturn]] void trap();
}  // namespace detail
}  // namespace kivcu_hostrt

/// Stops the kernel: the launch fails with cudaErrorLaunchFailure, which sticks to the device.
[[noreturn]] inline void __trap() {
  kivcu_hostrt::detail::trap();
}
/// A breakpoint. No debugger stops at it here, and on a GPU without one the kernel ends in an
/// exception: so it is __trap (cudaErrorLaunchFailure, sticky; memcheck reports it as a trap).
[[noreturn]] inline void __brkpt() {
  kivcu_hostrt::detail::trap();
}

// ---- min and max ----------------------------------------------------------------------------
// CUDA's overload set, no more and no less, so that a call that is ambiguous with nvcc is
// ambiguous here too. A signed operand beside an unsigned one is converted to unsigned, as C++'s
// usual arithmetic conversions do; the float overloads are fminf/fmaxf (a NaN operand loses).
//
// Each yields to a user's own host definition of its signature (KIVCU_HOSTRT_YIELDING, in
// qualifiers.h).
inline unsigned int umin(unsigned int a, unsigned int b) {
  return a < b ? a : b;
}
inline unsigned int umax(unsigned int a, unsigned int b) {
  return a > b ? a : b;
}
inline long long llmin(long long a, long long b) {
  return a < b ? a : b;
}
inline long long llmax(long long a, long long b) {
  return a > b ? a : b;
}
inline unsigned long long ullmin(unsigned long long a, unsigned long long b) {
  return a < b ? a : b;
}
inline unsigned long long ullmax(unsigned long long a, unsigned long long b) {
  return a > b ? a : b;
}

#define KIVCU_HOSTRT_MINMAX(_Rp, _Ap, _Bp)                                                        \
  KIVCU_HOSTRT_YIELDING inline _Rp min(_Ap a, _Bp b) {                                            \
    return static_cast<_Rp>(a) < static_cast<_Rp>(b) ? static_cast<_Rp>(a) : static_cast<_Rp>(b); \
  }                                                                                               \
  KIVCU_HOSTRT_YIELDING inline _Rp max(_Ap a, _Bp b) {                                            \
    return static_cast<_Rp>(a) > static_cast<_Rp>(b) ? static_cast<_Rp>(a) : static_cast<_Rp>(b); \
  }
KIVCU_HOSTRT_MINMAX(int, int, int)
KIVCU_HOSTRT_MINMAX(unsigned int, unsigned int, unsigned int)
KIVCU_HOSTRT_MINMAX(unsigned int, int, unsigned int)
KIVCU_HOSTRT_MINMAX(unsigned int, unsigned int, int)
KIVCU_HOSTRT_MINMAX(long, long, long)
KIVCU_HOSTRT_MINMAX(unsigned long, unsigned long, unsigned long)
KIVCU_HOSTRT_MINMAX(unsigned long, long, unsigned long)
KIVCU_HOSTRT_MINMAX(unsigned long, unsigned long, long)
KIVCU_HOSTRT_MINMAX(long long, long long, long long)
KIVCU_HOSTRT_MINMAX(unsigned long long, unsigned long long, unsigned long long)
KIVCU_HOSTRT_MINMAX(unsigned long long, long long, unsigned long long)
KIVCU_HOSTRT_MINMAX(unsigned long long, unsigned long long, long long)
#undef KIVCU_HOSTRT_MINMAX
KIVCU_HOSTRT_YIELDING inline float min(float a, float b) {
  return __builtin_fminf(a, b);
}
KIVCU_HOSTRT_YIELDING inline float max(float a, float b) {
  return __builtin_fmaxf(a, b);
}
KIVCU_HOSTRT_YIELDING inline double min(double a, double b) {
  return __builtin_fmin(a, b);
}
KIVCU_HOSTRT_YIELDING inline double max(double a, double b) {
  return __builtin_fmax(a, b);
}
KIVCU_HOSTRT_YIELDING inline double min(float a, double b) {
  return __builtin_fmin(a, b);
}
KIVCU_HOSTRT_YIELDING inline double max(float a, double b) {
  return __builtin_fmax(a, b);
}
KIVCU_HOSTRT_YIELDING inline double min(double a, float b) {
  return __builtin_fmin(a, b);
}
KIVCU_HOSTRT_YIELDING inline double max(double a, float b) {
  return __builtin_fmax(a, b);
}

// ---- products and sums of absolute differences ----------------------------------------------
/// The low 32 bits of the product of the low 24 bits of x and y, each sign-extended from bit 23.
inline int __mul24(int x, int y) {
  const auto low24 = [](int v) {
    const unsigned u = static_cast<unsigned>(v) & 0xffffffU;
    return static_cast<long long>(u) - ((u & 0x800000U) != 0 ? (1LL << 24) : 0);
  };
  return static_cast<int>(
      static_cast<unsigned>(static_cast<unsigned long long>(low24(x) * low24(y))));
}
inline unsigned int __umul24(unsigned int x, unsigned int y) {
  return static_cast<unsigned int>(static_cast<unsigned long long>(x & 0xffffffU) *
                                   (y & 0xffffffU));
}
/// The high 32 bits of the 64-bit product.
inline int __mulhi(int x, int y) {
  return static_cast<int>(static_cast<long long>(x) * y >> 32);
}
inline unsigned int __umulhi(unsigned int x, unsigned int y) {
  return static_cast<unsigned int>(static_cast<unsigned long long>(x) * y >> 32);
}
/// The high 64 bits of the 128-bit product.
inline long long __mul64hi(long long x, long long y) {
  return static_cast<long long>(static_cast<kivcu_hostrt::detail::int128>(x) * y >> 64);
}
inline unsigned long long __umul64hi(unsigned long long x, unsigned long long y) {
  return static_cast<unsigned long long>(static_cast<kivcu_hostrt::detail::uint128>(x) * y >> 64);
}
/// |x - y| + z, the difference taken without overflow.
inline unsigned int __sad(int x, int y, unsigned int z) {
  const unsigned d = x > y ? static_cast<unsigned>(x) - static_cast<unsigned>(y)
                           : static_cast<unsigned>(y) - static_cast<unsigned>(x);
  return d + z;
}
inline unsigned int __usad(unsigned int x, unsigned int y, unsigned int z) {
  return (x > y ? x - y : y - x) + z;
}

// ---- reinterpretations ------------------------------------------------------------------------

inline float __int_as_float(int x) {
  return kivcu_hostrt::detail::bit_cast<float>(x);
}
inline int __float_as_int(float x) {
  return kivcu_hostrt::detail::bit_cast<int>(x);
}
inline float __uint_as_float(unsigned int x) {
  return kivcu_hostrt::detail::bit_cast<float>(x);
}
inline unsigned int __float_as_uint(float x) {
  return kivcu_hostrt::detail::bit_cast<unsigned int>(x);
}
inline double __longlong_as_double(long long x) {
  return kivcu_hostrt::detail::bit_cast<double>(x);
}
inline long long __double_as_longlong(double x) {
  return kivcu_hostrt::detail::bit_cast<long long>(x);
}
inline int __double2hiint(double x) {
  return static_cast<int>(static_cast<unsigned long long>(__double_as_longlong(x)) >> 32);
}
inline int __double2loint(double x) {
  return static_cast<int>(static_cast<unsigned int>(__double_as_longlong(x)));
}
inline double __hiloint2double(int hi, int lo) {
  return __longlong_as_double(static_cast<long long>(
      (static_cast<unsigned long long>(static_cast<unsigned int>(hi)) << 32) |
      static_cast<unsigned int>(lo)));
}

// ---- time ---------------------------------------------------------------------------------------
namespace kivcu_hostrt {
namespace detail {
/// The device's clock: the host's monotonic time, read by the calling thread, in ticks of the
/// rate the device reports (cudaDevAttrClockRate, in kHz), so that a loop that waits for
/// clockRate ticks waits a millisecond as on a GPU. The threads of a block run one after another,
/// so the time of the others passes between a thread's reads (as its warp's would not).
long long device_clock();
/// What a call of clock() gives under the kernel translation, which calls this instead: the
/// device's clock in a thread of a kernel, the C library's clock() (processor time) elsewhere.
clock_t caller_clock();
}  // namespace detail
}  // namespace kivcu_hostrt

inline long long clock64() {
  return kivcu_hostrt::detail::device_clock();
}

/// Sleeps about ns nanoseconds; a GPU sleeps between 0 and 2 ns, at most about a millisecond.
inline void __nanosleep(unsigned int ns) {
  const unsigned most = 1000000U;
  timespec t{0, static_cast<long>(ns < most ? ns : most)};
  nanosleep(&t, nullptr);
}

#endif  // KIVCU_HOSTRT_INTRINSICS_H
