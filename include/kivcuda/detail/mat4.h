// What is particular to order 4: the 24-term determinant and the cofactor inverse with its
// absolute singularity tolerance.
#ifndef KIVCUDA_DETAIL_MAT4_H
#define KIVCUDA_DETAIL_MAT4_H

#include "kivcuda/detail/mat.h"

namespace kivcuda {
namespace detail {

// The elements of a 4x4 matrix by name: mij is element (i, j), at storage position i + 4j, as an
// rn<T>, so that every operator of the formulas below is one rounded operation.
#define KIVCU_DETAIL_MAT4_NAMES(a)                                                        \
  const rn<T> m00 = (a).m[0], m10 = (a).m[1], m20 = (a).m[2], m30 = (a).m[3];             \
  const rn<T> m01 = (a).m[4], m11 = (a).m[5], m21 = (a).m[6], m31 = (a).m[7];             \
  const rn<T> m02 = (a).m[8], m12 = (a).m[9], m22 = (a).m[10], m32 = (a).m[11];           \
  const rn<T> m03 = (a).m[12], m13 = (a).m[13], m23 = (a).m[14], m33 = (a).m[15];         \
  (void)m00, (void)m10, (void)m20, (void)m30, (void)m01, (void)m11, (void)m21, (void)m31, \
      (void)m02, (void)m12, (void)m22, (void)m32, (void)m03, (void)m13, (void)m23, (void)m33

// The full expansion over the 24 permutations, in four groups of six (one per element of row 3),
// summed left to right starting with the first term, each term multiplied left to right. The
// term order and the factor order fix the rounding bit by bit: do not regroup or factor out.
// Written once as an expression over the names above, so that inverse_of() evaluates it in its
// own body: its triple products are the ones the cofactors use, and the compiler shares them
// (without changing a bit) only when both are in one function.
#define KIVCU_DETAIL_MAT4_DET                                                                      \
  (m03 * m12 * m21 * m30 - m02 * m13 * m21 * m30 - m03 * m11 * m22 * m30 + m01 * m13 * m22 * m30 + \
   m02 * m11 * m23 * m30 - m01 * m12 * m23 * m30 - m03 * m12 * m20 * m31 + m02 * m13 * m20 * m31 + \
   m03 * m10 * m22 * m31 - m00 * m13 * m22 * m31 - m02 * m10 * m23 * m31 + m00 * m12 * m23 * m31 + \
   m03 * m11 * m20 * m32 - m01 * m13 * m20 * m32 - m03 * m10 * m21 * m32 + m00 * m13 * m21 * m32 + \
   m01 * m10 * m23 * m32 - m00 * m11 * m23 * m32 - m02 * m11 * m20 * m33 + m01 * m12 * m20 * m33 + \
   m02 * m10 * m21 * m33 - m00 * m12 * m21 * m33 - m01 * m10 * m22 * m33 + m00 * m11 * m22 * m33)

template <class T>
KIVCU_HD T determinant(const mat<T, 4>& a) {
  KIVCU_DETAIL_MAT4_NAMES(a);
  return (KIVCU_DETAIL_MAT4_DET).v;
}

// The singularity threshold of the 4x4 inverse: the double nearest 1e-7, for both precisions.
constexpr double mat4_singular_tolerance = 1e-7;

// R(i,j) = cofactor(j,i) * r with r = 1/det formed once; each cofactor is written out as six
// signed triple products. A determinant with |det| <= 1e-7 (absolute, not relative to the size of
// the entries) or NaN counts as singular and gives the all-+infinity matrix. For float the
// determinant is widened to double for the comparison, so a float determinant equal to the float
// nearest 1e-7 (slightly above the double 1e-7) is inverted.
template <class T>
KIVCU_HD mat<T, 4> inverse_of(const mat<T, 4>& a) {
  mat<T, 4> R;  // one result object on both paths: built in place, no copy on return
  KIVCU_DETAIL_MAT4_NAMES(a);
  const T d = (KIVCU_DETAIL_MAT4_DET).v;  // exactly determinant(a)
  const double dd = static_cast<double>(d);
  if (!(dd > mat4_singular_tolerance || dd < -mat4_singular_tolerance)) {
    set_infinite(R);
    return R;
  }
  const rn<T> r = rn<T>(T(1)) / d;
  T* o = R.m;
  // Column 0 of the result: R(0,0), R(1,0), R(2,0), R(3,0).
  o[0] = ((m12 * m23 * m31 - m13 * m22 * m31 + m13 * m21 * m32 - m11 * m23 * m32 - m12 * m21 * m33 +
           m11 * m22 * m33) *
          r)
             .v;
  o[1] = ((m13 * m22 * m30 - m12 * m23 * m30 - m13 * m20 * m32 + m10 * m23 * m32 + m12 * m20 * m33 -
           m10 * m22 * m33) *
          r)
             .v;
  o[2] = ((m11 * m23 * m30 - m13 * m21 * m30 + m13 * m20 * m31 - m10 * m23 * m31 - m11 * m20 * m33 +
           m10 * m21 * m33) *
          r)
             .v;
  o[3] = ((m12 * m21 * m30 - m11 * m22 * m30 - m12 * m20 * m31 + m10 * m22 * m31 + m11 * m20 * m32 -
           m10 * m21 * m32) *
          r)
             .v;
  // Column 1: R(0,1) .. R(3,1).
  o[4] = ((m03 * m22 * m31 - m02 * m23 * m31 - m03 * m21 * m32 + m01 * m23 * m32 + m02 * m21 * m33 -
           m01 * m22 * m33) *
          r)
             .v;
  o[5] = ((m02 * m23 * m30 - m03 * m22 * m30 + m03 * m20 * m32 - m00 * m23 * m32 - m02 * m20 * m33 +
           m00 * m22 * m33) *
          r)
             .v;
  o[6] = ((m03 * m21 * m30 - m01 * m23 * m30 - m03 * m20 * m31 + m00 * m23 * m31 + m01 * m20 * m33 -
           m00 * m21 * m33) *
          r)
             .v;
  o[7] = ((m01 * m22 * m30 - m02 * m21 * m30 + m02 * m20 * m31 - m00 * m22 * m31 - m01 * m20 * m32 +
           m00 * m21 * m32) *
          r)
             .v;
  // Column 2: R(0,2) .. R(3,2).
  o[8] = ((m02 * m13 * m31 - m03 * m12 * m31 + m03 * m11 * m32 - m01 * m13 * m32 - m02 * m11 * m33 +
           m01 * m12 * m33) *
          r)
             .v;
  o[9] = ((m03 * m12 * m30 - m02 * m13 * m30 - m03 * m10 * m32 + m00 * m13 * m32 + m02 * m10 * m33 -
           m00 * m12 * m33) *
          r)
             .v;
  o[10] = ((m01 * m13 * m30 - m03 * m11 * m30 + m03 * m10 * m31 - m00 * m13 * m31 -
            m01 * m10 * m33 + m00 * m11 * m33) *
           r)
              .v;
  o[11] = ((m02 * m11 * m30 - m01 * m12 * m30 - m02 * m10 * m31 + m00 * m12 * m31 +
            m01 * m10 * m32 - m00 * m11 * m32) *
           r)
              .v;
  // Column 3: R(0,3) .. R(3,3).
  o[12] = ((m03 * m12 * m21 - m02 * m13 * m21 - m03 * m11 * m22 + m01 * m13 * m22 +
            m02 * m11 * m23 - m01 * m12 * m23) *
           r)
              .v;
  o[13] = ((m02 * m13 * m20 - m03 * m12 * m20 + m03 * m10 * m22 - m00 * m13 * m22 -
            m02 * m10 * m23 + m00 * m12 * m23) *
           r)
              .v;
  o[14] = ((m03 * m11 * m20 - m01 * m13 * m20 - m03 * m10 * m21 + m00 * m13 * m21 +
            m01 * m10 * m23 - m00 * m11 * m23) *
           r)
              .v;
  o[15] = ((m01 * m12 * m20 - m02 * m11 * m20 + m02 * m10 * m21 - m00 * m12 * m21 -
            m01 * m10 * m22 + m00 * m11 * m22) *
           r)
              .v;
  return R;
}

#undef KIVCU_DETAIL_MAT4_DET
#undef KIVCU_DETAIL_MAT4_NAMES

}  // namespace detail
}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_MAT4_H
