#include "kivcuda/cuvec3.h"

#include <type_traits>

namespace kivcuda {

// The layout is part of the interface: plain components, memcpy-able to and from the GPU.
static_assert(sizeof(cuvec3) == 3 * sizeof(double), "cuvec3 is exactly its components");
static_assert(sizeof(cumat3) == 3 * 3 * sizeof(double), "cumat3 is exactly its elements");
static_assert(std::is_standard_layout<cuvec3>::value && std::is_trivially_copyable<cuvec3>::value,
              "plain data, copied bitwise between host and GPU");
static_assert(std::is_standard_layout<cumat3>::value && std::is_trivially_copyable<cumat3>::value,
              "plain data, copied bitwise between host and GPU");

// Every member compiled here once, for the host and (cuda build) the GPU.
template struct detail::vec<double, 3>;
template struct detail::mat<double, 3>;

// Nothing to run: the family is covered by the unit tests.
void test_cudavect_logic1() {}

}  // namespace kivcuda
