// The functions of the platform's math library that the library calls (sine, logarithm, ...).
//
// Their results may differ between the host's C library and the GPU's in the last bits; that is
// the one difference between host and GPU results that the library allows, and these are the
// only places it comes from. Every call goes through this file, so that the arithmetic audit
// (audit/) can keep the math library's own bodies, which use fused operations internally, apart
// from the library's code: in its build each of these is a function of its own.
#ifndef KIVCUDA_DETAIL_LIBM_H
#define KIVCUDA_DETAIL_LIBM_H

#include <cmath>

#include "kivcuda/platform.h"

namespace kivcuda {
namespace detail {
namespace libm {

KIVCU_HD inline double fmod(double x, double y) {
  return ::fmod(x, y);
}
KIVCU_HD inline float fmodf(float x, float y) {
  return ::fmodf(x, y);
}
KIVCU_HD inline double exp(double x) {
  return ::exp(x);
}
KIVCU_HD inline float expf(float x) {
  return ::expf(x);
}
KIVCU_HD inline double log(double x) {
  return ::log(x);
}
KIVCU_HD inline float logf(float x) {
  return ::logf(x);
}
KIVCU_HD inline double cos(double x) {
  return ::cos(x);
}
KIVCU_HD inline float cosf(float x) {
  return ::cosf(x);
}
KIVCU_HD inline void sincos(double x, double* s, double* c) {
  ::sincos(x, s, c);
}
KIVCU_HD inline void sincosf(float x, float* s, float* c) {
  ::sincosf(x, s, c);
}
KIVCU_HD inline double atan(double x) {
  return ::atan(x);
}
KIVCU_HD inline float atanf(float x) {
  return ::atanf(x);
}
KIVCU_HD inline double atan2(double y, double x) {
  return ::atan2(y, x);
}
KIVCU_HD inline float atan2f(float y, float x) {
  return ::atan2f(y, x);
}

}  // namespace libm
}  // namespace detail
}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_LIBM_H
