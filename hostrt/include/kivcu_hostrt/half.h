// CUDA's half precision (`#include <cuda_fp16.h>`) on the host backend: __half and __half2, the
// conversions with CUDA's rounding modes, the arithmetic, comparison and math functions and the
// operators, __shfl*_sync and atomicAdd.
//
// Every operation is done on the exact values in double and rounded once to binary16 by integer
// arithmetic on the bits, so the results are IEEE 754's and a GPU's, and they do not depend on the
// host's rounding mode: + - * and the conversions from float and double are exact in double; a
// quotient or square root of halves is never so close to a half-way point between halves that
// its rounding to double could move it across; a fused multiply-add is summed rounding to odd,
// which keeps the sticky bit the final rounding needs. NaN results are the canonical NaN 0x7fff,
// as on a GPU.
//
// nvcc contracts a __hmul followed by an __hadd (and the operators * and +) into one fused
// multiply-add, so a GPU's bits for a * b + c are those of __hfma; only the _rn forms (__hmul_rn,
// __hadd_rn, ...) keep two roundings. Here every operation rounds on its own, as the _rn forms do.
#ifndef KIVCU_HOSTRT_HALF_H
#define KIVCU_HOSTRT_HALF_H

#include <cmath>
#include <limits>

#include "kivcu_hostrt/atomics.h"
#include "kivcu_hostrt/warp.h"
#include "kivcu_hostrt/rounding.h"
#include "kivcu_hostrt/vector_types.h"

namespace kivcu_hostrt {
namespace detail {

constexpr unsigned short kHalfNaN = 0x7fffU;

inline double half_to_double(unsigned short h) {
  const int e = (h >> 10) & 0x1f;
  const int m = h & 0x3ff;
  double v = 0;
  if (e == 0x1f) {
    v = m != 0 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
  } else if (e == 0) {
    v = std::ldexp(static_cast<double>(m), -24);
  } else {
    v = std::ldexp(static_cast<double>(m | 0x400), e - 25);
  }
  return (h & 0x8000U) != 0 ? -v : v;
}

/// d rounded to binary16 in the mode (a rounding_mode of rounding.h), on the bits.
template <unsigned Mode>
inline unsigned short double_to_half(double d) {
  const auto u = bit_cast<unsigned long long>(d);
  const unsigned short sign = static_cast<unsigned short>((u >> 48) & 0x8000U);
  const unsigned long long a = u & 0x7fffffffffffffffULL;
  if (a > 0x7ff0000000000000ULL) return kHalfNaN;
  const bool negative = sign != 0;
  // The largest finite half or infinity, as the mode rounds an overflow.
  const bool to_inf =
      Mode == kRoundNearest || (Mode == kRoundUp && !negative) || (Mode == kRoundDown && negative);
  const unsigned short overflow = static_cast<unsigned short>(sign | (to_inf ? 0x7c00U : 0x7bffU));
  if (a == 0x7ff0000000000000ULL) return static_cast<unsigned short>(sign | 0x7c00U);
  if (a == 0) return sign;
  const int biased = static_cast<int>(a >> 52);
  if (biased == 0) {  // a double subnormal: far below the smallest half
    const bool away = (Mode == kRoundUp && !negative) || (Mode == kRoundDown && negative);
    return static_cast<unsigned short>(sign | (away ? 1U : 0U));
  }
  const int e = biased - 1023;  // d = m 2^(e - 52), m of 53 bits
  if (e > 15) return overflow;
  const unsigned long long m = (a & 0xfffffffffffffULL) | (1ULL << 52);
  // Bits below a half's last place: 42 for a normal half, more for a subnormal one.
  const int shift = e >= -14 ? 42 : 42 + (-14 - e);
  unsigned long long q = 0;
  unsigned long long rem = 0;
  unsigned long long halfway = 0;
  if (shift >= 63) {
    q = 0;
    rem = 1;  // nonzero and below half-way: only the sticky bit counts
    halfway = 2;
  } else {
    q = m >> shift;
    rem = m & ((1ULL << shift) - 1);
    halfway = 1ULL << (shift - 1);
  }
  bool up = false;
  if (Mode == kRoundNearest) {
    up = rem > halfway || (rem == halfway && (q & 1U) != 0);
  } else if (Mode == kRoundUp) {
    up = rem != 0 && !negative;
  } else if (Mode == kRoundDown) {
    up = rem != 0 && negative;
  }
  q += up ? 1U : 0U;
  // q holds the implicit bit at 10 for a normal half; a carry out of it raises the exponent.
  const unsigned long long bits =
      e >= -14 ? (static_cast<unsigned long long>(e + 14) << 10) + q : q;
  if (bits >= 0x7c00U) return overflow;
  return static_cast<unsigned short>(sign | bits);
}

/// a + b rounded to odd in double: the sum's sticky bit survives in its last place, so that one
/// more rounding to the 11 bits of a half is correctly rounded. TwoSum needs nearest rounding,
/// which rounded<> sets whatever the caller's mode.
inline double sum_to_odd(double a, double b) {
  return rounded<kRoundNearest>(
      [](double x, double y) {
        double s = x + y;
        const double bb = s - x;
        const double err = (x - (s - bb)) + (y - bb);
        if (err != 0 && (bit_cast<unsigned long long>(s) & 1U) == 0) {
          s = std::nextafter(s, err > 0 ? std::numeric_limits<double>::infinity()
                                        : -std::numeric_limits<double>::infinity());
        }
        return s;
      },
      a, b);
}

/// The quotient and square root in double, in nearest mode whatever the caller's.
inline double quotient(double a, double b) {
  return rounded<kRoundNearest>([](double x, double y) { return x / y; }, a, b);
}
inline double square_root(double a) {
  return rounded<kRoundNearest>([](double x) { return std::sqrt(x); }, a);
}

/// An integer as a double that rounds to the same half: beyond 2^20 every value overflows.
template <class _Ip>
inline double integer_for_half(_Ip v) {
  constexpr double kBeyond = 1048576.0;
  if constexpr (std::numeric_limits<_Ip>::is_signed) {
    const long long w = v;
    return w > (1LL << 20) ? kBeyond : (w < -(1LL << 20) ? -kBeyond : static_cast<double>(w));
  } else {
    const unsigned long long w = v;
    return w > (1ULL << 20) ? kBeyond : static_cast<double>(w);
  }
}

}  // namespace detail
}  // namespace kivcu_hostrt

