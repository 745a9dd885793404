// Scalar helpers: exact values and bit patterns, the integer rules at the edges of the types, and
// the same bits from inside a kernel.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kivcu_test.h"

namespace kivcumath_tests {

using kivcu_test::bits;
using kivcu_test::from_bits;

constexpr double kNaN = kivcuda::nan;
constexpr float kNaNf = kivcuda::fnan;

TEST(ScalarAbs, SignTestKeepsNegativeZeroAndNaN) {
  EXPECT_EQ(bits(kivcuda::dabs(-0.0)), bits(-0.0));
  EXPECT_EQ(bits(kivcuda::dabs(-kNaN)), bits(-kNaN));
  EXPECT_EQ(kivcuda::dabs(-3.5), 3.5);
  EXPECT_EQ(kivcuda::dabs(2.0), 2.0);
  EXPECT_EQ(kivcuda::fabs(-2.5F), 2.5F);
  EXPECT_EQ(bits(kivcuda::fabs(-0.0F)), bits(-0.0F));
  EXPECT_EQ(bits(kivcuda::fabs(-kNaNf)), bits(-kNaNf));
}

// The same (x, n, expected) table for all four overloads.
template <class T>
void expect_mod_table() {
  const T cases[][3] = {{7, 3, 1}, {-7, 3, 2}, {-6, 3, 0}, {0, 5, 0}, {6, 3, 0}, {-1, 5, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(kivcuda::mod(c[0], c[1]), c[2]) << "mod(" << c[0] << ", " << c[1] << ")";
  }
}

TEST(ScalarMod, TableForEveryOverload) {
  expect_mod_table<double>();
  expect_mod_table<float>();
  expect_mod_table<int>();
  expect_mod_table<long>();
}

TEST(ScalarMod, FloatingEdges) {
  EXPECT_EQ(kivcuda::mod(-7.5, 2.0), 0.5);
  EXPECT_EQ(kivcuda::mod(-7.5F, 2.0F), 0.5F);
  // A remainder below half an ulp of n rounds up to n itself.
  EXPECT_EQ(bits(kivcuda::mod(-1e-20, 1.0)), bits(1.0));
  EXPECT_EQ(kivcuda::mod(-1e-20F, 1.0F), 1.0F);
  EXPECT_TRUE(std::isnan(kivcuda::mod(3.0, 0.0)));
  EXPECT_TRUE(std::isnan(kivcuda::mod(3.0F, 0.0F)));
  EXPECT_TRUE(std::isnan(kivcuda::mod(kivcuda::inf, 2.0)));
  EXPECT_TRUE(std::isnan(kivcuda::mod(kNaN, 2.0)));
  // The remainder is exact (1e17 is a double and 10 = 1 mod 3), not x - n * round(x / n).
  EXPECT_EQ(kivcuda::mod(1e17, 3.0), 1.0);
  EXPECT_EQ(kivcuda::mod(-1e17, 3.0), 2.0);
  // -0.0 is not negative: it comes back as -0.0, not as n.
  EXPECT_EQ(bits(kivcuda::mod(-0.0, 2.0)), bits(-0.0));
  EXPECT_EQ(bits(kivcuda::mod(-6.0, 3.0)), bits(-0.0));
}

TEST(ScalarMod, LongKeeps64Bits) {
  const long p40 = 1L << 40;
  const long p41 = 1L << 41;
  EXPECT_EQ(kivcuda::mod(p40 + 5, p41), p40 + 5);
  EXPECT_EQ(kivcuda::mod(-1L, p40), p40 - 1);
  EXPECT_EQ(kivcuda::mod(LONG_MIN, 3L), 1L);  // -2^63 = -3074457345618258603 * 3 + 1
  EXPECT_EQ(kivcuda::mod(INT_MIN, 3), 1);     // -2^31 = -715827883 * 3 + 1
}

// Operand pairs that the plain formulas would turn into a trap or undefined behaviour, and the
// negative moduli that keep the plain two-step rule.
TEST(ScalarMod, DefinedAtTheEdgesOfTheTypes) {
  EXPECT_EQ(kivcuda::mod(7, 0), 7);
  EXPECT_EQ(kivcuda::mod(-7, 0), -7);
  EXPECT_EQ(kivcuda::mod(INT_MIN, 0), INT_MIN);
  EXPECT_EQ(kivcuda::mod(-9L, 0L), -9L);
  EXPECT_EQ(kivcuda::mod(INT_MIN, -1), 0);
  EXPECT_EQ(kivcuda::mod(LONG_MIN, -1L), 0L);
  EXPECT_EQ(kivcuda::mod(5, -1), 0);
  EXPECT_EQ(kivcuda::mod(-1, -3), -4);
  EXPECT_EQ(kivcuda::mod(4, -3), 1);
  EXPECT_EQ(kivcuda::mod(-6, -3), 0);
  EXPECT_EQ(kivcuda::mod(-1L, -3L), -4L);
  // r + n below the range wraps: -1 + INT_MIN is INT_MAX in two's complement.
  EXPECT_EQ(kivcuda::mod(-1, INT_MIN), INT_MAX);
  EXPECT_EQ(kivcuda::mod(-1L, LONG_MIN), LONG_MAX);
  EXPECT_EQ(kivcuda::mod(INT_MIN, INT_MIN), 0);
  EXPECT_EQ(kivcuda::mod(INT_MAX, INT_MIN), INT_MAX);
}

TEST(ScalarTruediv, Table) {
  const int cases[][3] = {{7, 2, 3},
                          {-7, 2, -4},
                          {7, -2, -4},
                          {-7, -2, 3},
                          {-6, 3, -2},
                          {6, -3, -2},
                          {0, -3, 0},
                          {5, 0, 0},
                          {-5, 0, 0},
                          {1, 3, 0},
                          {-1, 3, -1},
                          {INT_MIN, 1, INT_MIN},
                          {INT_MAX, -1, -INT_MAX},
                          {INT_MIN, 2, INT_MIN / 2},
                          {INT_MIN, -2, 1 << 30}};
  for (const auto& c : cases) {
    EXPECT_EQ(kivcuda::truediv(c[0], c[1]), c[2]) << "truediv(" << c[0] << ", " << c[1] << ")";
    EXPECT_EQ(kivcuda::truediv(long{c[0]}, long{c[1]}), long{c[2]});
  }
  EXPECT_EQ(kivcuda::truediv(1L << 40, 2L), 1L << 39);
  EXPECT_EQ(kivcuda::truediv(-(1L << 40) - 1, 2L), -(1L << 39) - 1);
}

TEST(ScalarTruediv, MostNegativeByMinusOneSaturates) {
  EXPECT_EQ(kivcuda::truediv(INT_MIN, -1), INT_MAX);
  EXPECT_EQ(kivcuda::truediv(LONG_MIN, -1L), LONG_MAX);
  EXPECT_EQ(kivcuda::truediv(INT_MIN + 1, -1), INT_MAX);
}

// For b > 0, a == truediv(a, b) * b + mod(a, b), and truediv is the floor of the real quotient.
TEST(ScalarTruediv, FitsModAndFloor) {
  const std::vector<long> as = {-1000, -37, -10,  -9,      -1,          0,       1,          9,
                                10,    37,  1000, INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1};
  const std::vector<long> bs = {1, 2, 3, 7, 10, 1000, INT_MAX};
  for (long a64 : as) {
    for (long b64 : bs) {
      const int a = static_cast<int>(a64);
      const int b = static_cast<int>(b64);
      const int q = kivcuda::truediv(a, b);
      const int r = kivcuda::mod(a, b);
      EXPECT_EQ(static_cast<long>(q) * b + r, a64) << a << " " << b;
      EXPECT_TRUE(r >= 0 && r < b) << a << " " << b;
      EXPECT_EQ(static_cast<long double>(q),
                std::floor(static_cast<long double>(a64) / static_cast<long double>(b64)));
      EXPECT_EQ(kivcuda::truediv(a64, b64), q);
      EXPECT_EQ(kivcuda::mod(a64, b64), r);
    }
  }
}

template <class T>
void expect_min_max_ignore_nan() {
  const T n = static_cast<T>(kivcuda::nan);
  const T pz = T(0);
  const T nz = -T(0);
  EXPECT_EQ(kivcuda::min<T>(n, T(3)), T(3));
  EXPECT_EQ(kivcuda::min<T>(T(3), n), T(3));
  EXPECT_EQ(kivcuda::max<T>(n, T(3)), T(3));
  EXPECT_EQ(kivcuda::max<T>(T(3), n), T(3));
  EXPECT_EQ(kivcuda::min<T>(T(-2), T(5)), T(-2));
  EXPECT_EQ(kivcuda::max<T>(T(-2), T(5)), T(5));
  EXPECT_EQ(kivcuda::min<T>(-kivcuda::inf, T(1)), static_cast<T>(-kivcuda::inf));
  // Equal operands: min keeps the first, max the second.
  EXPECT_EQ(bits(kivcuda::min<T>(pz, nz)), bits(pz));
  EXPECT_EQ(bits(kivcuda::min<T>(nz, pz)), bits(nz));
  EXPECT_EQ(bits(kivcuda::max<T>(pz, nz)), bits(nz));
  EXPECT_EQ(bits(kivcuda::max<T>(nz, pz)), bits(pz));
  // Two NaNs: the second one comes back.
  const T n2 = -n;
  EXPECT_EQ(bits(kivcuda::min<T>(n, n2)), bits(n2));
  EXPECT_EQ(bits(kivcuda::max<T>(n2, n)), bits(n));
}

TEST(ScalarMinMax, IgnoreNaNAndOrderSignedZeros) {
  expect_min_max_ignore_nan<double>();
  expect_min_max_ignore_nan<float>();
}

TEST(ScalarArg, AxesFoldingAndDegenerateInput) {
  EXPECT_EQ(bits(kivcuda::arg(0.0, 1.0)), bits(0.0));
  EXPECT_EQ(bits(kivcuda::arg(1.0, 0.0)), 0x3FF921FB54442D18ULL);   // pi/2 from atan2
  EXPECT_EQ(bits(kivcuda::arg(0.0, -1.0)), 0x400921FB54442D18ULL);  // pi from atan2
  // -pi/2 + 2 pi rounded: 3 pi / 2 = 4.71238898038469
  EXPECT_EQ(kivcuda::arg(-1.0, 0.0), -0x1.921FB54442D18p+0 + 0x1.921FB54442D19p+2);
  EXPECT_EQ(bits(kivcuda::arg(-1.0, 0.0)), 0x4012D97C7F3321D3ULL);
  // -0 with a negative x: atan2 gives -pi, folded to -pi + 2 pi = 3.141592653589794.
  EXPECT_EQ(bits(kivcuda::arg(-0.0, -1.0)), 0x400921FB54442D1AULL);
  EXPECT_EQ(kivcuda::arg(-0.0, -1.0), 3.141592653589794);
  // -0 with a positive x: atan2 gives -0, which is not negative.
  EXPECT_EQ(bits(kivcuda::arg(-0.0, 1.0)), bits(-0.0));
  // A tiny negative angle gives exactly 2 pi.
  EXPECT_EQ(bits(kivcuda::arg(-1e-20, 1.0)), 0x401921FB54442D19ULL);
  EXPECT_EQ(kivcuda::arg(-1e-20, 1.0), 6.283185307179587);
  EXPECT_EQ(bits(kivcuda::arg(0.0, 0.0)), bits(0.0));
  EXPECT_EQ(bits(kivcuda::arg(kNaN, 1.0)), bits(0.0));
  EXPECT_EQ(bits(kivcuda::arg(1.0, kNaN)), bits(0.0));
  EXPECT_EQ(bits(kivcuda::arg(1e-200, 0.0)), bits(0.0));  // the square underflows
  EXPECT_EQ(kivcuda::arg(1.0, 1.0), std::atan2(1.0, 1.0));
  EXPECT_EQ(kivcuda::arg(-1.0, -1.0), std::atan2(-1.0, -1.0) + 2.0 * kivcuda::pi);
  EXPECT_EQ(bits(kivcuda::detail::twopi), 0x401921FB54442D19ULL);
  EXPECT_EQ(bits(kivcuda::detail::halfpi), 0x3FF921FB54442D19ULL);
  EXPECT_EQ(bits(kivcuda::detail::halfpif), 0x3FC90FDBU);
}

TEST(ScalarArg, SinglePrecisionAngleWidenedBeforeFolding) {
  const double a = kivcuda::argf(-1.0F, 0.0F);
  const double expect = static_cast<double>(std::atan2(-1.0F, 0.0F)) + 2.0 * kivcuda::pi;
  EXPECT_EQ(bits(a), bits(expect));
  // Not narrowed back to float, and different from the double angle in the eighth digit.
  EXPECT_NE(a, static_cast<double>(static_cast<float>(a)));
  EXPECT_NE(a, kivcuda::arg(-1.0, 0.0));
  EXPECT_NEAR(a, kivcuda::arg(-1.0, 0.0), 1e-6);
  EXPECT_EQ(kivcuda::argf(1.0F, 1.0F), static_cast<double>(std::atan2(1.0F, 1.0F)));
  EXPECT_EQ(bits(kivcuda::argf(-1e-20F, 1.0F)), 0x401921FB54442D19ULL);
  EXPECT_EQ(bits(kivcuda::argf(0.0F, 0.0F)), bits(0.0));
  EXPECT_EQ(bits(kivcuda::argf(kNaNf, 1.0F)), bits(0.0));
  EXPECT_EQ(bits(kivcuda::argf(1e-30F, 0.0F)), bits(0.0));  // underflows in float, not in double
}

struct azel_case {
  double x, y, z;
  double az, el;
};

TEST(ScalarAzel, AxesAndZeroVector) {
  const double q = 0x1.921FB54442D18p+0;  // atan2(1, 0), the double nearest to pi/2
  const double hp = 1.5707963267948968;   // the library's pi halved
  const azel_case cases[] = {
      {1, 0, 0, q, 0},
      {0, 1, 0, 0, 0},
      {0, -1, 0, 0x1.921FB54442D18p+1, 0},
      {-1, 0, 0, -q + 0x1.921FB54442D19p+2, 0},
      {0, 0, 2, 0, hp},
      {0, 0, -2, 0, -hp},
      {0, 0, 0, 0, 0},
      {kNaN, 1, 1, 0, 0},
      {1, 0, 1, q, std::atan(1.0)},
      {1e-200, 0, 1, 0, hp},  // x*x underflows: treated as the z axis
  };
  for (const auto& c : cases) {
    double az = 99;
    double el = 99;
    kivcuda::get_azel(c.x, c.y, c.z, az, el);
    EXPECT_EQ(bits(az), bits(c.az)) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(bits(el), bits(c.el)) << c.x << " " << c.y << " " << c.z;
    double paz = 99;
    double pel = 99;
    kivcuda::get_azel(c.x, c.y, c.z, &paz, &pel);
    EXPECT_EQ(bits(paz), bits(c.az));
    EXPECT_EQ(bits(pel), bits(c.el));
  }
  EXPECT_EQ(bits(hp), 0x3FF921FB54442D19ULL);
}

TEST(ScalarAzel, NullPointersAreSkippedInEveryCase) {
  const double vecs[][3] = {{1, 2, 3}, {0, 0, 5}, {0, 0, 0}};
  for (const auto& v : vecs) {
    double az_ref = 0;
    double el_ref = 0;
    kivcuda::get_azel(v[0], v[1], v[2], az_ref, el_ref);
    double el = 99;
    kivcuda::get_azel(v[0], v[1], v[2], nullptr, &el);
    EXPECT_EQ(bits(el), bits(el_ref));
    double az = 99;
    kivcuda::get_azel(v[0], v[1], v[2], &az, nullptr);
    EXPECT_EQ(bits(az), bits(az_ref));
    kivcuda::get_azel(v[0], v[1], v[2], nullptr, nullptr);  // must not crash
  }
  double az = 0;
  double el = 0;
  kivcuda::get_azel(1.0, 2.0, 3.0, az, el);
  EXPECT_EQ(az, kivcuda::arg(1.0, 2.0));
  EXPECT_EQ(el, std::atan(3.0 / std::sqrt(5.0)));
}

TEST(ScalarAzel, SinglePrecision) {
  float az = 9;
  float el = 9;
  kivcuda::get_azelf(0.0F, 0.0F, 2.0F, az, el);
  EXPECT_EQ(bits(az), bits(0.0F));
  EXPECT_EQ(bits(el), 0x3FC90FDBU);
  kivcuda::get_azelf(0.0F, 0.0F, -2.0F, az, el);
  EXPECT_EQ(bits(el), 0xBFC90FDBU);
  kivcuda::get_azelf(0.0F, 0.0F, 0.0F, az, el);
  EXPECT_EQ(bits(az), bits(0.0F));
  EXPECT_EQ(bits(el), bits(0.0F));
  kivcuda::get_azelf(-1.0F, 0.0F, 0.0F, az, el);
  EXPECT_EQ(bits(az), bits(static_cast<float>(kivcuda::argf(-1.0F, 0.0F))));
  EXPECT_EQ(bits(el), bits(0.0F));
  kivcuda::get_azelf(1.0F, 2.0F, 3.0F, az, el);
  EXPECT_EQ(az, static_cast<float>(kivcuda::argf(1.0F, 2.0F)));
  EXPECT_EQ(el, std::atan(3.0F / std::sqrt(5.0F)));
}

TEST(ScalarSelfTest, PrintsPi) {
  EXPECT_EQ(kivcu_test::capture_stdout([] { kivcuda::test_kivcumath1(); }),
            "pi = 3.1415926535897936\n");
}

#if defined(KIVCU_GLOBAL)
struct scalar_in {
  double a, b, c;
  int i, j;
};
struct scalar_out {
  double d[9];
  float f[5];
  int i[2];
  long l[2];
};

std::vector<scalar_out> scalar_on_device(const std::vector<scalar_in>& in) {
  return kivcu_test::run_in_kernel<scalar_out>(in, [] KIVCU_HD(const scalar_in& x) {
    scalar_out o{};
    o.d[0] = kivcuda::dabs(x.a);
    o.d[1] = kivcuda::mod(x.a, x.b);
    o.d[2] = kivcuda::min<double>(x.a, x.b);
    o.d[3] = kivcuda::max<double>(x.a, x.b);
    o.d[4] = kivcuda::arg(x.a, x.b);
    o.d[5] = kivcuda::argf(static_cast<float>(x.a), static_cast<float>(x.b));
    kivcuda::get_azel(x.a, x.b, x.c, o.d[6], o.d[7]);
    o.d[8] = 0;
    kivcuda::get_azel(x.a, x.b, x.c, nullptr, &o.d[8]);
    const float fa = static_cast<float>(x.a);
    const float fb = static_cast<float>(x.b);
    o.f[0] = kivcuda::mod(fa, fb);
    o.f[1] = kivcuda::min<float>(fa, fb);
    o.f[2] = kivcuda::max<float>(fa, fb);
    kivcuda::get_azelf(fa, fb, static_cast<float>(x.c), o.f[3], o.f[4]);
    o.i[0] = kivcuda::mod(x.i, x.j);
    o.i[1] = kivcuda::truediv(x.i, x.j);
    o.l[0] = kivcuda::mod(static_cast<long>(x.i) * 4096, static_cast<long>(x.j));
    o.l[1] = kivcuda::truediv(static_cast<long>(x.i) * 4096, static_cast<long>(x.j));
    return o;
  });
}

TEST(ScalarKernel, SameBitsAsTheHost) {
  KIVCU_REQUIRE_DEVICE();
  const std::vector<scalar_in> in = {
      {-7.5, 2.0, 1.0, -7, 3},      {-1e-20, 1.0, 0.0, 7, -2},      {-0.0, -1.0, 2.0, INT_MIN, -1},
      {0.0, 0.0, 0.0, 5, 0},        {kNaN, 3.0, -1.0, -1, INT_MIN}, {1.0, 0.0, 0.0, 0, -3},
      {0.3, -0.7, 0.25, 123456, 7}, {-1.0, 0.0, -2.0, -123456, -7}, {0.0, 0.0, -2.0, 9, 4}};
  const std::vector<scalar_out> dev = scalar_on_device(in);
  ASSERT_EQ(dev.size(), in.size());
  for (std::size_t k = 0; k < in.size(); ++k) {
    const scalar_in& x = in[k];
    const float fa = static_cast<float>(x.a);
    const float fb = static_cast<float>(x.b);
    double az = 0;
    double el = 0;
    kivcuda::get_azel(x.a, x.b, x.c, az, el);
    float azf = 0;
    float elf = 0;
    kivcuda::get_azelf(fa, fb, static_cast<float>(x.c), azf, elf);
    const double host_d[9] = {kivcuda::dabs(x.a),
                              kivcuda::mod(x.a, x.b),
                              kivcuda::min<double>(x.a, x.b),
                              kivcuda::max<double>(x.a, x.b),
                              kivcuda::arg(x.a, x.b),
                              kivcuda::argf(fa, fb),
                              az,
                              el,
                              el};
    const float host_f[5] = {kivcuda::mod(fa, fb), kivcuda::min<float>(fa, fb),
                             kivcuda::max<float>(fa, fb), azf, elf};
    for (int m = 0; m < 9; ++m) EXPECT_EQ(bits(dev[k].d[m]), bits(host_d[m])) << k << " d" << m;
    for (int m = 0; m < 5; ++m) EXPECT_EQ(bits(dev[k].f[m]), bits(host_f[m])) << k << " f" << m;
    EXPECT_EQ(dev[k].i[0], kivcuda::mod(x.i, x.j)) << k;
    EXPECT_EQ(dev[k].i[1], kivcuda::truediv(x.i, x.j)) << k;
    const long li = static_cast<long>(x.i) * 4096;
    EXPECT_EQ(dev[k].l[0], kivcuda::mod(li, static_cast<long>(x.j))) << k;
    EXPECT_EQ(dev[k].l[1], kivcuda::truediv(li, static_cast<long>(x.j))) << k;
  }
}
#endif

}  // namespace kivcumath_tests
