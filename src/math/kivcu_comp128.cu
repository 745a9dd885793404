#include "kivcuda/kivcu_comp128.h"

#include <complex>
#include <cstdio>

namespace kivcuda {
namespace cmp {

namespace detail {
// The double instance of the type and of its free functions.
template struct basic_complex<double>;
template cucomp128 exp<double>(const cucomp128&);
template cucomp128 sin<double>(const cucomp128&);
template cucomp128 cos<double>(const cucomp128&);
template cucomp128 tan<double>(const cucomp128&);
template cucomp128 cosh<double>(const cucomp128&);
template cucomp128 sinh<double>(const cucomp128&);
template cucomp128 tanh<double>(const cucomp128&);
template cucomp128 log<double>(const cucomp128&);
template cucomp128 pow<double>(const cucomp128&, const cucomp128&);
template cucomp128 csgn<double>(const cucomp128&);
}  // namespace detail

void test_cucomp128_1() {
  cucomp128 a;
  cucomp128 b;
  cucomp128 c;
  std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(std::complex<double>)));
  std::printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));

  a = cucomp128(1.0, 1.0);
  b = cucomp128(1.0, -1.0);
  // const indices select the read-only operator[].
  const int k0 = 0;
  const int k1 = 1;
  std::printf("a=%1.4f + %1.4fi\n", a[k0], a[k1]);
  std::printf("b=%1.4f + %1.4fi\n", b[k0], b[k1]);

  c = a + b;
  std::printf("c=a+b: c=%1.4f + %1.4fi\n", c.re, c.im);
  c = a - b;
  std::printf("c=a-b: c=%1.4f + %1.4fi\n", c.re, c.im);
  c = a * b;
  std::printf("c=a*b: c=%1.4f + %1.4fi\n", c.re, c.im);
  c = a / b;
  std::printf("c=a/b: c=%1.4f + %1.4fi\n", c.re, c.im);

  std::printf("abs(a)=%1.4f\n", static_cast<double>(static_cast<float>(abs(a))));
  // The label says abs although the value is the argument in units of pi; the line is kept as
  // it has always been printed.
  std::printf("abs(a)=%1.4f pi\n", static_cast<double>(static_cast<float>(arg(a))) / pi);
}

}  // namespace cmp
}  // namespace kivcuda
