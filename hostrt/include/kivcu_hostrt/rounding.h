// CUDA's arithmetic with a rounding mode in its name (__fadd_rn, __fmul_rz, __fsqrt_ru, __fma_rd,
// ...) and the conversions between floating-point and integer types with theirs
// (__float2int_rn, __int2float_rz, __double2float_ru, ...), on the host backend.
//
// Each gives the bits of a GPU: the correctly rounded result in the named mode, with subnormals
// kept (CUDA's _rn/_rz/_ru/_rd forms do not flush them). On a GPU the mode is part of the
// instruction; the host's SSE unit takes it from its control register, so each operation sets
// that register for itself and puts the caller's back afterwards: the result does not depend on
// the rounding mode or flush-to-zero setting of the calling thread, and leaves both unchanged.
// The operands pass through empty asm statements, so that the compiler neither folds the operation
// with constants (in its own nearest mode) nor moves it out of the window in which the register
// holds the mode, nor fuses a product with a following sum.
//
// Conversions to integers saturate as a GPU's do: a value beyond the type's range gives its
// largest or smallest value (0 for an unsigned type and a negative value), and NaN gives 0
// (0x8000000000000000 for the 64-bit types).
#ifndef KIVCU_HOSTRT_ROUNDING_H
#define KIVCU_HOSTRT_ROUNDING_H

#include <limits>
#include <type_traits>

#include "kivcu_hostrt/intrinsics.h"

namespace kivcu_hostrt {
namespace detail {

/// The rounding field of the SSE control and status register (MXCSR) for each of CUDA's modes.
enum rounding_mode : unsigned {
  kRoundNearest = 0x0000U,
  kRoundDown = 0x2000U,
  kRoundUp = 0x4000U,
  kRoundZero = 0x6000U,
};
// Rounding field, flush-to-zero (FZ) and denormals-are-zero (DAZ).
constexpr unsigned kMxcsrModeBits = 0x6000U | 0x8000U | 0x0040U;

template <class _Tp>
inline void opaque(_Tp& v) {
  if constexpr (std::is_floating_point<_Tp>::value) {
    asm volatile("" : "+x"(v));
  } else {
    asm volatile("" : "+r"(v));
  }
}

/// op(args...) computed with the SSE unit in the given mode, subnormals kept.
template <unsigned Mode, class Op, class... _Tp>
inline auto rounded(Op op, _Tp... args) {
  const unsigned saved = __builtin_ia32_stmxcsr();
  const unsigned wanted = (saved & ~kMxcsrModeBits) | Mode;
  if (wanted != saved) __builtin_ia32_ldmxcsr(wanted);
  (opaque(args), ...);
  auto r = op(args...);
  opaque(r);
  if (wanted != saved) __builtin_ia32_ldmxcsr(saved);
  return r;
}

/// x rounded to an integral value in the mode; exact whatever the caller's mode, since floor,
/// ceil and trunc are, and x - floor(x) is exact.
template <unsigned Mode, class _Fp>
inline _Fp round_integral(_Fp x) {
  if constexpr (Mode == kRoundDown) {
    return __builtin_floor(x);
  } else if constexpr (Mode == kRoundUp) {
    return __builtin_ceil(x);
  } else if constexpr (Mode == kRoundZero) {
    return __builtin_trunc(x);
  } else {
    const _Fp f = __builtin_floor(x);
    const _Fp d = x - f;
    const bool odd = __builtin_fmod(f, _Fp(2)) != _Fp(0);
    // The sign of x stays on a zero result (-0.3 gives -0), as rint's does.
    return __builtin_copysign((d > _Fp(0.5) || (d == _Fp(0.5) && odd)) ? f + _Fp(1) : f, x);
  }
}

/// x converted to the integer type I in the mode, saturating. NaN gives 0, or 0x8000000000000000
/// for the 64-bit types, as a GPU's conversion does.
template <class _Ip, unsigned Mode>
inline _Ip to_integer(double x) {
  if (x != x) return sizeof(_Ip) == 8 ? static_cast<_Ip>(1ULL << 63) : _Ip(0);
  const double r = round_integral<Mode>(x);
  // The largest value plus one and the smallest value are powers of two, exact in double.
  constexpr double top = static_cast<double>(std::numeric_limits<_Ip>::max() / 2 + 1) * 2.0;
  if (r >= top) return std::numeric_limits<_Ip>::max();
  if (r < static_cast<double>(std::numeric_limits<_Ip>::min()))
    return std::numeric_limits<_Ip>::min();
  return static_cast<_Ip>(r);
}

/// True if 1/sqrt(x) > m, for x > 0 and m > 0: decided as x m^2 < 1 on the integer significands,
/// exactly.
inline bool rsqrt_above(float x, double m) {
  int ex = 0;
  int em = 0;
  const auto _Xp = static_cast<unsigned long long>(__builtin_ldexp(__builtin_frexp(x, &ex), 24));
  // A half-way point between floats has at most 26 significant bits.
  const auto _Mp = static_cast<unsigned long long>(__builtin_ldexp(__builtin_frexp(m, &em), 26));
  const int p = (ex - 24) + 2 * (em - 26);  // x m^2 = X M^2 2^p, X M^2 below 2^76
  if (p >= 0) return false;
  if (-p >= 77) return true;
  return static_cast<uint128>(_Xp) * _Mp * _Mp < (static_cast<uint128>(1) << (-p));
}

}  // namespace detail
}  // namespace kivcu_hostrt

