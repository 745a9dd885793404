// CUDA's bfloat16 (`#include <cuda_bf16.h>`) on the host backend: __nv_bfloat16 and
// __nv_bfloat162, the conversions with CUDA's rounding modes, the arithmetic, comparison and math
// functions and the operators, __shfl*_sync and atomicAdd, under the names CUDA gives them (the
// __half names, overloaded: __hadd, __hfma, hsqrt, ...).
//
// A bfloat16 is the upper half of a float: 8 exponent bits, 7 stored significand bits. As for
// __half (half.h), every operation is done on the exact values in double and rounded once, by
// integer arithmetic on the bits, so the results are IEEE 754's: a sum and a fused multiply-add
// are summed rounding to odd (half.h's sum_to_odd), a product of two bfloat16 is exact in double,
// a quotient or square root is never close enough to a half-way point for its rounding to double
// to matter, and a 64-bit integer is rounded to odd on its way to double. Those are the bits of a
// GPU of compute capability 8.0 or later, whose bfloat16 instructions round once; older GPUs go
// through float, rounding twice, and can differ in the last bit. NaN results are the canonical
// NaN 0x7fff, as on a GPU.
#ifndef KIVCU_HOSTRT_BFLOAT16_H
#define KIVCU_HOSTRT_BFLOAT16_H

#include <cmath>
#include <cstdint>
#include <limits>

#include "kivcu_hostrt/half.h"

namespace kivcu_hostrt {
namespace detail {

/// The magnitude of a finite nonzero double of bits a (no sign) rounded in the mode (a
/// rounding_mode of rounding.h; negative says which way up and down go) to a binary format of
/// _Mbits stored significand bits whose smallest normal exponent is _Emin, as that format's bit
/// pattern: the biased exponent above the significand, unbounded above (each format decides where
/// it overflows).
template <int _Mbits, int _Emin, unsigned _Mode>
inline unsigned long long narrow_magnitude(unsigned long long a, bool negative) {
  const bool away = (_Mode == kRoundUp && !negative) || (_Mode == kRoundDown && negative);
  const int biased = static_cast<int>(a >> 52);
  if (biased == 0) return away ? 1U : 0U;  // a double subnormal: far below any narrow format's
  const int e = biased - 1023;             // the value is m 2^(e - 52), m of 53 bits
  const unsigned long long m = (a & 0xfffffffffffffULL) | (1ULL << 52);
  constexpr int kDrop = 52 - _Mbits;  // bits of a double below a normal value's last place
  const int shift = e >= _Emin ? kDrop : kDrop + (_Emin - e);
  unsigned long long q = 0, rem = 1, halfway = 2;  // past 62 bits only the sticky bit is left
  if (shift < 63) {
    q = m >> shift;
    rem = m & ((1ULL << shift) - 1);
    halfway = 1ULL << (shift - 1);
  }
  bool up = false;
  if (_Mode == kRoundNearest) {
    up = rem > halfway || (rem == halfway && (q & 1U) != 0);
  } else if (away) {
    up = rem != 0;
  }
  q += up ? 1U : 0U;
  // q holds the implicit bit at _Mbits for a normal value; a carry out of it raises the exponent.
  return e >= _Emin ? (static_cast<unsigned long long>(e - _Emin) << _Mbits) + q : q;
}

/// d rounded in the mode to the IEEE-style binary format of _Ebits exponent and _Mbits stored
/// significand bits (infinities and NaNs at the top exponent), as its bits; NaN gives the
/// canonical NaN (every bit but the sign set).
template <int _Ebits, int _Mbits, unsigned _Mode>
inline unsigned narrow_from_double(double d) {
  constexpr unsigned kSign = 1U << (_Ebits + _Mbits);
  constexpr unsigned kInf = ((1U << _Ebits) - 1U) << _Mbits;
  constexpr int kEmin = 2 - (1 << (_Ebits - 1));
  const auto u = bit_cast<unsigned long long>(d);
  const unsigned sign = (u >> 63) != 0 ? kSign : 0U;
  const unsigned long long a = u & 0x7fffffffffffffffULL;
  if (a > 0x7ff0000000000000ULL) return kSign - 1U;
  if (a == 0x7ff0000000000000ULL) return sign | kInf;
  if (a == 0) return sign;
  const bool negative = sign != 0;
  const unsigned long long bits = narrow_magnitude<_Mbits, kEmin, _Mode>(a, negative);
  if (bits < kInf) return sign | static_cast<unsigned>(bits);
  // An overflow: infinity, or the largest finite value where the mode rounds towards zero.
  const bool to_inf = _Mode == kRoundNearest || (_Mode == kRoundUp && !negative) ||
                      (_Mode == kRoundDown && negative);
  return sign | (to_inf ? kInf : kInf - 1U);
}

template <unsigned _Mode>
inline unsigned short double_to_bf16(double d) {
  return static_cast<unsigned short>(narrow_from_double<8, 7, _Mode>(d));
}
inline double bf16_to_double(unsigned short b) {
  return bit_cast<float>(static_cast<std::uint32_t>(b) << 16);
}

/// An integer as a double that rounds to the same bfloat16 in every mode: exact below 2^53,
/// rounded to odd above, so that the lost bits still count as the sticky bit.
template <class _Ip>
inline double integer_for_bf16(_Ip v) {
  const bool negative = v < 0;
  unsigned long long w = static_cast<unsigned long long>(v);
  if (negative) w = 0ULL - w;
  double r = 0;
  if (w < (1ULL << 53)) {
    r = static_cast<double>(w);
  } else {
    const int shift = 64 - __builtin_clzll(w) - 53;
    unsigned long long top = w >> shift;
    if ((w & ((1ULL << shift) - 1)) != 0) top |= 1U;
    r = std::ldexp(static_cast<double>(top), shift);
  }
  return negative ? -r : r;
}

}  // namespace detail
}  // namespace kivcu_hostrt

