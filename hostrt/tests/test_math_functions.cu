// The fast intrinsics and the math functions beyond the C library against long double references:
// every function within the error bound CUDA documents for the GPU's own (the bound beside each
// row), over sweeps of its argument range; and the exact values (zeros, signs, poles, saturation)
// in a table. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kivcu_test.h"

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// The distance of got from ref in units in the last place of F at ref.
template <class F>
long double ulps(F got, long double ref) {
  if (std::isinf(ref) || std::isinf(got)) {
    return static_cast<long double>(got) == ref ? 0.0L : HUGE_VALL;
  }
  const long double a = std::fabs(ref);
  const int digits = std::numeric_limits<F>::digits;
  const long double tiny = std::ldexp(1.0L, std::numeric_limits<F>::min_exponent - digits);
  const long double ulp =
      a < std::numeric_limits<F>::min() ? tiny : std::ldexp(1.0L, std::ilogb(a) - (digits - 1));
  return std::fabs(static_cast<long double>(got) - ref) / ulp;
}

// References reduced to the nearest zero exactly, so that their error stays small beside
// the value near the zeros.
long double sinpi_ref(long double t) {
  const long double n = std::nearbyint(t);
  const long double s = std::sin(kPi * (t - n));
  return std::fmod(n, 2.0L) != 0 ? -s : s;
}
long double cospi_ref(long double t) {
  const long double m = std::floor(t);
  const long double s = -std::sin(kPi * (t - m - 0.5L));
  return std::fmod(m, 2.0L) != 0 ? -s : s;
}

struct bound_row {
  std::string name;
  std::function<float(float)> f;
  std::function<long double(long double)> ref;
  float lo, hi;                                    // the sweep's arguments
  std::function<long double(float)> allowed_ulps;  // the documented bound at x
  long double abs_bound = 0;                       // or an absolute bound (x in [lo, hi])
};

