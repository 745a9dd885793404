// detail::mat<T, N>: the one body behind every square matrix type (cumat2 ... cumat4f). Only the
// determinant and the inverse differ by order; they are written out per order in mat2.h, mat3.h
// and mat4.h as the overloads determinant() and inverse_of(), which det() and inverse() call.
#ifndef KIVCUDA_DETAIL_MAT_H
#define KIVCUDA_DETAIL_MAT_H

#include <cstddef>
#include <type_traits>
#include <utility>

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/vec.h"

namespace kivcuda {
namespace detail {

template <class T, std::size_t>
using const_ref = const T&;

// The element array and the constructors. Element (i, j) -- row i, column j -- lies at storage
// position i + N*j (column-major). The N*N-argument constructor reads its arguments in row-major
// order, so argument number K is element (K / N, K % N), stored at K / N + N * (K % N).
template <class T, int N, class = std::make_index_sequence<N * N>>
struct mat_elements;

template <class T, int N, std::size_t... K>
struct mat_elements<T, N, std::index_sequence<K...>> {
  T m[N * N];

  KIVCU_HD constexpr mat_elements() : m{} {}
  KIVCU_HD constexpr mat_elements(const_ref<T, K>... a) : m{} {
    ((m[K / N + N * (K % N)] = a), ...);
  }
  // Copies N*N values verbatim in storage order (no transposition): (i, j) = p[i + N*j].
  KIVCU_HD constexpr mat_elements(const T* p) : m{} {
    for (int k = 0; k < N * N; ++k) m[k] = p[k];
  }
};

// The storage position of (i, j), or -1 when i + N*j is outside 0 .. N*N-1. Only the combined
// position is tested, not the row and column one by one: for N = 2, (2, 0) reaches (0, 1). The
// position is formed in 64 bits so that huge indices fall back instead of overflowing int.
template <int N>
KIVCU_HD constexpr int position(const int& i, const int& j) {
  const long long k = static_cast<long long>(i) + static_cast<long long>(N) * j;
  return (k >= 0 && k < N * N) ? static_cast<int>(k) : -1;
}

/// A square matrix of order N with elements of type T (cumat2 ... cumat4f are instances).
///
/// Every sum, difference, product and quotient of the elements is one rounded operation (the
/// round-to-nearest helpers), in the order written, so a GPU gives the host's bits.
///
/// Layout: exactly N*N elements of type T in one array, column-major, and no other member, so a
/// matrix can be copied to and from GPU memory byte for byte. The N*N-scalar constructor takes
/// its arguments in row-major reading order; the pointer constructor copies storage order.
template <class T, int N>
struct mat : mat_elements<T, N> {
  static_assert(N >= 2 && N <= 4, "matrices have order 2, 3 or 4");
  static_assert(std::is_floating_point<T>::value, "matrices hold float or double");
  using value_type = T;
  using vec_type = vec<T, N>;
  static constexpr int order = N;

  using mat_elements<T, N>::mat_elements;
  using mat_elements<T, N>::m;

  /// Element at storage position k for 0 <= k < N*N; element (0,0) for every other k.
  KIVCU_HD T& operator[](const int& k) { return (k >= 0 && k < N * N) ? m[k] : m[0]; }
  /// Element at storage position k for 0 <= k < N*N; element (0,0) for every other k.
  KIVCU_HD const T& operator[](const int& k) const { return (k >= 0 && k < N * N) ? m[k] : m[0]; }
  /// operator[](i + N*j): element (i, j); only the combined position is range-checked.
  KIVCU_HD T& operator()(const int& i, const int& j) { return (*this)[position<N>(i, j)]; }
  /// operator[](i + N*j): element (i, j); only the combined position is range-checked.
  KIVCU_HD const T& operator()(const int& i, const int& j) const {
    return (*this)[position<N>(i, j)];
  }
  /// Same as operator()(i, j).
  KIVCU_HD T& at(const int& i, const int& j) { return (*this)[position<N>(i, j)]; }
  /// Same as operator()(i, j).
  KIVCU_HD const T& at(const int& i, const int& j) const { return (*this)[position<N>(i, j)]; }
  /// Pointer to storage position 0.
  KIVCU_HD T* data() { return m; }
  /// Pointer to storage position 0.
  KIVCU_HD const T* data() const { return m; }

  /// Element-wise sum.
  KIVCU_HD mat operator+(const mat& b) const {
    mat r;
    for (int k = 0; k < N * N; ++k) r.m[k] = add_rn(m[k], b.m[k]);
    return r;
  }
  /// Element-wise difference.
  KIVCU_HD mat operator-(const mat& b) const {
    mat r;
    for (int k = 0; k < N * N; ++k) r.m[k] = sub_rn(m[k], b.m[k]);
    return r;
  }
  /// Matrix product: C(i,j) = A(i,0)*B(0,j) + A(i,1)*B(1,j) + ..., k increasing, summed from
  /// the first product.
  KIVCU_HD mat operator*(const mat& b) const {
    return product(b, std::make_index_sequence<N * N>());
  }

