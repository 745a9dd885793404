// The special functions (erf_bessel_functions.h) against references that do not share their method:
// the inverses checked by one Newton step of the function they invert, erfcx by its continued
// fraction, the Bessel functions by their integrals (the trapezoid rule, which converges
// geometrically for a periodic integrand). Every result is held to the bound CUDA documents for
// the GPU's function and to the 1 ulp the long double evaluation is to give (the sweeps' worst is
// 0.62 ulp); the special values, which CUDA defines, to the bit. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kivcu_test.h"

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr long double kTwoOverSqrtPi = 1.128379167095512573896158903121545172L;
constexpr long double kSqrt2 = 1.414213562373095048801688724209698079L;

template <class F>
long double ulps(F got, long double ref) {
  if (std::isinf(ref) || std::isinf(got)) {
    return static_cast<long double>(got) == ref ? 0.0L : HUGE_VALL;
  }
  const int digits = std::numeric_limits<F>::digits;
  const long double a = std::fabs(ref);
  const long double ulp = a < std::numeric_limits<F>::min()
                              ? std::ldexp(1.0L, std::numeric_limits<F>::min_exponent - digits)
                              : std::ldexp(1.0L, std::ilogb(a) - (digits - 1));
  return std::fabs(static_cast<long double>(got) - ref) / ulp;
}

// The root of erfc(x) = w next to x, one Newton step away; w is exact.
long double erfc_root_near(long double x, long double w) {
  return x + (std::erfc(x) - w) / (kTwoOverSqrtPi * std::exp(-x * x));
}

// erf^-1(y) next to x: through erfc where |y| >= 1/2, for which 1 - |y| is exact, so that the
// step keeps its precision where erf's slope vanishes.
long double erfinv_ref(long double x, long double y) {
  if (std::fabs(y) < 0.5L) return x - (std::erf(x) - y) / (kTwoOverSqrtPi * std::exp(-x * x));
  const long double r = erfc_root_near(std::fabs(x), 1.0L - std::fabs(y));
  return y < 0 ? -r : r;
}

// normcdf^-1(p) next to x: t = -x/sqrt(2) solves erfc(t) = 2p; for p > 1/2 by the symmetry
// about 1/2 (1 - p is exact).
long double normcdfinv_ref(long double x, long double p) {
  if (p > 0.5L) return -normcdfinv_ref(-x, 1.0L - p);
  return -kSqrt2 * erfc_root_near(-x / kSqrt2, 2.0L * p);
}

// exp(x^2) erfc(x): Laplace's continued fraction 1/sqrt(pi) / (x + (1/2)/(x + 1/(x + (3/2)/(x +
// ...)))) from x = 2 on, evaluated from its tail; below, the product, whose exponent is small.
long double erfcx_ref(long double x) {
  if (x < 2.0L) return std::exp(x * x) * std::erfc(x);
  const int terms = x < 8.0L ? 20000 : 400;
  long double t = x;
  for (int k = terms; k >= 1; --k) t = x + 0.5L * k / t;
  return kTwoOverSqrtPi / 2.0L / t;
}

// I_0(x) = (1/pi) int_0^pi exp(x cos t) dt and I_1(x) = (x/pi) int_0^pi exp(x cos t) sin^2 t dt
// (by parts from the cos t form, which cancels near x = 0), by the trapezoid rule, with e^x taken
// out; both integrands are positive.
long double bessel_i_ref(int n, long double x) {
  const long double ax = std::fabs(x);
  const int steps = 1500;
  long double sum = 0.0L;
  for (int k = 0; k <= steps; ++k) {
    const long double t = kPi * k / steps;
    const long double w = (k == 0 || k == steps) ? 0.5L : 1.0L;
    const long double s = std::sin(t);
    sum += w * std::exp(ax * (std::cos(t) - 1.0L)) * (n == 0 ? 1.0L : s * s);
  }
  if (n == 1) sum *= ax;
  const long double half = std::exp(0.5L * ax);
  const long double r = half * (half * sum / steps);
  return (n == 1 && x < 0) ? -r : r;
}

