// CUDA's fast single-precision intrinsics (__expf, __sinf, __fdividef, ...) and the math functions
// a GPU offers beyond the C library (rsqrtf, rcbrtf, sinpif, cospif, sincospif, normf, norm3df,
// rhypotf, fdividef and their double twins), on the host backend; the special functions (erfinvf,
// normcdff, erfcxf, cyl_bessel_i0f, ...) are erf_bessel_functions.h's.
//
// A GPU's fast intrinsics trade accuracy for speed, within the bounds CUDA documents; here each is
// computed in double (the math functions in long double) and rounded once, so it is at least as
// accurate as the GPU's and within those bounds, but its last bits are not the GPU's. Exceptions,
// which give a GPU's bits: __saturatef, and __fdividef for divisors of magnitude above 2^126,
// where a GPU's reciprocal underflows and the quotient is 0 (NaN for an infinite dividend).
#ifndef KIVCU_HOSTRT_MATH_FUNCTIONS_H
#define KIVCU_HOSTRT_MATH_FUNCTIONS_H

#include <cmath>
#include <limits>

#include "kivcu_hostrt/qualifiers.h"
#include "kivcu_hostrt/erf_bessel_functions.h"

namespace kivcu_hostrt {
namespace detail {

/// sin(pi x) for x in [0, 1/2]: its argument is exact, the product with pi good to 2^-64.
inline long double sin_pi_reduced(long double r) {
  constexpr long double kPi = 3.141592653589793238462643383279502884L;
  return std::sin(kPi * r);
}

/// sin(pi x): x reduced exactly (fmod is exact) by the period and the symmetries, so that integers
/// give zeros of x's sign and no error grows with |x|.
template <class _Fp>
inline _Fp sinpi(_Fp x) {
  if (std::isinf(x)) return x - x;  // NaN
  long double r = std::fmod(std::fabs(static_cast<long double>(x)), 2.0L);
  bool negate = std::signbit(x);
  if (r >= 1.0L) {
    r -= 1.0L;
    negate = !negate;
  }
  if (r > 0.5L) r = 1.0L - r;
  if (r == 0.0L) return std::copysign(_Fp(0), x);
  const _Fp s = static_cast<_Fp>(sin_pi_reduced(r));
  return negate ? -s : s;
}

/// cos(pi x): as sinpi, with cos(pi r) = sin(pi (1/2 - r)); half-integers give +0.
template <class _Fp>
inline _Fp cospi(_Fp x) {
  if (std::isinf(x)) return x - x;
  long double r = std::fmod(std::fabs(static_cast<long double>(x)), 2.0L);
  bool negate = false;
  if (r >= 1.0L) {
    r -= 1.0L;
    negate = true;
  }
  if (r > 0.5L) {
    r = 1.0L - r;
    negate = !negate;
  }
  const long double q = 0.5L - r;
  if (q == 0.0L) return _Fp(0);
  const _Fp c = static_cast<_Fp>(sin_pi_reduced(q));
  return negate ? -c : c;
}

/// sqrt of the sum of squares; an infinite element makes it +infinity, even beside a NaN.
template <class _Fp>
inline _Fp norm(int dim, const _Fp* p) {
  long double sum = 0.0L;
  bool inf = false;
  for (int i = 0; i < dim; ++i) {
    inf = inf || std::isinf(p[i]);
    sum += static_cast<long double>(p[i]) * p[i];
  }
  return inf ? std::numeric_limits<_Fp>::infinity() : static_cast<_Fp>(std::sqrt(sum));
}

template <class _Fp>
inline _Fp rnorm(int dim, const _Fp* p) {
  long double sum = 0.0L;
  bool inf = false;
  for (int i = 0; i < dim; ++i) {
    inf = inf || std::isinf(p[i]);
    sum += static_cast<long double>(p[i]) * p[i];
  }
  return inf ? _Fp(0) : static_cast<_Fp>(1.0L / std::sqrt(sum));
}

}  // namespace detail
}  // namespace kivcu_hostrt

// CUDA's header declares the classification functions at global scope, so a kernel calls them
// unqualified with <cmath> alone, where C++ declares them in std only.
using std::isfinite;
using std::isinf;
using std::isnan;
using std::signbit;