struct __nv_bfloat16_raw {
  unsigned short x;
};
struct __nv_bfloat162_raw {
  unsigned short x;
  unsigned short y;
};

/// Two bytes, the upper half of a float; converts to and from float, double and the integers as
/// CUDA's does (from them rounding to nearest even, to the integers towards zero).
struct alignas(2) __nv_bfloat16 {
  __nv_bfloat16() = default;
  constexpr __nv_bfloat16(const __nv_bfloat16_raw& r) : __x(r.x) {}  // NOLINT
  __nv_bfloat16& operator=(const __nv_bfloat16_raw& r) {
    __x = r.x;
    return *this;
  }
  operator __nv_bfloat16_raw() const { return __nv_bfloat16_raw{__x}; }  // NOLINT
  __nv_bfloat16(float f) : __x(nearest(f)) {}                            // NOLINT
  __nv_bfloat16(double f) : __x(nearest(f)) {}                           // NOLINT
  __nv_bfloat16(short v) : __x(from_integer(v)) {}                       // NOLINT
  __nv_bfloat16(unsigned short v) : __x(from_integer(v)) {}              // NOLINT
  __nv_bfloat16(int v) : __x(from_integer(v)) {}                         // NOLINT
  __nv_bfloat16(unsigned int v) : __x(from_integer(v)) {}                // NOLINT
  __nv_bfloat16(long v) : __x(from_integer(v)) {}                        // NOLINT
  __nv_bfloat16(unsigned long v) : __x(from_integer(v)) {}               // NOLINT
  __nv_bfloat16(long long v) : __x(from_integer(v)) {}                   // NOLINT
  __nv_bfloat16(unsigned long long v) : __x(from_integer(v)) {}          // NOLINT
  operator float() const {                                               // NOLINT
    return static_cast<float>(kivcu_hostrt::detail::bf16_to_double(__x));
  }
  __nv_bfloat16& operator=(float f) { return *this = __nv_bfloat16(f); }
  __nv_bfloat16& operator=(double f) { return *this = __nv_bfloat16(f); }
  __nv_bfloat16& operator=(short v) { return *this = __nv_bfloat16(v); }
  __nv_bfloat16& operator=(unsigned short v) { return *this = __nv_bfloat16(v); }
  __nv_bfloat16& operator=(int v) { return *this = __nv_bfloat16(v); }
  __nv_bfloat16& operator=(unsigned int v) { return *this = __nv_bfloat16(v); }
  __nv_bfloat16& operator=(long long v) { return *this = __nv_bfloat16(v); }
  __nv_bfloat16& operator=(unsigned long long v) { return *this = __nv_bfloat16(v); }
  operator signed char() const { return to<signed char>(); }                // NOLINT
  operator unsigned char() const { return to<unsigned char>(); }            // NOLINT
  operator char() const { return to<char>(); }                              // NOLINT
  operator short() const { return to<short>(); }                            // NOLINT
  operator unsigned short() const { return to<unsigned short>(); }          // NOLINT
  operator int() const { return to<int>(); }                                // NOLINT
  operator unsigned int() const { return to<unsigned int>(); }              // NOLINT
  operator long() const { return to<long>(); }                              // NOLINT
  operator unsigned long() const { return to<unsigned long>(); }            // NOLINT
  operator long long() const { return to<long long>(); }                    // NOLINT
  operator unsigned long long() const { return to<unsigned long long>(); }  // NOLINT
  explicit operator bool() const { return (__x & 0x7fffU) != 0U; }

 protected:
  unsigned short __x;

 private:
  static unsigned short nearest(double d) {
    return kivcu_hostrt::detail::double_to_bf16<kivcu_hostrt::detail::kRoundNearest>(d);
  }
  template <class _Ip>
  static unsigned short from_integer(_Ip v) {
    return nearest(kivcu_hostrt::detail::integer_for_bf16(v));
  }
  template <class _Ip>
  _Ip to() const {
    return kivcu_hostrt::detail::to_integer<_Ip, kivcu_hostrt::detail::kRoundZero>(
        kivcu_hostrt::detail::bf16_to_double(__x));
  }
};

