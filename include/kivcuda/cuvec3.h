// The 3-D double family: the vector cuvec3, the 3x3 matrix cumat3 and their free functions
// (cross product, norm, normalisation, projection, Hodge dual, identity and zero matrices,
// rotation from an axis and an angle). Storage, constructors, access and operators follow the
// conventions described in cuvec2.h, with N = 3: a cumat3 is exactly nine doubles, column-major.
#ifndef KIVCUDA_CUVEC3_H
#define KIVCUDA_CUVEC3_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/vec.h"
#include "kivcuda/detail/mat.h"
#include "kivcuda/detail/mat3.h"

namespace kivcuda {

/// Double 3-vector with components x, y, z.
using cuvec3 = detail::vec<double, 3>;
/// Double 3x3 matrix, column-major.
using cumat3 = detail::mat<double, 3>;

/// Dot product a.x*b.x + a.y*b.y + a.z*b.z.
KIVCU_HD inline double cuvec3_dot(const cuvec3& a, const cuvec3& b) {
  return detail::dot(a, b);
}

/// Right-handed cross product a x b.
KIVCU_HD inline cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b) {
  return detail::cross(a, b);
}

/// Euclidean length with single-precision accuracy.
///
/// x*x + y*y + z*z is rounded to float and rooted in float: the result is +infinity above a
/// length of about 1.8e19 and 0 when the sum rounds to zero in float.
KIVCU_HD inline double cuvec3_norm(const cuvec3& v) {
  return detail::norm(v);
}

/// v divided component-wise by cuvec3_norm(v); the zero vector when the norm is 0 or NaN.
KIVCU_HD inline cuvec3 cuvec3_normalize(const cuvec3& v) {
  return detail::normalize(v);
}

/// The component of a along the direction of b: u * dot(a, u) with u = cuvec3_normalize(b).
KIVCU_HD inline cuvec3 cuvec3_proj(const cuvec3& a, const cuvec3& b) {
  return detail::proj(a, b);
}

/// The skew-symmetric matrix of v, rows (0, z, -y), (-z, 0, x), (y, -x, 0).
///
/// H(i,j) = eps_ijk v_k, the negative of the usual cross-product matrix: H * w = w x v.
KIVCU_HD inline cumat3 hodge_dual(const cuvec3& v) {
  return detail::hodge_dual(v);
}

/// The vector of the skew-symmetric part of m: (0.5*(m12 - m21), 0.5*(m20 - m02),
/// 0.5*(m01 - m10)); the inverse of hodge_dual(const cuvec3&).
KIVCU_HD inline cuvec3 hodge_dual(const cumat3& m) {
  return detail::hodge_dual(m);
}

/// The 3x3 identity matrix.
KIVCU_HD inline cumat3 cumat3_eye() {
  return detail::identity<double, 3>();
}

/// The 3x3 zero matrix.
KIVCU_HD inline cumat3 cumat3_zeros() {
  return cumat3();
}

/// Rotation matrix I + sin(angle)*H + (1 - cos(angle))*H^2, H = hodge_dual(normalize(axis)).
///
/// R * v turns a column vector by -angle about the axis (right-hand rule); v * R turns a row
/// vector by +angle. The axis need not have unit length; a zero axis gives the identity. Sine and
/// cosine are taken in single precision (the angle is rounded to float).
/// @param axis rotation axis, any non-zero length
/// @param angle angle in radians
KIVCU_HD inline cumat3 rotmat_from_axisangle(const cuvec3& axis, const double& angle) {
  return detail::rotmat_from_axisangle(axis, angle);
}

/// Self-test entry point of the double 3-D family; it does nothing. Host only.
void test_cudavect_logic1();

}  // namespace kivcuda

#endif  // KIVCUDA_CUVEC3_H
