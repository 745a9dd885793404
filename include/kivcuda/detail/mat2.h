// What is particular to order 2: determinant, inverse and the rotation by an angle.
#ifndef KIVCUDA_DETAIL_MAT2_H
#define KIVCUDA_DETAIL_MAT2_H

#include <cmath>

#include "kivcuda/detail/libm.h"
#include "kivcuda/detail/mat.h"

namespace kivcuda {
namespace detail {

// (0 + m00*m11) - m01*m10. The sum starts from +0 on purpose, so that a zero determinant is +0.
template <class T>
KIVCU_HD T determinant(const mat<T, 2>& a) {
  const T* m = a.m;
  return sub_rn(add_rn(T(0), mul_rn(m[0], m[3])), mul_rn(m[2], m[1]));
}

// Four divisions by the determinant. Only an exactly zero determinant (+0 or -0) counts as
// singular and gives the all-+infinity matrix; a NaN determinant goes through the divisions.
template <class T>
KIVCU_HD mat<T, 2> inverse_of(const mat<T, 2>& a) {
  // One result object on both paths, so that it is built in place (no copy on return).
  mat<T, 2> r;
  const T d = determinant(a);
  if (d == T(0)) {
    set_infinite(r);
    return r;
  }
  const T* m = a.m;
  r.m[0] = div_rn(m[3], d);   // R(0,0) = m11 / d
  r.m[1] = div_rn(-m[1], d);  // R(1,0) = -m10 / d
  r.m[2] = div_rn(-m[2], d);  // R(0,1) = -m01 / d
  r.m[3] = div_rn(m[0], d);   // R(1,1) = m00 / d
  return r;
}

// Counter-clockwise rotation of column vectors: R*(1,0) = (cos t, sin t). Sine and cosine are
// always single precision; the double version rounds the angle to float and widens the results,
// so its entries carry single-precision accuracy (cos(pi/2) is about -4.37e-8). This is fixed on
// purpose: results are reproduced bit by bit.
template <class T>
KIVCU_HD mat<T, 2> rot_from_angle(const T& angle) {
  float s = 0.0F;
  float c = 0.0F;
  libm::sincosf(static_cast<float>(angle), &s, &c);
  mat<T, 2> r;
  r.m[0] = static_cast<T>(c);
  r.m[1] = static_cast<T>(s);
  r.m[2] = -static_cast<T>(s);
  r.m[3] = static_cast<T>(c);
  return r;
}

}  // namespace detail
}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_MAT2_H