/// Two bfloat16, x in the low 16 bits.
struct alignas(4) __nv_bfloat162 {
  __nv_bfloat16 x;
  __nv_bfloat16 y;
  __nv_bfloat162() = default;
  constexpr __nv_bfloat162(const __nv_bfloat16& a, const __nv_bfloat16& b) : x(a), y(b) {}
  constexpr __nv_bfloat162(const __nv_bfloat162_raw& r)  // NOLINT(google-explicit-constructor)
      : x(__nv_bfloat16_raw{r.x}), y(__nv_bfloat16_raw{r.y}) {}
  __nv_bfloat162& operator=(const __nv_bfloat162_raw& r) { return *this = __nv_bfloat162(r); }
  operator __nv_bfloat162_raw() const {  // NOLINT(google-explicit-constructor)
    return __nv_bfloat162_raw{static_cast<__nv_bfloat16_raw>(x).x,
                              static_cast<__nv_bfloat16_raw>(y).x};
  }
};

typedef __nv_bfloat16 nv_bfloat16;
typedef __nv_bfloat162 nv_bfloat162;

// ---- bits -----------------------------------------------------------------------------------
inline unsigned short __bfloat16_as_ushort(__nv_bfloat16 h) {
  return static_cast<__nv_bfloat16_raw>(h).x;
}
inline short __bfloat16_as_short(__nv_bfloat16 h) {
  return static_cast<short>(__bfloat16_as_ushort(h));
}
inline __nv_bfloat16 __ushort_as_bfloat16(unsigned short bits) {
  return __nv_bfloat16(__nv_bfloat16_raw{bits});
}
inline __nv_bfloat16 __short_as_bfloat16(short bits) {
  return __ushort_as_bfloat16(static_cast<unsigned short>(bits));
}

#define CUDART_INF_BF16 __ushort_as_bfloat16((unsigned short)0x7F80U)
#define CUDART_NAN_BF16 __ushort_as_bfloat16((unsigned short)0x7FFFU)
#define CUDART_MIN_DENORM_BF16 __ushort_as_bfloat16((unsigned short)0x0001U)
#define CUDART_MAX_NORMAL_BF16 __ushort_as_bfloat16((unsigned short)0x7F7FU)
#define CUDART_NEG_ZERO_BF16 __ushort_as_bfloat16((unsigned short)0x8000U)
#define CUDART_ZERO_BF16 __ushort_as_bfloat16((unsigned short)0x0000U)
#define CUDART_ONE_BF16 __ushort_as_bfloat16((unsigned short)0x3F80U)

namespace kivcu_hostrt {
namespace detail {
inline double value(__nv_bfloat16 h) {
  return bf16_to_double(__bfloat16_as_ushort(h));
}
template <unsigned _Mode>
inline __nv_bfloat16 to_bf16(double d) {
  return __ushort_as_bfloat16(double_to_bf16<_Mode>(d));
}
inline __nv_bfloat16 nearest_bf16(double d) {
  return to_bf16<kRoundNearest>(d);
}
}  // namespace detail
}  // namespace kivcu_hostrt

// ---- conversions ----------------------------------------------------------------------------
inline float __bfloat162float(__nv_bfloat16 h) {
  return static_cast<float>(kivcu_hostrt::detail::value(h));
}
inline __nv_bfloat16 __double2bfloat16(double d) {
  return kivcu_hostrt::detail::nearest_bf16(d);
}
inline __nv_bfloat16 __float2bfloat16(float f) {
  return kivcu_hostrt::detail::nearest_bf16(f);
}
inline __nv_bfloat16 __float2bfloat16_rn(float f) {
  return kivcu_hostrt::detail::nearest_bf16(f);
}
inline __nv_bfloat16 __float2bfloat16_rz(float f) {
  return kivcu_hostrt::detail::to_bf16<kivcu_hostrt::detail::kRoundZero>(f);
}
inline __nv_bfloat16 __float2bfloat16_ru(float f) {
  return kivcu_hostrt::detail::to_bf16<kivcu_hostrt::detail::kRoundUp>(f);
}
inline __nv_bfloat16 __float2bfloat16_rd(float f) {
  return kivcu_hostrt::detail::to_bf16<kivcu_hostrt::detail::kRoundDown>(f);
}
inline __nv_bfloat162 __float2bfloat162_rn(float f) {
  return __nv_bfloat162(__float2bfloat16(f), __float2bfloat16(f));
}
inline __nv_bfloat162 __floats2bfloat162_rn(float a, float b) {
  return __nv_bfloat162(__float2bfloat16(a), __float2bfloat16(b));
}
inline __nv_bfloat162 __float22bfloat162_rn(float2 f) {
  return __floats2bfloat162_rn(f.x, f.y);
}
inline float2 __bfloat1622float2(__nv_bfloat162 h) {
  return make_float2(__bfloat162float(h.x), __bfloat162float(h.y));
}
inline float __low2float(__nv_bfloat162 h) {
  return __bfloat162float(h.x);
}
inline float __high2float(__nv_bfloat162 h) {
  return __bfloat162float(h.y);
}
inline __nv_bfloat162 __bfloat162bfloat162(__nv_bfloat16 h) {
  return __nv_bfloat162(h, h);
}
inline __nv_bfloat162 __halves2bfloat162(__nv_bfloat16 a, __nv_bfloat16 b) {
  return __nv_bfloat162(a, b);
}
inline __nv_bfloat162 make_bfloat162(__nv_bfloat16 a, __nv_bfloat16 b) {
  return __nv_bfloat162(a, b);
}
inline __nv_bfloat16 __low2bfloat16(__nv_bfloat162 h) {
  return h.x;
}
inline __nv_bfloat16 __high2bfloat16(__nv_bfloat162 h) {
  return h.y;
}
inline __nv_bfloat162 __low2bfloat162(__nv_bfloat162 h) {
  return __nv_bfloat162(h.x, h.x);
}
inline __nv_bfloat162 __high2bfloat162(__nv_bfloat162 h) {
  return __nv_bfloat162(h.y, h.y);
}
inline __nv_bfloat162 __lows2bfloat162(__nv_bfloat162 a, __nv_bfloat162 b) {
  return __nv_bfloat162(a.x, b.x);
}
inline __nv_bfloat162 __highs2bfloat162(__nv_bfloat162 a, __nv_bfloat162 b) {
  return __nv_bfloat162(a.y, b.y);
}
inline __nv_bfloat162 __lowhigh2highlow(__nv_bfloat162 h) {
  return __nv_bfloat162(h.y, h.x);
}

