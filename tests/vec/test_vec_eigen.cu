// Cross-check against Eigen's fixed-size matrices: determinants, inverses and products of a few
// hundred random well-conditioned matrices of each order and precision. Tolerances are relative
// to the largest element of the reference result: 1e-12 in double, 2e-5 in float (a few hundred
// units in the last place of the cofactor sums; the formulas here and Eigen's differ in order).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "kivcu_test.h"

#if defined(KIVCU_HAVE_EIGEN)
// Eigen serves as a host-side oracle only: keep it out of GPU code.
#define EIGEN_NO_CUDA 1
#include <Eigen/Dense>
#endif

namespace {

using namespace kivcuda;

#if defined(KIVCU_HAVE_EIGEN)

template <class M>
class EigenCheck : public ::testing::Test {};
using mat_types = ::testing::Types<cumat2, cumat2f, cumat3, cumat3f, cumat4, cumat4f>;
TYPED_TEST_SUITE(EigenCheck, mat_types);

template <class T>
constexpr double tolerance() {
  return sizeof(T) == sizeof(double) ? 1e-12 : 2e-5;
}

template <class M, class E>
void expect_close(const M& got, const E& want, const char* what, int trial) {
  constexpr int N = M::order;
  double scale = 0;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) scale = std::max(scale, std::abs(double(want(i, j))));
  }
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      ASSERT_NEAR(got(i, j), want(i, j), tolerance<typename M::value_type>() * scale)
          << what << " trial " << trial << " (" << i << "," << j << ")";
    }
  }
}

TYPED_TEST(EigenCheck, DeterminantInverseAndProducts) {
  using M = TypeParam;
  using T = typename M::value_type;
  using V = typename M::vec_type;
  constexpr int N = M::order;
  using EM = Eigen::Matrix<T, N, N>;  // column-major, like ours
  using EV = Eigen::Matrix<T, N, 1>;
  std::mt19937 gen(12345 + N);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 300; ++trial) {
    // Diagonally dominant with a random sign and scale per row: well conditioned, and the
    // determinant stays far from the 4x4 singularity threshold.
    M a, b;
    V v;
    for (int i = 0; i < N; ++i) {
      const double scale = 0.5 + 2.0 * std::abs(u(gen));
      for (int j = 0; j < N; ++j) {
        a(i, j) = T(scale * (u(gen) + (i == j ? (trial % 2 ? 3.0 : -3.0) : 0.0)));
        b(i, j) = T(4 * u(gen));
      }
      v[i] = T(u(gen));
    }
    const EM ea = Eigen::Map<const EM>(a.data());
    const EM eb = Eigen::Map<const EM>(b.data());
    const EV ev = Eigen::Map<const EV>(&v.x);

    const double det = double(a.det());
    const double edet = double(ea.determinant());
    ASSERT_NEAR(det, edet, tolerance<T>() * std::abs(edet)) << "det trial " << trial;
    const M inv = a.inverse();
    expect_close(inv, EM(ea.inverse()), "inverse", trial);
    expect_close(a * b, EM(ea * eb), "product", trial);
    M sq = a;
    sq *= b;
    expect_close(sq, EM(ea * eb), "in-place product", trial);

    const V av = a * v;
    const V va = v * a;
    const EV eav = ea * ev;
    const EV eva = (ev.transpose() * ea).transpose();
    for (int k = 0; k < N; ++k) {
      ASSERT_NEAR(av[k], eav(k), tolerance<T>() * 8) << "M*v trial " << trial;
      ASSERT_NEAR(va[k], eva(k), tolerance<T>() * 8) << "v*M trial " << trial;
    }
  }
}

#else

TEST(EigenCheck, Skipped) {
  GTEST_SKIP() << "Eigen not found: cross-check skipped";
}

#endif

}  // namespace
