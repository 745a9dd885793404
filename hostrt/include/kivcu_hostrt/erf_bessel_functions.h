// CUDA's special functions beyond the C library, on the host backend: the inverses of the error
// functions (erfinvf, erfcinvf), the normal distribution and its inverse (normcdff, normcdfinvf),
// the scaled complementary error function (erfcxf), the modified Bessel functions of orders 0 and
// 1 (cyl_bessel_i0f, cyl_bessel_i1f), and their double twins.
//
// Each is computed in long double (64 significant bits) and rounded once to its type, so that a
// result is within an ulp in both precisions (0.62 at worst in the tests' sweeps): inside the
// bounds CUDA documents for the GPU's own (2 to 8 ulps), but not the GPU's last bits. The special
// values (zeros, infinities, the ends of the domains, NaN outside them) are exact, as CUDA defines
// them.
#ifndef KIVCU_HOSTRT_ERF_BESSEL_FUNCTIONS_H
#define KIVCU_HOSTRT_ERF_BESSEL_FUNCTIONS_H

#include <cmath>
#include <limits>

namespace kivcu_hostrt {
namespace detail {

constexpr long double kTwoOverSqrtPi = 1.128379167095512573896158903121545172L;
constexpr long double kSqrtTwo = 1.414213562373095048801688724209698079L;

/// The root of erfc(x) = w for w in (0, 1/2]: Newton's method in logarithms, so that a tail so
/// thin that erfc's slope nearly vanishes still gives a short step.
inline long double erfc_root(long double w) {
  const long double log_w = std::log(w);
  long double x = std::sqrt(-log_w) - 0.2L;  // near the tail's asymptote
  for (int k = 0; k < 100; ++k) {
    const long double e = std::erfc(x);
    const long double step = (std::log(e) - log_w) * e / (kTwoOverSqrtPi * std::exp(-x * x));
    x += step;
    if (std::fabs(step) <= std::fabs(x) * 4e-19L) break;
  }
  return x;
}

/// The root of erf(x) = z for |z| <= 1/2, from erf's slope at 0. Near 0 erfc's absolute error
/// would swamp the root, so this works on erf.
inline long double erf_root(long double z) {
  if (z == 0.0L) return z;  // keeps the sign of a zero
  long double x = z / kTwoOverSqrtPi;
  for (int k = 0; k < 100; ++k) {
    const long double step = (std::erf(x) - z) / (kTwoOverSqrtPi * std::exp(-x * x));
    x -= step;
    if (std::fabs(step) <= std::fabs(x) * 4e-19L) break;
  }
  return x;
}

/// erfc^-1(y) in long double, for y of type _Fp: 1 - y (y in [1/2, 2]) and 2 - y (y in [1, 2])
/// are exact in _Fp, so each branch solves for an argument without rounding error.
template <class _Fp>
inline long double erfcinv_ld(_Fp y) {
  if (y <= _Fp(0.5)) return erfc_root(y);
  if (y >= _Fp(1.5)) return -erfc_root(_Fp(2) - y);
  return erf_root(_Fp(1) - y);
}

template <class _Fp>
inline _Fp erfcinv(_Fp y) {
  if (!(y >= _Fp(0) && y <= _Fp(2))) return std::numeric_limits<_Fp>::quiet_NaN();
  if (y == _Fp(0)) return std::numeric_limits<_Fp>::infinity();
  if (y == _Fp(2)) return -std::numeric_limits<_Fp>::infinity();
  return static_cast<_Fp>(erfcinv_ld(y));
}

/// erf^-1(z): 1 - |z| is exact for |z| in [1/2, 1], where the root comes from erfc's tail.
template <class _Fp>
inline _Fp erfinv(_Fp z) {
  if (!(z >= _Fp(-1) && z <= _Fp(1))) return std::numeric_limits<_Fp>::quiet_NaN();
  if (std::fabs(z) == _Fp(1)) return std::copysign(std::numeric_limits<_Fp>::infinity(), z);
  if (std::fabs(z) <= _Fp(0.5)) return static_cast<_Fp>(erf_root(z));
  const long double x = erfc_root(_Fp(1) - std::fabs(z));
  return static_cast<_Fp>(std::signbit(z) ? -x : x);
}

/// The standard normal distribution function, 0.5 erfc(-x/sqrt(2)).
template <class _Fp>
inline _Fp normcdf(_Fp x) {
  return static_cast<_Fp>(0.5L * std::erfc(-static_cast<long double>(x) / kSqrtTwo));
}

/// Its inverse, -sqrt(2) erfc^-1(2p); 2p is exact. The median is +0.
template <class _Fp>
inline _Fp normcdfinv(_Fp p) {
  if (!(p >= _Fp(0) && p <= _Fp(1))) return std::numeric_limits<_Fp>::quiet_NaN();
  if (p == _Fp(0)) return -std::numeric_limits<_Fp>::infinity();
  if (p == _Fp(1)) return std::numeric_limits<_Fp>::infinity();
  return static_cast<_Fp>(0.0L - kSqrtTwo * erfcinv_ld(_Fp(2) * p));
}

/// exp(x^2) erfc(x). Up to x = 30 the product itself, with x^2 split into a long double and its
/// remainder (a double's square has 106 bits), so that exp's argument carries no rounding error;
/// beyond, where erfc would underflow, the asymptotic series 1/(x sqrt(pi)) (1 - 1/(2x^2) +
/// 3/(2x^2)^2 - ...), whose terms are below 2^-64 of the sum by the tenth.
template <class _Fp>
inline _Fp erfcx(_Fp x) {
  if (std::isnan(x)) return x;
  const long double v = x;
  if (v < 30.0L) {
    const long double sq = v * v;
    const long double rest = std::fma(v, v, -sq);
    const long double e = std::exp(sq);
    if (std::isinf(e)) return std::numeric_limits<_Fp>::infinity();  // x below about -106
    return static_cast<_Fp>(e * std::erfc(v) * (1.0L + rest));
  }
  if (std::isinf(v)) return _Fp(0);
  const long double r = 1.0L / (2.0L * v * v);
  long double term = 1.0L, sum = 1.0L;
  for (int k = 1; k < 40; ++k) {
    term *= -(2 * k - 1) * r;
    sum += term;
    if (std::fabs(term) < 1e-21L) break;
  }
  return static_cast<_Fp>(sum * kTwoOverSqrtPi / (2.0L * v));
}

/// I_n(x) for n = 0, 1 and x >= 0. Below 40 the power series, whose terms are all positive (no
/// cancellation) and fall below 2^-64 of the sum within 80 terms; above, the asymptotic series
/// e^x / sqrt(2 pi x) (1 - (4n^2 - 1)/(8x) + (4n^2 - 1)(4n^2 - 9)/(2! (8x)^2) - ...), whose terms
/// shrink fast enough there to reach the same precision before they grow again.
inline long double bessel_i(int n, long double x) {
  if (x < 40.0L) {
    const long double q = 0.25L * x * x;
    long double term = n == 0 ? 1.0L : 0.5L * x;
    long double sum = term;
    for (int k = 1; k < 200; ++k) {
      term *= q / (static_cast<long double>(k) * (k + n));
      sum += term;
      if (term < sum * 1e-21L) break;
    }
    return sum;
  }
  const long double mu = 4.0L * n * n;
  const long double z = 8.0L * x;
  long double term = 1.0L, sum = 1.0L;
  for (int k = 1; k < 60; ++k) {
    const long double odd = 2 * k - 1;
    const long double next = -term * (mu - odd * odd) / (k * z);
    if (std::fabs(next) >= std::fabs(term)) break;
    term = next;
    sum += term;
    if (std::fabs(term) < sum * 1e-21L) break;
  }
  constexpr long double kTwoPi = 6.283185307179586476925286766559005768L;
  // e^x split in two factors so that x up to the double range's 710 stays finite on the way.
  const long double half = std::exp(0.5L * x);
  return half * (half / std::sqrt(kTwoPi * x)) * sum;
}

template <class _Fp>
inline _Fp cyl_bessel_i0(_Fp x) {
  if (std::isnan(x)) return x;
  if (std::isinf(x)) return std::numeric_limits<_Fp>::infinity();
  return static_cast<_Fp>(bessel_i(0, std::fabs(static_cast<long double>(x))));
}

/// I_1 is odd: I_1(-x) = -I_1(x), zeros keeping their sign.
template <class _Fp>
inline _Fp cyl_bessel_i1(_Fp x) {
  if (std::isnan(x) || x == _Fp(0)) return x;
  if (std::isinf(x)) return x;
  const _Fp r = static_cast<_Fp>(bessel_i(1, std::fabs(static_cast<long double>(x))));
  return std::signbit(x) ? -r : r;
}

}  // namespace detail
}  // namespace kivcu_hostrt

