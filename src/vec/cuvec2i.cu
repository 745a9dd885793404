#include "kivcuda/cuvec2i.h"

#include <type_traits>

namespace kivcuda {

static_assert(sizeof(cuvec2i) == 2 * sizeof(int), "cuvec2i is exactly its components");
static_assert(std::is_standard_layout<cuvec2i>::value && std::is_trivially_copyable<cuvec2i>::value,
              "plain data, copied bitwise between host and GPU");

template struct detail::vec<int, 2>;

}  // namespace kivcuda
