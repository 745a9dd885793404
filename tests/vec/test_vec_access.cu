// Layout, constructors and element access of every vector and matrix type: component order,
// row-major constructor arguments against column-major storage, and the fallbacks of out-of-range
// indices, for each order.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kivcu_test.h"

namespace {

using namespace kivcuda;

template <class V>
class VecAccess : public ::testing::Test {};
using vec_types =
    ::testing::Types<cuvec2, cuvec2f, cuvec2i, cuvec3, cuvec3f, cuvec3i, cuvec4, cuvec4f, cuvec4i>;
TYPED_TEST_SUITE(VecAccess, vec_types);

// The vector 1, 2, ..., N built with the N-scalar constructor.
template <class V>
V counting_vector() {
  using T = typename V::value_type;
  if constexpr (V::size == 2) {
    return V(T(1), T(2));
  } else if constexpr (V::size == 3) {
    return V(T(1), T(2), T(3));
  } else {
    return V(T(1), T(2), T(3), T(4));
  }
}

TYPED_TEST(VecAccess, ComponentsInOrderAndOutOfRangeFallsBackToX) {
  using V = TypeParam;
  using T = typename V::value_type;
  constexpr int N = V::size;
  static_assert(sizeof(V) == N * sizeof(T), "exactly N components");
  static_assert(std::is_standard_layout<V>::value && std::is_trivially_copyable<V>::value, "");

  EXPECT_EQ(V().x, T(0));
  EXPECT_EQ(V()[N - 1], T(0));

  V v = counting_vector<V>();
  T raw[N];
  std::memcpy(raw, &v, sizeof raw);  // component k is the k-th T in memory
  for (int k = 0; k < N; ++k) {
    EXPECT_EQ(raw[k], T(k + 1)) << "k=" << k;
    EXPECT_EQ(v[k], T(k + 1)) << "k=" << k;
    EXPECT_EQ(&v[k], reinterpret_cast<T*>(&v) + k) << "k=" << k;
  }
  const V& cv = v;
  for (int k : {-1, N, N + 1, INT_MIN, INT_MAX}) {
    EXPECT_EQ(&v[k], &v.x) << "k=" << k;
    EXPECT_EQ(&cv[k], &cv.x) << "k=" << k;
  }
  v[N] = T(9);  // writes through the fallback land in x
  EXPECT_EQ(v.x, T(9));
  v[-1] = T(7);
  EXPECT_EQ(v.x, T(7));
  EXPECT_EQ(v[1], T(2));
}

template <class M>
class MatAccess : public ::testing::Test {};
using mat_types = ::testing::Types<cumat2, cumat2f, cumat3, cumat3f, cumat4, cumat4f>;
TYPED_TEST_SUITE(MatAccess, mat_types);

// The matrix whose N*N-scalar constructor receives 1, 2, ..., N*N.
template <class M, std::size_t... K>
M counting_matrix(std::index_sequence<K...>) {
  using T = typename M::value_type;
  return M(T(K + 1)...);
}
template <class M>
M counting_matrix() {
  return counting_matrix<M>(std::make_index_sequence<M::order * M::order>());
}

TYPED_TEST(MatAccess, RowMajorArgumentsColumnMajorStorage) {
  using M = TypeParam;
  using T = typename M::value_type;
  constexpr int N = M::order;
  static_assert(sizeof(M) == N * N * sizeof(T), "exactly N*N elements");
  static_assert(std::is_standard_layout<M>::value && std::is_trivially_copyable<M>::value, "");

  M m = counting_matrix<M>();
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      const T expected = T(1 + N * i + j);  // argument number N*i + j is element (i, j)
      EXPECT_EQ(m(i, j), expected) << i << "," << j;
      EXPECT_EQ(m.at(i, j), expected) << i << "," << j;
      EXPECT_EQ(m.data()[i + N * j], expected) << i << "," << j;
      EXPECT_EQ(&m(i, j), &m[i + N * j]);
    }
  }
  // The pointer constructor copies storage order verbatim.
  T p[N * N];
  for (int k = 0; k < N * N; ++k) p[k] = T(k + 1);
  M q(p);
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) EXPECT_EQ(q(i, j), p[i + N * j]) << i << "," << j;
  }
  EXPECT_EQ(0, std::memcmp(q.data(), p, sizeof p));
  const M zero;
  for (int k = 0; k < N * N; ++k) EXPECT_EQ(zero[k], T(0));
}