// A sweep: uniform in the value, or in the exponent where the range spans many binades.
template <class F>
std::vector<F> sweep(F lo, F hi, int count, unsigned seed) {
  std::mt19937_64 rng(seed);
  const bool log_scale = lo > 0 && hi / lo > 100;
  std::uniform_real_distribution<long double> d(log_scale ? std::log(lo) : lo,
                                                log_scale ? std::log(hi) : hi);
  std::vector<F> xs;
  while (static_cast<int>(xs.size()) < count) {
    const F x = static_cast<F>(log_scale ? std::exp(d(rng)) : d(rng));
    if (x >= lo && x <= hi) xs.push_back(x);
  }
  return xs;
}

template <class F>
struct row {
  std::string name;
  std::function<F(F)> f;
  std::function<long double(long double got, long double x)> ref;
  F lo, hi;
  long double cuda_bound;  // the documented bound, in ulps
};

template <class F>
void check_rows(const std::vector<row<F>>& rows, long double own_bound, int count) {
  for (const row<F>& r : rows) {
    long double worst = 0;
    for (const F x : sweep(r.lo, r.hi, count, 17)) {
      const F got = r.f(x);
      const long double e = ulps(got, r.ref(got, x));
      ASSERT_LE(e, r.cuda_bound) << r.name << "(" << x << ") = " << got;
      worst = std::max(worst, e);
    }
    EXPECT_LE(worst, own_bound) << r.name;
  }
}

TEST(SpecialFunctions, SinglePrecisionWithinTheBounds) {
  const auto plain = [](long double (*ref)(long double)) {
    return [ref](long double, long double x) { return ref(x); };
  };
  const std::vector<row<float>> rows = {
      {"erfinvf", erfinvf, erfinv_ref, -0.99999994f, 0.99999994f, 2},
      {"erfinvf near 0", erfinvf, erfinv_ref, 1e-38f, 0.5f, 2},
      {"erfcinvf", erfcinvf,
       [](long double g, long double y) {
         return y < 1 ? erfc_root_near(g, y) : -erfc_root_near(-g, 2 - y);
       },
       1e-38f, 1.99999988f, 4},
      {"normcdfinvf", normcdfinvf, normcdfinv_ref, 1e-38f, 0.99999994f, 5},
      {"normcdfinvf middle", normcdfinvf, normcdfinv_ref, 0.01f, 0.99f, 5},
      {"normcdff", normcdff, plain([](long double x) { return 0.5L * std::erfc(-x / kSqrt2); }),
       -14.0f, 6.0f, 5},
      {"erfcxf", erfcxf, plain(erfcx_ref), -9.3f, 40.0f, 4},
      {"erfcxf tail", erfcxf, plain(erfcx_ref), 2.0f, 3e38f, 4},
      {"cyl_bessel_i0f", cyl_bessel_i0f, plain([](long double x) { return bessel_i_ref(0, x); }),
       -91.0f, 91.0f, 6},
      {"cyl_bessel_i1f", cyl_bessel_i1f, plain([](long double x) { return bessel_i_ref(1, x); }),
       -91.0f, 91.0f, 6},
      {"cyl_bessel_i1f near 0", cyl_bessel_i1f,
       plain([](long double x) { return bessel_i_ref(1, x); }), 1e-38f, 1.0f, 6},
  };
  check_rows(rows, 1.0L, 4000);
}