struct __half_raw {
  unsigned short x;
};
struct __half2_raw {
  unsigned short x;
  unsigned short y;
};

struct __half;
inline __half __ushort_as_half(unsigned short bits);
inline double kivcu_half_value(__half h);

/// Two bytes, the bits of an IEEE binary16; converts to and from float, double and the integers
/// as CUDA's does (from them rounding to nearest even, to the integers towards zero).
struct alignas(2) __half {
  __half() = default;
  constexpr __half(const __half_raw& r) : __x(r.x) {}  // NOLINT(google-explicit-constructor)
  __half& operator=(const __half_raw& r) {
    __x = r.x;
    return *this;
  }
  operator __half_raw() const { return __half_raw{__x}; }  // NOLINT
  __half(float f)                                          // NOLINT(google-explicit-constructor)
      : __x(kivcu_hostrt::detail::double_to_half<kivcu_hostrt::detail::kRoundNearest>(f)) {}
  __half(double f)  // NOLINT(google-explicit-constructor)
      : __x(kivcu_hostrt::detail::double_to_half<kivcu_hostrt::detail::kRoundNearest>(f)) {}
  __half(short v) : __half(from_integer(v)) {}               // NOLINT
  __half(unsigned short v) : __half(from_integer(v)) {}      // NOLINT
  __half(int v) : __half(from_integer(v)) {}                 // NOLINT
  __half(unsigned int v) : __half(from_integer(v)) {}        // NOLINT
  __half(long v) : __half(from_integer(v)) {}                // NOLINT
  __half(unsigned long v) : __half(from_integer(v)) {}       // NOLINT
  __half(long long v) : __half(from_integer(v)) {}           // NOLINT
  __half(unsigned long long v) : __half(from_integer(v)) {}  // NOLINT
  operator float() const {                                   // NOLINT
    return static_cast<float>(kivcu_hostrt::detail::half_to_double(__x));
  }
  __half& operator=(float f) { return *this = __half(f); }
  __half& operator=(double f) { return *this = __half(f); }
  __half& operator=(short v) { return *this = __half(v); }
  __half& operator=(unsigned short v) { return *this = __half(v); }
  __half& operator=(int v) { return *this = __half(v); }
  __half& operator=(unsigned int v) { return *this = __half(v); }
  __half& operator=(long long v) { return *this = __half(v); }
  __half& operator=(unsigned long long v) { return *this = __half(v); }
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
  template <class _Ip>
  static __half_raw from_integer(_Ip v) {
    return __half_raw{kivcu_hostrt::detail::double_to_half<kivcu_hostrt::detail::kRoundNearest>(
        kivcu_hostrt::detail::integer_for_half(v))};
  }
  template <class _Ip>
  _Ip to() const {
    return kivcu_hostrt::detail::to_integer<_Ip, kivcu_hostrt::detail::kRoundZero>(
        kivcu_hostrt::detail::half_to_double(__x));
  }
};

