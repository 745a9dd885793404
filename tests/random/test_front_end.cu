// The random front end: the null-state fallback, seeding, the integer, uniform and normal draws
// at their edges, and statistical smoke tests of a million draws on the host and in a kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kivcu_test.h"

namespace xs = kivcuda::random::xoroshiro;
namespace kr = kivcuda::random;

// Kernels and the functors they run live in a named namespace (nvcc is picky about kernels over
// types of an unnamed namespace).
namespace kivcu_front_end_tests {

// A million draws of each kind: kStreams states, kPerStream consecutive draws from each.
constexpr int kStreams = 1000;
constexpr int kPerStream = 1000;
constexpr int kDraws = kStreams * kPerStream;

struct draw_buffers {
  float* f;
  double* d;
  float* nf;
  double* nd;
};

KIVCU_HD inline std::uint32_t stream_seed(int i) {
  return 0x5EED0000U + static_cast<std::uint32_t>(i);
}

// Fills the draws of stream i; the same code runs for the host reference and in the kernel.
KIVCU_HD inline void fill_stream(const draw_buffers& out, int i) {
  xs::xs64ss_state a(stream_seed(i));
  xs::xs64ss_state b = a;
  xs::xs64ss_state c = a;
  xs::xs64ss_state e = a;
  for (int j = 0; j < kPerStream; ++j) {
    const int k = i * kPerStream + j;
    out.f[k] = kr::randf(&a);
    out.d[k] = kr::rand(&b);
    out.nf[k] = kr::randnf(&c);
    out.nd[k] = kr::randn(&e);
  }
}

struct fill_op {
  draw_buffers out;
  KIVCU_HD int init(int) const { return 0; }
  KIVCU_HD void step(int&, int i) const { fill_stream(out, i); }
  KIVCU_HD void finish(int&, int) const {}
};

KIVCU_GLOBAL void fill_draws_kf(draw_buffers out, int nstreams) {
  kivcuda::gridstride(nstreams, fill_op{out});
}

// What a kernel gets from null-state draws.
struct null_draws {
  std::uint32_t u;
  std::int32_t i;
  float f;
  double d;
  float nf;
  double nd;
  std::uint32_t after_increment;
};

struct draw_null {
  KIVCU_HD null_draws operator()(const int&) const {
    null_draws r{};
    r.u = kr::randui32(nullptr);
    r.i = kr::randint(3, 9, nullptr);
    r.f = kr::randf(nullptr);
    r.d = kr::rand(nullptr);
    r.nf = kr::randnf(nullptr);
    r.nd = kr::randn(nullptr);
    kr::rand_next(nullptr);
    kr::rand_state_increment(1, nullptr);
    r.after_increment = kr::randui32(nullptr);
    return r;
  }
};

}  // namespace kivcu_front_end_tests

namespace {

namespace fe = kivcu_front_end_tests;
using kivcu_test::bits;

constexpr std::uint32_t inverse_mod_2_32(std::uint32_t a) {
  std::uint32_t x = a;  // right to 3 bits for odd a; each Newton step doubles that
  for (int i = 0; i < 5; ++i) x *= 2U - a * x;
  return x;
}

std::uint32_t rotr32(std::uint32_t x, int k) {
  return (x >> k) | (x << (32 - k));
}

// A state whose next xoroshiro64** output is v: the output rotl(s0 * m, 5) * 5 depends on s0
// alone and each of its operations is invertible. s1 only shapes the later outputs.
xs::xs64ss_state state_with_next_output(std::uint32_t v, std::uint32_t s1 = 0x2468ACE1U) {
  const std::uint32_t s0 = rotr32(v * inverse_mod_2_32(5U), 5) * inverse_mod_2_32(xs::xs64ss_mult);
  return xs::xs64ss_state(s0, s1);
}

bool same_state(const xs::xs64ss_state& a, const xs::xs64ss_state& b) {
  return a.s0 == b.s0 && a.s1 == b.s1;
}

// Every check of the unseeded process-wide states; returns the number of failures, each described
// on standard error.
int unseeded_failures() {
  int failures = 0;
  const auto check = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "unseeded check failed: %s\n", what);
      ++failures;
    }
  };
  const auto zero64 = [](const xs::xs64ss_state& s) { return s.s0 == 0 && s.s1 == 0; };
  check(zero64(xs::xs64ss_globalstate), "xs64ss_globalstate starts zero");
  check(xs::xs128pp_globalstate.s0 == 0 && xs::xs128pp_globalstate.s1 == 0,
        "xs128pp_globalstate starts zero");
  check(zero64(kr::global_rand_cpustate), "global_rand_cpustate starts zero");

  check(xs::xs64ss_next(&xs::xs64ss_globalstate) == 0, "xs64ss draw from the unseeded global");
  check(xs::xs128pp_next(&xs::xs128pp_globalstate) == 0, "xs128pp draw from the unseeded global");
  check(zero64(xs::xs64ss_globalstate), "xs64ss_globalstate stays zero");
  check(xs::xs128pp_globalstate.s0 == 0 && xs::xs128pp_globalstate.s1 == 0,
        "xs128pp_globalstate stays zero");

  check(kr::randui32(nullptr) == 0, "randui32(null) is 0");
  check(kr::randint(3, 9, nullptr) == 3, "randint(3, 9, null) is 3");
  check(bits(kr::randf(nullptr)) == 0, "randf(null) is +0.0");
  check(bits(kr::rand(nullptr)) == 0, "rand(null) is +0.0");
  const float nf = kr::randnf(nullptr);
  check(std::isinf(nf) && nf > 0, "randnf(null) is +infinity");
  const double nd = kr::randn(nullptr);
  check(std::isinf(nd) && nd > 0, "randn(null) is +infinity");
  kr::rand_next(nullptr);
  check(zero64(kr::global_rand_cpustate), "global_rand_cpustate stays zero");
  return failures;
}

