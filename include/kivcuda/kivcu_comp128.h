// kivcu_comp128: the double-precision complex type cucomp128 of kivcuda::cmp, for host code and
// GPU kernels alike.
//
// The type, its members and its free functions (arithmetic with complex and real operands,
// comparisons, predicates, arg, mag/abs, conj, real, imag, exp, sin, cos, tan, cosh, sinh, tanh,
// log, pow, csgn) are documented in detail/complex.h, whose body cucomp128 shares with cucomp64.
// The formulas are the unscaled textbook ones in a fixed order; see docs/complex.md.
#ifndef KIVCUDA_KIVCU_COMP128_H
#define KIVCUDA_KIVCU_COMP128_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/complex.h"

namespace kivcuda {
namespace cmp {

/// Complex number with double parts re and im (128 bits).
///
/// arg() is kivcuda::arg(im, re), in [0, 2 pi]; the real functions are exp, sincos, log and
/// sqrt in double.
using cucomp128 = detail::basic_complex<double>;

static_assert(sizeof(cucomp128) == 2 * sizeof(double), "cucomp128 is exactly two doubles");

/// Self-test: prints twelve lines on the sizes, the arithmetic, the magnitude and the argument.
void test_cucomp128_1();

}  // namespace cmp
}  // namespace kivcuda

#endif  // KIVCUDA_KIVCU_COMP128_H
