#include "kivcuda/kivcu_comp64.h"

#include <cstdio>

namespace kivcuda {
namespace cmp {

namespace detail {
// The float instance of the type and of its free functions.
template struct basic_complex<float>;
template cucomp64 exp<float>(const cucomp64&);
template cucomp64 sin<float>(const cucomp64&);
template cucomp64 cos<float>(const cucomp64&);
template cucomp64 tan<float>(const cucomp64&);
template cucomp64 cosh<float>(const cucomp64&);
template cucomp64 sinh<float>(const cucomp64&);
template cucomp64 tanh<float>(const cucomp64&);
template cucomp64 log<float>(const cucomp64&);
template cucomp64 pow<float>(const cucomp64&, const cucomp64&);
template cucomp64 csgn<float>(const cucomp64&);
}  // namespace detail

void test_cucomp64_1() {
  cucomp64 a;
  cucomp64 b;
  cucomp64 c;
  std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof complex64=%ld\n", static_cast<long>(8 * sizeof(cucomp64)));

  a = cucomp64(1.0F, 1.0F);
  b = cucomp64(1.0F, -1.0F);
  // const indices select the read-only operator[].
  const int k0 = 0;
  const int k1 = 1;
  std::printf("a=%1.4f + %1.4fi\n", static_cast<double>(a[k0]), static_cast<double>(a[k1]));
  std::printf("b=%1.4f + %1.4fi\n", static_cast<double>(b[k0]), static_cast<double>(b[k1]));

  c = a + b;
  std::printf("c=a+b: c=%1.4f + %1.4fi\n", static_cast<double>(c.re), static_cast<double>(c.im));
  c = a - b;
  std::printf("c=a-b: c=%1.4f + %1.4fi\n", static_cast<double>(c.re), static_cast<double>(c.im));
  c = a * b;
  std::printf("c=a*b: c=%1.4f + %1.4fi\n", static_cast<double>(c.re), static_cast<double>(c.im));
  c = a / b;
  std::printf("c=a/b: c=%1.4f + %1.4fi\n", static_cast<double>(c.re), static_cast<double>(c.im));

  std::printf("abs(a)=%1.4f\n", static_cast<double>(abs(a)));
  // The label says abs although the value is the argument in units of pi; the line is kept as
  // it has always been printed.
  std::printf("abs(a)=%1.4f pi\n", static_cast<double>(arg(a)) / pi);
}

}  // namespace cmp
}  // namespace kivcuda