// Integer conversions in CUDA's four modes; to integers they saturate and NaN gives 0
// (0x8000000000000000 for the 64-bit types).
#define KIVCU_HOSTRT_BF16_INTEGER(_Ip, to_name, from_name, _Mp, mode)             \
  inline _Ip to_name##_##_Mp(__nv_bfloat16 h) {                                   \
    return ::kivcu_hostrt::detail::to_integer<_Ip, ::kivcu_hostrt::detail::mode>( \
        ::kivcu_hostrt::detail::value(h));                                        \
  }                                                                               \
  inline __nv_bfloat16 from_name##_##_Mp(_Ip v) {                                 \
    return ::kivcu_hostrt::detail::to_bf16<::kivcu_hostrt::detail::mode>(         \
        ::kivcu_hostrt::detail::integer_for_bf16(v));                             \
  }
#define KIVCU_HOSTRT_BF16_INTEGER4(_Ip, to_name, from_name)             \
  KIVCU_HOSTRT_BF16_INTEGER(_Ip, to_name, from_name, rn, kRoundNearest) \
  KIVCU_HOSTRT_BF16_INTEGER(_Ip, to_name, from_name, rz, kRoundZero)    \
  KIVCU_HOSTRT_BF16_INTEGER(_Ip, to_name, from_name, ru, kRoundUp)      \
  KIVCU_HOSTRT_BF16_INTEGER(_Ip, to_name, from_name, rd, kRoundDown)
KIVCU_HOSTRT_BF16_INTEGER4(short, __bfloat162short, __short2bfloat16)
KIVCU_HOSTRT_BF16_INTEGER4(unsigned short, __bfloat162ushort, __ushort2bfloat16)
KIVCU_HOSTRT_BF16_INTEGER4(int, __bfloat162int, __int2bfloat16)
KIVCU_HOSTRT_BF16_INTEGER4(unsigned int, __bfloat162uint, __uint2bfloat16)
KIVCU_HOSTRT_BF16_INTEGER4(long long, __bfloat162ll, __ll2bfloat16)
KIVCU_HOSTRT_BF16_INTEGER4(unsigned long long, __bfloat162ull, __ull2bfloat16)
#undef KIVCU_HOSTRT_BF16_INTEGER4
#undef KIVCU_HOSTRT_BF16_INTEGER
inline signed char __bfloat162char_rz(__nv_bfloat16 h) {
  return kivcu_hostrt::detail::to_integer<signed char, kivcu_hostrt::detail::kRoundZero>(
      kivcu_hostrt::detail::value(h));
}
inline unsigned char __bfloat162uchar_rz(__nv_bfloat16 h) {
  return kivcu_hostrt::detail::to_integer<unsigned char, kivcu_hostrt::detail::kRoundZero>(
      kivcu_hostrt::detail::value(h));
}