/// Two halves, x in the low 16 bits.
struct alignas(4) __half2 {
  __half x;
  __half y;
  __half2() = default;
  constexpr __half2(const __half& a, const __half& b) : x(a), y(b) {}
  constexpr __half2(const __half2_raw& r)  // NOLINT(google-explicit-constructor)
      : x(__half_raw{r.x}), y(__half_raw{r.y}) {}
  __half2& operator=(const __half2_raw& r) { return *this = __half2(r); }
  operator __half2_raw() const {  // NOLINT(google-explicit-constructor)
    return __half2_raw{static_cast<__half_raw>(x).x, static_cast<__half_raw>(y).x};
  }
};

typedef __half half;
typedef __half2 half2;
typedef __half __nv_half;
typedef __half2 __nv_half2;
typedef __half_raw __nv_half_raw;
typedef __half2_raw __nv_half2_raw;
typedef __half nv_half;
typedef __half2 nv_half2;

// ---- bits -----------------------------------------------------------------------------------
inline unsigned short __half_as_ushort(__half h) {
  return static_cast<__half_raw>(h).x;
}
inline short __half_as_short(__half h) {
  return static_cast<short>(__half_as_ushort(h));
}
inline __half __ushort_as_half(unsigned short bits) {
  return __half(__half_raw{bits});
}
inline __half __short_as_half(short bits) {
  return __ushort_as_half(static_cast<unsigned short>(bits));
}
inline double kivcu_half_value(__half h) {
  return kivcu_hostrt::detail::half_to_double(__half_as_ushort(h));
}

#define CUDART_INF_FP16 __ushort_as_half((unsigned short)0x7C00U)
#define CUDART_NAN_FP16 __ushort_as_half((unsigned short)0x7FFFU)
#define CUDART_MIN_DENORM_FP16 __ushort_as_half((unsigned short)0x0001U)
#define CUDART_MAX_NORMAL_FP16 __ushort_as_half((unsigned short)0x7BFFU)
#define CUDART_NEG_ZERO_FP16 __ushort_as_half((unsigned short)0x8000U)
#define CUDART_ZERO_FP16 __ushort_as_half((unsigned short)0x0000U)
#define CUDART_ONE_FP16 __ushort_as_half((unsigned short)0x3C00U)

namespace kivcu_hostrt {
namespace detail {
template <unsigned Mode>
inline __half to_half(double d) {
  return __ushort_as_half(double_to_half<Mode>(d));
}
inline __half nearest_half(double d) {
  return to_half<kRoundNearest>(d);
}
}  // namespace detail
}  // namespace kivcu_hostrt

// ---- conversions ----------------------------------------------------------------------------
inline float __half2float(__half h) {
  return static_cast<float>(kivcu_half_value(h));
}
inline __half __double2half(double d) {
  return kivcu_hostrt::detail::nearest_half(d);
}
inline __half __float2half(float f) {
  return kivcu_hostrt::detail::nearest_half(f);
}
inline __half __float2half_rn(float f) {
  return kivcu_hostrt::detail::nearest_half(f);
}
inline __half __float2half_rz(float f) {
  return kivcu_hostrt::detail::to_half<kivcu_hostrt::detail::kRoundZero>(f);
}
inline __half __float2half_ru(float f) {
  return kivcu_hostrt::detail::to_half<kivcu_hostrt::detail::kRoundUp>(f);
}
inline __half __float2half_rd(float f) {
  return kivcu_hostrt::detail::to_half<kivcu_hostrt::detail::kRoundDown>(f);
}
inline __half2 __float2half2_rn(float f) {
  return __half2(__float2half(f), __float2half(f));
}
inline __half2 __floats2half2_rn(float a, float b) {
  return __half2(__float2half(a), __float2half(b));
}
inline __half2 __float22half2_rn(float2 f) {
  return __floats2half2_rn(f.x, f.y);
}
inline float2 __half22float2(__half2 h) {
  return make_float2(__half2float(h.x), __half2float(h.y));
}
inline float __low2float(__half2 h) {
  return __half2float(h.x);
}
inline float __high2float(__half2 h) {
  return __half2float(h.y);
}
inline __half2 __half2half2(__half h) {
  return __half2(h, h);
}
inline __half2 __halves2half2(__half a, __half b) {
  return __half2(a, b);
}
inline __half2 make_half2(__half a, __half b) {
  return __half2(a, b);
}
inline __half __low2half(__half2 h) {
  return h.x;
}
inline __half __high2half(__half2 h) {
  return h.y;
}
inline __half2 __low2half2(__half2 h) {
  return __half2(h.x, h.x);
}
inline __half2 __high2half2(__half2 h) {
  return __half2(h.y, h.y);
}
inline __half2 __lows2half2(__half2 a, __half2 b) {
  return __half2(a.x, b.x);
}
inline __half2 __highs2half2(__half2 a, __half2 b) {
  return __half2(a.y, b.y);
}
inline __half2 __lowhigh2highlow(__half2 h) {
  return __half2(h.y, h.x);
}