TYPED_TEST(MatAccess, OutOfRangeFallsBackToElementZero) {
  using M = TypeParam;
  using T = typename M::value_type;
  constexpr int N = M::order;
  M m = counting_matrix<M>();
  const M& cm = m;
  for (int k : {-1, N * N, N * N + 1, INT_MIN, INT_MAX}) {
    EXPECT_EQ(&m[k], m.data()) << "k=" << k;
    EXPECT_EQ(&cm[k], cm.data()) << "k=" << k;
  }
  // Only the combined position i + N*j is checked.
  EXPECT_EQ(&m(N, 0), &m(0, 1));              // (N, 0) is storage position N
  EXPECT_EQ(&m(-1, 1), &m(N - 1, 0));         // position N - 1
  EXPECT_EQ(&m(0, N), m.data());              // position N*N: fallback
  EXPECT_EQ(&m.at(N * N, -1), &m(0, N - 1));  // position N*N - N
  EXPECT_EQ(&cm.at(-1, 0), cm.data());        // position -1: fallback
  // Indices whose position would overflow int fall back instead of wrapping.
  EXPECT_EQ(&m(INT_MAX, INT_MAX), m.data());
  EXPECT_EQ(&m(INT_MIN, 1), m.data());
  EXPECT_EQ(&m(1, INT_MAX), m.data());
  m(0, N) = T(42);
  EXPECT_EQ(m(0, 0), T(42));
}

// The literal cases of the 2-D, 3-D and 4-D documentation, checked one by one.
TEST(MatAccessCases, DocumentedExamples) {
  cumat2 a(1, 2, 3, 4);
  EXPECT_EQ(a(0, 1), 2);
  EXPECT_EQ(a(1, 0), 3);
  EXPECT_EQ(std::vector<double>(a.data(), a.data() + 4), (std::vector<double>{1, 3, 2, 4}));
  EXPECT_EQ(a[1], 3);
  EXPECT_EQ(a(2, 0), 2);
  EXPECT_EQ(a(0, 2), 1);
  EXPECT_EQ(a[4], 1);
  const double p[4] = {1, 2, 3, 4};
  EXPECT_EQ(cumat2(p)(0, 1), 3);
  EXPECT_EQ(cumat2(p)(1, 0), 2);

  cumat3f b(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_EQ(b[8], 9);
  EXPECT_EQ(b[9], 1);
  EXPECT_EQ(b(3, 0), 2);  // storage position 3 is (0,1)

  cumat4 c(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  EXPECT_EQ(c(0, 1), 2);
  EXPECT_EQ(c(1, 0), 5);
  EXPECT_EQ(std::vector<double>(c.data(), c.data() + 5), (std::vector<double>{1, 5, 9, 13, 2}));
  EXPECT_EQ(c[4], 2);
  EXPECT_EQ(c[16], 1);
  EXPECT_EQ(c(4, 0), 2);
}

// Arrays of matrices and vectors go to GPU memory and back byte for byte.
TEST(VecLayout, MemcpyToTheGpuAndBack) {
  KIVCU_REQUIRE_DEVICE();
  std::vector<cumat3> host(5);
  for (int n = 0; n < 5; ++n) {
    for (int k = 0; k < 9; ++k) host[n][k] = n * 10 + k + 0.25;
  }
  cumat3* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, sizeof(cumat3) * host.size()), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(dev, host.data(), sizeof(cumat3) * host.size(), cudaMemcpyHostToDevice),
            cudaSuccess);
  std::vector<cumat3> back(5);
  ASSERT_EQ(cudaMemcpy(back.data(), dev, sizeof(cumat3) * back.size(), cudaMemcpyDeviceToHost),
            cudaSuccess);
  cudaFree(dev);
  EXPECT_EQ(0, std::memcmp(back.data(), host.data(), sizeof(cumat3) * host.size()));
}

}  // namespace