TEST(SpecialFunctions, DoublePrecisionWithinTheBounds) {
  const auto plain = [](long double (*ref)(long double)) {
    return [ref](long double, long double x) { return ref(x); };
  };
  const std::vector<row<double>> rows = {
      {"erfinv", static_cast<double (*)(double)>(erfinv), erfinv_ref, -0.9999999999999999,
       0.9999999999999999, 5},
      {"erfinv near 0", static_cast<double (*)(double)>(erfinv), erfinv_ref, 1e-300, 0.5, 5},
      {"erfcinv", static_cast<double (*)(double)>(erfcinv),
       [](long double g, long double y) {
         return y < 1 ? erfc_root_near(g, y) : -erfc_root_near(-g, 2 - y);
       },
       1e-300, 1.9999999999999998, 6},
      {"normcdf", static_cast<double (*)(double)>(normcdf),
       plain([](long double x) { return 0.5L * std::erfc(-x / kSqrt2); }), -37.0, 8.0, 5},
      {"normcdfinv", static_cast<double (*)(double)>(normcdfinv), normcdfinv_ref, 1e-300,
       0.9999999999999999, 8},
      {"erfcx", static_cast<double (*)(double)>(erfcx), plain(erfcx_ref), -26.0, 40.0, 4},
      {"erfcx tail", static_cast<double (*)(double)>(erfcx), plain(erfcx_ref), 2.0, 1e300, 4},
      {"erfcx at the switch", static_cast<double (*)(double)>(erfcx), plain(erfcx_ref), 10.0, 100.0,
       4},
      {"cyl_bessel_i0", static_cast<double (*)(double)>(cyl_bessel_i0),
       plain([](long double x) { return bessel_i_ref(0, x); }), -700.0, 700.0, 6},
      {"cyl_bessel_i1", static_cast<double (*)(double)>(cyl_bessel_i1),
       plain([](long double x) { return bessel_i_ref(1, x); }), -700.0, 700.0, 6},
  };
  check_rows(rows, 1.0L, 2000);
}

TEST(SpecialFunctions, ExactValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const double dinf = std::numeric_limits<double>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<float, float>> cases = {
      {erfinvf(0.0f), 0.0f},
      {erfinvf(-0.0f), -0.0f},
      {erfinvf(1.0f), inf},
      {erfinvf(-1.0f), -inf},
      {erfcinvf(1.0f), 0.0f},
      {normcdfinvf(0.0f), -inf},
      {normcdfinvf(1.0f), inf},
      {normcdfinvf(0.5f), 0.0f},
      {erfcxf(0.0f), 1.0f},
      {erfcxf(inf), 0.0f},
      {erfcxf(-inf), inf},
      {erfcxf(-10.0f), inf},  // exp(100) overflows
      {cyl_bessel_i0f(0.0f), 1.0f},
      {cyl_bessel_i0f(-0.0f), 1.0f},
      {cyl_bessel_i0f(inf), inf},
      {cyl_bessel_i0f(-inf), inf},
      {cyl_bessel_i0f(93.0f), inf},
      {cyl_bessel_i1f(-0.0f), -0.0f},
      {cyl_bessel_i1f(-inf), -inf},
      {cyl_bessel_i1f(-93.0f), -inf},
      // IEEE division: no flush of the quotient where __fdividef's reciprocal underflows.
      {fdividef(1.0f, 3.0f), 1.0f / 3.0f},
      {fdividef(0x1p127f, 0x1.8p126f), 0x1.555556p0f},
      {fdividef(1.0f, 0.0f), inf},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(kivcu_test::bits(cases[i].first), kivcu_test::bits(cases[i].second)) << "case " << i;
  }
  EXPECT_EQ(erfinv(1.0), dinf);
  EXPECT_EQ(normcdfinv(0.0), -dinf);
  EXPECT_EQ(cyl_bessel_i0(0.0), 1.0);
  EXPECT_EQ(cyl_bessel_i0(720.0), dinf);
  EXPECT_EQ(erfcx(0.0), 1.0);
  EXPECT_EQ(fdivide(1.0, 3.0), 1.0 / 3.0);
  // Outside the domains, and NaN in: NaN.
  for (const float x : {nan, 1.5f, -1.0000001f}) EXPECT_TRUE(std::isnan(erfinvf(x))) << x;
  for (const float x : {nan, -0.1f, 1.0000001f}) EXPECT_TRUE(std::isnan(normcdfinvf(x))) << x;
  EXPECT_TRUE(std::isnan(erfcxf(nan)));
  EXPECT_TRUE(std::isnan(cyl_bessel_i0f(nan)));
  EXPECT_TRUE(std::isnan(cyl_bessel_i1f(nan)));
  EXPECT_TRUE(std::isnan(erfinv(2.0)));
  EXPECT_TRUE(std::isnan(fdividef(0.0f, 0.0f)));
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