// Integer conversions in CUDA's four modes; to integers they saturate and NaN gives 0
// (0x8000000000000000 for the 64-bit types).
#define KIVCU_HOSTRT_HALF_INTEGER(_Ip, to_name, from_name, _Mp, mode)             \
  inline _Ip to_name##_##_Mp(__half h) {                                          \
    return ::kivcu_hostrt::detail::to_integer<_Ip, ::kivcu_hostrt::detail::mode>( \
        kivcu_half_value(h));                                                     \
  }                                                                               \
  inline __half from_name##_##_Mp(_Ip v) {                                        \
    return ::kivcu_hostrt::detail::to_half<::kivcu_hostrt::detail::mode>(         \
        ::kivcu_hostrt::detail::integer_for_half(v));                             \
  }
#define KIVCU_HOSTRT_HALF_INTEGER4(_Ip, to_name, from_name)             \
  KIVCU_HOSTRT_HALF_INTEGER(_Ip, to_name, from_name, rn, kRoundNearest) \
  KIVCU_HOSTRT_HALF_INTEGER(_Ip, to_name, from_name, rz, kRoundZero)    \
  KIVCU_HOSTRT_HALF_INTEGER(_Ip, to_name, from_name, ru, kRoundUp)      \
  KIVCU_HOSTRT_HALF_INTEGER(_Ip, to_name, from_name, rd, kRoundDown)
KIVCU_HOSTRT_HALF_INTEGER4(short, __half2short, __short2half)
KIVCU_HOSTRT_HALF_INTEGER4(unsigned short, __half2ushort, __ushort2half)
KIVCU_HOSTRT_HALF_INTEGER4(int, __half2int, __int2half)
KIVCU_HOSTRT_HALF_INTEGER4(unsigned int, __half2uint, __uint2half)
KIVCU_HOSTRT_HALF_INTEGER4(long long, __half2ll, __ll2half)
KIVCU_HOSTRT_HALF_INTEGER4(unsigned long long, __half2ull, __ull2half)
#undef KIVCU_HOSTRT_HALF_INTEGER4
#undef KIVCU_HOSTRT_HALF_INTEGER
inline signed char __half2char_rz(__half h) {
  return kivcu_hostrt::detail::to_integer<signed char, kivcu_hostrt::detail::kRoundZero>(
      kivcu_half_value(h));
}
inline unsigned char __half2uchar_rz(__half h) {
  return kivcu_hostrt::detail::to_integer<unsigned char, kivcu_hostrt::detail::kRoundZero>(
      kivcu_half_value(h));
}