// ---- arithmetic -------------------------------------------------------------------------------
namespace kivcu_hostrt {
namespace detail {
/// Each operation on the exact values, rounded once (see the top of this file).
struct bf16_ops {
  static __nv_bfloat16 nan() { return __ushort_as_bfloat16(0x7fffU); }
  static __nv_bfloat16 one() { return __ushort_as_bfloat16(0x3f80U); }
  static __nv_bfloat16 saturate(__nv_bfloat16 h) {
    const double v = value(h);
    if (v != v) return __ushort_as_bfloat16(0);
    return v <= 0 ? __ushort_as_bfloat16(0) : (v >= 1 ? one() : h);
  }
  static __nv_bfloat16 relu(__nv_bfloat16 h) {
    const double v = value(h);
    if (v != v) return nan();
    return v < 0 ? __ushort_as_bfloat16(0) : h;
  }
  static __nv_bfloat16 add(__nv_bfloat16 a, __nv_bfloat16 b) {
    return nearest_bf16(sum_to_odd(value(a), value(b)));
  }
  static __nv_bfloat16 sub(__nv_bfloat16 a, __nv_bfloat16 b) {
    return nearest_bf16(sum_to_odd(value(a), -value(b)));
  }
  static __nv_bfloat16 mul(__nv_bfloat16 a, __nv_bfloat16 b) {
    return nearest_bf16(value(a) * value(b));  // 16 significant bits: exact
  }
  static __nv_bfloat16 div(__nv_bfloat16 a, __nv_bfloat16 b) {
    return nearest_bf16(quotient(value(a), value(b)));
  }
  static __nv_bfloat16 fma(__nv_bfloat16 a, __nv_bfloat16 b, __nv_bfloat16 c) {
    return nearest_bf16(sum_to_odd(value(a) * value(b), value(c)));
  }
  static __nv_bfloat16 neg(__nv_bfloat16 a) {
    return __ushort_as_bfloat16(static_cast<unsigned short>(__bfloat16_as_ushort(a) ^ 0x8000U));
  }
  static __nv_bfloat16 abs(__nv_bfloat16 a) {
    return __ushort_as_bfloat16(static_cast<unsigned short>(__bfloat16_as_ushort(a) & 0x7fffU));
  }
  /// IEEE maxNum/minNum: a NaN operand loses, two NaNs give the canonical NaN, +0 > -0.
  static __nv_bfloat16 extremum(__nv_bfloat16 a, __nv_bfloat16 b, bool nan_wins, bool larger) {
    const double x = value(a);
    const double y = value(b);
    if (x != x || y != y) {
      if (nan_wins || (x != x && y != y)) return nan();
      return x != x ? b : a;
    }
    if (x == y) return ((__bfloat16_as_ushort(a) & 0x8000U) != 0) == larger ? b : a;
    return (larger ? x > y : x < y) ? a : b;
  }
};
}  // namespace detail
}  // namespace kivcu_hostrt

// One body per operation: the __nv_bfloat16 form and the __nv_bfloat162 form lane by lane.
#define KIVCU_HOSTRT_BF16_BINARY(name, name2, body)                   \
  inline __nv_bfloat16 name(__nv_bfloat16 a, __nv_bfloat16 b) {       \
    using ops = kivcu_hostrt::detail::bf16_ops;                       \
    return body;                                                      \
  }                                                                   \
  inline __nv_bfloat162 name2(__nv_bfloat162 a2, __nv_bfloat162 b2) { \
    return __nv_bfloat162(name(a2.x, b2.x), name(a2.y, b2.y));        \
  }
KIVCU_HOSTRT_BF16_BINARY(__hadd, __hadd2, ops::add(a, b))
KIVCU_HOSTRT_BF16_BINARY(__hadd_rn, __hadd2_rn, ops::add(a, b))
KIVCU_HOSTRT_BF16_BINARY(__hadd_sat, __hadd2_sat, ops::saturate(ops::add(a, b)))
KIVCU_HOSTRT_BF16_BINARY(__hsub, __hsub2, ops::sub(a, b))
KIVCU_HOSTRT_BF16_BINARY(__hsub_rn, __hsub2_rn, ops::sub(a, b))
KIVCU_HOSTRT_BF16_BINARY(__hsub_sat, __hsub2_sat, ops::saturate(ops::sub(a, b)))
KIVCU_HOSTRT_BF16_BINARY(__hmul, __hmul2, ops::mul(a, b))
KIVCU_HOSTRT_BF16_BINARY(__hmul_rn, __hmul2_rn, ops::mul(a, b))
KIVCU_HOSTRT_BF16_BINARY(__hmul_sat, __hmul2_sat, ops::saturate(ops::mul(a, b)))
KIVCU_HOSTRT_BF16_BINARY(__hdiv, __h2div, ops::div(a, b))
KIVCU_HOSTRT_BF16_BINARY(__hmax, __hmax2, ops::extremum(a, b, false, true))
KIVCU_HOSTRT_BF16_BINARY(__hmin, __hmin2, ops::extremum(a, b, false, false))
KIVCU_HOSTRT_BF16_BINARY(__hmax_nan, __hmax2_nan, ops::extremum(a, b, true, true))
KIVCU_HOSTRT_BF16_BINARY(__hmin_nan, __hmin2_nan, ops::extremum(a, b, true, false))
#undef KIVCU_HOSTRT_BF16_BINARY