// Runs in a freshly started copy of the test program: the "threadsafe" death-test style
// re-executes the binary for this test alone, so nothing can have seeded the process-wide states,
// whichever other tests ran before in this process.
TEST(RandomFreshProcess, ProcessWideStatesAreZeroUntilSeeded) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(unseeded_failures() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(RandomFrontEnd, NullStateDrawsFromTheSeededGlobal) {
  const xs::xs64ss_state ref0(0U);

  kr::rand_seed(0U);
  EXPECT_TRUE(same_state(kr::global_rand_cpustate, ref0));
  xs::xs64ss_state ref = ref0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kr::randui32(nullptr), xs::xs64ss_next(&ref)) << i;
  EXPECT_TRUE(same_state(kr::global_rand_cpustate, ref));

  ref = ref0;
  const std::uint32_t v1 = xs::xs64ss_next(&ref);
  const std::uint32_t v2 = xs::xs64ss_next(&ref);

  kr::rand_seed(0U);
  EXPECT_EQ(kr::randint(0, 10, nullptr), static_cast<std::int32_t>(((v1 >> 1) & 0xFFFFU) % 10U));
  kr::rand_seed(0U);
  EXPECT_EQ(bits(kr::randf(nullptr)), bits(static_cast<float>(v1) * 0x1p-32F));
  kr::rand_seed(0U);
  EXPECT_EQ(bits(kr::rand(nullptr)), bits(static_cast<double>(v1) / 4294967296.0));
  kr::rand_seed(0U);
  kr::rand_next(nullptr);
  EXPECT_EQ(kr::randui32(nullptr), v2);

  // A non-null state is used as is and leaves the global alone.
  kr::rand_seed(0U);
  xs::xs64ss_state mine(99U);
  kr::randui32(&mine);
  EXPECT_TRUE(same_state(kr::global_rand_cpustate, ref0));
}

TEST(RandomFrontEnd, StateIncrementLiftsTheZeroState) {
  xs::xs64ss_state s;
  kr::rand_state_increment(1, &s);
  EXPECT_EQ(s.s0, (1U << 26) ^ 1U ^ (1U << 9));
  EXPECT_EQ(s.s1, 1U << 13);
  const xs::xs64ss_state lifted = s;
  std::uint32_t ored = 0;
  for (int i = 0; i < 4; ++i) ored |= kr::randui32(&s);
  EXPECT_NE(ored, 0U);

  // inc enters as its bit pattern: -1 adds 0xFFFFFFFF.
  xs::xs64ss_state t;
  kr::rand_state_increment(-1, &t);
  xs::xs64ss_state u(0xFFFFFFFFU, 0U);
  xs::xs64ss_next(&u);
  EXPECT_TRUE(same_state(t, u));

  // inc = 0 is one plain step; the wrap-around keeps INT_MIN defined.
  xs::xs64ss_state a(5U);
  xs::xs64ss_state b = a;
  kr::rand_state_increment(0, &a);
  kr::rand_next(&b);
  EXPECT_TRUE(same_state(a, b));
  xs::xs64ss_state c(0x80000000U, 7U);
  kr::rand_state_increment(std::numeric_limits<std::int32_t>::min(), &c);
  xs::xs64ss_state d(0U, 7U);
  xs::xs64ss_next(&d);
  EXPECT_TRUE(same_state(c, d));

  // A null state perturbs the process-wide one.
  kr::global_rand_cpustate = xs::xs64ss_state();
  kr::rand_state_increment(1, nullptr);
  EXPECT_TRUE(same_state(kr::global_rand_cpustate, lifted));
  EXPECT_NE(kr::randui32(nullptr), 0U);
}

