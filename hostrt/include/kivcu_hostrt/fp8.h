// CUDA's 8-bit floating point (`#include <cuda_fp8.h>`) on the host backend: the storage types, the
// conversions of CUDA's C interface (__nv_cvt_float_to_fp8 and the rest) and the classes
// __nv_fp8_e4m3, __nv_fp8_e5m2 and their pairs and quadruples, for the two interpretations:
//
//   E5M2  IEEE-style: 5 exponent bits, 2 stored significand bits, infinities; largest 57344
//   E4M3  4 exponent bits, 3 significand bits, no infinities: the top exponent holds numbers up to
//         448, and only S.1111.111 is NaN
//
// Conversions to fp8 round to nearest even, once, from the exact value (a float or a half is exact
// in double), as CUDA's do. Past the largest finite value, __NV_SATFINITE gives that value of the
// input's sign and __NV_NOSAT infinity (E5M2) or NaN (E4M3); infinities saturate in the same way.
// NaN gives 0x7f with the input's sign in E4M3, and in E5M2 0x7e with the top two bits of the
// double's significand and its sign, as CUDA's conversions give them. The classes' constructors
// saturate (__NV_SATFINITE); from integers they go through float, as CUDA's do. Conversions from
// fp8 are exact (to half, float, double); a NaN becomes the canonical half NaN 0x7fff. The scaled
// format E8M0 (__nv_fp8_e8m0) is not here.
#ifndef KIVCU_HOSTRT_FP8_H
#define KIVCU_HOSTRT_FP8_H

#include "kivcu_hostrt/bfloat16.h"
#include "kivcu_hostrt/half.h"
#include "kivcu_hostrt/vector_types.h"

typedef unsigned char __nv_fp8_storage_t;
typedef unsigned short int __nv_fp8x2_storage_t;
typedef unsigned int __nv_fp8x4_storage_t;

typedef enum __nv_saturation_t {
  __NV_NOSAT,
  __NV_SATFINITE,
} __nv_saturation_t;

typedef enum __nv_fp8_interpretation_t {
  __NV_E4M3,
  __NV_E5M2,
} __nv_fp8_interpretation_t;

namespace kivcu_hostrt {
namespace detail {

inline __nv_fp8_storage_t double_to_fp8(double d, __nv_saturation_t saturate,
                                        __nv_fp8_interpretation_t kind) {
  const auto u = bit_cast<unsigned long long>(d);
  const unsigned sign = (u >> 63) != 0 ? 0x80U : 0U;
  const unsigned long long a = u & 0x7fffffffffffffffULL;
  const bool e4m3 = kind == __NV_E4M3;
  if (a > 0x7ff0000000000000ULL) {
    return static_cast<__nv_fp8_storage_t>(
        sign | (e4m3 ? 0x7fU : 0x7eU | static_cast<unsigned>((a >> 50) & 3U)));
  }
  // The largest finite pattern, and what lies past it without saturation.
  const unsigned top = e4m3 ? 0x7eU : 0x7bU;
  const unsigned beyond = e4m3 ? 0x7fU : 0x7cU;
  unsigned long long bits = top + 1ULL;  // an infinity is past every finite value
  if (a < 0x7ff0000000000000ULL) {
    bits = e4m3 ? narrow_magnitude<3, -6, kRoundNearest>(a, sign != 0)
                : narrow_magnitude<2, -14, kRoundNearest>(a, sign != 0);
  }
  if (a == 0) bits = 0;
  if (bits > top) bits = saturate == __NV_SATFINITE ? top : beyond;
  return static_cast<__nv_fp8_storage_t>(sign | static_cast<unsigned>(bits));
}

/// The exact value of an fp8 as the bits of a half (which holds every one), NaN as 0x7fff.
inline unsigned short fp8_to_half_bits(__nv_fp8_storage_t x, __nv_fp8_interpretation_t kind) {
  const unsigned sign = (x & 0x80U) != 0 ? 0x8000U : 0U;
  const unsigned a = x & 0x7fU;
  if (kind == __NV_E5M2) {
    if (a > 0x7cU) return 0x7fff;
    return static_cast<unsigned short>(static_cast<unsigned>(x) << 8);
  }
  if (a == 0x7fU) return 0x7fff;
  // E4M3: the exponent's bias is 7 where a half's is 15; a subnormal (exponent 0) is m 2^-9.
  const unsigned e = a >> 3;
  const unsigned m = a & 7U;
  if (e != 0) return static_cast<unsigned short>(sign | ((e + 8U) << 10) | (m << 7));
  if (m == 0) return static_cast<unsigned short>(sign);
  return static_cast<unsigned short>(sign | double_to_half<kRoundNearest>(m * 0x1p-9));
}

inline double fp8_value(__nv_fp8_storage_t x, __nv_fp8_interpretation_t kind) {
  return half_to_double(fp8_to_half_bits(x, kind));
}

}  // namespace detail
}  // namespace kivcu_hostrt