// ---- arithmetic -------------------------------------------------------------------------------
namespace kivcu_hostrt {
namespace detail {
inline double value(__half h) {
  return kivcu_half_value(h);
}
inline __half saturate(__half h) {
  const double v = value(h);
  if (v != v) return __ushort_as_half(0);
  return v <= 0 ? __ushort_as_half(0) : (v >= 1 ? __ushort_as_half(0x3c00U) : h);
}
inline __half relu(__half h) {
  const double v = value(h);
  if (v != v) return __ushort_as_half(kHalfNaN);
  return v < 0 ? __ushort_as_half(0) : h;
}
inline __half add(__half a, __half b) {
  return nearest_half(value(a) + value(b));
}
inline __half sub(__half a, __half b) {
  return nearest_half(value(a) - value(b));
}
inline __half mul(__half a, __half b) {
  return nearest_half(value(a) * value(b));
}
inline __half div(__half a, __half b) {
  return nearest_half(quotient(value(a), value(b)));
}
inline __half fma(__half a, __half b, __half c) {
  return nearest_half(sum_to_odd(value(a) * value(b), value(c)));  // the product is exact
}
inline __half neg(__half a) {
  return __ushort_as_half(static_cast<unsigned short>(__half_as_ushort(a) ^ 0x8000U));
}
inline __half abs(__half a) {
  return __ushort_as_half(static_cast<unsigned short>(__half_as_ushort(a) & 0x7fffU));
}
/// IEEE maxNum/minNum: a NaN operand loses, two NaNs give the canonical NaN, +0 > -0.
inline __half max(__half a, __half b, bool nan_wins) {
  const double x = value(a);
  const double y = value(b);
  if (x != x || y != y) {
    if (nan_wins || (x != x && y != y)) return __ushort_as_half(kHalfNaN);
    return x != x ? b : a;
  }
  if (x == y) return (__half_as_ushort(a) & 0x8000U) != 0 ? b : a;
  return x > y ? a : b;
}
inline __half min(__half a, __half b, bool nan_wins) {
  const double x = value(a);
  const double y = value(b);
  if (x != x || y != y) {
    if (nan_wins || (x != x && y != y)) return __ushort_as_half(kHalfNaN);
    return x != x ? b : a;
  }
  if (x == y) return (__half_as_ushort(a) & 0x8000U) != 0 ? a : b;
  return x < y ? a : b;
}
}  // namespace detail
}  // namespace kivcu_hostrt

// One body per operation: the __half form, its _rn twin, and the __half2 form lane by lane.
#define KIVCU_HOSTRT_HALF_BINARY(name, name2, body)     \
  inline __half name(__half a, __half b) {              \
    return body;                                        \
  }                                                     \
  inline __half2 name2(__half2 a2, __half2 b2) {        \
    return __half2(name(a2.x, b2.x), name(a2.y, b2.y)); \
  }
KIVCU_HOSTRT_HALF_BINARY(__hadd, __hadd2, kivcu_hostrt::detail::add(a, b))
KIVCU_HOSTRT_HALF_BINARY(__hadd_rn, __hadd2_rn, kivcu_hostrt::detail::add(a, b))
KIVCU_HOSTRT_HALF_BINARY(__hadd_sat, __hadd2_sat,
                         kivcu_hostrt::detail::saturate(kivcu_hostrt::detail::add(a, b)))
KIVCU_HOSTRT_HALF_BINARY(__hsub, __hsub2, kivcu_hostrt::detail::sub(a, b))
KIVCU_HOSTRT_HALF_BINARY(__hsub_rn, __hsub2_rn, kivcu_hostrt::detail::sub(a, b))
KIVCU_HOSTRT_HALF_BINARY(__hsub_sat, __hsub2_sat,
                         kivcu_hostrt::detail::saturate(kivcu_hostrt::detail::sub(a, b)))
KIVCU_HOSTRT_HALF_BINARY(__hmul, __hmul2, kivcu_hostrt::detail::mul(a, b))
KIVCU_HOSTRT_HALF_BINARY(__hmul_rn, __hmul2_rn, kivcu_hostrt::detail::mul(a, b))
KIVCU_HOSTRT_HALF_BINARY(__hmul_sat, __hmul2_sat,
                         kivcu_hostrt::detail::saturate(kivcu_hostrt::detail::mul(a, b)))
KIVCU_HOSTRT_HALF_BINARY(__hdiv, __h2div, kivcu_hostrt::detail::div(a, b))
KIVCU_HOSTRT_HALF_BINARY(__hmax, __hmax2, kivcu_hostrt::detail::max(a, b, false))
KIVCU_HOSTRT_HALF_BINARY(__hmin, __hmin2, kivcu_hostrt::detail::min(a, b, false))
KIVCU_HOSTRT_HALF_BINARY(__hmax_nan, __hmax2_nan, kivcu_hostrt::detail::max(a, b, true))
KIVCU_HOSTRT_HALF_BINARY(__hmin_nan, __hmin2_nan, kivcu_hostrt::detail::min(a, b, true))
#undef KIVCU_HOSTRT_HALF_BINARY

#define KIVCU_HOSTRT_HALF_TERNARY(name, name2, body)                \
  inline __half name(__half a, __half b, __half c) {                \
    return body;                                                    \
  }                                                                 \
  inline __half2 name2(__half2 a2, __half2 b2, __half2 c2) {        \
    return __half2(name(a2.x, b2.x, c2.x), name(a2.y, b2.y, c2.y)); \
  }
