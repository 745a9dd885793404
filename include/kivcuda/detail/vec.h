// detail::vec<T, N>: the one body behind every small vector type (cuvec2, cuvec3f, cuvec4i, ...).
// Only the component names differ by order; they live in vec_fields<T, N>, everything else is
// written once over the components 0 .. N-1.
#ifndef KIVCUDA_DETAIL_VEC_H
#define KIVCUDA_DETAIL_VEC_H

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/scalar_fp.h"

namespace kivcuda {
namespace detail {

// ---------------------------------------------------------------------------------------------
// Element arithmetic. Floating types use the round-to-nearest helpers (IEEE results, infinities
// and NaNs included, one rounding per operation and never fused, so a GPU gives the host's bits).
// For int the plain operators have undefined cases, which the library defines instead so that no
// input traps or is undefined, on the host or on a GPU:
//   - sums, differences, products and negation wrap modulo 2^32 (computed in unsigned);
//   - a quotient by zero is 0;
//   - INT_MIN / -1 is INT_MIN (the wrapped negation), every other quotient truncates toward zero.

template <class T>
KIVCU_HD T add(const T& a, const T& b) {
  return add_rn(a, b);
}
template <class T>
KIVCU_HD T sub(const T& a, const T& b) {
  return sub_rn(a, b);
}
template <class T>
KIVCU_HD T mul(const T& a, const T& b) {
  return mul_rn(a, b);
}
template <class T>
KIVCU_HD T quot(const T& a, const T& b) {
  return div_rn(a, b);
}
template <class T>
KIVCU_HD constexpr T neg(const T& a) {
  return -a;
}

// The unsigned result converted back to int keeps its low 32 bits (two's complement).
KIVCU_HD constexpr int add(const int& a, const int& b) {
  return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
KIVCU_HD constexpr int sub(const int& a, const int& b) {
  return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}
KIVCU_HD constexpr int mul(const int& a, const int& b) {
  return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
}
KIVCU_HD constexpr int neg(const int& a) {
  return static_cast<int>(0U - static_cast<unsigned>(a));
}
KIVCU_HD constexpr int quot(const int& a, const int& b) {
  return b == 0 ? 0 : (b == -1 ? neg(a) : a / b);
}

// ---------------------------------------------------------------------------------------------
// Components. vec_fields<T, N> holds exactly the N named components and nothing else; the
// constructors take them in component order, the default constructor zeroes them.

template <class T, int N>
struct vec_fields;

template <class T>
struct vec_fields<T, 2> {
  T x, y;
  KIVCU_HD constexpr vec_fields() : x(0), y(0) {}
  KIVCU_HD constexpr vec_fields(const T& x_, const T& y_) : x(x_), y(y_) {}
};

template <class T>
struct vec_fields<T, 3> {
  T x, y, z;
  KIVCU_HD constexpr vec_fields() : x(0), y(0), z(0) {}
  KIVCU_HD constexpr vec_fields(const T& x_, const T& y_, const T& z_) : x(x_), y(y_), z(z_) {}
};

template <class T>
struct vec_fields<T, 4> {
  T x, y, z, w;
  KIVCU_HD constexpr vec_fields() : x(0), y(0), z(0), w(0) {}
  KIVCU_HD constexpr vec_fields(const T& x_, const T& y_, const T& z_, const T& w_)
      : x(x_), y(y_), z(z_), w(w_) {}
};

// Component K of a vector (K known at compile time), as a reference.
template <int K, class V>
KIVCU_HD constexpr auto& comp(V& v) {
  if constexpr (K == 0) {
    return v.x;
  } else if constexpr (K == 1) {
    return v.y;
  } else if constexpr (K == 2) {
    return v.z;
  } else {
    static_assert(K == 3, "a vector has at most four components");
    return v.w;
  }
}

struct add_op {
  template <class T>
  KIVCU_HD T operator()(const T& a, const T& b) const {
    return add(a, b);
  }
};
struct sub_op {
  template <class T>
  KIVCU_HD T operator()(const T& a, const T& b) const {
    return sub(a, b);
  }
};
struct mul_op {
  template <class T>
  KIVCU_HD T operator()(const T& a, const T& b) const {
    return mul(a, b);
  }
};
struct quot_op {
  template <class T>
  KIVCU_HD T operator()(const T& a, const T& b) const {
    return quot(a, b);
  }
};

/// A vector of N components of type T (the types cuvec2 ... cuvec4i are instances).
///
/// Layout: exactly the components x, y (, z (, w)) in that order and no other member, so an
/// array of vectors can be copied to and from GPU memory byte for byte. All arithmetic is
/// component by component; int vectors follow the defined rules of add/sub/mul/quot above
/// (wrapping sums and products, 0 for a zero divisor, INT_MIN for INT_MIN / -1).
template <class T, int N>
struct vec : vec_fields<T, N> {
  static_assert(N >= 2 && N <= 4, "vectors have 2, 3 or 4 components");
  using value_type = T;
  static constexpr int size = N;

  using vec_fields<T, N>::vec_fields;

  /// Component k for 0 <= k < N; the component x for every other k.
  KIVCU_HD T& operator[](const int& k) { return pick(*this, k, std::make_index_sequence<N>()); }
  /// Component k for 0 <= k < N; the component x for every other k.
  KIVCU_HD const T& operator[](const int& k) const {
    return pick(*this, k, std::make_index_sequence<N>());
  }

  /// Component-wise sum.
  KIVCU_HD vec operator+(const vec& b) const { return zip(*this, b, add_op()); }
  /// Component-wise difference.
  KIVCU_HD vec operator-(const vec& b) const { return zip(*this, b, sub_op()); }
  /// Component-wise product (not a dot product).
  KIVCU_HD vec operator*(const vec& b) const { return zip(*this, b, mul_op()); }
  /// Component-wise quotient.
  KIVCU_HD vec operator/(const vec& b) const { return zip(*this, b, quot_op()); }

  /// Adds b to this vector, component by component.
  KIVCU_HD vec& operator+=(const vec& b) { return *this = *this + b; }
  /// Subtracts b from this vector, component by component.
  KIVCU_HD vec& operator-=(const vec& b) { return *this = *this - b; }
  /// Multiplies every component by s.
  KIVCU_HD vec& operator*=(const T& s) { return *this = *this * s; }
  /// Divides every component by s.
  KIVCU_HD vec& operator/=(const T& s) { return *this = *this / s; }

  /// v_k * s for every component.
  friend KIVCU_HD vec operator*(const vec& v, const T& s) { return zip(v, vec::fill(s), mul_op()); }
  /// s * v_k for every component.
  friend KIVCU_HD vec operator*(const T& s, const vec& v) { return zip(vec::fill(s), v, mul_op()); }
  /// v_k / s for every component.
  friend KIVCU_HD vec operator/(const vec& v, const T& s) {
    return zip(v, vec::fill(s), quot_op());
  }
  /// s / v_k: the scalar divided by each component.
  friend KIVCU_HD vec operator/(const T& s, const vec& v) {
    return zip(vec::fill(s), v, quot_op());
  }
  /// -v_k for every component (for float and double the sign bit flips, so +0 becomes -0).
  friend KIVCU_HD vec operator-(const vec& v) { return negate(v, std::make_index_sequence<N>()); }

 private:
  // Helpers over the component indices 0 .. N-1, expanded at compile time.
  template <class F, std::size_t... K>
  static KIVCU_HD vec zip(const vec& a, const vec& b, F f, std::index_sequence<K...>) {
    return vec(f(comp<K>(a), comp<K>(b))...);
  }
  template <class F>
  static KIVCU_HD vec zip(const vec& a, const vec& b, F f) {
    return zip(a, b, f, std::make_index_sequence<N>());
  }
  template <std::size_t... K>
  static KIVCU_HD vec negate(const vec& v, std::index_sequence<K...>) {
    return vec(neg(comp<K>(v))...);
  }
  // The vector with every component equal to s.
  template <std::size_t... K>
  static KIVCU_HD vec fill(const T& s, std::index_sequence<K...>) {
    return vec(((void)K, s)...);
  }
  static KIVCU_HD vec fill(const T& s) { return fill(s, std::make_index_sequence<N>()); }
  template <class V, std::size_t... K>
  static KIVCU_HD auto& pick(V& v, const int& k, std::index_sequence<0, K...>) {
    auto* r = &v.x;
    ((void)(k == static_cast<int>(K) ? (r = &comp<K>(v), 0) : 0), ...);
    return *r;
  }
};

// ---------------------------------------------------------------------------------------------
// Generic bodies of the free vector functions (cuvec2_dot, cuvec3f_norm, ...). Every formula is
// evaluated in the element type, left to right as written, one rounding per operation.

// a.x*b.x + a.y*b.y (+ a.z*b.z (+ a.w*b.w)), summed from the first product.
template <class T, int N, std::size_t... K>
KIVCU_HD T dot_rest(const vec<T, N>& a, const vec<T, N>& b, T s, std::index_sequence<K...>) {
  ((s = add(s, mul(comp<K + 1>(a), comp<K + 1>(b)))), ...);
  return s;
}
template <class T, int N>
KIVCU_HD T dot(const vec<T, N>& a, const vec<T, N>& b) {
  return dot_rest(a, b, mul(a.x, b.x), std::make_index_sequence<N - 1>());
}

// The 2-D cross product a.x*b.y - a.y*b.x.
template <class T>
KIVCU_HD T cross2(const vec<T, 2>& a, const vec<T, 2>& b) {
  return sub(mul(a.x, b.y), mul(a.y, b.x));
}

// The Euclidean length, always through a single-precision square root: the double vectors carry
// single-precision norms on purpose (the sum is rounded to float, rooted in float and widened
// back), so a double norm is +infinity once x*x + ... exceeds the float range and 0 once it
// rounds to zero in float. Do not "improve" this to a double sqrt: results are fixed bit by bit.
template <class T, int N>
KIVCU_HD T norm(const vec<T, N>& v) {
  static_assert(std::is_floating_point<T>::value, "norms exist for float and double vectors");
  const T s = dot(v, v);
  return static_cast<T>(sqrt_rn(static_cast<float>(s)));
}

// v divided component by component by its norm (a division, not a multiplication by 1/n); the
// zero vector when the norm is 0 or NaN.
template <class T, int N>
KIVCU_HD vec<T, N> normalize(const vec<T, N>& v) {
  const T n = norm(v);
  if (n > T(0)) return v / n;
  return vec<T, N>();
}

// The component of a along b: u = normalize(b), d = dot(a, u), result u_k * d.
template <class T, int N>
KIVCU_HD vec<T, N> proj(const vec<T, N>& a, const vec<T, N>& b) {
  const vec<T, N> u = normalize(b);
  const T d = dot(a, u);
  return u * d;
}

}  // namespace detail
}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_VEC_H