TEST(RandomFrontEnd, RandintUsesBitsOneToSixteen) {
  struct int_case {
    std::uint32_t k;  // bits 1 ... 16 of the output
    std::int32_t lo;
    std::int32_t hi;
    std::int32_t expected;
  };
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const int_case cases[] = {
      {12345, 0, 10, 5},
      {65535, 7, 8, 7},  // hi = lo + 1: always lo
      {0, 7, 8, 7},
      {65535, 0, 100000, 65535},  // a span above 65536 stops at lo + 65535
      {65535, -100, 99900, 65435},
      {12347, 10, 5, 12},  // hi < lo: lo + (k rem (hi - lo)) with k >= 0
      {65535, 10, 5, 10},
      {13, -50, -40, -47},
      {4, 4, 4, 4},                       // hi = lo: lo, no division by zero
      {65535, kMin, kMax, kMin + 65535},  // spans of 2^31 and more count unsigned
      {12345, kMin, kMax - 4, kMin + 12345},
      {65535, kMin, 0, kMin + 65535},
      {65535, -1, kMax, 65534},
      {3, kMax - 5, kMax, kMax - 2},  // no overflow at the top
      {65535, kMax - 5, kMax, kMax - 5},
      {65535, kMax, kMin, kMax},  // hi - lo wraps to 1
  };
  for (const int_case& c : cases) {
    // Bit 0 and bits 17 ... 31 set: they must not take part.
    const std::uint32_t v = 0xFFFE0001U | (c.k << 1);
    xs::xs64ss_state s = state_with_next_output(v);
    xs::xs64ss_state probe = s;
    ASSERT_EQ(xs::xs64ss_next(&probe), v);
    EXPECT_EQ(kr::randint(c.lo, c.hi, &s), c.expected)
        << "k=" << c.k << " lo=" << c.lo << " hi=" << c.hi;
    EXPECT_TRUE(same_state(s, probe)) << "one step per draw";
  }
}

TEST(RandomFrontEnd, UniformEdges) {
  struct uniform_case {
    std::uint32_t v;
    std::uint32_t randf_bits;
    double rand_value;
  };
  const uniform_case cases[] = {
      {0U, 0x00000000U, 0.0},
      {1U, 0x2F800000U, 0x1p-32},  // 2^-32
      {0x80000000U, 0x3F000000U, 0.5},
      {0xFFFFFF7FU, 0x3F7FFFFFU, 0xFFFFFF7Fp0 * 0x1p-32},  // rounds down to 1 - 2^-24
      {0xFFFFFF80U, 0x3F800000U, 0xFFFFFF80p0 * 0x1p-32},  // ties to even: exactly 1.0
      {0xFFFFFFFFU, 0x3F800000U, 1.0 - 0x1p-32},           // rand's largest value
  };
  for (const uniform_case& c : cases) {
    xs::xs64ss_state a = state_with_next_output(c.v);
    xs::xs64ss_state b = a;
    EXPECT_EQ(bits(kr::randf(&a)), c.randf_bits) << std::hex << c.v;
    const double d = kr::rand(&b);
    EXPECT_EQ(bits(d), bits(c.rand_value)) << std::hex << c.v;
    EXPECT_LT(d, 1.0);
  }
  EXPECT_EQ(bits(kivcuda::random::detail::rand_twopif), 0x40C90FDBU);
  EXPECT_EQ(bits(kivcuda::random::detail::rand_twopi), 0x401921FB54442D19ULL);
}