#define KIVCU_HOSTRT_BF16_TERNARY(name, name2, body)                                     \
  inline __nv_bfloat16 name(__nv_bfloat16 a, __nv_bfloat16 b, __nv_bfloat16 c) {         \
    using ops = kivcu_hostrt::detail::bf16_ops;                                          \
    return body;                                                                         \
  }                                                                                      \
  inline __nv_bfloat162 name2(__nv_bfloat162 a2, __nv_bfloat162 b2, __nv_bfloat162 c2) { \
    return __nv_bfloat162(name(a2.x, b2.x, c2.x), name(a2.y, b2.y, c2.y));               \
  }
KIVCU_HOSTRT_BF16_TERNARY(__hfma, __hfma2, ops::fma(a, b, c))
KIVCU_HOSTRT_BF16_TERNARY(__hfma_sat, __hfma2_sat, ops::saturate(ops::fma(a, b, c)))
KIVCU_HOSTRT_BF16_TERNARY(__hfma_relu, __hfma2_relu, ops::relu(ops::fma(a, b, c)))
#undef KIVCU_HOSTRT_BF16_TERNARY

inline __nv_bfloat16 __hneg(__nv_bfloat16 a) {
  return kivcu_hostrt::detail::bf16_ops::neg(a);
}
inline __nv_bfloat162 __hneg2(__nv_bfloat162 a) {
  return __nv_bfloat162(__hneg(a.x), __hneg(a.y));
}
inline __nv_bfloat16 __habs(__nv_bfloat16 a) {
  return kivcu_hostrt::detail::bf16_ops::abs(a);
}
inline __nv_bfloat162 __habs2(__nv_bfloat162 a) {
  return __nv_bfloat162(__habs(a.x), __habs(a.y));
}
/// Complex multiply-add, each part a fused multiply-add of a fused product, as for __half2.
inline __nv_bfloat162 __hcmadd(__nv_bfloat162 a, __nv_bfloat162 b, __nv_bfloat162 c) {
  const __nv_bfloat16 re = __hfma(a.x, b.x, __hfma(__hneg(a.y), b.y, c.x));
  const __nv_bfloat16 im = __hfma(a.x, b.y, __hfma(a.y, b.x, c.y));
  return __nv_bfloat162(re, im);
}

// ---- comparisons ------------------------------------------------------------------------------
// As for __half: the ordered forms are false, the unordered (u) forms true, when either operand is
// NaN; the 2 forms give 1.0 or 0.0 per lane, the _mask forms 0xffff or 0 per lane, the __hb forms
// whether both lanes hold.
#define KIVCU_HOSTRT_BF16_COMPARE(name, op, unordered)                            \
  inline bool name(__nv_bfloat16 a, __nv_bfloat16 b) {                            \
    const double x = kivcu_hostrt::detail::value(a);                              \
    const double y = kivcu_hostrt::detail::value(b);                              \
    return (x != x || y != y) ? unordered : (x op y);                             \
  }                                                                               \
  inline __nv_bfloat162 name##2(__nv_bfloat162 a, __nv_bfloat162 b) {             \
    return __nv_bfloat162(__ushort_as_bfloat16(name(a.x, b.x) ? 0x3f80U : 0U),    \
                          __ushort_as_bfloat16(name(a.y, b.y) ? 0x3f80U : 0U));   \
  }                                                                               \
  inline unsigned name##2_mask(__nv_bfloat162 a, __nv_bfloat162 b) {              \
    return (name(a.x, b.x) ? 0xffffU : 0U) | (name(a.y, b.y) ? 0xffff0000U : 0U); \
  }
KIVCU_HOSTRT_BF16_COMPARE(__heq, ==, false)
KIVCU_HOSTRT_BF16_COMPARE(__hne, !=, false)
KIVCU_HOSTRT_BF16_COMPARE(__hle, <=, false)
KIVCU_HOSTRT_BF16_COMPARE(__hge, >=, false)
KIVCU_HOSTRT_BF16_COMPARE(__hlt, <, false)
KIVCU_HOSTRT_BF16_COMPARE(__hgt, >, false)
KIVCU_HOSTRT_BF16_COMPARE(__hequ, ==, true)
KIVCU_HOSTRT_BF16_COMPARE(__hneu, !=, true)
KIVCU_HOSTRT_BF16_COMPARE(__hleu, <=, true)
KIVCU_HOSTRT_BF16_COMPARE(__hgeu, >=, true)
KIVCU_HOSTRT_BF16_COMPARE(__hltu, <, true)
KIVCU_HOSTRT_BF16_COMPARE(__hgtu, >, true)
#undef KIVCU_HOSTRT_BF16_COMPARE
#define KIVCU_HOSTRT_BF16_BOTH(bname, name)               \
  inline bool bname(__nv_bfloat162 a, __nv_bfloat162 b) { \
    return name(a.x, b.x) && name(a.y, b.y);              \
  }
