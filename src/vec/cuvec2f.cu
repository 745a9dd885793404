#include "kivcuda/cuvec2f.h"

#include <type_traits>

namespace kivcuda {

// The layout is part of the interface: plain components, memcpy-able to and from the GPU.
static_assert(sizeof(cuvec2f) == 2 * sizeof(float), "cuvec2f is exactly its components");
static_assert(sizeof(cumat2f) == 2 * 2 * sizeof(float), "cumat2f is exactly its elements");
static_assert(std::is_standard_layout<cuvec2f>::value && std::is_trivially_copyable<cuvec2f>::value,
              "plain data, copied bitwise between host and GPU");
static_assert(std::is_standard_layout<cumat2f>::value && std::is_trivially_copyable<cumat2f>::value,
              "plain data, copied bitwise between host and GPU");

// Every member compiled here once, for the host and (cuda build) the GPU.
template struct detail::vec<float, 2>;
template struct detail::mat<float, 2>;

// Nothing to run: the family is covered by the unit tests.
void test_cuvec2f_1() {}

}  // namespace kivcuda
