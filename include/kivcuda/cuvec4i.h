// The int 4-vector cuvec4i: the vector operators in 32-bit int, no free functions. Int
// arithmetic is defined for every input as for cuvec2i: wrapping sums, differences, products and
// negation; 0 for a zero divisor; INT_MIN / -1 is INT_MIN; quotients truncate toward zero.
#ifndef KIVCUDA_CUVEC4I_H
#define KIVCUDA_CUVEC4I_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/vec.h"

namespace kivcuda {

/// Int 4-vector with components x, y, z, w.
using cuvec4i = detail::vec<int, 4>;

}  // namespace kivcuda

#endif  // KIVCUDA_CUVEC4I_H
