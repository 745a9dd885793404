// The int 3-vector cuvec3i: the vector operators in 32-bit int, no free functions. Int
// arithmetic is defined for every input as for cuvec2i: wrapping sums, differences, products and
// negation; 0 for a zero divisor; INT_MIN / -1 is INT_MIN; quotients truncate toward zero.
#ifndef KIVCUDA_CUVEC3I_H
#define KIVCUDA_CUVEC3I_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/vec.h"

namespace kivcuda {

/// Int 3-vector with components x, y, z.
using cuvec3i = detail::vec<int, 3>;

}  // namespace kivcuda

#endif  // KIVCUDA_CUVEC3I_H
