// What is particular to order 3: determinant, inverse, the cross product, the Hodge dual between
// vectors and skew-symmetric matrices, and the rotation from an axis and an angle.
#ifndef KIVCUDA_DETAIL_MAT3_H
#define KIVCUDA_DETAIL_MAT3_H

#include <cmath>

#include "kivcuda/detail/libm.h"
#include "kivcuda/detail/mat.h"

namespace kivcuda {
namespace detail {

// Rule of Sarrus, accumulated from +0 in exactly this order, each triple multiplied left to
// right. The order fixes the rounding: do not regroup.
template <class T>
KIVCU_HD T determinant(const mat<T, 3>& a) {
  const rn<T> m00 = a.m[0], m10 = a.m[1], m20 = a.m[2];
  const rn<T> m01 = a.m[3], m11 = a.m[4], m21 = a.m[5];
  const rn<T> m02 = a.m[6], m12 = a.m[7], m22 = a.m[8];
  return (T(0) + m00 * m11 * m22 + m01 * m12 * m20 + m02 * m10 * m21 - m11 * m20 * m02 -
          m12 * m21 * m00 - m22 * m10 * m01)
      .v;
}

// Adjugate times r = 1/det, formed once; each signed 2x2 minor is negated before the
// multiplication by r. Only an exactly zero determinant (+0 or -0) counts as singular and gives
// the all-+infinity matrix; there is no tolerance here (unlike order 4).
template <class T>
KIVCU_HD mat<T, 3> inverse_of(const mat<T, 3>& a) {
  mat<T, 3> R;  // one result object on both paths: built in place, no copy on return
  const T d = determinant(a);
  if (d == T(0)) {
    set_infinite(R);
    return R;
  }
  const rn<T> m00 = a.m[0], m10 = a.m[1], m20 = a.m[2];
  const rn<T> m01 = a.m[3], m11 = a.m[4], m21 = a.m[5];
  const rn<T> m02 = a.m[6], m12 = a.m[7], m22 = a.m[8];
  const rn<T> r = rn<T>(T(1)) / d;
  R.m[0] = ((m11 * m22 - m12 * m21) * r).v;     // R(0,0)
  R.m[1] = ((-(m10 * m22 - m12 * m20)) * r).v;  // R(1,0)
  R.m[2] = ((m10 * m21 - m11 * m20) * r).v;     // R(2,0)
  R.m[3] = ((-(m01 * m22 - m02 * m21)) * r).v;  // R(0,1)
  R.m[4] = ((m00 * m22 - m02 * m20) * r).v;     // R(1,1)
  R.m[5] = ((-(m00 * m21 - m01 * m20)) * r).v;  // R(2,1)
  R.m[6] = ((m01 * m12 - m02 * m11) * r).v;     // R(0,2)
  R.m[7] = ((-(m00 * m12 - m02 * m10)) * r).v;  // R(1,2)
  R.m[8] = ((m00 * m11 - m01 * m10) * r).v;     // R(2,2)
  return R;
}

// Right-handed a x b.
template <class T>
KIVCU_HD vec<T, 3> cross(const vec<T, 3>& a, const vec<T, 3>& b) {
  return vec<T, 3>(sub(mul(a.y, b.z), mul(a.z, b.y)), sub(mul(a.z, b.x), mul(a.x, b.z)),
                   sub(mul(a.x, b.y), mul(a.y, b.x)));
}

// H(i,j) = eps_ijk v_k: rows (0, z, -y), (-z, 0, x), (y, -x, 0). This is the NEGATIVE of the
// usual cross-product matrix (H*w = w x v); the sign is part of the interface and the rotation
// below depends on it. Negated entries are sign flips, so a zero component gives -0 there.
template <class T>
KIVCU_HD mat<T, 3> hodge_dual(const vec<T, 3>& v) {
  mat<T, 3> H;
  H.m[3] = v.z;   // H(0,1)
  H.m[6] = -v.y;  // H(0,2)
  H.m[1] = -v.z;  // H(1,0)
  H.m[7] = v.x;   // H(1,2)
  H.m[2] = v.y;   // H(2,0)
  H.m[5] = -v.x;  // H(2,1)
  return H;
}

// (0.5*(m12 - m21), 0.5*(m20 - m02), 0.5*(m01 - m10)): recovers v from hodge_dual(v) and drops
// any symmetric part. Each difference is formed first, then halved.
template <class T>
KIVCU_HD vec<T, 3> hodge_dual(const mat<T, 3>& a) {
  const T h = T(0.5);
  return vec<T, 3>(mul_rn(h, sub_rn(a.m[7], a.m[5])), mul_rn(h, sub_rn(a.m[2], a.m[6])),
                   mul_rn(h, sub_rn(a.m[3], a.m[1])));
}

// R = I + sin(t)*H + (1 - cos(t))*H^2 with H = hodge_dual(normalize(axis)), built in exactly the
// steps below (each step rounds). Because H is the negative cross-product matrix, R*v turns v by
// -t about the axis (R is the transpose of the usual right-handed rotation; v*R turns by +t).
// Sine and cosine are single precision in both versions (the double one rounds the angle to
// float and widens the results), on purpose. A zero or NaN-length axis gives H = 0, so R = I.
template <class T>
KIVCU_HD mat<T, 3> rotmat_from_axisangle(const vec<T, 3>& axis, const T& angle) {
  const vec<T, 3> u = normalize(axis);
  const mat<T, 3> H = hodge_dual(u);
  float sf = 0.0F;
  float cf = 0.0F;
  libm::sincosf(static_cast<float>(angle), &sf, &cf);
  const T s = static_cast<T>(sf);
  const T c = static_cast<T>(cf);
  mat<T, 3> R;  // zero
  R += H * s;
  const mat<T, 3> K = H * H;
  R -= K * c;
  R += (K + identity<T, 3>());
  return R;
}

}  // namespace detail
}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_MAT3_H
