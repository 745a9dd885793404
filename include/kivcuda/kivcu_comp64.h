// kivcu_comp64: the single-precision complex type cucomp64 of kivcuda::cmp, for host code and
// GPU kernels alike.
//
// cucomp64 shares its body with cucomp128 (detail/complex.h); the operations run in the same
// order with float parts. Where it differs:
// - the parts, the real operands of the mixed operators and the results of arg, mag, abs, real
//   and imag are floats; the square root and the real functions are sqrtf, expf, sincosf, logf;
// - arg() is kivcuda::argf(im, re) narrowed to float;
// - the imaginary part of log is the double kivcuda::arg of the widened parts, narrowed to float
//   (not argf), so log(z).im and z.arg() may differ in the last bit;
// - exp overflows above about 88.72 and mag, abs and the division overflow for parts beyond
//   about 1.8e19.
#ifndef KIVCUDA_KIVCU_COMP64_H
#define KIVCUDA_KIVCU_COMP64_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/complex.h"

namespace kivcuda {
namespace cmp {

/// Complex number with float parts re and im (64 bits).
///
/// arg() is kivcuda::argf(im, re) narrowed to float, in [0, 2 pi].
using cucomp64 = detail::basic_complex<float>;

static_assert(sizeof(cucomp64) == 2 * sizeof(float), "cucomp64 is exactly two floats");

/// Self-test: prints eleven lines on the sizes, the arithmetic, the magnitude and the argument.
void test_cucomp64_1();

}  // namespace cmp
}  // namespace kivcuda

#endif  // KIVCUDA_KIVCU_COMP64_H