TEST(RandomFrontEnd, NormalDrawsTakeTwoStepsRadiusFirst) {
  // Two steps per call, and the values of the cosine branch of Box-Muller.
  xs::xs64ss_state a(2024U);
  xs::xs64ss_state b = a;
  xs::xs64ss_state ref = a;
  const std::uint32_t v1 = xs::xs64ss_next(&ref);
  const std::uint32_t v2 = xs::xs64ss_next(&ref);
  const float z = kr::randnf(&a);
  const double w = kr::randn(&b);
  EXPECT_TRUE(same_state(a, ref));
  EXPECT_TRUE(same_state(b, ref));
  const float u1 = static_cast<float>(v1) * 0x1p-32F;
  const float u2 = static_cast<float>(v2) * 0x1p-32F;
  EXPECT_EQ(bits(z), bits(std::cos(6.2831855F * u2) * std::sqrt(-2.0F * std::log(u1))));
  const double d1 = v1 * 0x1p-32;
  const double d2 = v2 * 0x1p-32;
  EXPECT_EQ(bits(w), bits(std::cos(6.283185307179587 * d2) * std::sqrt(-2.0 * std::log(d1))));

  // The first output sets the radius: 0 gives an infinite draw, the largest output a (near) zero
  // one, whatever the second output is.
  for (std::uint32_t s1 : {0x2468ACE1U, 0x13579BDFU, 0xFFFFFFFFU}) {
    xs::xs64ss_state lo = state_with_next_output(0U, s1);
    xs::xs64ss_state lo2 = lo;
    EXPECT_TRUE(std::isinf(kr::randnf(&lo)));
    EXPECT_TRUE(std::isinf(kr::randn(&lo2)));
    xs::xs64ss_state hi = state_with_next_output(0xFFFFFFFFU, s1);
    xs::xs64ss_state hi2 = hi;
    EXPECT_EQ(kr::randnf(&hi), 0.0F);  // u1 = 1.0 exactly
    EXPECT_LE(std::fabs(kr::randn(&hi2)), std::sqrt(2.0 * 0x1p-32) * 1.0001);
  }
}

// Chi-square of 100 equal bins, the mean of the uniforms, and the mean and variance of the normal
// draws. The draws come from fixed seeds, so the outcome is fixed: the bounds sit far out in the
// tails (chi-square with 99 degrees of freedom has mean 99 and deviation 14; 6 standard errors for
// the moments), where only a broken generator or transform lands.
void expect_sound_statistics(const std::vector<float>& f, const std::vector<double>& d,
                             const std::vector<float>& nf, const std::vector<double>& nd) {
  constexpr int kBins = 100;
  const auto chi_square = [](const auto& u) {
    std::vector<double> count(kBins, 0.0);
    for (const auto x : u) {
      const int b = static_cast<int>(static_cast<double>(x) * kBins);
      count[b < kBins ? b : kBins - 1] += 1.0;  // randf may give exactly 1.0
    }
    const double expect = static_cast<double>(u.size()) / kBins;
    double chi2 = 0.0;
    for (const double c : count) chi2 += (c - expect) * (c - expect) / expect;
    return chi2;
  };
  const auto mean_var = [](const auto& x, double* mean, double* var) {
    double s = 0.0;
    double s2 = 0.0;
    for (const auto v : x) {
      s += static_cast<double>(v);
      s2 += static_cast<double>(v) * static_cast<double>(v);
    }
    const double n = static_cast<double>(x.size());
    *mean = s / n;
    *var = s2 / n - *mean * *mean;
  };
  const double n = static_cast<double>(f.size());
  const double chi_f = chi_square(f);
  const double chi_d = chi_square(d);
  EXPECT_LT(chi_f, 200.0);
  EXPECT_LT(chi_d, 200.0);
  double m = 0.0;
  double v = 0.0;
  mean_var(f, &m, &v);
  EXPECT_NEAR(m, 0.5, 6.0 * std::sqrt(1.0 / 12.0 / n));
  EXPECT_NEAR(v, 1.0 / 12.0, 0.002);
  mean_var(d, &m, &v);
  EXPECT_NEAR(m, 0.5, 6.0 * std::sqrt(1.0 / 12.0 / n));
  EXPECT_NEAR(v, 1.0 / 12.0, 0.002);
  mean_var(nf, &m, &v);
  EXPECT_NEAR(m, 0.0, 6.0 / std::sqrt(n));
  EXPECT_NEAR(v, 1.0, 6.0 * std::sqrt(2.0 / n));
  mean_var(nd, &m, &v);
  EXPECT_NEAR(m, 0.0, 6.0 / std::sqrt(n));
  EXPECT_NEAR(v, 1.0, 6.0 * std::sqrt(2.0 / n));
}