// The four modes of one operation, from the body written once.
#define KIVCU_HOSTRT_ROUNDED(_Rp, name, params, args, body)                                    \
  inline _Rp name##_rn params {                                                                \
    return ::kivcu_hostrt::detail::rounded<::kivcu_hostrt::detail::kRoundNearest>(body, args); \
  }                                                                                            \
  inline _Rp name##_rz params {                                                                \
    return ::kivcu_hostrt::detail::rounded<::kivcu_hostrt::detail::kRoundZero>(body, args);    \
  }                                                                                            \
  inline _Rp name##_ru params {                                                                \
    return ::kivcu_hostrt::detail::rounded<::kivcu_hostrt::detail::kRoundUp>(body, args);      \
  }                                                                                            \
  inline _Rp name##_rd params {                                                                \
    return ::kivcu_hostrt::detail::rounded<::kivcu_hostrt::detail::kRoundDown>(body, args);    \
  }

#define KIVCU_HOSTRT_COMMA ,
KIVCU_HOSTRT_ROUNDED(float, __fadd, (float x, float y), x KIVCU_HOSTRT_COMMA y,
                     [](float a, float b) { return a + b; })
KIVCU_HOSTRT_ROUNDED(float, __fsub, (float x, float y), x KIVCU_HOSTRT_COMMA y,
                     [](float a, float b) { return a - b; })
KIVCU_HOSTRT_ROUNDED(float, __fmul, (float x, float y), x KIVCU_HOSTRT_COMMA y,
                     [](float a, float b) { return a * b; })
KIVCU_HOSTRT_ROUNDED(float, __fdiv, (float x, float y), x KIVCU_HOSTRT_COMMA y,
                     [](float a, float b) { return a / b; })
KIVCU_HOSTRT_ROUNDED(float, __frcp, (float x), x, [](float a) { return 1.0f / a; })
KIVCU_HOSTRT_ROUNDED(float, __fsqrt, (float x), x, [](float a) { return __builtin_sqrtf(a); })
KIVCU_HOSTRT_ROUNDED(float, __fmaf, (float x, float y, float z),
                     x KIVCU_HOSTRT_COMMA y KIVCU_HOSTRT_COMMA z,
                     [](float a, float b, float c) { return __builtin_fmaf(a, b, c); })
KIVCU_HOSTRT_ROUNDED(double, __dadd, (double x, double y), x KIVCU_HOSTRT_COMMA y,
                     [](double a, double b) { return a + b; })
KIVCU_HOSTRT_ROUNDED(double, __dsub, (double x, double y), x KIVCU_HOSTRT_COMMA y,
                     [](double a, double b) { return a - b; })
KIVCU_HOSTRT_ROUNDED(double, __dmul, (double x, double y), x KIVCU_HOSTRT_COMMA y,
                     [](double a, double b) { return a * b; })
KIVCU_HOSTRT_ROUNDED(double, __ddiv, (double x, double y), x KIVCU_HOSTRT_COMMA y,
                     [](double a, double b) { return a / b; })
KIVCU_HOSTRT_ROUNDED(double, __drcp, (double x), x, [](double a) { return 1.0 / a; })
KIVCU_HOSTRT_ROUNDED(double, __dsqrt, (double x), x, [](double a) { return __builtin_sqrt(a); })
KIVCU_HOSTRT_ROUNDED(double, __fma, (double x, double y, double z),
                     x KIVCU_HOSTRT_COMMA y KIVCU_HOSTRT_COMMA z,
                     [](double a, double b, double c) { return __builtin_fma(a, b, c); })

