#include "kivcuda/kivcu_comp128.h"

#include <complex>
#include <cstdio>

#include "kivcuda/detail/complex_selftest.h"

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
  std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(std::complex<double>)));
  std::printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));
  detail::print_selftest_arithmetic<double>();
}

}  // namespace cmp
}  // namespace kivcuda
