#include "kivcuda/cuvec3i.h"

#include <type_traits>

namespace kivcuda {

static_assert(sizeof(cuvec3i) == 3 * sizeof(int), "cuvec3i is exactly its components");
static_assert(std::is_standard_layout<cuvec3i>::value && std::is_trivially_copyable<cuvec3i>::value,
              "plain data, copied bitwise between host and GPU");

template struct detail::vec<int, 3>;

}  // namespace kivcuda
