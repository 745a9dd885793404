// Complex elementary functions: against std::complex<long double> within a stated bound, exact
// values at the special points (branch of log, pow at zero and on the branch, overflow), and the
// same bits from inside a kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "kivcu_test.h"

namespace complex_function_tests {

using kivcu_test::bits;
using kivcuda::cmp::cucomp128;
using kivcuda::cmp::cucomp64;
using cld = std::complex<long double>;

// The library folds angles with twice its own pi, so the oracle does too.
const long double kTwoPiLib = 2.0L * static_cast<long double>(kivcuda::pi);

cld log_lib(const cld& z) {
  long double a = std::atan2(z.imag(), z.real());
  if (a < 0) a += kTwoPiLib;
  return cld(std::log(std::abs(z)), a);
}

// Error of got against ref, in units of the type's epsilon times the larger part of ref: a
// bound of k allows about k ulps of the larger part in either part.
template <class C>
double err_units(const C& got, const cld& ref) {
  using T = typename C::value_type;
  const long double scale = std::max(std::fabs(ref.real()), std::fabs(ref.imag()));
  const long double eps = std::numeric_limits<T>::epsilon();
  const long double e = std::max(std::fabs(static_cast<long double>(got.re) - ref.real()),
                                 std::fabs(static_cast<long double>(got.im) - ref.imag()));
  return static_cast<double>(e / (eps * scale));
}

const double kPoints[][2] = {{1, 1},    {0.5, -0.3}, {-2, 0.7},    {3, -2},     {-0.1, 4},
                             {0.25, 0}, {0, -1.5},   {-1.2, -0.8}, {5, 3},      {-3.5, 1e-3},
                             {0, 1},    {-1, 0},     {2.5, 2.5},   {-0.7, -3.1}};

// Every function of both types within `bound` units of the long double oracle (measured here:
// at most 1.5 units on these points for either type).
template <class C>
void expect_functions_to_rounding(double bound) {
  using T = typename C::value_type;
  for (const auto& p : kPoints) {
    const C z(static_cast<T>(p[0]), static_cast<T>(p[1]));
    const C w(static_cast<T>(0.5), static_cast<T>(-0.25));
    const cld zl(z.re, z.im);
    const cld wl(w.re, w.im);
    struct row {
      const char* name;
      C got;
      cld ref;
    };
    const row rows[] = {
        {"exp", exp(z), std::exp(zl)},
        {"sin", sin(z), std::sin(zl)},
        {"cos", cos(z), std::cos(zl)},
        {"tan", tan(z), std::tan(zl)},
        {"sinh", sinh(z), std::sinh(zl)},
        {"cosh", cosh(z), std::cosh(zl)},
        {"tanh", tanh(z), std::tanh(zl)},
        {"log", log(z), log_lib(zl)},
        {"pow", pow(z, w), std::exp(log_lib(zl) * wl)},
        {"csgn", csgn(z), zl / std::abs(zl)},
    };
    for (const row& r : rows) {
      EXPECT_LE(err_units(r.got, r.ref), bound)
          << r.name << "(" << p[0] << ", " << p[1] << ") = " << r.got.re << " + " << r.got.im
          << "i, oracle " << static_cast<double>(r.ref.real()) << " + "
          << static_cast<double>(r.ref.imag()) << "i";
    }
  }
}

TEST(ComplexFunctions, DoubleToRoundingAgainstLongDouble) {
  expect_functions_to_rounding<cucomp128>(4.0);
}

TEST(ComplexFunctions, FloatToRoundingAgainstLongDouble) {
  expect_functions_to_rounding<cucomp64>(4.0);
}

// The closed forms of the documentation, in long double.
TEST(ComplexFunctions, ClosedFormsAtOnePlusI) {
  const long double s1 = std::sin(1.0L), c1 = std::cos(1.0L);
  const long double sh1 = std::sinh(1.0L), ch1 = std::cosh(1.0L), e = std::exp(1.0L);
  const cucomp128 z(1, 1);
  EXPECT_LE(err_units(exp(z), cld(e * c1, e * s1)), 4);
  const cld sin_ref(s1 * ch1, c1 * sh1);
  const cld cos_ref(c1 * ch1, -s1 * sh1);
  EXPECT_LE(err_units(sin(z), sin_ref), 4);
  EXPECT_LE(err_units(cos(z), cos_ref), 4);
  EXPECT_LE(err_units(tan(z), sin_ref / cos_ref), 8);
  // sinh and tanh swap the parts of sin and tan; cosh is the conjugate of cos.
  const cucomp128 sz = sin(z);
  const cucomp128 tz = tan(z);
  EXPECT_LE(err_units(sinh(z), cld(sz.im, sz.re)), 4);
  EXPECT_LE(err_units(tanh(z), cld(tz.im, tz.re)), 8);
  EXPECT_LE(err_units(cosh(z), cld(cos(z).re, -cos(z).im)), 4);
  EXPECT_LE(err_units(log(z), cld(std::log(std::sqrt(2.0L)), std::atan(1.0L))), 2);
}

TEST(ComplexFunctions, ExactAtZero) {
  const cucomp128 zero;
  const cucomp128 e0 = exp(zero);
  EXPECT_EQ(bits(e0.re), bits(1.0));
  EXPECT_EQ(bits(e0.im), bits(0.0));
  const cucomp128 s0 = sin(zero);
  EXPECT_EQ(bits(s0.re), bits(0.0));
  EXPECT_EQ(bits(s0.im), bits(0.0));
  const cucomp128 c0 = cos(zero);
  EXPECT_EQ(bits(c0.re), bits(1.0));
  EXPECT_EQ(bits(c0.im), bits(0.0));
  const cucomp64 c0f = cos(cucomp64());
  EXPECT_EQ(bits(c0f.re), bits(1.0F));
  EXPECT_EQ(bits(c0f.im), bits(0.0F));
}

TEST(ComplexFunctions, LogBranchAlongThePositiveRealAxis) {
  const cucomp128 lm1 = log(cucomp128(-1, 0));
  EXPECT_EQ(bits(lm1.re), bits(0.0));
  EXPECT_EQ(bits(lm1.im), bits(3.141592653589793));  // atan2(0, -1)
  const cucomp128 lmi = log(cucomp128(0, -1));
  EXPECT_EQ(bits(lmi.re), bits(0.0));
  EXPECT_EQ(bits(lmi.im), 0x4012D97C7F3321D3ULL);  // -pi/2 + 2 pi: 3 pi / 2
  // From below the negative real axis: -pi folded with the library's 2 pi.
  EXPECT_EQ(log(cucomp128(-1, -0.0)).im, 3.141592653589794);
  // Just below the positive real axis the angle is close to 2 pi, not close to 0.
  const double below = log(cucomp128(1, -1e-10)).im;
  EXPECT_GT(below, 6.2831853);
  EXPECT_LE(below, 2.0 * kivcuda::pi);
  EXPECT_EQ(bits(log(cucomp128(1, -1e-20)).im), bits(2.0 * kivcuda::pi));
  const cucomp128 l0 = log(cucomp128());
  EXPECT_EQ(l0.re, -kivcuda::inf);
  EXPECT_EQ(bits(l0.im), bits(0.0));
  const cucomp64 l0f = log(cucomp64());
  EXPECT_EQ(l0f.re, -kivcuda::finf);
  EXPECT_EQ(bits(l0f.im), bits(0.0F));
}

// cucomp64's log takes the double arg of the widened parts, while its arg() goes through argf.
TEST(ComplexFunctions, FloatLogUsesTheDoubleArgument) {
  // volatile keeps the compiler from folding atan2f at compile time, which may round differently
  // from the run-time library.
  volatile float re = -10;
  volatile float im = -9;
  const cucomp64 z(static_cast<float>(re), static_cast<float>(im));
  const float want = static_cast<float>(kivcuda::arg(-9.0, -10.0));
  EXPECT_EQ(bits(log(z).im), bits(want));
  EXPECT_NE(log(z).im, z.arg());  // argf differs here in the last bit
  EXPECT_EQ(log(z).re, std::log(std::sqrt(181.0F)));
  EXPECT_EQ(bits(log(cucomp64(0, -1)).im), bits(static_cast<float>(kivcuda::arg(-1.0, 0.0))));
}

TEST(ComplexFunctions, PowFollowsTheBranchAndIsZeroAtZero) {
  const cucomp128 half(0.5, 0);
  // exp((0, pi_d / 2)): the double cosine of pi/2 as real part.
  const cucomp128 r1 = pow(cucomp128(-1, 0), half);
  EXPECT_EQ(bits(r1.re), bits(std::cos(3.141592653589793 / 2)));
  EXPECT_GT(r1.re, 0.0);
  EXPECT_LT(r1.re, 1e-15);
  EXPECT_EQ(r1.im, 1.0);
  // -i to the 1/2 lands at 3 pi / 4, not at the principal root.
  const cucomp128 r2 = pow(cucomp128(0, -1), half);
  const long double h = std::sqrt(2.0L) / 2;
  EXPECT_LE(err_units(r2, cld(-h, h)), 4);
  const cucomp128 p00 = pow(cucomp128(), cucomp128());
  EXPECT_EQ(bits(p00.re), bits(0.0));
  EXPECT_EQ(bits(p00.im), bits(0.0));
  const cucomp128 p0 = pow(cucomp128(-0.0, -0.0), cucomp128(-1, 2));
  EXPECT_EQ(bits(p0.re), bits(0.0));
  EXPECT_EQ(bits(p0.im), bits(0.0));
  const cucomp128 pn = pow(cucomp128(kivcuda::nan, 0), cucomp128(2, 0));
  EXPECT_EQ(bits(pn.re), bits(0.0));
  EXPECT_EQ(bits(pn.im), bits(0.0));
  // A rounded exponential, not repeated multiplication.
  const cucomp128 p23 = pow(cucomp128(2, 0), cucomp128(3, 0));
  EXPECT_LT(p23.re, 8.0);
  EXPECT_GT(p23.re, 8.0 - 1e-14);
  EXPECT_EQ(bits(p23.im), bits(0.0));
  // i^i = e^(-pi/2), with an exactly zero imaginary part.
  const cucomp128 ii = pow(cucomp128(0, 1), cucomp128(0, 1));
  EXPECT_LE(err_units(ii, cld(std::exp(-std::acos(-1.0L) / 2), 0)), 4);
  EXPECT_EQ(bits(ii.im), bits(0.0));
  const cucomp64 p00f = pow(cucomp64(), cucomp64(1, 1));
  EXPECT_EQ(bits(p00f.re), bits(0.0F));
  EXPECT_EQ(bits(p00f.im), bits(0.0F));
}

TEST(ComplexFunctions, CsgnDividesByTheMagnitude) {
  const cucomp128 s = kivcuda::cmp::csgn(cucomp128(3, 4));
  EXPECT_EQ(s.re, 0.6);
  EXPECT_EQ(s.im, 0.8);
  for (const cucomp128& z : {cucomp128(), cucomp128(kivcuda::nan, 0), cucomp128(-0.0, -0.0)}) {
    const cucomp128 c = csgn(z);
    EXPECT_EQ(bits(c.re), bits(0.0));
    EXPECT_EQ(bits(c.im), bits(0.0));
  }
  const cucomp64 sf = csgn(cucomp64(3, 4));
  EXPECT_EQ(sf.re, 0.6F);
  EXPECT_EQ(sf.im, 0.8F);
  EXPECT_EQ(bits(csgn(cucomp64(kivcuda::fnan, 1)).re), bits(0.0F));
}

TEST(ComplexFunctions, OverflowGivesInfinitiesAndNaNs) {
  const cucomp128 e = exp(cucomp128(710, 0));
  EXPECT_EQ(e.re, kivcuda::inf);
  EXPECT_TRUE(std::isnan(e.im));  // inf * sin(0)
  EXPECT_EQ(exp(cucomp128(709, 0)).re, std::exp(709.0));
  for (const cucomp128& r :
       {sin(cucomp128(0, 800)), cos(cucomp128(0, 800)), cosh(cucomp128(800, 0)),
        sinh(cucomp128(800, 0)), tanh(cucomp128(800, 0)), cosh(cucomp128(-800, 0))}) {
    EXPECT_TRUE(std::isnan(r.re) && std::isnan(r.im)) << r.re << " " << r.im;
  }
  const cucomp128 t = kivcuda::cmp::tanh(cucomp128(20, 0));
  EXPECT_EQ(bits(t.re), bits(1.0));
  EXPECT_EQ(bits(t.im), bits(0.0));

  // Float overflows near 88.72.
  const cucomp64 ef = exp(cucomp64(89, 0));
  EXPECT_EQ(ef.re, kivcuda::finf);
  EXPECT_TRUE(std::isnan(ef.im));
  EXPECT_TRUE(std::isfinite(exp(cucomp64(88, 0)).re));
  for (const cucomp64& r : {sin(cucomp64(0, 100)), cosh(cucomp64(100, 0))}) {
    EXPECT_TRUE(std::isnan(r.re) && std::isnan(r.im)) << r.re << " " << r.im;
  }
}

#if defined(KIVCU_GLOBAL)
template <class C>
struct fn_results {
  C r[11];
};

template <class C>
KIVCU_HD fn_results<C> all_functions(const C& z) {
  const C w(typename C::value_type(0.5), typename C::value_type(-1.25));
  fn_results<C> o;
  o.r[0] = exp(z);
  o.r[1] = sin(z);
  o.r[2] = cos(z);
  o.r[3] = tan(z);
  o.r[4] = cosh(z);
  o.r[5] = sinh(z);
  o.r[6] = tanh(z);
  o.r[7] = log(z);
  o.r[8] = pow(z, w);
  o.r[9] = csgn(z);
  o.r[10] = C(z.arg(), z.mag()) + z * w - z / w + 2 / z;
  return o;
}

template <class C>
std::vector<C> kernel_inputs() {
  using T = typename C::value_type;
  const T n = static_cast<T>(kivcuda::nan);
  std::vector<C> in;
  for (const auto& p : kPoints) in.emplace_back(static_cast<T>(p[0]), static_cast<T>(p[1]));
  in.emplace_back(T(0), T(0));
  in.emplace_back(-T(0), -T(0));
  in.emplace_back(T(-1), -T(0));
  in.emplace_back(n, T(1));
  in.emplace_back(T(710), T(0));
  in.emplace_back(T(0), T(800));
  in.emplace_back(T(1e-30), T(-1e-30));
  return in;
}

template <class C>
void expect_kernel_bits(const std::vector<fn_results<C>>& dev, const std::vector<C>& in) {
  ASSERT_EQ(dev.size(), in.size());
  for (std::size_t k = 0; k < in.size(); ++k) {
    const fn_results<C> host = all_functions(in[k]);
    for (int m = 0; m < 11; ++m) {
      EXPECT_EQ(bits(dev[k].r[m].re), bits(host.r[m].re)) << "input " << k << " function " << m;
      EXPECT_EQ(bits(dev[k].r[m].im), bits(host.r[m].im)) << "input " << k << " function " << m;
    }
  }
}

std::vector<fn_results<cucomp128>> run128(const std::vector<cucomp128>& in) {
  return kivcu_test::run_in_kernel<fn_results<cucomp128>>(
      in, [] KIVCU_HD(const cucomp128& z) { return all_functions(z); });
}
std::vector<fn_results<cucomp64>> run64(const std::vector<cucomp64>& in) {
  return kivcu_test::run_in_kernel<fn_results<cucomp64>>(
      in, [] KIVCU_HD(const cucomp64& z) { return all_functions(z); });
}

TEST(ComplexKernel, SameBitsAsTheHost) {
  KIVCU_REQUIRE_DEVICE();
  const std::vector<cucomp128> in128 = kernel_inputs<cucomp128>();
  expect_kernel_bits(run128(in128), in128);
  const std::vector<cucomp64> in64 = kernel_inputs<cucomp64>();
  expect_kernel_bits(run64(in64), in64);
}
#endif

}  // namespace complex_function_tests
