// Generic bodies of the integer modulo and floor division (int and long share them).
#ifndef KIVCUDA_DETAIL_SCALAR_INT_H
#define KIVCUDA_DETAIL_SCALAR_INT_H

#include <climits>
#include <type_traits>

#include "kivcuda/platform.h"

namespace kivcuda {
namespace detail {

// The range of the integer types (numeric_limits is not callable from GPU code).
template <class I>
struct int_range;
template <>
struct int_range<int> {
  static constexpr int lo = INT_MIN;
  static constexpr int hi = INT_MAX;
};
template <>
struct int_range<long> {
  static constexpr long lo = LONG_MIN;
  static constexpr long hi = LONG_MAX;
};

// a + b in two's complement arithmetic, wrapping instead of overflowing.
template <class I>
KIVCU_HD inline I wrapping_add(I a, I b) {
  using U = typename std::make_unsigned<I>::type;
  return static_cast<I>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}

template <class I>
KIVCU_HD inline I int_mod(I a, I n) {
  // x mod 0 = x: the value that keeps a == truediv(a, n) * n + mod(a, n) true for n == 0 as well,
  // since truediv(a, 0) is 0. a % 0 itself would trap.
  if (n == 0) return a;
  // Every remainder by -1 is 0; a % -1 is computed apart because the division behind it
  // overflows (and traps on x86) for the most negative a.
  I r = n == I(-1) ? I(0) : static_cast<I>(a % n);
  // For n > 0 the sum stays in range. For a negative n it can fall below the type's range
  // (mod(-1, INT_MIN)); it then wraps, which is what the machine's own addition gives.
  if (r < 0) r = wrapping_add(r, n);
  return r;
}

template <class I>
KIVCU_HD inline I int_truediv(I a, I b) {
  if (b == 0) return I(0);
  // The quotient of the most negative value by -1 does not fit the type: it saturates to the
  // largest value, the representable one nearest to the true quotient.
  if (b == I(-1) && a == int_range<I>::lo) return int_range<I>::hi;
  I q = static_cast<I>(a / b);
  // Cannot overflow: a non-zero remainder means |b| >= 2, hence |q| <= max / 2.
  if (a % b != 0 && ((a < 0) != (b < 0))) q = static_cast<I>(q - 1);
  return q;
}

}  // namespace detail
}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_SCALAR_INT_H
