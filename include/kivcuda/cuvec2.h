// The 2-D double family: the vector cuvec2, the 2x2 matrix cumat2 and their free functions.
// The types are instances of the generic bodies in detail/vec.h and detail/mat.h; conventions
// (shared by all orders):
//   - a vector is exactly its components x, y (z, w) in that order; operator[](k) gives
//     component k, or x for any k outside 0 .. N-1;
//   - a matrix is exactly N*N elements, column-major: (i, j) at storage position i + N*j. The
//     N*N-scalar constructor takes row-major reading order, cumat2(a, b, c, d) has (0,1) = b and
//     (1,0) = c (stored a, c, b, d); the pointer constructor copies storage order verbatim;
//     operator[](k) gives storage position k, or (0,0) outside 0 .. N*N-1; operator()(i, j) and
//     at(i, j) form i + N*j and go through operator[];
//   - values are plain: default-constructed to zero, copied bitwise, usable in host and GPU code.
// Every function here is one definition for the host and the GPU, and reports nothing: degenerate
// input gives a defined value (the zero vector, a matrix of +infinity).
#ifndef KIVCUDA_CUVEC2_H
#define KIVCUDA_CUVEC2_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/vec.h"
#include "kivcuda/detail/mat.h"
#include "kivcuda/detail/mat2.h"

namespace kivcuda {

/// Double 2-vector with components x, y.
using cuvec2 = detail::vec<double, 2>;
/// Double 2x2 matrix, column-major.
using cumat2 = detail::mat<double, 2>;

/// Dot product a.x*b.x + a.y*b.y.
KIVCU_HD inline double cuvec2_dot(const cuvec2& a, const cuvec2& b) {
  return detail::dot(a, b);
}

/// 2-D cross product a.x*b.y - a.y*b.x: positive when b lies counter-clockwise of a.
KIVCU_HD inline double cuvec2_cross(const cuvec2& a, const cuvec2& b) {
  return detail::cross2(a, b);
}

/// Euclidean length with single-precision accuracy.
///
/// x*x + y*y is rounded to float and rooted in float: the result is +infinity above a length of
/// about 1.8e19 and 0 when the sum rounds to zero in float.
KIVCU_HD inline double cuvec2_norm(const cuvec2& v) {
  return detail::norm(v);
}

/// v divided component-wise by cuvec2_norm(v); the zero vector when the norm is 0 or NaN.
KIVCU_HD inline cuvec2 cuvec2_normalize(const cuvec2& v) {
  return detail::normalize(v);
}

/// The component of a along the direction of b: u * dot(a, u) with u = cuvec2_normalize(b).
KIVCU_HD inline cuvec2 cuvec2_proj(const cuvec2& a, const cuvec2& b) {
  return detail::proj(a, b);
}

/// Counter-clockwise rotation of column vectors by angle (radians), in single-precision
/// accuracy: the angle is rounded to float and its float sine and cosine are widened.
KIVCU_HD inline cumat2 cumat2_rot_from_angle(const double& angle) {
  return detail::rot_from_angle(angle);
}

/// Self-test entry point of the double 2-D family; it does nothing. Host only.
void test_cuvec2_1();

}  // namespace kivcuda

#endif  // KIVCUDA_CUVEC2_H