inline float erfinvf(float y) {
  return kivcu_hostrt::detail::erfinv(y);
}
inline double erfinv(double y) {
  return kivcu_hostrt::detail::erfinv(y);
}
inline float erfcinvf(float y) {
  return kivcu_hostrt::detail::erfcinv(y);
}
inline double erfcinv(double y) {
  return kivcu_hostrt::detail::erfcinv(y);
}
inline float normcdff(float x) {
  return kivcu_hostrt::detail::normcdf(x);
}
inline double normcdf(double x) {
  return kivcu_hostrt::detail::normcdf(x);
}
inline float normcdfinvf(float p) {
  return kivcu_hostrt::detail::normcdfinv(p);
}
inline double normcdfinv(double p) {
  return kivcu_hostrt::detail::normcdfinv(p);
}
inline float erfcxf(float x) {
  return kivcu_hostrt::detail::erfcx(x);
}
inline double erfcx(double x) {
  return kivcu_hostrt::detail::erfcx(x);
}
inline float cyl_bessel_i0f(float x) {
  return kivcu_hostrt::detail::cyl_bessel_i0(x);
}
inline double cyl_bessel_i0(double x) {
  return kivcu_hostrt::detail::cyl_bessel_i0(x);
}
inline float cyl_bessel_i1f(float x) {
  return kivcu_hostrt::detail::cyl_bessel_i1(x);
}
inline double cyl_bessel_i1(double x) {
  return kivcu_hostrt::detail::cyl_bessel_i1(x);
}

#endif  // KIVCU_HOSTRT_ERF_BESSEL_FUNCTIONS_H