KIVCU_HOSTRT_HALF_TERNARY(__hfma, __hfma2, kivcu_hostrt::detail::fma(a, b, c))
KIVCU_HOSTRT_HALF_TERNARY(__hfma_sat, __hfma2_sat,
                          kivcu_hostrt::detail::saturate(kivcu_hostrt::detail::fma(a, b, c)))
KIVCU_HOSTRT_HALF_TERNARY(__hfma_relu, __hfma2_relu,
                          kivcu_hostrt::detail::relu(kivcu_hostrt::detail::fma(a, b, c)))
#undef KIVCU_HOSTRT_HALF_TERNARY

inline __half __hneg(__half a) {
  return kivcu_hostrt::detail::neg(a);
}
inline __half2 __hneg2(__half2 a) {
  return __half2(__hneg(a.x), __hneg(a.y));
}
inline __half __habs(__half a) {
  return kivcu_hostrt::detail::abs(a);
}
inline __half2 __habs2(__half2 a) {
  return __half2(__habs(a.x), __habs(a.y));
}
/// Complex multiply-add: (a.x + i a.y)(b.x + i b.y) + c, each part a fused multiply-add of a
/// fused product, as a GPU computes it.
inline __half2 __hcmadd(__half2 a, __half2 b, __half2 c) {
  const __half re = __hfma(a.x, b.x, __hfma(__hneg(a.y), b.y, c.x));
  const __half im = __hfma(a.x, b.y, __hfma(a.y, b.x, c.y));
  return __half2(re, im);
}

// ---- comparisons ------------------------------------------------------------------------------
// The ordered forms are false, the unordered (u) forms true, when either operand is NaN. The
// __half2 forms give 1.0 or 0.0 per lane, the _mask forms 0xffff or 0 per lane, the __hb forms
// whether both lanes hold.
#define KIVCU_HOSTRT_HALF_COMPARE(name, op, unordered)                            \
  inline bool name(__half a, __half b) {                                          \
    const double x = kivcu_half_value(a);                                         \
    const double y = kivcu_half_value(b);                                         \
    return (x != x || y != y) ? unordered : (x op y);                             \
  }                                                                               \
  inline __half2 name##2(__half2 a, __half2 b) {                                  \
    return __half2(__ushort_as_half(name(a.x, b.x) ? 0x3c00U : 0U),               \
                   __ushort_as_half(name(a.y, b.y) ? 0x3c00U : 0U));              \
  }                                                                               \
  inline unsigned name##2_mask(__half2 a, __half2 b) {                            \
    return (name(a.x, b.x) ? 0xffffU : 0U) | (name(a.y, b.y) ? 0xffff0000U : 0U); \
  }
KIVCU_HOSTRT_HALF_COMPARE(__heq, ==, false)
KIVCU_HOSTRT_HALF_COMPARE(__hne, !=, false)
KIVCU_HOSTRT_HALF_COMPARE(__hle, <=, false)
KIVCU_HOSTRT_HALF_COMPARE(__hge, >=, false)
KIVCU_HOSTRT_HALF_COMPARE(__hlt, <, false)
KIVCU_HOSTRT_HALF_COMPARE(__hgt, >, false)
KIVCU_HOSTRT_HALF_COMPARE(__hequ, ==, true)
KIVCU_HOSTRT_HALF_COMPARE(__hneu, !=, true)
KIVCU_HOSTRT_HALF_COMPARE(__hleu, <=, true)
KIVCU_HOSTRT_HALF_COMPARE(__hgeu, >=, true)
KIVCU_HOSTRT_HALF_COMPARE(__hltu, <, true)
KIVCU_HOSTRT_HALF_COMPARE(__hgtu, >, true)
#undef KIVCU_HOSTRT_HALF_COMPARE
#define KIVCU_HOSTRT_HALF_BOTH(bname, name)  \
  inline bool bname(__half2 a, __half2 b) {  \
    return name(a.x, b.x) && name(a.y, b.y); \
  }
