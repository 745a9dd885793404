#include "kivcuda/kivcu_comp64.h"

#include <cstdio>

#include "kivcuda/detail/complex_selftest.h"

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
  std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof complex64=%ld\n", static_cast<long>(8 * sizeof(cucomp64)));
  detail::print_selftest_arithmetic<float>();
}

}  // namespace cmp
}  // namespace kivcuda