// Conversions that round: to float from wider or integer types, to double from 64-bit integers.
KIVCU_HOSTRT_ROUNDED(float, __double2float, (double x), x,
                     [](double a) { return static_cast<float>(a); })
KIVCU_HOSTRT_ROUNDED(float, __int2float, (int x), x, [](int a) { return static_cast<float>(a); })
KIVCU_HOSTRT_ROUNDED(float, __uint2float, (unsigned int x), x,
                     [](unsigned int a) { return static_cast<float>(a); })
KIVCU_HOSTRT_ROUNDED(float, __ll2float, (long long x), x,
                     [](long long a) { return static_cast<float>(a); })
KIVCU_HOSTRT_ROUNDED(float, __ull2float, (unsigned long long x), x,
                     [](unsigned long long a) { return static_cast<float>(a); })
KIVCU_HOSTRT_ROUNDED(double, __ll2double, (long long x), x,
                     [](long long a) { return static_cast<double>(a); })
KIVCU_HOSTRT_ROUNDED(double, __ull2double, (unsigned long long x), x,
                     [](unsigned long long a) { return static_cast<double>(a); })
#undef KIVCU_HOSTRT_COMMA
#undef KIVCU_HOSTRT_ROUNDED

/// Exact: every 32-bit integer is a double.
inline double __int2double_rn(int x) {
  return static_cast<double>(x);
}
inline double __uint2double_rn(unsigned int x) {
  return static_cast<double>(x);
}

// Conversions to integers, four modes each.
#define KIVCU_HOSTRT_TO_INTEGER(_Fp, _Ip, name)                                               \
  inline _Ip name##_rn(_Fp x) {                                                               \
    return ::kivcu_hostrt::detail::to_integer<_Ip, ::kivcu_hostrt::detail::kRoundNearest>(x); \
  }                                                                                           \
  inline _Ip name##_rz(_Fp x) {                                                               \
    return ::kivcu_hostrt::detail::to_integer<_Ip, ::kivcu_hostrt::detail::kRoundZero>(x);    \
  }                                                                                           \
  inline _Ip name##_ru(_Fp x) {                                                               \
    return ::kivcu_hostrt::detail::to_integer<_Ip, ::kivcu_hostrt::detail::kRoundUp>(x);      \
  }                                                                                           \
  inline _Ip name##_rd(_Fp x) {                                                               \
    return ::kivcu_hostrt::detail::to_integer<_Ip, ::kivcu_hostrt::detail::kRoundDown>(x);    \
  }
KIVCU_HOSTRT_TO_INTEGER(float, int, __float2int)
KIVCU_HOSTRT_TO_INTEGER(float, unsigned int, __float2uint)
KIVCU_HOSTRT_TO_INTEGER(float, long long, __float2ll)
KIVCU_HOSTRT_TO_INTEGER(float, unsigned long long, __float2ull)
KIVCU_HOSTRT_TO_INTEGER(double, int, __double2int)
KIVCU_HOSTRT_TO_INTEGER(double, unsigned int, __double2uint)
KIVCU_HOSTRT_TO_INTEGER(double, long long, __double2ll)
KIVCU_HOSTRT_TO_INTEGER(double, unsigned long long, __double2ull)
#undef KIVCU_HOSTRT_TO_INTEGER

/// 1/sqrt(x) rounded to nearest: the float nearest the double quotient, stepped to the one whose
/// half-way points to its neighbours bracket the exact value (which is never a half-way point).
inline float __frsqrt_rn(float x) {
  using kivcu_hostrt::detail::rsqrt_above;
  const float y0 = kivcu_hostrt::detail::rounded<kivcu_hostrt::detail::kRoundNearest>(
      [](float a) { return static_cast<float>(1.0 / __builtin_sqrt(static_cast<double>(a))); }, x);
  if (!(x > 0.0f) || !(x < __builtin_inff())) return y0;  // 0, infinity, negative, NaN: exact
  float y = y0;
  for (int k = 0; k < 2; ++k) {
    const float up = __builtin_nextafterf(y, __builtin_inff());
    const float down = __builtin_nextafterf(y, 0.0f);
    if (rsqrt_above(x, (static_cast<double>(y) + up) / 2)) {
      y = up;
    } else if (!rsqrt_above(x, (static_cast<double>(y) + down) / 2)) {
      y = down;
    } else {
      break;
    }
  }
  return y;
}

#endif  // KIVCU_HOSTRT_ROUNDING_H