KIVCU_HOSTRT_HALF_BOTH(__hbeq2, __heq)
KIVCU_HOSTRT_HALF_BOTH(__hbne2, __hne)
KIVCU_HOSTRT_HALF_BOTH(__hble2, __hle)
KIVCU_HOSTRT_HALF_BOTH(__hbge2, __hge)
KIVCU_HOSTRT_HALF_BOTH(__hblt2, __hlt)
KIVCU_HOSTRT_HALF_BOTH(__hbgt2, __hgt)
KIVCU_HOSTRT_HALF_BOTH(__hbequ2, __hequ)
KIVCU_HOSTRT_HALF_BOTH(__hbneu2, __hneu)
KIVCU_HOSTRT_HALF_BOTH(__hbleu2, __hleu)
KIVCU_HOSTRT_HALF_BOTH(__hbgeu2, __hgeu)
KIVCU_HOSTRT_HALF_BOTH(__hbltu2, __hltu)
KIVCU_HOSTRT_HALF_BOTH(__hbgtu2, __hgtu)
#undef KIVCU_HOSTRT_HALF_BOTH
inline bool __hisnan(__half a) {
  return (__half_as_ushort(a) & 0x7fffU) > 0x7c00U;
}
inline int __hisinf(__half a) {
  const unsigned short b = __half_as_ushort(a);
  return b == 0x7c00U ? 1 : (b == 0xfc00U ? -1 : 0);
}
inline __half2 __hisnan2(__half2 a) {
  return __half2(__ushort_as_half(__hisnan(a.x) ? 0x3c00U : 0U),
                 __ushort_as_half(__hisnan(a.y) ? 0x3c00U : 0U));
}

// ---- math functions -------------------------------------------------------------------------
// Computed in double and rounded once to nearest: hsqrt, hrcp, the roundings to integers and
// their __half2 forms are correctly rounded (a GPU's bits); the others are within CUDA's bounds.
#define KIVCU_HOSTRT_HALF_MATH(name, name2, expr)    \
  inline __half name(__half h) {                     \
    const double x = kivcu_half_value(h);            \
    return kivcu_hostrt::detail::nearest_half(expr); \
  }                                                  \
  inline __half2 name2(__half2 h) {                  \
    return __half2(name(h.x), name(h.y));            \
  }
KIVCU_HOSTRT_HALF_MATH(hsqrt, h2sqrt, kivcu_hostrt::detail::square_root(x))
KIVCU_HOSTRT_HALF_MATH(hrsqrt, h2rsqrt, 1.0 / std::sqrt(x))
KIVCU_HOSTRT_HALF_MATH(hrcp, h2rcp, kivcu_hostrt::detail::quotient(1.0, x))
KIVCU_HOSTRT_HALF_MATH(hexp, h2exp, std::exp(x))
KIVCU_HOSTRT_HALF_MATH(hexp2, h2exp2, std::exp2(x))
KIVCU_HOSTRT_HALF_MATH(hexp10, h2exp10, std::pow(10.0, x))
KIVCU_HOSTRT_HALF_MATH(hlog, h2log, std::log(x))
KIVCU_HOSTRT_HALF_MATH(hlog2, h2log2, std::log2(x))
KIVCU_HOSTRT_HALF_MATH(hlog10, h2log10, std::log10(x))
KIVCU_HOSTRT_HALF_MATH(hsin, h2sin, std::sin(x))
KIVCU_HOSTRT_HALF_MATH(hcos, h2cos, std::cos(x))
KIVCU_HOSTRT_HALF_MATH(htanh, h2tanh, std::tanh(x))
KIVCU_HOSTRT_HALF_MATH(htanh_approx, h2tanh_approx, std::tanh(x))
KIVCU_HOSTRT_HALF_MATH(hceil, h2ceil, std::ceil(x))
KIVCU_HOSTRT_HALF_MATH(hfloor, h2floor, std::floor(x))
KIVCU_HOSTRT_HALF_MATH(htrunc, h2trunc, std::trunc(x))
KIVCU_HOSTRT_HALF_MATH(
    hrint, h2rint, (kivcu_hostrt::detail::round_integral<kivcu_hostrt::detail::kRoundNearest>(x)))
#undef KIVCU_HOSTRT_HALF_MATH

