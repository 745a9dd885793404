// The 4-D double family: the vector cuvec4, the 4x4 matrix cumat4 and four free functions (dot,
// norm, normalisation, projection). Storage, constructors, access and operators follow the
// conventions described in cuvec2.h, with N = 4. Unlike the 2-D and 3-D families, the free
// functions take their arguments by non-const reference (they do not modify them), and the
// inverse treats |det| <= 1e-7 or a NaN determinant as singular.
#ifndef KIVCUDA_CUVEC4_H
#define KIVCUDA_CUVEC4_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/vec.h"
#include "kivcuda/detail/mat.h"
#include "kivcuda/detail/mat4.h"

namespace kivcuda {

/// Double 4-vector with components x, y, z, w.
using cuvec4 = detail::vec<double, 4>;
/// Double 4x4 matrix, column-major.
using cumat4 = detail::mat<double, 4>;

/// Dot product a.x*b.x + a.y*b.y + a.z*b.z + a.w*b.w.
KIVCU_HD inline double cuvec4_dot(cuvec4& a, cuvec4& b) {
  return detail::dot(a, b);
}

/// Euclidean length with single-precision accuracy (the sum of squares is rounded to float and
/// rooted in float; +infinity above a length of about 1.8e19).
KIVCU_HD inline double cuvec4_norm(cuvec4& v) {
  return detail::norm(v);
}

/// v divided component-wise by cuvec4_norm(v); the zero vector when the norm is 0 or NaN.
KIVCU_HD inline cuvec4 cuvec4_normalize(cuvec4& v) {
  return detail::normalize(v);
}

/// The component of a along the direction of b: u * dot(a, u) with u = cuvec4_normalize(b).
KIVCU_HD inline cuvec4 cuvec4_proj(cuvec4& a, cuvec4& b) {
  return detail::proj(a, b);
}

}  // namespace kivcuda

#endif  // KIVCUDA_CUVEC4_H
