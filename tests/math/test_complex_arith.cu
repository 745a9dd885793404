// Complex types: layout, construction, element access, arithmetic with signed zeros,
// comparisons with NaNs, predicates, argument, magnitude, and the self-test lines.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>

#include "kivcu_test.h"

namespace complex_arith_tests {

using kivcu_test::bits;
using kivcuda::cmp::cucomp128;
using kivcuda::cmp::cucomp64;

// Both parts as bits, so that a failure shows which part and which sign of zero differs.
template <class C, class T>
void expect_bits(const C& z, T re, T im, const char* what) {
  EXPECT_EQ(bits(z.re), bits(re)) << what << ": re " << z.re << " vs " << re;
  EXPECT_EQ(bits(z.im), bits(im)) << what << ": im " << z.im << " vs " << im;
}

// Plain records of exactly two parts, re first: copyable to and from GPU memory as they are.
template <class C>
constexpr bool plain_two_parts() {
  using T = typename C::value_type;
  return std::is_standard_layout<C>::value && std::is_trivially_copyable<C>::value &&
         sizeof(C) == 2 * sizeof(T) && offsetof(C, re) == 0 && offsetof(C, im) == sizeof(T) &&
         std::is_same<decltype(C().re), T>::value;
}
static_assert(plain_two_parts<cucomp128>() && plain_two_parts<cucomp64>(), "layout");
static_assert(std::is_same<cucomp128::value_type, double>::value, "double parts");
static_assert(std::is_same<cucomp64::value_type, float>::value, "float parts");

template <class C>
class ComplexBoth : public testing::Test {};
using both_types = testing::Types<cucomp128, cucomp64>;
TYPED_TEST_SUITE(ComplexBoth, both_types);

TYPED_TEST(ComplexBoth, ConstructionAndAssignment) {
  using C = TypeParam;
  using T = typename C::value_type;
  expect_bits(C(), T(0), T(0), "default");
  expect_bits(C(T(2.5)), T(2.5), T(0), "from r");
  expect_bits(C(T(-1), -T(0)), T(-1), -T(0), "from (r, i)");
  C z(T(1), -T(0));
  C w(T(7), T(8));
  C& ref = (z = w);
  EXPECT_EQ(&ref, &z);
  expect_bits(z, T(7), T(8), "copy assignment");
  z = C(T(1), static_cast<T>(kivcuda::nan));
  C& ref2 = (z = T(3));
  EXPECT_EQ(&ref2, &z);
  expect_bits(z, T(3), T(0), "assignment from r clears im");
}

TYPED_TEST(ComplexBoth, IndexSelectsRealOnlyForZero) {
  using C = TypeParam;
  using T = typename C::value_type;
  C z(T(1), T(2));
  const C& cz = z;
  for (int k : {0, 1, 5, -1}) {
    int idx = k;
    T& part = z[idx];
    EXPECT_EQ(&part, k == 0 ? &z.re : &z.im) << k;
    EXPECT_EQ(idx, k);
    const int cidx = k;
    EXPECT_EQ(&cz[cidx], k == 0 ? &z.re : &z.im) << k;
  }
  int k0 = 0;
  int k5 = 5;
  z[k0] = T(10);
  z[k5] = T(20);
  expect_bits(z, T(10), T(20), "written through operator[]");
}

TYPED_TEST(ComplexBoth, ArithmeticValuesAndSignedZeros) {
  using C = TypeParam;
  using T = typename C::value_type;
  const C a(T(1), T(1));
  const C b(T(1), T(-1));
  expect_bits(a + b, T(2), T(0), "a+b");
  expect_bits(a - b, T(0), T(2), "a-b");
  expect_bits(a * b, T(2), T(0), "a*b");
  expect_bits(a / b, T(0), T(1), "a/b");
  expect_bits(C(T(1), T(2)) * C(T(1), T(2)), T(-3), T(4), "(1+2i)^2");
  expect_bits(C(T(3), T(-4)) / C(T(3), T(-4)), T(1), T(0), "z/z");

  const T inf = static_cast<T>(kivcuda::inf);
  const C q0 = a / C(T(0), T(0));
  EXPECT_TRUE(std::isnan(q0.re) && std::isnan(q0.im));
  expect_bits(a / T(0), inf, inf, "a / 0.0");
  expect_bits(T(2) - C(T(3), T(0)), T(-1), -T(0), "2 - (3+0i)");
  expect_bits(kivcuda::cmp::conj(C(T(2), T(0))), T(2), -T(0), "conj(2+0i)");
  expect_bits(C(T(2), T(0)).conj(), T(2), -T(0), "member conj");
  expect_bits(-C(T(0), T(0)), -T(0), -T(0), "-(0+0i)");

  // Real operands change the parts as their formulas say and keep the sign of an untouched zero.
  const C z(T(3), -T(0));
  expect_bits(z + T(1), T(4), -T(0), "z+r");
  expect_bits(z - T(1), T(2), -T(0), "z-r");
  expect_bits(T(1) + z, T(4), -T(0), "r+z");
  expect_bits(z * T(2), T(6), -T(0), "z*r");
  expect_bits(T(-2) * z, T(-6), T(0), "r*z");
  expect_bits(z / T(2), T(1.5), -T(0), "z/r");
  // r / z = ((z.re r) / d, ((-r) z.im) / d)
  expect_bits(T(2) / C(T(1), T(1)), T(1), T(-1), "2/(1+i)");
  expect_bits(T(1) / C(T(0), T(1)), T(0), T(-1), "1/i");
  expect_bits(T(1) / C(T(2), T(0)), T(0.5), -T(0), "1/(2+0i)");
  // Integer literals convert to the part type.
  expect_bits(C(T(1), T(2)) * 2, T(2), T(4), "z*2");
  expect_bits(3 + C(T(1), T(2)), T(4), T(2), "3+z");
}

TYPED_TEST(ComplexBoth, CompoundAssignmentsUseTheValuesOnEntry) {
  using C = TypeParam;
  using T = typename C::value_type;
  C z(T(1), T(2));
  C& r1 = (z *= z);
  EXPECT_EQ(&r1, &z);
  expect_bits(z, T(-3), T(4), "z *= z");
  z = C(T(3), T(-4));
  z /= z;
  expect_bits(z, T(1), T(0), "z /= z");
  z = C(T(1), T(2));
  z += C(T(0.5), T(-2));
  expect_bits(z, T(1.5), T(0), "+= w");
  z -= C(T(1.5), T(1));
  expect_bits(z, T(0), T(-1), "-= w");
  z = C(T(1), -T(0));
  z += T(2);
  expect_bits(z, T(3), -T(0), "+= r changes re only");
  z -= T(4);
  expect_bits(z, T(-1), -T(0), "-= r changes re only");
  z = C(T(1), T(-3));
  z *= T(-2);
  expect_bits(z, T(-2), T(6), "*= r");
  z /= T(4);
  expect_bits(z, T(-0.5), T(1.5), "/= r");
  C& r2 = (z /= T(1));
  EXPECT_EQ(&r2, &z);
  // Compound and plain forms agree for a general pair.
  const C a(T(0.3), T(-1.7));
  const C b(T(-2.1), T(0.9));
  C m = a;
  m *= b;
  expect_bits(m, (a * b).re, (a * b).im, "*= agrees with *");
  C d = a;
  d /= b;
  expect_bits(d, (a / b).re, (a / b).im, "/= agrees with /");
}

TYPED_TEST(ComplexBoth, LexicographicOrderAndNaN) {
  using C = TypeParam;
  using T = typename C::value_type;
  const T n = static_cast<T>(kivcuda::nan);
  EXPECT_TRUE(C(T(1), T(5)) < C(T(2), T(0)));
  EXPECT_TRUE(C(T(1), T(5)) > C(T(1), T(4)));
  EXPECT_FALSE(C(T(1), T(5)) < C(T(1), T(4)));
  EXPECT_TRUE(C(T(1), T(4)) >= C(T(1), T(4)));
  EXPECT_TRUE(C(T(1), T(4)) <= C(T(1), T(4)));
  EXPECT_FALSE(C(T(1), T(4)) > C(T(1), T(4)));
  EXPECT_TRUE(C(T(0), T(0)) == C(-T(0), -T(0)));
  EXPECT_TRUE(C(T(2), T(-9)) >= C(T(1), T(9)));
  EXPECT_TRUE(C(T(1), T(9)) <= C(T(2), T(-9)));
  EXPECT_TRUE(C(T(1), T(2)) != C(T(1), T(3)));

  const C z(n, T(0));
  EXPECT_FALSE(z == z);
  EXPECT_TRUE(z != z);
  const C one(T(1), T(0));
  const C nan_im(T(1), n);
  for (const C& x : {z, nan_im}) {
    EXPECT_FALSE(x == one);
    EXPECT_TRUE(x != one);
    EXPECT_FALSE(x < one);
    EXPECT_FALSE(x > one);
    EXPECT_FALSE(x <= one);
    EXPECT_FALSE(x >= one);
    EXPECT_FALSE(one < x);
    EXPECT_FALSE(one >= x);
  }
  // A NaN imaginary part does not matter once the real parts decide.
  EXPECT_TRUE(C(T(0), n) < one);
}

TYPED_TEST(ComplexBoth, ExactPredicates) {
  using C = TypeParam;
  using T = typename C::value_type;
  const T n = static_cast<T>(kivcuda::nan);
  const T inf = static_cast<T>(kivcuda::inf);
  EXPECT_TRUE(C(T(3), -T(0)).isreal());
  EXPECT_FALSE(C(T(3), T(1e-30)).isreal());
  EXPECT_TRUE(C(-T(0), T(2)).isimag());
  EXPECT_FALSE(C(T(1e-30), T(2)).isimag());
  EXPECT_TRUE(C(-T(0), T(0)).iszero());
  EXPECT_TRUE(C().isreal() && C().isimag());
  EXPECT_FALSE(C(T(0), T(1e-30)).iszero());
  const C inf_nan(inf, n);
  EXPECT_TRUE(inf_nan.isinf());
  EXPECT_TRUE(inf_nan.isnan());
  EXPECT_TRUE(C(T(1), -inf).isinf());
  EXPECT_FALSE(C(n, n).isinf());
  EXPECT_TRUE(C(T(1), n).isnan());
  EXPECT_FALSE(C(inf, T(1)).isnan());
  EXPECT_FALSE(C(std::numeric_limits<T>::max(), T(0)).isinf());
  EXPECT_FALSE(C(T(1), T(2)).isnan() || C(T(1), T(2)).isinf());
}

TEST(Complex128, ArgumentAndMagnitude) {
  EXPECT_EQ(bits(cucomp128(1, 0).arg()), bits(0.0));
  EXPECT_EQ(bits(cucomp128(0, 1).arg()), bits(1.5707963267948966));
  EXPECT_EQ(bits(cucomp128(-1, 0).arg()), bits(3.141592653589793));
  EXPECT_EQ(bits(cucomp128(0, -1).arg()), 0x4012D97C7F3321D3ULL);  // -pi/2 + 2 pi, rounded
  EXPECT_EQ(bits(cucomp128(0, 0).arg()), bits(0.0));
  EXPECT_EQ(bits(cucomp128(-1, -0.0).arg()), bits(3.141592653589794));
  EXPECT_EQ(bits(arg(cucomp128(kivcuda::nan, 1))), bits(0.0));
  EXPECT_EQ(arg(cucomp128(1, 1)), kivcuda::arg(1.0, 1.0));

  EXPECT_EQ(cucomp128(3, 4).mag(), 5.0);
  EXPECT_EQ(cucomp128(3, 4).abs(), 5.0);
  EXPECT_EQ(kivcuda::cmp::abs(cucomp128(-3, 4)), 5.0);
  // Unscaled: the square overflows although the magnitude itself would fit.
  EXPECT_EQ(cucomp128(1e200, 0).mag(), kivcuda::inf);
  EXPECT_EQ(std::abs(std::complex<double>(1e200, 0)), 1e200);
  EXPECT_EQ(kivcuda::cmp::real(cucomp128(1.5, -2.5)), 1.5);
  EXPECT_EQ(imag(cucomp128(1.5, -2.5)), -2.5);
  static_assert(std::is_same<decltype(arg(cucomp128())), double>::value, "double arg");
}

TEST(Complex128, UnscaledDivisionOverflowsWhereStdComplexScales) {
  const cucomp128 big(1e200, 1e200);
  const cucomp128 q = big / big;  // d = inf, numerators inf: inf / inf
  EXPECT_TRUE(q.isnan());
  const std::complex<double> s =
      std::complex<double>(1e200, 1e200) / std::complex<double>(1e200, 1e200);
  EXPECT_EQ(s.real(), 1.0);
  // A tiny divisor underflows d to zero: finite / 0.
  const cucomp128 t = cucomp128(1, 0) / cucomp128(1e-170, 0);
  EXPECT_EQ(t.re, kivcuda::inf);
}

TEST(Complex64, ArgumentGoesThroughArgf) {
  static_assert(std::is_same<decltype(cucomp64().arg()), float>::value, "float arg");
  static_assert(std::is_same<decltype(abs(cucomp64())), float>::value, "float abs");
  const float a = cucomp64(0, -1).arg();
  EXPECT_EQ(bits(a), bits(static_cast<float>(kivcuda::argf(-1.0F, 0.0F))));
  EXPECT_EQ(bits(cucomp64(1, 0).arg()), bits(0.0F));
  EXPECT_EQ(bits(cucomp64(0, 0).arg()), bits(0.0F));
  EXPECT_EQ(bits(cucomp64(-10, -9).arg()), bits(static_cast<float>(kivcuda::argf(-9.0F, -10.0F))));
  EXPECT_EQ(cucomp64(3, 4).mag(), 5.0F);
  EXPECT_EQ(cucomp64(1e20F, 0).mag(), kivcuda::finf);  // float square overflows
  EXPECT_EQ(cucomp64(1e18F, 0).mag(), 1e18F);
}

TEST(ComplexSelfTest, PrintsTheTwelveAndElevenLines) {
  const std::string tail =
      "a=1.0000 + 1.0000i\n"
      "b=1.0000 + -1.0000i\n"
      "c=a+b: c=2.0000 + 0.0000i\n"
      "c=a-b: c=0.0000 + 2.0000i\n"
      "c=a*b: c=2.0000 + 0.0000i\n"
      "c=a/b: c=0.0000 + 1.0000i\n"
      "abs(a)=1.4142\n"
      "abs(a)=0.2500 pi\n";
  EXPECT_EQ(kivcu_test::capture_stdout([] { kivcuda::cmp::test_cucomp128_1(); }),
            "sizeof float=32\n"
            "sizeof double=64\n"
            "sizeof complex=128\n"
            "sizeof cucomp128=128\n" +
                tail);
  EXPECT_EQ(kivcu_test::capture_stdout([] { kivcuda::cmp::test_cucomp64_1(); }),
            "sizeof float=32\n"
            "sizeof double=64\n"
            "sizeof complex64=64\n" +
                tail);
}

}  // namespace complex_arith_tests
