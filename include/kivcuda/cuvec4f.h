// The 4-D float family: cuvec4f, cumat4f and the float twins of the functions of cuvec4.h. The
// 4x4 inverse compares the float determinant, widened to double, with the double 1e-7.
#ifndef KIVCUDA_CUVEC4F_H
#define KIVCUDA_CUVEC4F_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/vec.h"
#include "kivcuda/detail/mat.h"
#include "kivcuda/detail/mat4.h"

namespace kivcuda {

/// Float 4-vector with components x, y, z, w.
using cuvec4f = detail::vec<float, 4>;
/// Float 4x4 matrix, column-major.
using cumat4f = detail::mat<float, 4>;

/// Dot product a.x*b.x + a.y*b.y + a.z*b.z + a.w*b.w.
KIVCU_HD inline float cuvec4f_dot(cuvec4f& a, cuvec4f& b) {
  return detail::dot(a, b);
}

/// Euclidean length: the float square root of the sum of squares.
KIVCU_HD inline float cuvec4f_norm(cuvec4f& v) {
  return detail::norm(v);
}

/// v divided component-wise by cuvec4f_norm(v); the zero vector when the norm is 0 or NaN.
KIVCU_HD inline cuvec4f cuvec4f_normalize(cuvec4f& v) {
  return detail::normalize(v);
}

/// The component of a along the direction of b: u * dot(a, u) with u = cuvec4f_normalize(b).
KIVCU_HD inline cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b) {
  return detail::proj(a, b);
}

}  // namespace kivcuda

#endif  // KIVCUDA_CUVEC4F_H
