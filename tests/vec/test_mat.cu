// Matrix arithmetic of every order: products in both directions and in place, element-wise
// operators, transpose, and the determinants and inverses with their singular cases (exactly
// zero for orders 2 and 3; the absolute 1e-7 tolerance and NaN for order 4, in both precisions).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "kivcu_test.h"

namespace {

using namespace kivcuda;
using kivcu_test::bits;

template <class M>
void expect_all_inf(const M& m, const char* what) {
  for (int k = 0; k < M::order * M::order; ++k) {
    EXPECT_EQ(m[k], static_cast<typename M::value_type>(inf)) << what << " k=" << k;
  }
}
template <class M>
void expect_no_inf(const M& m, const char* what) {
  for (int k = 0; k < M::order * M::order; ++k) EXPECT_TRUE(std::isfinite(m[k])) << what << k;
}
template <class M, class... A>
void expect_rows(const M& m, const A&... rowmajor) {
  const typename M::value_type want[] = {static_cast<typename M::value_type>(rowmajor)...};
  constexpr int N = M::order;
  static_assert(sizeof...(A) == N * N, "");
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) EXPECT_EQ(m(i, j), want[N * i + j]) << i << "," << j;
  }
}
template <class M>
M diag(double a, double b, double c, double d) {
  using T = typename M::value_type;
  return M(T(a), 0, 0, 0, 0, T(b), 0, 0, 0, 0, T(c), 0, 0, 0, 0, T(d));
}

// ------------------------------------------------------------------------------------------
// Products.

TEST(MatProduct, Order2BothDirectionsAndInPlace) {
  const cumat2 m(1, 2, 3, 4);
  const cuvec2 c = m * cuvec2(1, 1);
  EXPECT_EQ(c.x, 3);
  EXPECT_EQ(c.y, 7);
  const cuvec2 r = cuvec2(1, 1) * m;
  EXPECT_EQ(r.x, 4);
  EXPECT_EQ(r.y, 6);
  cumat2 s = m;
  cumat2& ref = (s *= s);
  EXPECT_EQ(&ref, &s);
  expect_rows(s, 7, 10, 15, 22);
  // this * rhs, this on the left.
  cumat2f a(1, 2, 3, 4), b(0, 1, 1, 0);
  a *= b;
  expect_rows(a, 2, 1, 4, 3);
  expect_rows(cumat2f(0, 1, 1, 0) * cumat2f(1, 2, 3, 4), 3, 4, 1, 2);
}

