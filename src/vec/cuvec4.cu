#include "kivcuda/cuvec4.h"

#include <type_traits>

namespace kivcuda {

// The layout is part of the interface: plain components, memcpy-able to and from the GPU.
static_assert(sizeof(cuvec4) == 4 * sizeof(double), "cuvec4 is exactly its components");
static_assert(sizeof(cumat4) == 4 * 4 * sizeof(double), "cumat4 is exactly its elements");
static_assert(std::is_standard_layout<cuvec4>::value && std::is_trivially_copyable<cuvec4>::value,
              "plain data, copied bitwise between host and GPU");
static_assert(std::is_standard_layout<cumat4>::value && std::is_trivially_copyable<cumat4>::value,
              "plain data, copied bitwise between host and GPU");

// Every member compiled here once, for the host and (cuda build) the GPU.
template struct detail::vec<double, 4>;
template struct detail::mat<double, 4>;

}  // namespace kivcuda