// ---- the fast intrinsics ---------------------------------------------------------------------
inline float __expf(float x) {
  return static_cast<float>(std::exp(static_cast<double>(x)));
}
inline float __exp10f(float x) {
  return static_cast<float>(std::pow(10.0, static_cast<double>(x)));
}
inline float __logf(float x) {
  return static_cast<float>(std::log(static_cast<double>(x)));
}
inline float __log2f(float x) {
  return static_cast<float>(std::log2(static_cast<double>(x)));
}
inline float __log10f(float x) {
  return static_cast<float>(std::log10(static_cast<double>(x)));
}
inline float __sinf(float x) {
  return static_cast<float>(std::sin(static_cast<double>(x)));
}
inline float __cosf(float x) {
  return static_cast<float>(std::cos(static_cast<double>(x)));
}
inline float __tanf(float x) {
  return static_cast<float>(std::tan(static_cast<double>(x)));
}
inline void __sincosf(float x, float* s, float* c) {
  *s = __sinf(x);
  *c = __cosf(x);
}
inline float __powf(float x, float y) {
  return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}
/// x / y, but 0 (NaN for infinite x) when 2^126 < |y| < 2^128, as a GPU's x * (1/y) gives.
inline float __fdividef(float x, float y) {
  const float ay = std::fabs(y);
  if (ay > 0x1p126f && ay < __builtin_inff()) return std::isinf(x) ? x - x : x * 0.0f * y;
  return x / y;
}
/// x clamped to [+0, 1]; NaN gives +0.
inline float __saturatef(float x) {
  return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// ---- the math functions beyond the C library --------------------------------------------------
/// A user's own host rsqrtf (helper_math.h has one) wins over this one, as intrinsics.h's min and
/// max do.
KIVCU_HOSTRT_YIELDING inline float rsqrtf(float x) {
  return static_cast<float>(1.0 / std::sqrt(static_cast<double>(x)));
}
/// Long double, so that the two roundings stay within a GPU's 1 ulp.
inline double rsqrt(double x) {
  return static_cast<double>(1.0L / std::sqrt(static_cast<long double>(x)));
}
inline float rcbrtf(float x) {
  return static_cast<float>(1.0 / std::cbrt(static_cast<double>(x)));
}
inline double rcbrt(double x) {
  return static_cast<double>(1.0L / std::cbrt(static_cast<long double>(x)));
}
inline float sinpif(float x) {
  return kivcu_hostrt::detail::sinpi(x);
}
inline double sinpi(double x) {
  return kivcu_hostrt::detail::sinpi(x);
}
inline float cospif(float x) {
  return kivcu_hostrt::detail::cospi(x);
}
inline double cospi(double x) {
  return kivcu_hostrt::detail::cospi(x);
}
inline void sincospif(float x, float* s, float* c) {
  *s = sinpif(x);
  *c = cospif(x);
}
inline void sincospi(double x, double* s, double* c) {
  *s = sinpi(x);
  *c = cospi(x);
}
inline float normf(int dim, const float* p) {
  return kivcu_hostrt::detail::norm(dim, p);
}
inline double norm(int dim, const double* p) {
  return kivcu_hostrt::detail::norm(dim, p);
}
inline float rnormf(int dim, const float* p) {
  return kivcu_hostrt::detail::rnorm(dim, p);
}
inline double rnorm(int dim, const double* p) {
  return kivcu_hostrt::detail::rnorm(dim, p);
}
inline float norm3df(float a, float b, float c) {
  const float p[3] = {a, b, c};
  return normf(3, p);
}
inline double norm3d(double a, double b, double c) {
  const double p[3] = {a, b, c};
  return norm(3, p);
}
inline float norm4df(float a, float b, float c, float d) {
  const float p[4] = {a, b, c, d};
  return normf(4, p);
}
inline double norm4d(double a, double b, double c, double d) {
  const double p[4] = {a, b, c, d};
  return norm(4, p);
}
inline float rhypotf(float x, float y) {
  const float p[2] = {x, y};
  return rnormf(2, p);
}
inline double rhypot(double x, double y) {
  const double p[2] = {x, y};
  return rnorm(2, p);
}
/// x / y, rounded as IEEE division: fdividef is __fdividef only under -use_fast_math, which the
/// host backend does not take.
inline float fdividef(float x, float y) {
  return x / y;
}
inline double fdivide(double x, double y) {
  return x / y;
}

#endif  // KIVCU_HOSTRT_MATH_FUNCTIONS_H
