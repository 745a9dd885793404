// The 2-D float family: the vector cuvec2f, the 2x2 matrix cumat2f and their free functions, the
// float twins of cuvec2.h (same conventions and formulas, evaluated in float).
#ifndef KIVCUDA_CUVEC2F_H
#define KIVCUDA_CUVEC2F_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/vec.h"
#include "kivcuda/detail/mat.h"
#include "kivcuda/detail/mat2.h"

namespace kivcuda {

/// Float 2-vector with components x, y.
using cuvec2f = detail::vec<float, 2>;
/// Float 2x2 matrix, column-major.
using cumat2f = detail::mat<float, 2>;

/// Dot product a.x*b.x + a.y*b.y.
KIVCU_HD inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b) {
  return detail::dot(a, b);
}

/// 2-D cross product a.x*b.y - a.y*b.x: positive when b lies counter-clockwise of a.
KIVCU_HD inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) {
  return detail::cross2(a, b);
}

/// Euclidean length: the float square root of x*x + y*y.
KIVCU_HD inline float cuvec2f_norm(const cuvec2f& v) {
  return detail::norm(v);
}

/// v divided component-wise by cuvec2f_norm(v); the zero vector when the norm is 0 or NaN.
KIVCU_HD inline cuvec2f cuvec2f_normalize(const cuvec2f& v) {
  return detail::normalize(v);
}

/// The component of a along the direction of b: u * dot(a, u) with u = cuvec2f_normalize(b).
KIVCU_HD inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b) {
  return detail::proj(a, b);
}

/// Counter-clockwise rotation of column vectors by angle (radians): R(0,0) = R(1,1) = cos,
/// R(1,0) = sin, R(0,1) = -sin.
KIVCU_HD inline cumat2f cumat2f_rot_from_angle(const float& angle) {
  return detail::rot_from_angle(angle);
}

/// Self-test entry point of the float 2-D family; it does nothing. Host only.
void test_cuvec2f_1();

}  // namespace kivcuda

#endif  // KIVCUDA_CUVEC2F_H