// ---- the C interface ------------------------------------------------------------------------
inline __nv_fp8_storage_t __nv_cvt_double_to_fp8(const double x, const __nv_saturation_t saturate,
                                                 const __nv_fp8_interpretation_t kind) {
  return kivcu_hostrt::detail::double_to_fp8(x, saturate, kind);
}
inline __nv_fp8_storage_t __nv_cvt_float_to_fp8(const float x, const __nv_saturation_t saturate,
                                                const __nv_fp8_interpretation_t kind) {
  return kivcu_hostrt::detail::double_to_fp8(x, saturate, kind);
}
inline __nv_fp8_storage_t __nv_cvt_halfraw_to_fp8(const __half_raw x,
                                                  const __nv_saturation_t saturate,
                                                  const __nv_fp8_interpretation_t kind) {
  return kivcu_hostrt::detail::double_to_fp8(kivcu_hostrt::detail::half_to_double(x.x), saturate,
                                             kind);
}
inline __nv_fp8_storage_t __nv_cvt_bfloat16raw_to_fp8(const __nv_bfloat16_raw x,
                                                      const __nv_saturation_t saturate,
                                                      const __nv_fp8_interpretation_t kind) {
  return kivcu_hostrt::detail::double_to_fp8(kivcu_hostrt::detail::bf16_to_double(x.x), saturate,
                                             kind);
}
namespace kivcu_hostrt {
namespace detail {
/// A pair: the first element in the low byte.
inline __nv_fp8x2_storage_t fp8_pair(__nv_fp8_storage_t lo, __nv_fp8_storage_t hi) {
  return static_cast<__nv_fp8x2_storage_t>(lo | (static_cast<unsigned>(hi) << 8));
}
}  // namespace detail
}  // namespace kivcu_hostrt
inline __nv_fp8x2_storage_t __nv_cvt_double2_to_fp8x2(const double2 x,
                                                      const __nv_saturation_t saturate,
                                                      const __nv_fp8_interpretation_t kind) {
  return kivcu_hostrt::detail::fp8_pair(__nv_cvt_double_to_fp8(x.x, saturate, kind),
                                        __nv_cvt_double_to_fp8(x.y, saturate, kind));
}
inline __nv_fp8x2_storage_t __nv_cvt_float2_to_fp8x2(const float2 x,
                                                     const __nv_saturation_t saturate,
                                                     const __nv_fp8_interpretation_t kind) {
  return kivcu_hostrt::detail::fp8_pair(__nv_cvt_float_to_fp8(x.x, saturate, kind),
                                        __nv_cvt_float_to_fp8(x.y, saturate, kind));
}
inline __nv_fp8x2_storage_t __nv_cvt_halfraw2_to_fp8x2(const __half2_raw x,
                                                       const __nv_saturation_t saturate,
                                                       const __nv_fp8_interpretation_t kind) {
  return kivcu_hostrt::detail::fp8_pair(__nv_cvt_halfraw_to_fp8(__half_raw{x.x}, saturate, kind),
                                        __nv_cvt_halfraw_to_fp8(__half_raw{x.y}, saturate, kind));
}
inline __nv_fp8x2_storage_t __nv_cvt_bfloat16raw2_to_fp8x2(const __nv_bfloat162_raw x,
                                                           const __nv_saturation_t saturate,
                                                           const __nv_fp8_interpretation_t kind) {
  return kivcu_hostrt::detail::fp8_pair(
      __nv_cvt_bfloat16raw_to_fp8(__nv_bfloat16_raw{x.x}, saturate, kind),
      __nv_cvt_bfloat16raw_to_fp8(__nv_bfloat16_raw{x.y}, saturate, kind));
}
inline __half_raw __nv_cvt_fp8_to_halfraw(const __nv_fp8_storage_t x,
                                          const __nv_fp8_interpretation_t kind) {
  return __half_raw{kivcu_hostrt::detail::fp8_to_half_bits(x, kind)};
}
inline __half2_raw __nv_cvt_fp8x2_to_halfraw2(const __nv_fp8x2_storage_t x,
                                              const __nv_fp8_interpretation_t kind) {
  return __half2_raw{
      kivcu_hostrt::detail::fp8_to_half_bits(static_cast<__nv_fp8_storage_t>(x & 0xffU), kind),
      kivcu_hostrt::detail::fp8_to_half_bits(static_cast<__nv_fp8_storage_t>(x >> 8), kind)};
}