KIVCU_HOSTRT_BF16_BOTH(__hbeq2, __heq)
KIVCU_HOSTRT_BF16_BOTH(__hbne2, __hne)
KIVCU_HOSTRT_BF16_BOTH(__hble2, __hle)
KIVCU_HOSTRT_BF16_BOTH(__hbge2, __hge)
KIVCU_HOSTRT_BF16_BOTH(__hblt2, __hlt)
KIVCU_HOSTRT_BF16_BOTH(__hbgt2, __hgt)
KIVCU_HOSTRT_BF16_BOTH(__hbequ2, __hequ)
KIVCU_HOSTRT_BF16_BOTH(__hbneu2, __hneu)
KIVCU_HOSTRT_BF16_BOTH(__hbleu2, __hleu)
KIVCU_HOSTRT_BF16_BOTH(__hbgeu2, __hgeu)
KIVCU_HOSTRT_BF16_BOTH(__hbltu2, __hltu)
KIVCU_HOSTRT_BF16_BOTH(__hbgtu2, __hgtu)
#undef KIVCU_HOSTRT_BF16_BOTH
inline bool __hisnan(__nv_bfloat16 a) {
  return (__bfloat16_as_ushort(a) & 0x7fffU) > 0x7f80U;
}
inline int __hisinf(__nv_bfloat16 a) {
  const unsigned short b = __bfloat16_as_ushort(a);
  return b == 0x7f80U ? 1 : (b == 0xff80U ? -1 : 0);
}
inline __nv_bfloat162 __hisnan2(__nv_bfloat162 a) {
  return __nv_bfloat162(__ushort_as_bfloat16(__hisnan(a.x) ? 0x3f80U : 0U),
                        __ushort_as_bfloat16(__hisnan(a.y) ? 0x3f80U : 0U));
}

// ---- math functions -------------------------------------------------------------------------
// Computed in double and rounded once to nearest: hsqrt, hrcp, the roundings to integers and
// their 2 forms are correctly rounded (a GPU's bits); the others are within CUDA's bounds.
#define KIVCU_HOSTRT_BF16_MATH(name, name2, expr)    \
  inline __nv_bfloat16 name(__nv_bfloat16 h) {       \
    const double x = kivcu_hostrt::detail::value(h); \
    return kivcu_hostrt::detail::nearest_bf16(expr); \
  }                                                  \
  inline __nv_bfloat162 name2(__nv_bfloat162 h) {    \
    return __nv_bfloat162(name(h.x), name(h.y));     \
  }
KIVCU_HOSTRT_BF16_MATH(hsqrt, h2sqrt, kivcu_hostrt::detail::square_root(x))
KIVCU_HOSTRT_BF16_MATH(hrsqrt, h2rsqrt, 1.0 / std::sqrt(x))
KIVCU_HOSTRT_BF16_MATH(hrcp, h2rcp, kivcu_hostrt::detail::quotient(1.0, x))
KIVCU_HOSTRT_BF16_MATH(hexp, h2exp, std::exp(x))
KIVCU_HOSTRT_BF16_MATH(hexp2, h2exp2, std::exp2(x))
KIVCU_HOSTRT_BF16_MATH(hexp10, h2exp10, std::pow(10.0, x))
KIVCU_HOSTRT_BF16_MATH(hlog, h2log, std::log(x))
KIVCU_HOSTRT_BF16_MATH(hlog2, h2log2, std::log2(x))
KIVCU_HOSTRT_BF16_MATH(hlog10, h2log10, std::log10(x))
KIVCU_HOSTRT_BF16_MATH(hsin, h2sin, std::sin(x))
KIVCU_HOSTRT_BF16_MATH(hcos, h2cos, std::cos(x))
KIVCU_HOSTRT_BF16_MATH(htanh, h2tanh, std::tanh(x))
KIVCU_HOSTRT_BF16_MATH(htanh_approx, h2tanh_approx, std::tanh(x))
KIVCU_HOSTRT_BF16_MATH(hceil, h2ceil, std::ceil(x))
KIVCU_HOSTRT_BF16_MATH(hfloor, h2floor, std::floor(x))
KIVCU_HOSTRT_BF16_MATH(htrunc, h2trunc, std::trunc(x))
KIVCU_HOSTRT_BF16_MATH(
    hrint, h2rint, (kivcu_hostrt::detail::round_integral<kivcu_hostrt::detail::kRoundNearest>(x)))
#undef KIVCU_HOSTRT_BF16_MATH

