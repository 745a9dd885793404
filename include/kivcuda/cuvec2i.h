// The int 2-vector cuvec2i: the vector operators of cuvec2.h in 32-bit int, no free functions.
//
// Int arithmetic is defined for every input (plain int arithmetic would trap or be undefined in
// some cases): sums, differences, products and negation wrap modulo 2^32; a quotient by a zero
// component or scalar is 0; INT_MIN / -1 is INT_MIN; all other quotients truncate toward zero
// (-7 / 2 is -3).
#ifndef KIVCUDA_CUVEC2I_H
#define KIVCUDA_CUVEC2I_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/vec.h"

namespace kivcuda {

/// Int 2-vector with components x, y.
using cuvec2i = detail::vec<int, 2>;

}  // namespace kivcuda

#endif  // KIVCUDA_CUVEC2I_H