// ---- the classes ------------------------------------------------------------------------------
// One body for both interpretations. A scalar converts from and to the floating and integer types
// (explicitly, as CUDA's does), to the integers towards zero with saturation and NaN as 0 (the
// 64-bit ones 0x8000000000000000), as its half would.
#define KIVCU_HOSTRT_FP8_SCALAR(_Tp, kind)                                                   \
  struct alignas(1) _Tp {                                                                    \
    __nv_fp8_storage_t __x;                                                                  \
    _Tp() = default;                                                                         \
    explicit _Tp(const __half f)                                                             \
        : __x(__nv_cvt_halfraw_to_fp8(static_cast<__half_raw>(f), __NV_SATFINITE, kind)) {}  \
    explicit _Tp(const __nv_bfloat16 f)                                                      \
        : __x(__nv_cvt_bfloat16raw_to_fp8(static_cast<__nv_bfloat16_raw>(f), __NV_SATFINITE, \
                                          kind)) {}                                          \
    explicit _Tp(const float f) : __x(__nv_cvt_float_to_fp8(f, __NV_SATFINITE, kind)) {}     \
    explicit _Tp(const double f) : __x(__nv_cvt_double_to_fp8(f, __NV_SATFINITE, kind)) {}   \
    explicit _Tp(const unsigned short v) : _Tp(static_cast<float>(v)) {}                     \
    explicit _Tp(const unsigned int v) : _Tp(static_cast<float>(v)) {}                       \
    explicit _Tp(const unsigned long v) : _Tp(static_cast<float>(v)) {}                      \
    explicit _Tp(const unsigned long long v) : _Tp(static_cast<float>(v)) {}                 \
    explicit _Tp(const short v) : _Tp(static_cast<float>(v)) {}                              \
    explicit _Tp(const int v) : _Tp(static_cast<float>(v)) {}                                \
    explicit _Tp(const long v) : _Tp(static_cast<float>(v)) {}                               \
    explicit _Tp(const long long v) : _Tp(static_cast<float>(v)) {}                          \
    explicit operator __half() const { return __half(__nv_cvt_fp8_to_halfraw(__x, kind)); }  \
    explicit operator float() const {                                                        \
      return static_cast<float>(kivcu_hostrt::detail::fp8_value(__x, kind));                 \
    }                                                                                        \
    explicit operator double() const { return kivcu_hostrt::detail::fp8_value(__x, kind); }  \
    explicit operator __nv_bfloat16() const {                                                \
      return __float2bfloat16(static_cast<float>(*this));                                    \
    }                                                                                        \
    explicit operator bool() const { return (__x & 0x7fU) != 0U; }                           \
    explicit operator unsigned char() const { return to<unsigned char>(); }                  \
    explicit operator signed char() const { return to<signed char>(); }                      \
    explicit operator char() const { return to<char>(); }                                    \
    explicit operator unsigned short() const { return to<unsigned short>(); }                \
    explicit operator unsigned int() const { return to<unsigned int>(); }                    \
    explicit operator unsigned long() const { return to<unsigned long>(); }                  \
    explicit operator unsigned long long() const { return to<unsigned long long>(); }        \
    explicit operator short() const { return to<short>(); }                                  \
    explicit operator int() const { return to<int>(); }                                      \
    explicit operator long() const { return to<long>(); }                                    \
    explicit operator long long() const { return to<long long>(); }                          \
                                                                                             \
   private:                                                                                  \
    template <class _Ip>                                                                     \
    _Ip to() const {                                                                         \
      return kivcu_hostrt::detail::to_integer<_Ip, kivcu_hostrt::detail::kRoundZero>(        \
          kivcu_hostrt::detail::fp8_value(__x, kind));                                       \
    }                                                                                        \
  };