TEST(MatProduct, Orders3And4KnownSquares) {
  cumat3 a(1, 2, 3, 4, 5, 6, 7, 8, 9);
  a *= a;
  expect_rows(a, 30, 36, 42, 66, 81, 96, 102, 126, 150);
  cumat4f b(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  b *= b;
  expect_rows(b, 90, 100, 110, 120, 202, 228, 254, 280, 314, 356, 398, 440, 426, 484, 542, 600);
  const cuvec3 v(1, 0, -1);
  const cuvec3 mv = cumat3(1, 2, 3, 4, 5, 6, 7, 8, 9) * v;  // column vector: rows dotted
  EXPECT_EQ(mv.x, -2);
  EXPECT_EQ(mv.y, -2);
  EXPECT_EQ(mv.z, -2);
  const cuvec3 vm = v * cumat3(1, 2, 3, 4, 5, 6, 7, 8, 9);  // row vector: columns dotted
  EXPECT_EQ(vm.x, -6);
  EXPECT_EQ(vm.y, -6);
  EXPECT_EQ(vm.z, -6);
  cuvec4 w(1, 2, 3, 4);
  const cumat4 c(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  const cuvec4 cw = c * w;
  EXPECT_EQ(cw.x, 30);
  EXPECT_EQ(cw.w, 150);
  const cuvec4 wc = w * c;
  EXPECT_EQ(wc.x, 90);
  EXPECT_EQ(wc.w, 120);
}

template <class M>
class MatOps : public ::testing::Test {};
using mat_types = ::testing::Types<cumat2, cumat2f, cumat3, cumat3f, cumat4, cumat4f>;
TYPED_TEST_SUITE(MatOps, mat_types);

template <class M, std::size_t... K>
M from_fn(int (*f)(int), std::index_sequence<K...>) {
  using T = typename M::value_type;
  return M(T(f(static_cast<int>(K)))...);
}
template <class M>
M from_fn(int (*f)(int)) {
  return from_fn<M>(f, std::make_index_sequence<M::order * M::order>());
}

TYPED_TEST(MatOps, ElementWiseTransposeAndProductIdentities) {
  using M = TypeParam;
  using T = typename M::value_type;
  using V = typename M::vec_type;
  constexpr int N = M::order;
  const M a = from_fn<M>([](int k) { return 2 * (k + 1); });
  const M b = from_fn<M>([](int k) { return (k * 7) % 5 - 2; });
  const M at = a.transpose();
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      EXPECT_EQ(at(i, j), a(j, i));
      EXPECT_EQ((a + b)(i, j), a(i, j) + b(i, j));
      EXPECT_EQ((a - b)(i, j), a(i, j) - b(i, j));
      EXPECT_EQ((a * T(3))(i, j), a(i, j) * 3);
      EXPECT_EQ((T(3) * a)(i, j), a(i, j) * 3);
      EXPECT_EQ((a / T(2))(i, j), a(i, j) / 2);
      EXPECT_EQ((-b)(i, j), -b(i, j));
    }
  }
  EXPECT_EQ(bits((-M())[0]), bits(-T(0)));

  M c = a;
  EXPECT_EQ(&(c += b), &c);
  EXPECT_EQ(&(c -= b), &c);
  EXPECT_EQ(&(c *= T(4)), &c);
  EXPECT_EQ(&(c /= T(2)), &c);
  for (int k = 0; k < N * N; ++k) EXPECT_EQ(c[k], a[k] * 2);

  // Integer entries keep every product exact, so identities hold bit for bit.
  const M ab = a * b;
  const M ba = b * a;
  EXPECT_NE(0, std::memcmp(&ab, &ba, sizeof ab));  // not commutative for these
  const M abt = b.transpose() * a.transpose();
  const M ab_t = ab.transpose();
  EXPECT_EQ(0, std::memcmp(&abt, &ab_t, sizeof ab));
  M sq = b;
  sq *= sq;  // formed from the values before the call
  const M bb = b * b;
  EXPECT_EQ(0, std::memcmp(&sq, &bb, sizeof sq));
  M inplace = a;
  inplace *= b;
  EXPECT_EQ(0, std::memcmp(&inplace, &ab, sizeof ab));

  V v;
  for (int k = 0; k < N; ++k) v[k] = T(k - 1);
  const V mv = a * v;
  const V vmt = v * at;
  for (int i = 0; i < N; ++i) {
    EXPECT_EQ(mv[i], vmt[i]);
    T s = 0;
    for (int k = 0; k < N; ++k) s += a(i, k) * v[k];
    EXPECT_EQ(mv[i], s) << "row " << i;
  }
  // The identity leaves matrices and vectors unchanged.
  const M e = kivcuda::detail::identity<T, N>();
  const M ea = e * a;
  EXPECT_EQ(0, std::memcmp(&ea, &a, sizeof a));
}

// ------------------------------------------------------------------------------------------
// Determinants and inverses.

TEST(MatInverse, Order2) {
  cumat2 m(1, 2, 3, 4);
  EXPECT_EQ(m.det(), -2);
  expect_rows(m.inverse(), -2, 1, 1.5, -0.5);
  // Singular only when the determinant is exactly zero; +0 then, because the sum starts at +0.
  struct row {
    const char* what;
    cumat2 m;
  };
  row singular[] = {
      {"zero", cumat2()}, {"rank 1", cumat2(1, 2, 2, 4)}, {"-1,0,0,0", cumat2(-1, 0, 0, 0)}};
  for (row& r : singular) {
    EXPECT_EQ(bits(r.m.det()), bits(0.0)) << r.what;
    expect_all_inf(r.m.inverse(), r.what);
  }
  cumat2 tiny(1e-150, 0, 0, 1e-150);  // det 1e-300: inverted normally
  EXPECT_EQ(tiny.det(), 1e-150 * 1e-150);
  const cumat2 ti = tiny.inverse();
  EXPECT_EQ(ti(0, 0), 1e-150 / (1e-150 * 1e-150));
  EXPECT_EQ(bits(ti(0, 1)), bits(-0.0 / (1e-150 * 1e-150)));
  cumat2f nanm(fnan, 1, 1, 1);  // NaN is not singular: the divisions give NaN
  const cumat2f ni = nanm.inverse();
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(ni[k])) << k;
  cumat2f mf(4, 7, 2, 6);
  expect_rows(mf.inverse(), 6.0F / 10, -7.0F / 10, -2.0F / 10, 4.0F / 10);
}

TEST(MatInverse, Order3) {
  cumat3 s(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_EQ(bits(s.det()), bits(0.0));  // exactly zero, not merely small
  expect_all_inf(s.inverse(), "1..9");
  expect_all_inf(cumat3f().inverse(), "zero");
  cumat3 m(1, 2, 3, 4, 5, 6, 7, 8, 10);
  EXPECT_EQ(m.det(), -3);
  const cumat3 mi = m.inverse();
  const double want[9] = {-2.0 / 3, -4.0 / 3, 1, -2.0 / 3, 11.0 / 3, -2, 1, -2, 1};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(mi(i, j), want[3 * i + j], 1e-15) << i << "," << j;
  }
  // Adjugate times 1/det, the reciprocal formed once: R(0,0) = (m11 m22 - m12 m21) * (1/det).
  EXPECT_EQ(bits(mi(0, 0)), bits((5.0 * 10 - 6.0 * 8) * (1.0 / -3)));
  // 0.01 * I: det 1e-6, inverted (no tolerance below order 4).
  cumat3f small = cumat3f_eye() * 0.01F;
  expect_no_inf(small.inverse(), "0.01 I");
  cumat3 nanm = cumat3_eye();
  nanm(1, 2) = kivcuda::nan;
  const cumat3 ni = nanm.inverse();
  EXPECT_TRUE(std::isnan(ni(0, 0)));
  EXPECT_NE(ni(0, 0), inf);
  EXPECT_EQ(cumat3_eye().inverse()(2, 2), 1);
  EXPECT_EQ(cumat3_eye().det(), 1);
}

