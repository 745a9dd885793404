// Correctly rounded basic operations for the numeric code of the library.
//
// Every numeric function of the library is part of its contract down to the last bit and the sign
// of zero: every product, sum, difference, quotient and square root is one rounded operation, on
// the host and on a GPU alike. nvcc contracts a*b + c into a fused multiply-add by default
// (--fmad=true), and ptxas may fuse a plain mul/add pair as well, which would change those bits on
// the GPU (a product that cancels exactly, like the imaginary part of (1 + i)(1 - i), would come
// out as a tiny non-zero value). So all library arithmetic on float and double goes through the
// helpers below: on the GPU they are the round-to-nearest intrinsics, which are never contracted;
// on the host the plain operators. Users' own code keeps the compiler's defaults.
// Host builds must not enable contraction across these operations either (no -ffp-contract=fast
// together with an FMA-capable -march); the library target passes -ffp-contract=off.
//
// rn<T> carries the same policy in operator form, for long formulas (determinants, cofactors)
// that are easier to check against their written form than as nested calls. audit/ checks the
// PTX of every library function for operations outside this policy.
#ifndef KIVCUDA_DETAIL_SCALAR_FP_H
#define KIVCUDA_DETAIL_SCALAR_FP_H

#include <cmath>

#include "kivcuda/platform.h"

namespace kivcuda {
namespace detail {

#if KIVCU_DEVICE_PASS
// GPU code: the round-to-nearest intrinsics, which nvcc never contracts.
KIVCU_HD inline double add_rn(double a, double b) {
  return __dadd_rn(a, b);
}
KIVCU_HD inline double sub_rn(double a, double b) {
  return __dsub_rn(a, b);
}
KIVCU_HD inline double mul_rn(double a, double b) {
  return __dmul_rn(a, b);
}
KIVCU_HD inline double div_rn(double a, double b) {
  return __ddiv_rn(a, b);
}
KIVCU_HD inline double sqrt_rn(double a) {
  return __dsqrt_rn(a);
}
KIVCU_HD inline float add_rn(float a, float b) {
  return __fadd_rn(a, b);
}
KIVCU_HD inline float sub_rn(float a, float b) {
  return __fsub_rn(a, b);
}
KIVCU_HD inline float mul_rn(float a, float b) {
  return __fmul_rn(a, b);
}
KIVCU_HD inline float div_rn(float a, float b) {
  return __fdiv_rn(a, b);
}
KIVCU_HD inline float sqrt_rn(float a) {
  return __fsqrt_rn(a);
}
#else
// Host code: the plain operators (the library switches contraction off for host compilers).
KIVCU_HD inline double add_rn(double a, double b) {
  return a + b;
}
KIVCU_HD inline double sub_rn(double a, double b) {
  return a - b;
}
KIVCU_HD inline double mul_rn(double a, double b) {
  return a * b;
}
KIVCU_HD inline double div_rn(double a, double b) {
  return a / b;
}
KIVCU_HD inline double sqrt_rn(double a) {
  return ::sqrt(a);
}
KIVCU_HD inline float add_rn(float a, float b) {
  return a + b;
}
KIVCU_HD inline float sub_rn(float a, float b) {
  return a - b;
}
KIVCU_HD inline float mul_rn(float a, float b) {
  return a * b;
}
KIVCU_HD inline float div_rn(float a, float b) {
  return a / b;
}
KIVCU_HD inline float sqrt_rn(float a) {
  return ::sqrtf(a);
}
#endif

// A float or double whose operators are the helpers above: each +, -, * and / of an rn<T> is one
// rounded operation, never fused with its neighbours. It converts implicitly from T, so a formula
// over rn<T> names reads as written; .v is the result.
template <class T>
struct rn {
  T v;
  KIVCU_HD constexpr rn(const T& x) : v(x) {}  // NOLINT: implicit on purpose
  friend KIVCU_HD rn operator+(const rn& a, const rn& b) { return add_rn(a.v, b.v); }
  friend KIVCU_HD rn operator-(const rn& a, const rn& b) { return sub_rn(a.v, b.v); }
  friend KIVCU_HD rn operator*(const rn& a, const rn& b) { return mul_rn(a.v, b.v); }
  friend KIVCU_HD rn operator/(const rn& a, const rn& b) { return div_rn(a.v, b.v); }
  friend KIVCU_HD rn operator-(const rn& a) { return rn(-a.v); }  // a sign flip, exact
};

// a*a + b*b with both products and the sum rounded separately.
template <class T>
KIVCU_HD inline T sumsq_rn(T a, T b) {
  return add_rn(mul_rn(a, a), mul_rn(b, b));
}

}  // namespace detail
}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_SCALAR_FP_H