// ---- operators ------------------------------------------------------------------------------
// The arithmetic and comparison operators of both types, by their functions.
#define KIVCU_HOSTRT_BF16_OPERATORS(_Tp, add, sub, mul, div, neg, eq, ne, lt, gt, le, ge) \
  inline _Tp operator+(const _Tp& a, const _Tp& b) {                                      \
    return add(a, b);                                                                     \
  }                                                                                       \
  inline _Tp operator-(const _Tp& a, const _Tp& b) {                                      \
    return sub(a, b);                                                                     \
  }                                                                                       \
  inline _Tp operator*(const _Tp& a, const _Tp& b) {                                      \
    return mul(a, b);                                                                     \
  }                                                                                       \
  inline _Tp operator/(const _Tp& a, const _Tp& b) {                                      \
    return div(a, b);                                                                     \
  }                                                                                       \
  inline _Tp& operator+=(_Tp& a, const _Tp& b) {                                          \
    return a = add(a, b);                                                                 \
  }                                                                                       \
  inline _Tp& operator-=(_Tp& a, const _Tp& b) {                                          \
    return a = sub(a, b);                                                                 \
  }                                                                                       \
  inline _Tp& operator*=(_Tp& a, const _Tp& b) {                                          \
    return a = mul(a, b);                                                                 \
  }                                                                                       \
  inline _Tp& operator/=(_Tp& a, const _Tp& b) {                                          \
    return a = div(a, b);                                                                 \
  }                                                                                       \
  inline _Tp operator+(const _Tp& a) {                                                    \
    return a;                                                                             \
  }                                                                                       \
  inline _Tp operator-(const _Tp& a) {                                                    \
    return neg(a);                                                                        \
  }                                                                                       \
  inline bool operator==(const _Tp& a, const _Tp& b) {                                    \
    return eq(a, b);                                                                      \
  }                                                                                       \
  inline bool operator!=(const _Tp& a, const _Tp& b) {                                    \
    return ne(a, b);                                                                      \
  }                                                                                       \
  inline bool operator<(const _Tp& a, const _Tp& b) {                                     \
    return lt(a, b);                                                                      \
  }                                                                                       \
  inline bool operator>(const _Tp& a, const _Tp& b) {                                     \
    return gt(a, b);                                                                      \
  }                                                                                       \
  inline bool operator<=(const _Tp& a, const _Tp& b) {                                    \
    return le(a, b);                                                                      \
  }                                                                                       \
  inline bool operator>=(const _Tp& a, const _Tp& b) {                                    \
    return ge(a, b);                                                                      \
  }
KIVCU_HOSTRT_BF16_OPERATORS(__nv_bfloat16, __hadd, __hsub, __hmul, __hdiv, __hneg, __heq, __hneu,
                            __hlt, __hgt, __hle, __hge)
KIVCU_HOSTRT_BF16_OPERATORS(__nv_bfloat162, __hadd2, __hsub2, __hmul2, __h2div, __hneg2, __hbeq2,
                            __hbneu2, __hblt2, __hbgt2, __hble2, __hbge2)
#undef KIVCU_HOSTRT_BF16_OPERATORS
inline __nv_bfloat16& operator++(__nv_bfloat16& a) {
  return a = __hadd(a, CUDART_ONE_BF16);
}
inline __nv_bfloat16& operator--(__nv_bfloat16& a) {
  return a = __hsub(a, CUDART_ONE_BF16);
}
inline __nv_bfloat16 operator++(__nv_bfloat16& a, int) {
  const __nv_bfloat16 old = a;
  ++a;
  return old;
}
inline __nv_bfloat16 operator--(__nv_bfloat16& a, int) {
  const __nv_bfloat16 old = a;
  --a;
  return old;
}

// ---- warp shuffles ---------------------------------------------------------------------------
// The bits move as they are, by reference, as every shuffle's value does (see warp.h).
#define KIVCU_HOSTRT_BF16_SHUFFLE(name, kind, _Arg)                                  \
  inline __nv_bfloat16 name(unsigned mask, const __nv_bfloat16& var, _Arg arg,       \
                            int width = warpSize) {                                  \
    return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kind, mask, var, \
                                              static_cast<int>(arg), width);         \
  }                                                                                  \
  inline __nv_bfloat162 name(unsigned mask, const __nv_bfloat162& var, _Arg arg,     \
                             int width = warpSize) {                                 \
    return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kind, mask, var, \
                                              static_cast<int>(arg), width);         \
  }
KIVCU_HOSTRT_BF16_SHUFFLE(__shfl_sync, kShflIdx, int)
KIVCU_HOSTRT_BF16_SHUFFLE(__shfl_up_sync, kShflUp, unsigned int)
KIVCU_HOSTRT_BF16_SHUFFLE(__shfl_down_sync, kShflDown, unsigned int)
KIVCU_HOSTRT_BF16_SHUFFLE(__shfl_xor_sync, kShflXor, int)
#undef KIVCU_HOSTRT_BF16_SHUFFLE

// ---- atomics ----------------------------------------------------------------------------------
/// Compare-and-swap loops on the bits; the sum rounds to nearest as __hadd does.
inline __nv_bfloat16 atomicAdd(__nv_bfloat16* address, __nv_bfloat16 val) {
  return kivcu_hostrt::detail::atomic_update(address,
                                             [val](__nv_bfloat16 old) { return __hadd(old, val); });
}
/// Both halves at once, as one 32-bit word.
inline __nv_bfloat162 atomicAdd(__nv_bfloat162* address, __nv_bfloat162 val) {
  return kivcu_hostrt::detail::atomic_update(
      address, [val](__nv_bfloat162 old) { return __hadd2(old, val); });
}

#endif  // KIVCU_HOSTRT_BFLOAT16_H