TEST(MathFunctions, SinglePrecisionWithinTheGpusDocumentedBounds) {
  const auto flat = [](long double b) { return [b](float) { return b; }; };
  const std::vector<bound_row> rows = {
      {"__expf", __expf, [](long double x) { return std::exp(x); }, -87.0f, 88.0f,
       [](float x) { return 2.0L + std::floor(std::fabs(1.173L * x)); }},
      {"__exp10f", __exp10f, [](long double x) { return std::pow(10.0L, x); }, -37.0f, 38.0f,
       [](float x) { return 2.0L + std::floor(std::fabs(2.97L * x)); }},
      {"__logf", __logf, [](long double x) { return std::log(x); }, 2.0f, 1e30f, flat(3)},
      {"__logf near 1", __logf, [](long double x) { return std::log(x); }, 0.5f, 2.0f, nullptr,
       std::ldexp(1.0L, -21) / std::pow(2.0L, 0.41L)},
      {"__log2f", __log2f, [](long double x) { return std::log2(x); }, 1e-30f, 0.5f, flat(2)},
      {"__log2f near 1", __log2f, [](long double x) { return std::log2(x); }, 0.5f, 2.0f, nullptr,
       std::ldexp(1.0L, -22)},
      {"__log10f", __log10f, [](long double x) { return std::log10(x); }, 2.0f, 3e38f, flat(3)},
      {"__log10f near 1", __log10f, [](long double x) { return std::log10(x); }, 0.5f, 2.0f,
       nullptr, std::ldexp(1.0L, -24)},
      {"__sinf", __sinf, [](long double x) { return std::sin(x); }, -3.1415926f, 3.1415926f,
       nullptr, std::ldexp(1.0L, -21) / std::pow(2.0L, 0.41L)},
      {"__cosf", __cosf, [](long double x) { return std::cos(x); }, -3.1415926f, 3.1415926f,
       nullptr, std::ldexp(1.0L, -21) / std::pow(2.0L, 0.19L)},
      // Bounds CUDA derives from other intrinsics'; these are at least as tight.
      {"__tanf", __tanf, [](long double x) { return std::tan(x); }, -1.5f, 1.5f, flat(2)},
      {"__powf", [](float x) { return __powf(x, 2.5f); },
       [](long double x) { return std::pow(x, 2.5L); }, 1e-10f, 1e10f, flat(2)},
      {"__fdividef", [](float y) { return __fdividef(7.0f, y); },
       [](long double y) { return 7.0L / y; }, 0x1p-120f, 0x1p126f, flat(2)},
      {"rsqrtf", rsqrtf, [](long double x) { return 1.0L / std::sqrt(x); }, 1e-38f, 3e38f, flat(2)},
      {"rcbrtf", rcbrtf, [](long double x) { return 1.0L / std::cbrt(x); }, -1e30f, 1e30f, flat(1)},
      {"sinpif", sinpif, sinpi_ref, -5.0f, 5.0f, flat(1)},
      {"cospif", cospif, cospi_ref, -5.0f, 5.0f, flat(1)},
      {"rhypotf", [](float x) { return rhypotf(x, 3.0f * x); },
       [](long double x) {
         return 1.0L / std::hypot(x, 3.0L * static_cast<float>(3.0f * x) / 3.0L);
       },
       -1e30f, 1e30f, flat(2)},
      {"norm3df", [](float x) { return norm3df(x, 0.5f * x, -2.0f * x); },
       [](long double x) { return std::sqrt(x * x * 5.25L); }, -1e30f, 1e30f, flat(3)},
      {"erfcinvf", erfcinvf, nullptr, 1e-37f, 1.9999f, flat(4)},
      {"normcdff", normcdff, [](long double x) { return 0.5L * std::erfc(-x / std::sqrt(2.0L)); },
       -14.0f, 6.0f, flat(5)},
  };
  std::mt19937 rng(5);
  for (const bound_row& r : rows) {
    for (int k = 0; k < 20000; ++k) {
      // Uniform in the value, and uniform in the exponent for ranges spanning many binades.
      const bool log_scale = r.lo > 0 && r.hi / r.lo > 100;
      std::uniform_real_distribution<double> d(log_scale ? std::log(r.lo) : r.lo,
                                               log_scale ? std::log(r.hi) : r.hi);
      const float x = static_cast<float>(log_scale ? std::exp(d(rng)) : d(rng));
      if (x < r.lo || x > r.hi) continue;
      const float got = r.f(x);
      long double ref = 0;
      if (r.ref) {
        ref = r.ref(x);
      } else {  // erfcinv: erfc(got) must be y to within what 4 ulps of got move it by
        const long double slope =
            2.0L / std::sqrt(kPi) * std::exp(-static_cast<long double>(got) * got);
        ref = got + (std::erfc(static_cast<long double>(got)) - x) / slope;
      }
      if (r.allowed_ulps) {
        const long double e = ulps(got, ref);
        ASSERT_LE(e, r.allowed_ulps(x)) << r.name << "(" << x << ") = " << got;
      } else {
        ASSERT_LE(std::fabs(got - ref), r.abs_bound) << r.name << "(" << x << ") = " << got;
      }
    }
  }
}

TEST(MathFunctions, DoublePrecisionWithinTheGpusDocumentedBounds) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> e(-300, 300);
  std::uniform_real_distribution<double> v(-6, 6);
  for (int k = 0; k < 20000; ++k) {
    const double x = std::pow(10.0, e(rng));
    EXPECT_LE(ulps(rsqrt(x), 1.0L / std::sqrt(static_cast<long double>(x))), 1.0L) << x;
    EXPECT_LE(ulps(rcbrt(-x), -1.0L / std::cbrt(static_cast<long double>(x))), 1.0L) << x;
    const double t = v(rng);
    EXPECT_LE(ulps(sinpi(t), sinpi_ref(t)), 2.0L) << t;
    EXPECT_LE(ulps(cospi(t), cospi_ref(t)), 2.0L) << t;
    EXPECT_LE(ulps(normcdf(t), 0.5L * std::erfc(-t / std::sqrt(2.0L))), 5.0L) << t;
    EXPECT_LE(ulps(rhypot(x, t), 1.0L / std::hypot(static_cast<long double>(x), t)), 1.0L) << x;
    // The root of erfc(x) = y, from erfcinv's result by one Newton step in long double.
    const double y = std::erfc(t);
    const long double z = erfcinv(y);
    const long double root = z + (std::erfc(z) - y) / (2.0L / std::sqrt(kPi) * std::exp(-z * z));
    if (y < 2.0) {
      EXPECT_LE(ulps(erfcinv(y), root), 6.0L) << y;
    }
  }
}

