// `#include <cuComplex.h>` on the host backend: CUDA's complex numbers, cuFloatComplex (float2)
// and cuDoubleComplex (double2), and their functions. The vector types are the host runtime's own
// (kivcu_hostrt/vector_types.h), so including this before or after <cuda_runtime.h> defines them
// once. The operations are CUDA's, in CUDA's order: products and sums as written, a quotient and a
// magnitude scaled so that no intermediate overflows or underflows where the result does not,
// which gives CUDA's bits wherever nvcc does not contract a product and a sum into one fused
// multiply-add (on a GPU it does by default; the host backend never does). It stands before the
// toolkit's copy on the include path, whose guard it defines so that a copy reached some other way
// adds nothing.
#ifndef KIVCU_HOSTRT_COMPAT_CUCOMPLEX_H
#define KIVCU_HOSTRT_COMPAT_CUCOMPLEX_H
#define CU_COMPLEX_H_

#include <cmath>
#include <limits>

#include "kivcu_hostrt/qualifiers.h"
#include "kivcu_hostrt/vector_types.h"

typedef float2 cuFloatComplex;
typedef double2 cuDoubleComplex;
typedef cuFloatComplex cuComplex;

namespace kivcu_hostrt {
namespace detail {

// One body for both precisions: _Vec is float2 or double2, _Real its element.
template <class _Vec, class _Real>
inline _Vec complex_quotient(_Vec __x, _Vec __y) {
  // Both operands are scaled by 1 / (|Re y| + |Im y|) first.
  _Real __s = std::fabs(__y.x) + std::fabs(__y.y);
  _Real __oos = _Real(1) / __s;
  const _Real __ars = __x.x * __oos;
  const _Real __ais = __x.y * __oos;
  const _Real __brs = __y.x * __oos;
  const _Real __bis = __y.y * __oos;
  __s = (__brs * __brs) + (__bis * __bis);
  __oos = _Real(1) / __s;
  return _Vec{((__ars * __brs) + (__ais * __bis)) * __oos,
              ((__ais * __brs) - (__ars * __bis)) * __oos};
}

template <class _Real>
inline _Real complex_magnitude(_Real __re, _Real __im) {
  const _Real __a = std::fabs(__re);
  const _Real __b = std::fabs(__im);
  const _Real __v = __a > __b ? __a : __b;
  const _Real __w = __a > __b ? __b : __a;
  _Real __t = __w / __v;
  __t = _Real(1) + __t * __t;
  __t = __v * std::sqrt(__t);
  // 0 / 0 and inf / inf above: the sum is the answer there (and NaN stays NaN).
  if (__v == _Real(0) || __v > std::numeric_limits<_Real>::max() ||
      __w > std::numeric_limits<_Real>::max()) {
    __t = __v + __w;
  }
  return __t;
}

// x * y + d, each part a product added to the running sum, CUDA's order.
template <class _Vec, class _Real>
inline _Vec complex_fma(_Vec __x, _Vec __y, _Vec __d) {
  _Real __re = (__x.x * __y.x) + __d.x;
  _Real __im = (__x.x * __y.y) + __d.y;
  __re = -(__x.y * __y.y) + __re;
  __im = (__x.y * __y.x) + __im;
  return _Vec{__re, __im};
}

}  // namespace detail
}  // namespace kivcu_hostrt

// clang-format off
#define KIVCU_HOSTRT_COMPLEX_FUNCTIONS(_Vec, _Real, _Sfx, _Make)                                  \
  inline _Real cuCreal##_Sfx(_Vec __x) { return __x.x; }                     \
  inline _Real cuCimag##_Sfx(_Vec __x) { return __x.y; }                     \
  inline _Vec _Make(_Real __r, _Real __i) { return _Vec{__r, __i}; }         \
  inline _Vec cuConj##_Sfx(_Vec __x) { return _Vec{__x.x, -__x.y}; }         \
  inline _Vec cuCadd##_Sfx(_Vec __x, _Vec __y) {                             \
    return _Vec{__x.x + __y.x, __x.y + __y.y};                                                   \
  }                                                                                              \
  inline _Vec cuCsub##_Sfx(_Vec __x, _Vec __y) {                             \
    return _Vec{__x.x - __y.x, __x.y - __y.y};                                                   \
  }                                                                                              \
  inline _Vec cuCmul##_Sfx(_Vec __x, _Vec __y) {                             \
    return _Vec{(__x.x * __y.x) - (__x.y * __y.y), (__x.x * __y.y) + (__x.y * __y.x)};           \
  }                                                                                              \
  inline _Vec cuCdiv##_Sfx(_Vec __x, _Vec __y) {                             \
    return kivcu_hostrt::detail::complex_quotient<_Vec, _Real>(__x, __y);                        \
  }                                                                                              \
  inline _Real cuCabs##_Sfx(_Vec __x) {                                      \
    return kivcu_hostrt::detail::complex_magnitude<_Real>(__x.x, __x.y);                         \
  }                                                                                              \
  inline _Vec cuCfma##_Sfx(_Vec __x, _Vec __y, _Vec __d) {                   \
    return kivcu_hostrt::detail::complex_fma<_Vec, _Real>(__x, __y, __d);                        \
  }
// clang-format on
KIVCU_HOSTRT_COMPLEX_FUNCTIONS(cuFloatComplex, float, f, make_cuFloatComplex)
KIVCU_HOSTRT_COMPLEX_FUNCTIONS(cuDoubleComplex, double, , make_cuDoubleComplex)
#undef KIVCU_HOSTRT_COMPLEX_FUNCTIONS

inline cuComplex make_cuComplex(float __x, float __y) {
  return make_cuFloatComplex(__x, __y);
}
inline cuDoubleComplex cuComplexFloatToDouble(cuFloatComplex __c) {
  return make_cuDoubleComplex(static_cast<double>(__c.x), static_cast<double>(__c.y));
}
inline cuFloatComplex cuComplexDoubleToFloat(cuDoubleComplex __c) {
  return make_cuFloatComplex(static_cast<float>(__c.x), static_cast<float>(__c.y));
}

#endif  // KIVCU_HOSTRT_COMPAT_CUCOMPLEX_H
