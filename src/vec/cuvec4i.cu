#include "kivcuda/cuvec4i.h"

#include <type_traits>

namespace kivcuda {

static_assert(sizeof(cuvec4i) == 4 * sizeof(int), "cuvec4i is exactly its components");
static_assert(std::is_standard_layout<cuvec4i>::value && std::is_trivially_copyable<cuvec4i>::value,
              "plain data, copied bitwise between host and GPU");

template struct detail::vec<int, 4>;

}  // namespace kivcuda