TEST(MathFunctions, ExactValues) {
  const float inf = __builtin_inff();
  const std::vector<std::pair<float, float>> cases = {
      {sinpif(1.0f), 0.0f},
      {sinpif(-1.0f), -0.0f},
      {sinpif(-2.0f), -0.0f},
      {sinpif(1e10f), 0.0f},
      {sinpif(0.5f), 1.0f},
      {sinpif(-0.5f), -1.0f},
      {sinpif(-0.0f), -0.0f},
      {sinpif(0x1p-149f), 0x1.8p-148f},
      {cospif(0.5f), 0.0f},
      {cospif(-1.5f), 0.0f},
      {cospif(1.0f), -1.0f},
      {cospif(2.0f), 1.0f},
      {cospif(0x1p30f), 1.0f},
      {cospif(0x1p23f + 1.0f), -1.0f},
      {rsqrtf(0.0f), inf},
      {rsqrtf(-0.0f), -inf},
      {rsqrtf(inf), 0.0f},
      {rsqrtf(4.0f), 0.5f},
      {rcbrtf(-8.0f), -0.5f},
      {rcbrtf(-0.0f), -inf},
      {erfcinvf(0.0f), inf},
      {erfcinvf(2.0f), -inf},
      {erfcinvf(1.0f), 0.0f},
      {normcdff(0.0f), 0.5f},
      {normcdff(-inf), 0.0f},
      {normcdff(inf), 1.0f},
      {norm3df(3.0f, 4.0f, 12.0f), 13.0f},
      {norm3df(inf, __builtin_nanf(""), 1.0f), inf},
      {norm3df(3e38f, 1e38f, 0.0f),  // no overflow on the way
       static_cast<float>(
           std::sqrt(static_cast<double>(3e38f) * 3e38f + static_cast<double>(1e38f) * 1e38f))},
      {rhypotf(3.0f, 4.0f), 0.2f},
      {rhypotf(0.0f, -0.0f), inf},
      {rhypotf(inf, 1.0f), 0.0f},
      {__saturatef(-0.0f), 0.0f},
      {__saturatef(-2.0f), 0.0f},
      {__saturatef(0.25f), 0.25f},
      {__saturatef(7.0f), 1.0f},
      {__saturatef(__builtin_nanf("")), 0.0f},
      {__fdividef(1.0f, 0x1.8p126f), 0.0f},
      {__fdividef(-1.0f, 0x1.8p126f), -0.0f},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(kivcu_test::bits(cases[i].first), kivcu_test::bits(cases[i].second)) << "case " << i;
  }
  EXPECT_TRUE(std::isnan(sinpif(inf)));
  EXPECT_TRUE(std::isnan(cospif(-inf)));
  EXPECT_TRUE(std::isnan(erfcinvf(2.5f)));
  EXPECT_TRUE(std::isnan(erfcinvf(-0.1f)));
  EXPECT_TRUE(std::isnan(__fdividef(inf, 0x1.8p126f)));  // the GPU's x * (1/y), 1/y flushed
  EXPECT_EQ(__fdividef(6.0f, 3.0f), 2.0f);
  const float p[5] = {1.0f, 2.0f, 2.0f, 4.0f, 12.0f};
  EXPECT_EQ(normf(5, p), 13.0f);
  EXPECT_EQ(rnormf(4, p), 0.2f);
  float s = 0, c = 0;
  sincospif(1.5f, &s, &c);
  EXPECT_EQ(s, -1.0f);
  EXPECT_EQ(kivcu_test::bits(c), 0U);
  __sincosf(0.0f, &s, &c);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(c, 1.0f);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