TEST(MatInverse, Order4ExactCases) {
  cumat4 a(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2);
  EXPECT_EQ(a.det(), 72);
  cumat4 b(2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3, 0, 0, 0, 1);
  EXPECT_EQ(b.det(), 2);
  expect_rows(b.inverse(), 0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -3, 0, 0, 0, 1);
  cumat4f bf(2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3, 0, 0, 0, 1);
  expect_rows(bf.inverse(), 0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -3, 0, 0, 0, 1);
  // A * inverse(A) is the identity to rounding.
  const cumat4 p = a * a.inverse();
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(p(i, j), i == j ? 1 : 0, 1e-14) << i << "," << j;
  }
}

// Singular when -1e-7 <= det <= 1e-7 or det is NaN: the threshold is the double nearest 1e-7 for
// both precisions, and the float determinant is widened before the comparison.
TEST(MatInverse, Order4ToleranceBoundary) {
  const double below = std::nextafter(1e-7, 0.0);
  const double above = std::nextafter(1e-7, 1.0);
  const float f1e7 = 1e-7F;
  ASSERT_GT(static_cast<double>(f1e7), 1e-7);  // the float nearest 1e-7 lies above the double
  const float fbelow = std::nextafter(f1e7, 0.0F);
  ASSERT_LT(static_cast<double>(fbelow), 1e-7);
  struct row {
    const char* what;
    double d;  // the last diagonal element, the others being 1
    bool inverted_double;
    bool inverted_float;
  };
  const row rows[] = {
      {"2e-7", 2e-7, true, true},
      {"1e-7", 1e-7, false, true},  // float(1e-7) > 1e-7
      {"above 1e-7", above, true, true},
      {"below 1e-7", below, false, true},
      {"5e-8", 5e-8, false, false},
      {"-1e-7", -1e-7, false, true},
      {"-2e-7", -2e-7, true, true},
      {"0", 0.0, false, false},
      {"float below", static_cast<double>(fbelow), false, false},
  };
  for (const row& r : rows) {
    cumat4 m = diag<cumat4>(1, 1, 1, r.d);
    EXPECT_EQ(m.det(), r.d) << r.what;
    const cumat4 mi = m.inverse();
    if (r.inverted_double) {
      EXPECT_EQ(mi(3, 3), 1.0 / r.d) << r.what;
      EXPECT_DOUBLE_EQ(mi(0, 0), 1.0) << r.what;  // d * (1/d)
      EXPECT_EQ(mi(0, 1), 0.0) << r.what;         // -0 allowed for a negative det
    } else {
      expect_all_inf(mi, r.what);
    }
    cumat4f mf = diag<cumat4f>(1, 1, 1, r.d);
    const float df = static_cast<float>(r.d);
    EXPECT_EQ(mf.det(), df) << r.what;
    const cumat4f mfi = mf.inverse();
    if (r.inverted_float) {
      EXPECT_EQ(mfi(3, 3), 1.0F / df) << r.what;
      EXPECT_FLOAT_EQ(mfi(2, 2), 1.0F) << r.what;
    } else {
      expect_all_inf(mfi, r.what);
    }
  }
  // 0.01 * I: det 1e-8, so order 4 declares it singular where orders 2 and 3 invert it.
  cumat4 small = diag<cumat4>(0.01, 0.01, 0.01, 0.01);
  EXPECT_NEAR(small.det(), 1e-8, 1e-22);
  expect_all_inf(small.inverse(), "0.01 I");
  cumat2 small2(0.01, 0, 0, 0.01);
  expect_no_inf(small2.inverse(), "0.01 I order 2");
  // NaN determinant: singular at order 4 (unlike orders 2 and 3).
  cumat4 n = diag<cumat4>(1, 1, 1, 1);
  n(2, 1) = kivcuda::nan;
  EXPECT_TRUE(std::isnan(n.det()));
  expect_all_inf(n.inverse(), "NaN");
  cumat4f nf = diag<cumat4f>(1, 1, 1, 1);
  nf[5] = fnan;
  expect_all_inf(nf.inverse(), "NaN float");
}

}  // namespace
