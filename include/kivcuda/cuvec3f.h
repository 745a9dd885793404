// The 3-D float family: cuvec3f, cumat3f and the float twins of the functions of cuvec3.h (same
// conventions and formulas, evaluated in float).
#ifndef KIVCUDA_CUVEC3F_H
#define KIVCUDA_CUVEC3F_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/vec.h"
#include "kivcuda/detail/mat.h"
#include "kivcuda/detail/mat3.h"

namespace kivcuda {

/// Float 3-vector with components x, y, z.
using cuvec3f = detail::vec<float, 3>;
/// Float 3x3 matrix, column-major.
using cumat3f = detail::mat<float, 3>;

/// Dot product a.x*b.x + a.y*b.y + a.z*b.z.
KIVCU_HD inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) {
  return detail::dot(a, b);
}

/// Right-handed cross product a x b.
KIVCU_HD inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) {
  return detail::cross(a, b);
}

/// Euclidean length: the float square root of x*x + y*y + z*z.
KIVCU_HD inline float cuvec3f_norm(const cuvec3f& v) {
  return detail::norm(v);
}

/// v divided component-wise by cuvec3f_norm(v); the zero vector when the norm is 0 or NaN.
KIVCU_HD inline cuvec3f cuvec3f_normalize(const cuvec3f& v) {
  return detail::normalize(v);
}

/// The component of a along the direction of b: u * dot(a, u) with u = cuvec3f_normalize(b).
KIVCU_HD inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) {
  return detail::proj(a, b);
}

/// The skew-symmetric matrix of v, rows (0, z, -y), (-z, 0, x), (y, -x, 0) (H * w = w x v).
KIVCU_HD inline cumat3f hodge_dual(const cuvec3f& v) {
  return detail::hodge_dual(v);
}

/// The vector of the skew-symmetric part of m; the inverse of hodge_dual(const cuvec3f&).
KIVCU_HD inline cuvec3f hodge_dual(const cumat3f& m) {
  return detail::hodge_dual(m);
}

/// The 3x3 identity matrix.
KIVCU_HD inline cumat3f cumat3f_eye() {
  return detail::identity<float, 3>();
}

/// The 3x3 zero matrix.
KIVCU_HD inline cumat3f cumat3f_zeros() {
  return cumat3f();
}

/// Rotation matrix I + sin(angle)*H + (1 - cos(angle))*H^2, H = hodge_dual(normalize(axis)).
///
/// R * v turns a column vector by -angle about the axis; v * R turns a row vector by +angle.
/// @param axis rotation axis, any non-zero length (a zero axis gives the identity)
/// @param angle angle in radians
KIVCU_HD inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle) {
  return detail::rotmat_from_axisangle(axis, angle);
}

/// Self-test entry point of the float 3-D family; it does nothing. Host only.
void test_cudavectf_logic1();

}  // namespace kivcuda

#endif  // KIVCUDA_CUVEC3F_H
