#include "kivcuda/cuvec3f.h"

#include <type_traits>

namespace kivcuda {

// The layout is part of the interface: plain components, memcpy-able to and from the GPU.
static_assert(sizeof(cuvec3f) == 3 * sizeof(float), "cuvec3f is exactly its components");
static_assert(sizeof(cumat3f) == 3 * 3 * sizeof(float), "cumat3f is exactly its elements");
static_assert(std::is_standard_layout<cuvec3f>::value && std::is_trivially_copyable<cuvec3f>::value,
              "plain data, copied bitwise between host and GPU");
static_assert(std::is_standard_layout<cumat3f>::value && std::is_trivially_copyable<cumat3f>::value,
              "plain data, copied bitwise between host and GPU");

// Every member compiled here once, for the host and (cuda build) the GPU.
template struct detail::vec<float, 3>;
template struct detail::mat<float, 3>;

// Nothing to run: the family is covered by the unit tests.
void test_cudavectf_logic1() {}

}  // namespace kivcuda