struct host_draws {
  std::vector<float> f = std::vector<float>(fe::kDraws);
  std::vector<double> d = std::vector<double>(fe::kDraws);
  std::vector<float> nf = std::vector<float>(fe::kDraws);
  std::vector<double> nd = std::vector<double>(fe::kDraws);

  host_draws() {
    const fe::draw_buffers out{f.data(), d.data(), nf.data(), nd.data()};
    for (int i = 0; i < fe::kStreams; ++i) fe::fill_stream(out, i);
  }
};

TEST(RandomFrontEnd, MillionDrawsLookUniformAndNormal) {
  const host_draws h;
  expect_sound_statistics(h.f, h.d, h.nf, h.nd);
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(T) * a.size()) == 0;
}

TEST(RandomFrontEnd, KernelDrawsMatchHostBits) {
  KIVCU_REQUIRE_DEVICE();
  const host_draws h;
  fe::draw_buffers dev{nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(cudaMalloc(&dev.f, sizeof(float) * fe::kDraws), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dev.d, sizeof(double) * fe::kDraws), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dev.nf, sizeof(float) * fe::kDraws), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dev.nd, sizeof(double) * fe::kDraws), cudaSuccess);
  KIVCU_LAUNCH(fe::fill_draws_kf, 8, 64)(dev, fe::kStreams);
  cudaDeviceSynchronize();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<float> f(fe::kDraws);
  std::vector<double> d(fe::kDraws);
  std::vector<float> nf(fe::kDraws);
  std::vector<double> nd(fe::kDraws);
  EXPECT_EQ(cudaMemcpy(f.data(), dev.f, sizeof(float) * fe::kDraws, cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d.data(), dev.d, sizeof(double) * fe::kDraws, cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(cudaMemcpy(nf.data(), dev.nf, sizeof(float) * fe::kDraws, cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(cudaMemcpy(nd.data(), dev.nd, sizeof(double) * fe::kDraws, cudaMemcpyDeviceToHost),
            cudaSuccess);
  cudaFree(dev.f);
  cudaFree(dev.d);
  cudaFree(dev.nf);
  cudaFree(dev.nd);

  // Uniform draws are exact integer arithmetic and must agree everywhere. The normal draws go
  // through the platform's log, sqrt and cos: identical on the host backend, within a few ulp on
  // a GPU, whose math library rounds differently.
  EXPECT_TRUE(same_bits(f, h.f));
  EXPECT_TRUE(same_bits(d, h.d));
#if defined(KIVCUDA_BACKEND_HOST)
  EXPECT_TRUE(same_bits(nf, h.nf));
  EXPECT_TRUE(same_bits(nd, h.nd));
#else
  for (int k = 0; k < fe::kDraws; ++k) {
    ASSERT_NEAR(nf[k], h.nf[k], 1e-5F * (1.0F + std::fabs(h.nf[k]))) << k;
    ASSERT_NEAR(nd[k], h.nd[k], 1e-13 * (1.0 + std::fabs(h.nd[k]))) << k;
  }
#endif
  expect_sound_statistics(f, d, nf, nd);
}

TEST(RandomFrontEnd, NullStateInKernelDrawsAsUnseeded) {
  KIVCU_REQUIRE_DEVICE();
  kr::rand_seed(77U);
  const xs::xs64ss_state before = kr::global_rand_cpustate;
  const auto out =
      kivcu_test::run_in_kernel<fe::null_draws>(std::vector<int>(40, 0), fe::draw_null{});
  ASSERT_EQ(out.size(), 40U);
  for (const fe::null_draws& r : out) {
    EXPECT_EQ(r.u, 0U);
    EXPECT_EQ(r.i, 3);
    EXPECT_EQ(bits(r.f), 0U);
    EXPECT_EQ(bits(r.d), 0ULL);
    EXPECT_TRUE(std::isinf(r.nf) && r.nf > 0);
    EXPECT_TRUE(std::isinf(r.nd) && r.nd > 0);
    EXPECT_EQ(r.after_increment, 0U);  // nothing is stored between null-state calls
  }
  // The host's process-wide state is out of reach of GPU code.
  EXPECT_TRUE(same_state(kr::global_rand_cpustate, before));
}

}  // namespace
