#include "kivcuda/cuvec4f.h"

#include <type_traits>

namespace kivcuda {

// The layout is part of the interface: plain components, memcpy-able to and from the GPU.
static_assert(sizeof(cuvec4f) == 4 * sizeof(float), "cuvec4f is exactly its components");
static_assert(sizeof(cumat4f) == 4 * 4 * sizeof(float), "cumat4f is exactly its elements");
static_assert(std::is_standard_layout<cuvec4f>::value && std::is_trivially_copyable<cuvec4f>::value,
              "plain data, copied bitwise between host and GPU");
static_assert(std::is_standard_layout<cumat4f>::value && std::is_trivially_copyable<cumat4f>::value,
              "plain data, copied bitwise between host and GPU");

// Every member compiled here once, for the host and (cuda build) the GPU.
template struct detail::vec<float, 4>;
template struct detail::mat<float, 4>;

}  // namespace kivcuda
