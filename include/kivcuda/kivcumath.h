// kivcumath: scalar helpers shared by host code and GPU kernels: absolute values, a modulo that is
// non-negative for a positive modulus, floor division, NaN-ignoring min/max, the polar angle
// folded into [0, 2 pi] and the azimuth and elevation of a 3-D direction.
//
// Every function except test_kivcumath1 is a host-and-GPU function. The evaluation order of each
// formula is fixed on purpose: results are reproducible bit for bit, down to the sign of zero,
// and callers (the complex types among them) rely on the exact values documented here.
#ifndef KIVCUDA_KIVCUMATH_H
#define KIVCUDA_KIVCUMATH_H

#include <cmath>

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/libm.h"
#include "kivcuda/detail/scalar_fp.h"
#include "kivcuda/detail/scalar_int.h"

namespace kivcuda {

namespace detail {
// The angle constants are exact multiples of the library's pi (one ulp above the double nearest
// to pi) and pif. They are deliberately not the doubles nearest to 2 pi and pi / 2:
// twopi = 6.283185307179587 (0x401921FB54442D19), halfpi = 1.5707963267948968
// (0x3FF921FB54442D19), halfpif = 1.5707964f (0x3FC90FDB).
constexpr double twopi = 2.0 * pi;
constexpr double halfpi = pi / 2.0;
constexpr float halfpif = pif / 2.0F;
}  // namespace detail

/// Absolute value by a sign test: -x if x < 0, otherwise x.
///
/// Not a clearing of the sign bit: -0.0 and NaN come back unchanged.
KIVCU_HD inline double dabs(const double& x) {
  return x < 0.0 ? -x : x;
}

/// Absolute value of a float by a sign test (this namespace's own fabs, float only).
///
/// -0.0f and NaN come back unchanged. Inside namespace kivcuda it hides the global ::fabs, so
/// library code calls ::fabs explicitly for doubles.
KIVCU_HD inline float fabs(const float& x) {
  return x < 0.0F ? -x : x;
}

/// Modulo that is non-negative for a positive modulus: fmod(x, n), plus n if that is negative.
///
/// The result lies in [0, n]: it is n itself when x is negative and its remainder is below half
/// an ulp of n (mod(-1e-20, 1.0) == 1.0). n == 0, or a NaN or infinite x, gives NaN.
KIVCU_HD inline double mod(const double& x, const double& n) {
  double r = detail::libm::fmod(x, n);
  if (r < 0.0) r = detail::add_rn(r, n);
  return r;
}

/// Float modulo, as the double one with fmodf and a float addition.
KIVCU_HD inline float mod(const float& x, const float& n) {
  float r = detail::libm::fmodf(x, n);
  if (r < 0.0F) r = detail::add_rn(r, n);
  return r;
}

/// Integer modulo: r = a % n, plus n if r < 0; in [0, n - 1] for n > 0.
///
/// Defined for every operand pair, with no trap and no undefined behaviour:
/// - mod(a, 0) == a (x mod 0 = x, so that a == truediv(a, n) * n + mod(a, n) holds for n == 0);
/// - mod(a, -1) == 0, the most negative a included;
/// - a negative modulus keeps the two steps above: mod(-1, -3) == -4, mod(4, -3) == 1. Where
///   r + n falls below the type's range (mod(-1, INT_MIN)) the sum wraps in two's complement.
KIVCU_HD inline int mod(const int& a, const int& n) {
  return detail::int_mod<int>(a, n);
}

/// 64-bit integer modulo, the same rules as the int overload in 64-bit arithmetic throughout.
KIVCU_HD inline long mod(const long& a, const long& n) {
  return detail::int_mod<long>(a, n);
}

/// Integer division rounded toward minus infinity (the floor of a / b).
///
/// truediv(a, 0) == 0. truediv(INT_MIN, -1), whose quotient 2^31 does not fit an int, saturates
/// to INT_MAX instead of trapping. For b > 0: a == truediv(a, b) * b + mod(a, b).
KIVCU_HD inline int truediv(const int& a, const int& b) {
  return detail::int_truediv<int>(a, b);
}

/// 64-bit floor division; truediv(a, 0) == 0 and truediv(LONG_MIN, -1) == LONG_MAX.
KIVCU_HD inline long truediv(const long& a, const long& b) {
  return detail::int_truediv<long>(a, b);
}

/// Minimum that ignores a NaN operand (the library provides the double and float instances).
///
/// NaN a gives b, else NaN b gives a, else b if a > b and a otherwise. Equal operands (+0 and
/// -0 included) give a; a NaN comes back only when both are NaN (and it is b).
template <class T>
KIVCU_HD inline T min(const T& a, const T& b) {
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? b : a;
}

/// Maximum that ignores a NaN operand (the library provides the double and float instances).
///
/// NaN a gives b, else NaN b gives a, else a if a > b and b otherwise. Equal operands (+0 and
/// -0 included) give b; a NaN comes back only when both are NaN (and it is b).
template <class T>
KIVCU_HD inline T max(const T& a, const T& b) {
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? a : b;
}

/// Polar angle of the point (x, y), ordinate first like atan2, folded into [0, 2 pi].
///
/// sqrt(y*y + x*x) not greater than zero (the origin, a NaN, or squares that underflow) gives 0.
/// Otherwise atan2(y, x), plus 2 pi (twice the library's pi) if negative. A tiny negative angle
/// gives exactly 2 pi (arg(-1e-20, 1) == 6.283185307179587) and arg(-0.0, -1) == 3.141592653589794.
KIVCU_HD inline double arg(const double& y, const double& x) {
  const double r = detail::sqrt_rn(detail::sumsq_rn(y, x));
  if (!(r > 0.0)) return 0.0;
  double theta = detail::libm::atan2(y, x);
  if (theta < 0.0) theta = detail::add_rn(theta, detail::twopi);
  return theta;
}

/// Polar angle computed in single precision and returned as a double without narrowing.
///
/// The squares, their sum and square root, the zero test and atan2f are float; the angle is
/// widened and a negative one gets the double 2 pi added, so argf(-1, 0) differs from
/// arg(-1, 0) in the eighth significant digit. Callers that need a float narrow it themselves.
KIVCU_HD inline double argf(const float& y, const float& x) {
  const float r = detail::sqrt_rn(detail::sumsq_rn(y, x));
  if (!(r > 0.0F)) return 0.0;
  double theta = static_cast<double>(detail::libm::atan2f(y, x));
  if (theta < 0.0) theta = detail::add_rn(theta, detail::twopi);
  return theta;
}

/// Azimuth and elevation of the direction (x, y, z), each written only through a non-null pointer.
///
/// The azimuth runs from +y (0) toward +x (pi/2): arg(x, y), in [0, 2 pi]. The elevation is
/// atan(z / sqrt(x*x + y*y)), in [-pi/2, pi/2]. On the z axis az = 0 and el = +-pi/2 (the
/// library's pi halved, 1.5707963267948968); the zero vector and NaN components give 0 and 0.
/// @param x first component, the second operand of arg
/// @param y second component, the first operand of arg
/// @param z third component
/// @param az receives the azimuth unless null
/// @param el receives the elevation unless null
KIVCU_HD inline void get_azel(const double& x, const double& y, const double& z, double* az,
                              double* el) {
  const double rho2 = detail::sumsq_rn(x, y);
  const double r = detail::sqrt_rn(detail::add_rn(rho2, detail::mul_rn(z, z)));
  if (!(r > 0.0)) {
    if (az != nullptr) *az = 0.0;
    if (el != nullptr) *el = 0.0;
    return;
  }
  const double rho = detail::sqrt_rn(rho2);
  if (rho > 0.0) {
    if (az != nullptr) *az = arg(x, y);
    if (el != nullptr) *el = detail::libm::atan(detail::div_rn(z, rho));
    return;
  }
  if (az != nullptr) *az = 0.0;
  if (el != nullptr) *el = z > 0.0 ? detail::halfpi : -detail::halfpi;
}

/// Azimuth and elevation of (x, y, z), as the pointer form, always writing both outputs.
KIVCU_HD inline void get_azel(const double& x, const double& y, const double& z, double& az,
                              double& el) {
  get_azel(x, y, z, &az, &el);
}

/// Azimuth and elevation in single precision.
///
/// Float sums of squares, square roots and quotient; az = argf(x, y) narrowed to float,
/// el = atanf(z / rho), and +-pif/2 on the z axis.
KIVCU_HD inline void get_azelf(const float& x, const float& y, const float& z, float& az,
                               float& el) {
  const float rho2 = detail::sumsq_rn(x, y);
  const float r = detail::sqrt_rn(detail::add_rn(rho2, detail::mul_rn(z, z)));
  if (!(r > 0.0F)) {
    az = 0.0F;
    el = 0.0F;
    return;
  }
  const float rho = detail::sqrt_rn(rho2);
  if (rho > 0.0F) {
    az = static_cast<float>(argf(x, y));
    el = detail::libm::atanf(detail::div_rn(z, rho));
    return;
  }
  az = 0.0F;
  el = z > 0.0F ? detail::halfpif : -detail::halfpif;
}

/// Self-test: prints the library constant pi as "pi = 3.1415926535897936".
void test_kivcumath1();

}  // namespace kivcuda

#endif  // KIVCUDA_KIVCUMATH_H