// ---- operators ------------------------------------------------------------------------------
inline __half operator+(const __half& a, const __half& b) {
  return __hadd(a, b);
}
inline __half operator-(const __half& a, const __half& b) {
  return __hsub(a, b);
}
inline __half operator*(const __half& a, const __half& b) {
  return __hmul(a, b);
}
inline __half operator/(const __half& a, const __half& b) {
  return __hdiv(a, b);
}
inline __half& operator+=(__half& a, const __half& b) {
  return a = __hadd(a, b);
}
inline __half& operator-=(__half& a, const __half& b) {
  return a = __hsub(a, b);
}
inline __half& operator*=(__half& a, const __half& b) {
  return a = __hmul(a, b);
}
inline __half& operator/=(__half& a, const __half& b) {
  return a = __hdiv(a, b);
}
inline __half operator+(const __half& a) {
  return a;
}
inline __half operator-(const __half& a) {
  return __hneg(a);
}
inline __half& operator++(__half& a) {
  return a = __hadd(a, __ushort_as_half(0x3c00U));
}
inline __half& operator--(__half& a) {
  return a = __hsub(a, __ushort_as_half(0x3c00U));
}
inline __half operator++(__half& a, int) {
  const __half old = a;
  ++a;
  return old;
}
inline __half operator--(__half& a, int) {
  const __half old = a;
  --a;
  return old;
}
inline bool operator==(const __half& a, const __half& b) {
  return __heq(a, b);
}
inline bool operator!=(const __half& a, const __half& b) {
  return __hneu(a, b);
}
inline bool operator<(const __half& a, const __half& b) {
  return __hlt(a, b);
}
inline bool operator>(const __half& a, const __half& b) {
  return __hgt(a, b);
}
inline bool operator<=(const __half& a, const __half& b) {
  return __hle(a, b);
}
inline bool operator>=(const __half& a, const __half& b) {
  return __hge(a, b);
}

inline __half2 operator+(const __half2& a, const __half2& b) {
  return __hadd2(a, b);
}
inline __half2 operator-(const __half2& a, const __half2& b) {
  return __hsub2(a, b);
}
inline __half2 operator*(const __half2& a, const __half2& b) {
  return __hmul2(a, b);
}
inline __half2 operator/(const __half2& a, const __half2& b) {
  return __h2div(a, b);
}
inline __half2& operator+=(__half2& a, const __half2& b) {
  return a = __hadd2(a, b);
}
inline __half2& operator-=(__half2& a, const __half2& b) {
  return a = __hsub2(a, b);
}
inline __half2& operator*=(__half2& a, const __half2& b) {
  return a = __hmul2(a, b);
}
inline __half2& operator/=(__half2& a, const __half2& b) {
  return a = __h2div(a, b);
}
inline __half2 operator+(const __half2& a) {
  return a;
}
inline __half2 operator-(const __half2& a) {
  return __hneg2(a);
}
inline bool operator==(const __half2& a, const __half2& b) {
  return __hbeq2(a, b);
}
inline bool operator!=(const __half2& a, const __half2& b) {
  return __hbneu2(a, b);
}
inline bool operator<(const __half2& a, const __half2& b) {
  return __hblt2(a, b);
}
inline bool operator>(const __half2& a, const __half2& b) {
  return __hbgt2(a, b);
}
inline bool operator<=(const __half2& a, const __half2& b) {
  return __hble2(a, b);
}
inline bool operator>=(const __half2& a, const __half2& b) {
  return __hbge2(a, b);
}

// ---- warp shuffles ---------------------------------------------------------------------------
// The bits move as they are, as CUDA's own overloads for halves move them, and by reference, as
// every shuffle's value does (see warp.h).
#define KIVCU_HOSTRT_HALF_SHUFFLE(name, kind, Arg)                                        \
  inline __half name(unsigned mask, const __half& var, Arg arg, int width = warpSize) {   \
    return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kind, mask, var,      \
                                              static_cast<int>(arg), width);              \
  }                                                                                       \
  inline __half2 name(unsigned mask, const __half2& var, Arg arg, int width = warpSize) { \
    return kivcu_hostrt::detail::warp_shuffle(kivcu_hostrt::detail::kind, mask, var,      \
                                              static_cast<int>(arg), width);              \
  }
KIVCU_HOSTRT_HALF_SHUFFLE(__shfl_sync, kShflIdx, int)
KIVCU_HOSTRT_HALF_SHUFFLE(__shfl_up_sync, kShflUp, unsigned int)
KIVCU_HOSTRT_HALF_SHUFFLE(__shfl_down_sync, kShflDown, unsigned int)
KIVCU_HOSTRT_HALF_SHUFFLE(__shfl_xor_sync, kShflXor, int)
#undef KIVCU_HOSTRT_HALF_SHUFFLE

// ---- atomics ----------------------------------------------------------------------------------
/// Compare-and-swap loops on the bits; the sum rounds to nearest as __hadd does.
inline __half atomicAdd(__half* address, __half val) {
  return kivcu_hostrt::detail::atomic_update(address,
                                             [val](__half old) { return __hadd(old, val); });
}
/// Both halves at once, as one 32-bit word.
inline __half2 atomicAdd(__half2* address, __half2 val) {
  return kivcu_hostrt::detail::atomic_update(address,
                                             [val](__half2 old) { return __hadd2(old, val); });
}

#endif  // KIVCU_HOSTRT_HALF_H
