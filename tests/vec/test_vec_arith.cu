// Vector arithmetic: component-wise operators, scalar mixing in both directions, negation's sign
// bit, compound assignment, and the defined results of int vectors where plain int arithmetic
// would trap or be undefined.
#include <gtest/gtest.h>

#include <climits>

#include "kivcu_test.h"

namespace {

using namespace kivcuda;
using kivcu_test::bits;

template <class V>
class VecArith : public ::testing::Test {};
using vec_types =
    ::testing::Types<cuvec2, cuvec2f, cuvec2i, cuvec3, cuvec3f, cuvec3i, cuvec4, cuvec4f, cuvec4i>;
TYPED_TEST_SUITE(VecArith, vec_types);

// A vector with components f(0), f(1), ... .
template <class V, class F>
V make(F f) {
  V v;
  for (int k = 0; k < V::size; ++k) v[k] = static_cast<typename V::value_type>(f(k));
  return v;
}

TYPED_TEST(VecArith, ComponentWiseAndScalarMixing) {
  using V = TypeParam;
  using T = typename V::value_type;
  constexpr int N = V::size;
  const V a = make<V>([](int k) { return 8 * (k + 1); });  // 8, 16, 24, 32
  const V b = make<V>([](int k) { return k + 1; });        // 1, 2, 3, 4
  const T s = T(2);
  struct row {
    const char* what;
    V got;
    int (*want)(int k);
  };
  const row rows[] = {
      {"a+b", a + b, [](int k) { return 9 * (k + 1); }},
      {"a-b", a - b, [](int k) { return 7 * (k + 1); }},
      {"a*b", a * b, [](int k) { return 8 * (k + 1) * (k + 1); }},
      {"a/b", a / b, [](int) { return 8; }},
      {"a*s", a * s, [](int k) { return 16 * (k + 1); }},
      {"s*a", s * a, [](int k) { return 16 * (k + 1); }},
      {"a/s", a / s, [](int k) { return 4 * (k + 1); }},
      {"96/b", T(96) / b, [](int k) { return 96 / (k + 1); }},  // the scalar over each component
      {"-b", -b, [](int k) { return -(k + 1); }},
  };
  for (const row& r : rows) {
    for (int k = 0; k < N; ++k) EXPECT_EQ(r.got[k], T(r.want(k))) << r.what << " k=" << k;
  }

  V c = a;
  V& ref = (c += b);
  EXPECT_EQ(&ref, &c);
  EXPECT_EQ(&(c -= b), &c);
  EXPECT_EQ(&(c *= s), &c);
  EXPECT_EQ(&(c /= T(4)), &c);
  for (int k = 0; k < N; ++k) EXPECT_EQ(c[k], T(4 * (k + 1))) << "k=" << k;
}

TEST(VecArithCases, DocumentedExamples) {
  const cuvec2 p = cuvec2(1, 2) * cuvec2(3, 4);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 8);
  const cuvec2 q = 2.0 / cuvec2(4, 8);
  EXPECT_EQ(q.x, 0.5);
  EXPECT_EQ(q.y, 0.25);
  // Negation flips the sign bit: +0 becomes -0.
  const cuvec2 n = -cuvec2(0, 1);
  EXPECT_EQ(bits(n.x), bits(-0.0));
  EXPECT_EQ(n.y, -1);
  const cuvec3f nf = -cuvec3f(0, -0.0F, 2);
  EXPECT_EQ(bits(nf.x), bits(-0.0F));
  EXPECT_EQ(bits(nf.y), bits(0.0F));
  // Floating division by zero is plain IEEE.
  const cuvec4 d = cuvec4(1, -1, 0, 2) / 0.0;
  EXPECT_EQ(d.x, inf);
  EXPECT_EQ(d.y, -inf);
  EXPECT_NE(d.z, d.z);
  EXPECT_EQ(d.w, inf);
}

// Int quotients truncate toward zero; a zero divisor gives 0 and INT_MIN / -1 gives INT_MIN, in
// every position and in every operator that divides; sums, products and negation wrap.
TEST(VecArithInt, DefinedResultsForEveryInput) {
  const cuvec2i a = cuvec2i(7, -7) / 2;
  EXPECT_EQ(a.x, 3);
  EXPECT_EQ(a.y, -3);
  const cuvec2i b = 7 / cuvec2i(2, -2);
  EXPECT_EQ(b.x, 3);
  EXPECT_EQ(b.y, -3);

  struct row {
    int num, den, quot;
  };
  const row rows[] = {
      {7, 0, 0},
      {-7, 0, 0},
      {0, 0, 0},
      {INT_MIN, 0, 0},
      {INT_MIN, -1, INT_MIN},
      {INT_MAX, -1, -INT_MAX},
      {INT_MIN, 1, INT_MIN},
      {INT_MIN, 2, INT_MIN / 2},
      {-7, 2, -3},
      {7, -1, -7},
  };
  for (const row& r : rows) {
    const cuvec3i num(r.num, r.num, 1);
    const cuvec3i den(r.den, 1, r.den);
    const cuvec3i v = num / den;  // vector / vector, the divisor in x and z
    EXPECT_EQ(v.x, r.quot) << r.num << "/" << r.den;
    EXPECT_EQ(v.y, r.num);
    EXPECT_EQ(v.z, r.den == 0 ? 0 : 1 / r.den) << r.num << "/" << r.den;
    EXPECT_EQ((num / r.den).x, r.quot) << r.num << "/" << r.den;  // vector / scalar
    EXPECT_EQ((r.num / den).x, r.quot) << r.num << "/" << r.den;  // scalar / vector
    cuvec4i w(r.num, r.num, r.num, r.num);
    w /= r.den;  // compound
    EXPECT_EQ(w.w, r.quot) << r.num << "/" << r.den;
  }

  // Wrapping modulo 2^32.
  const cuvec4i big(INT_MAX, INT_MIN, INT_MAX, 65536);
  const cuvec4i one(1, 1, -1, 65536);
  const cuvec4i s = big + one;
  EXPECT_EQ(s.x, INT_MIN);
  EXPECT_EQ(s.y, INT_MIN + 1);
  EXPECT_EQ(s.z, INT_MAX - 1);
  EXPECT_EQ(s.w, 131072);
  const cuvec4i d = big - cuvec4i(-1, 1, 0, 0);
  EXPECT_EQ(d.x, INT_MIN);
  EXPECT_EQ(d.y, INT_MAX);
  const cuvec4i p = big * one;
  EXPECT_EQ(p.x, INT_MAX);
  EXPECT_EQ(p.z, -INT_MAX);
  EXPECT_EQ(p.w, 0);  // 2^32 wraps to 0
  EXPECT_EQ((big * 2).x, -2);
  EXPECT_EQ((2 * big).y, 0);
  const cuvec2i n = -cuvec2i(INT_MIN, INT_MAX);
  EXPECT_EQ(n.x, INT_MIN);
  EXPECT_EQ(n.y, -INT_MAX);
  cuvec2i c(INT_MAX, 3);
  c += cuvec2i(1, 0);
  c -= cuvec2i(1, 0);
  c *= 3;
  EXPECT_EQ(c.x, INT_MAX - 2);  // 3 * INT_MAX mod 2^32
  EXPECT_EQ(c.y, 9);
}

}  // namespace