KIVCU_HOSTRT_FP8_SCALAR(__nv_fp8_e4m3, __NV_E4M3)
KIVCU_HOSTRT_FP8_SCALAR(__nv_fp8_e5m2, __NV_E5M2)
#undef KIVCU_HOSTRT_FP8_SCALAR

/// Pairs (the first element in the low byte) and quadruples (x in the lowest byte).
#define KIVCU_HOSTRT_FP8_VECTORS(_Tp2, _Tp4, kind)                                               \
  struct alignas(2) _Tp2 {                                                                       \
    __nv_fp8x2_storage_t __x;                                                                    \
    _Tp2() = default;                                                                            \
    explicit _Tp2(const __half2 f)                                                               \
        : __x(__nv_cvt_halfraw2_to_fp8x2(static_cast<__half2_raw>(f), __NV_SATFINITE, kind)) {}  \
    explicit _Tp2(const __nv_bfloat162 f)                                                        \
        : __x(__nv_cvt_bfloat16raw2_to_fp8x2(static_cast<__nv_bfloat162_raw>(f), __NV_SATFINITE, \
                                             kind)) {}                                           \
    explicit _Tp2(const float2 f) : __x(__nv_cvt_float2_to_fp8x2(f, __NV_SATFINITE, kind)) {}    \
    explicit _Tp2(const double2 f) : __x(__nv_cvt_double2_to_fp8x2(f, __NV_SATFINITE, kind)) {}  \
    explicit operator __half2() const { return __half2(__nv_cvt_fp8x2_to_halfraw2(__x, kind)); } \
    explicit operator float2() const {                                                           \
      return make_float2(kivcu_fp8_float(static_cast<__nv_fp8_storage_t>(__x & 0xffU)),          \
                         kivcu_fp8_float(static_cast<__nv_fp8_storage_t>(__x >> 8)));            \
    }                                                                                            \
                                                                                                 \
   private:                                                                                      \
    static float kivcu_fp8_float(__nv_fp8_storage_t b) {                                         \
      return static_cast<float>(kivcu_hostrt::detail::fp8_value(b, kind));                       \
    }                                                                                            \
  };                                                                                             \
  struct alignas(4) _Tp4 {                                                                       \
    __nv_fp8x4_storage_t __x;                                                                    \
    _Tp4() = default;                                                                            \
    explicit _Tp4(const __half2 lo, const __half2 hi) : __x(join(_Tp2(lo).__x, _Tp2(hi).__x)) {} \
    explicit _Tp4(const __nv_bfloat162 lo, const __nv_bfloat162 hi)                              \
        : __x(join(_Tp2(lo).__x, _Tp2(hi).__x)) {}                                               \
    explicit _Tp4(const float4 f)                                                                \
        : __x(join(_Tp2(make_float2(f.x, f.y)).__x, _Tp2(make_float2(f.z, f.w)).__x)) {}         \
    explicit _Tp4(const double4 f)                                                               \
        : __x(join(_Tp2(make_double2(f.x, f.y)).__x, _Tp2(make_double2(f.z, f.w)).__x)) {}       \
    explicit operator float4() const {                                                           \
      _Tp2 lo, hi;                                                                               \
      lo.__x = static_cast<__nv_fp8x2_storage_t>(__x & 0xffffU);                                 \
      hi.__x = static_cast<__nv_fp8x2_storage_t>(__x >> 16);                                     \
      const float2 a = static_cast<float2>(lo), b = static_cast<float2>(hi);                     \
      return make_float4(a.x, a.y, b.x, b.y);                                                    \
    }                                                                                            \
                                                                                                 \
   private:                                                                                      \
    static __nv_fp8x4_storage_t join(__nv_fp8x2_storage_t lo, __nv_fp8x2_storage_t hi) {         \
      return lo | (static_cast<__nv_fp8x4_storage_t>(hi) << 16);                                 \
    }                                                                                            \
  };
KIVCU_HOSTRT_FP8_VECTORS(__nv_fp8x2_e4m3, __nv_fp8x4_e4m3, __NV_E4M3)
KIVCU_HOSTRT_FP8_VECTORS(__nv_fp8x2_e5m2, __nv_fp8x4_e5m2, __NV_E5M2)
#undef KIVCU_HOSTRT_FP8_VECTORS

#endif  // KIVCU_HOSTRT_FP8_H
