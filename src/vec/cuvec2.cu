#include "kivcuda/cuvec2.h"

#include <type_traits>

namespace kivcuda {

// The layout is part of the interface: plain components, memcpy-able to and from the GPU.
static_assert(sizeof(cuvec2) == 2 * sizeof(double), "cuvec2 is exactly its components");
static_assert(sizeof(cumat2) == 2 * 2 * sizeof(double), "cumat2 is exactly its elements");
static_assert(std::is_standard_layout<cuvec2>::value && std::is_trivially_copyable<cuvec2>::value,
              "plain data, copied bitwise between host and GPU");
static_assert(std::is_standard_layout<cumat2>::value && std::is_trivially_copyable<cumat2>::value,
              "plain data, copied bitwise between host and GPU");

// Every member compiled here once, for the host and (cuda build) the GPU.
template struct detail::vec<double, 2>;
template struct detail::mat<double, 2>;

// Nothing to run: the family is covered by the unit tests.
void test_cuvec2_1() {}

}  // namespace kivcuda
