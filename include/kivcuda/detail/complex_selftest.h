// The part of the complex self-tests that is the same for both widths: construction, element
// access, the four operations, the magnitude and the argument, printed line by line.
#ifndef KIVCUDA_DETAIL_COMPLEX_SELFTEST_H
#define KIVCUDA_DETAIL_COMPLEX_SELFTEST_H

#include <cstdio>

#include "kivcuda/detail/complex.h"

namespace kivcuda {
namespace cmp {
namespace detail {

template <class T>
void print_selftest_arithmetic() {
  basic_complex<T> a;
  basic_complex<T> b;
  basic_complex<T> c;
  a = basic_complex<T>(T(1), T(1));
  b = basic_complex<T>(T(1), T(-1));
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

  // Both values are rounded to float before printing, whatever the width.
  std::printf("abs(a)=%1.4f\n", static_cast<double>(static_cast<float>(abs(a))));
  // The label says abs although the value is the argument in units of pi; the line is kept as
  // it has always been printed.
  std::printf("abs(a)=%1.4f pi\n", static_cast<double>(static_cast<float>(arg(a))) / pi);
}

}  // namespace detail
}  // namespace cmp
}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_COMPLEX_SELFTEST_H