  /// Adds b element-wise.
  KIVCU_HD mat& operator+=(const mat& b) { return *this = *this + b; }
  /// Subtracts b element-wise.
  KIVCU_HD mat& operator-=(const mat& b) { return *this = *this - b; }
  /// Multiplies every element by s.
  KIVCU_HD mat& operator*=(const T& s) { return *this = *this * s; }
  /// Divides every element by s.
  KIVCU_HD mat& operator/=(const T& s) { return *this = *this / s; }
  /// Replaces this matrix by this * b. The product is formed in a temporary from the values both
  /// operands had before the call, so m *= m squares m.
  KIVCU_HD mat& operator*=(const mat& b) {
    const mat c = *this * b;
    *this = c;
    return *this;
  }

  /// New matrix with (i, j) = this (j, i).
  KIVCU_HD mat transpose() const {
    mat r;
    for (int j = 0; j < N; ++j) {
      for (int i = 0; i < N; ++i) r.m[i + N * j] = m[j + N * i];
    }
    return r;
  }

  /// Determinant, in the closed form of this order (see determinant() in mat2.h, mat3.h, mat4.h).
  /// Non-const by interface, although it only reads the matrix.
  KIVCU_HD T det() { return determinant(*this); }
  /// Inverse, in the closed form of this order; a matrix of +infinity when this matrix counts as
  /// singular (see inverse_of() in mat2.h, mat3.h, mat4.h). Non-const by interface, although it
  /// only reads the matrix.
  KIVCU_HD mat inverse() { return inverse_of(*this); }

  /// m_k * s for every element.
  friend KIVCU_HD mat operator*(const mat& a, const T& s) {
    mat r;
    for (int k = 0; k < N * N; ++k) r.m[k] = mul_rn(a.m[k], s);
    return r;
  }
  /// s * m_k for every element.
  friend KIVCU_HD mat operator*(const T& s, const mat& a) {
    mat r;
    for (int k = 0; k < N * N; ++k) r.m[k] = mul_rn(s, a.m[k]);
    return r;
  }
  /// m_k / s for every element.
  friend KIVCU_HD mat operator/(const mat& a, const T& s) {
    mat r;
    for (int k = 0; k < N * N; ++k) r.m[k] = div_rn(a.m[k], s);
    return r;
  }
  /// -m_k for every element (the sign bit flips).
  friend KIVCU_HD mat operator-(const mat& a) {
    mat r;
    for (int k = 0; k < N * N; ++k) r.m[k] = -a.m[k];
    return r;
  }
  /// Column-vector product: r_i = M(i,0)*v.x + M(i,1)*v.y + ..., summed from the first product.
  friend KIVCU_HD vec_type operator*(const mat& a, const vec_type& v) {
    return a.times_column(v, std::make_index_sequence<N>());
  }
  /// Row-vector product: r_j = v.x*M(0,j) + v.y*M(1,j) + ..., summed from the first product.
  friend KIVCU_HD vec_type operator*(const vec_type& v, const mat& a) {
    return a.times_row(v, std::make_index_sequence<N>());
  }

 private:
  // Element (i, j) of this * b, and the whole product built as straight-line code (the indices
  // are compile-time constants, so no loop and no index arithmetic is left for the compiler).
  template <std::size_t... K>
  KIVCU_HD T product_element(const mat& b, const int& i, const int& j,
                             std::index_sequence<0, K...>) const {
    T s = mul_rn(m[i], b.m[N * j]);
    ((s = add_rn(s, mul_rn(m[i + N * static_cast<int>(K)], b.m[static_cast<int>(K) + N * j]))),
     ...);
    return s;
  }
  template <std::size_t... K>
  KIVCU_HD mat product(const mat& b, std::index_sequence<K...>) const {
    // Argument K of the N*N-scalar constructor is element (K / N, K % N).
    return mat(product_element(b, static_cast<int>(K / N), static_cast<int>(K % N),
                               std::make_index_sequence<N>())...);
  }

  // Row i of this matrix times the column vector v, and v times column j of this matrix.
  template <std::size_t... K>
  KIVCU_HD T row_dot(const int& i, const vec_type& v, std::index_sequence<0, K...>) const {
    T s = mul_rn(m[i], v.x);
    ((s = add_rn(s, mul_rn(m[i + N * static_cast<int>(K)], comp<K>(v)))), ...);
    return s;
  }
  template <std::size_t... K>
  KIVCU_HD T dot_column(const vec_type& v, const int& j, std::index_sequence<0, K...>) const {
    T s = mul_rn(v.x, m[N * j]);
    ((s = add_rn(s, mul_rn(comp<K>(v), m[static_cast<int>(K) + N * j]))), ...);
    return s;
  }
  template <std::size_t... I>
  KIVCU_HD vec_type times_column(const vec_type& v, std::index_sequence<I...> seq) const {
    return vec_type(row_dot(static_cast<int>(I), v, seq)...);
  }
  template <std::size_t... J>
  KIVCU_HD vec_type times_row(const vec_type& v, std::index_sequence<J...> seq) const {
    return vec_type(dot_column(v, static_cast<int>(J), seq)...);
  }
};

// Sets every element of r to +infinity: the inverse of a matrix that counts as singular.
template <class T, int N>
KIVCU_HD void set_infinite(mat<T, N>& r) {
  for (int k = 0; k < N * N; ++k) r.m[k] = static_cast<T>(inf);
}

// The identity matrix of order N.
template <class T, int N>
KIVCU_HD mat<T, N> identity() {
  mat<T, N> r;
  for (int k = 0; k < N; ++k) r.m[k + N * k] = T(1);
  return r;
}

}  // namespace detail
}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_MAT_H
