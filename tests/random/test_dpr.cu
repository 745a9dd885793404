// The float hashes and the dpr32/dpr64 generators.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::bits;
using kivcu_test::from_bits32;

// ---- fhash ----------------------------------------------------------------------------------

// Independent model of the hash: each single-precision operation is done in double and rounded
// to float. Products and sums of these floats are exact in double, and a double quotient rounded
// to float is the correctly rounded float quotient, so this gives the bits of single-precision
// arithmetic in the written order. The constants come from their bit patterns.
float f(double v) {
  return static_cast<float>(v);
}
float model_fhash1d(float x) {
  const float wrap = from_bits32(0x461C4000U);  // 10000
  const float off3 = from_bits32(0x4565E73FU);  // 3678.453
  const float add3 = from_bits32(0x45F693A0U);  // 7890.453
  const float off4 = from_bits32(0x460B7CDBU);  // 8927.214
  const float off5 = from_bits32(0x456483BEU);  // 3656.234
  if (!std::isfinite(x)) return std::nanf("");
  float a = x > 0 ? x : (x < 0 ? -x : 0.0F);  // +0 for both zeros
  a = f(std::fmod(static_cast<double>(a), static_cast<double>(wrap)));
  const float t = f(static_cast<double>(a) + off3);
  const float b = f(std::fmod(f(static_cast<double>(f(static_cast<double>(t) * a)) + add3), wrap));
  const float c = f(std::fmod(f(static_cast<double>(b) * f(static_cast<double>(b) + off4)), wrap));
  const float d = f(std::fmod(f(static_cast<double>(c) * f(static_cast<double>(c) + off5)), wrap));
  return f(static_cast<double>(d) / wrap);
}
float model_chain(float h, float next) {
  const float k = from_bits32(0x447A0000U);  // 1000
  return f(static_cast<double>(f(static_cast<double>(f(static_cast<double>(k) * h)) * h)) + next);
}

TEST(Fhash, OneDimensionalBitsRangeAndSymmetry) {
  const float cases[] = {0.0F,       1.0F,      0.5F,   3.7F,  1e-40F,        9999.999F, 10000.0F,
                         12345.678F, 98765.43F, 2.5e6F, 1e10F, 3.4028235e38F, 7.0e-3F,   123.25F};
  for (float x : cases) {
    const float h = kivcuda::fhash1d_su(x);
    EXPECT_EQ(bits(h), bits(model_fhash1d(x))) << x;
    EXPECT_GE(h, 0.0F) << x;
    EXPECT_LT(h, 1.0F) << x;
    EXPECT_EQ(bits(kivcuda::fhash1d_su(-x)), bits(h)) << x;
  }
  EXPECT_EQ(bits(kivcuda::fhash1d_su(-0.0F)), bits(kivcuda::fhash1d_su(0.0F)));
  EXPECT_TRUE(std::isnan(kivcuda::fhash1d_su(kivcuda::finf)));
  EXPECT_TRUE(std::isnan(kivcuda::fhash1d_su(-kivcuda::finf)));
  EXPECT_TRUE(std::isnan(kivcuda::fhash1d_su(kivcuda::fnan)));
}

TEST(Fhash, ChainsHashTheLastCoordinateFirst) {
  const float p[][4] = {{1.0F, 2.0F, 3.0F, 4.0F}, {0.25F, -7.5F, 1e5F, 42.0F}, {0, 0, 0, 0}};
  for (const auto& v : p) {
    float h3 = model_fhash1d(v[2]);
    h3 = model_fhash1d(model_chain(h3, v[1]));
    h3 = model_fhash1d(model_chain(h3, v[0]));
    EXPECT_EQ(bits(kivcuda::fhash3d_su(v[0], v[1], v[2])), bits(h3));
    float h4 = model_fhash1d(v[3]);
    for (int k = 2; k >= 0; --k) h4 = model_fhash1d(model_chain(h4, v[k]));
    EXPECT_EQ(bits(kivcuda::fhash4d_su(v[0], v[1], v[2], v[3])), bits(h4));
  }
  EXPECT_NE(kivcuda::fhash3d_su(1.0F, 2.0F, 3.0F), kivcuda::fhash3d_su(3.0F, 2.0F, 1.0F));
  EXPECT_NE(kivcuda::fhash4d_su(1.0F, 2.0F, 3.0F, 4.0F),
            kivcuda::fhash4d_su(4.0F, 3.0F, 2.0F, 1.0F));
}

// ---- dpr32 ----------------------------------------------------------------------------------

constexpr int kMod32 = 1 << 29;

// The seed in 0 ... 2^29 - 1 whose successor is target: s = (target - 1) / 25137 mod 2^29, with
// the inverse of the (odd) multiplier found by Newton's iteration modulo 2^32.
int dpr32_predecessor(int target) {
  std::uint32_t inv = 25137U;
  for (int k = 0; k < 5; ++k) inv *= 2U - 25137U * inv;
  const std::uint32_t s = (static_cast<std::uint32_t>(target) - 1U) * inv;
  return static_cast<int>(s & (kMod32 - 1));
}

int next32(int s) {
  kivcuda::dpr32_nextseed(&s);
  return s;
}

TEST(Dpr32, SeedSteps) {
  struct step_case {
    int seed;
    int next;
  };
  const step_case cases[] = {
      {1, 25138},
      {15, 25137 * 15 + 1},
      {0, 1},
      {-1, kMod32 - 25136},
      {kMod32 - 1, kMod32 - 25136},
      {INT_MIN, 1},
      {INT_MAX, static_cast<int>((25137ULL * INT_MAX + 1) % kMod32)},
      {-15, static_cast<int>(((-25137LL * 15 + 1) % kMod32 + kMod32) % kMod32)},
  };
  for (const auto& c : cases) EXPECT_EQ(next32(c.seed), c.next) << c.seed;
  kivcuda::dpr32_nextseed(nullptr);  // does nothing, and must not fault
  for (int t : {0, 1, 12345, kMod32 - 1}) EXPECT_EQ(next32(dpr32_predecessor(t)), t);
}

TEST(Dpr32, UniformDrawsAndTheirExtremes) {
  int s = dpr32_predecessor(0);
  EXPECT_EQ(bits(kivcuda::dpr32_randf(&s)), bits(0.0F));
  EXPECT_EQ(s, 0);

  for (int t : {kMod32 - 16, kMod32 - 1}) {
    s = dpr32_predecessor(t);
    EXPECT_EQ(kivcuda::dpr32_randf(&s), 1.0F) << t;
    EXPECT_EQ(s, t);
  }
  s = dpr32_predecessor(kMod32 - 17);
  EXPECT_LT(kivcuda::dpr32_randf(&s), 1.0F);

  s = 15;
  EXPECT_EQ(bits(kivcuda::dpr32_randf(&s)),
            bits(static_cast<float>(25137 * 15 + 1) * from_bits32(0x31000000U)));
  EXPECT_EQ(s, 25137 * 15 + 1);

  const float fixed = 25138.0F * from_bits32(0x31000000U);
  EXPECT_EQ(bits(kivcuda::dpr32_randf(nullptr)), bits(fixed));
  EXPECT_EQ(bits(kivcuda::dpr32_randf(nullptr)), bits(fixed));
}

TEST(Dpr32, NormalDrawsTakeTwoSteps) {
  for (int seed : {15, -7, 0, kMod32 - 1, INT_MIN}) {
    int s = seed;
    const float z = kivcuda::dpr32_randnf(&s);
    EXPECT_EQ(s, next32(next32(seed))) << seed;
    const float u1 = static_cast<float>(next32(seed)) * from_bits32(0x31000000U);
    const float u2 = static_cast<float>(next32(next32(seed))) * from_bits32(0x31000000U);
    const float want = ::cosf(from_bits32(0x40C90FDBU) * u2) * ::sqrtf(-2.0F * ::logf(u1));
    EXPECT_EQ(bits(z), bits(want)) << seed;
  }
  int s = dpr32_predecessor(0);
  EXPECT_EQ(kivcuda::dpr32_randnf(&s), kivcuda::finf);
  EXPECT_EQ(s, 1);

  int one = 1;
  const float from_one = kivcuda::dpr32_randnf(&one);
  EXPECT_EQ(bits(kivcuda::dpr32_randnf(nullptr)), bits(from_one));
  EXPECT_EQ(bits(kivcuda::dpr32_randnf(nullptr)), bits(from_one));
}

// ---- dpr64 ----------------------------------------------------------------------------------

constexpr long long kMod64 = 4294967295LL;

long long next64(long long s) {
  kivcuda::dpr64_nextseed(&s);
  return s;
}

// The seed in 0 ... 2^32 - 2 whose successor is target, through the inverse of the multiplier
// modulo 2^32 - 1 (extended Euclid).
long long dpr64_predecessor(long long target) {
  long long r0 = kMod64, r1 = 1201633, t0 = 0, t1 = 1;
  while (r1 != 0) {
    const long long q = r0 / r1;
    const long long r2 = r0 - q * r1;
    const long long t2 = t0 - q * t1;
    r0 = r1;
    r1 = r2;
    t0 = t1;
    t1 = t2;
  }
  const long long inv = (t0 % kMod64 + kMod64) % kMod64;
  // Both factors are below 2^32, so their product fits 64 unsigned bits.
  const unsigned long long s = static_cast<unsigned long long>((target - 1 + kMod64) % kMod64) *
                               static_cast<unsigned long long>(inv);
  return static_cast<long long>(s % kMod64);
}

TEST(Dpr64, SeedSteps) {
  EXPECT_EQ(next64(0), 1);
  EXPECT_EQ(next64(1), 1201634);
  EXPECT_EQ(next64(-1), kMod64 - 1201632);
  EXPECT_EQ(next64(kMod64 - 1), kMod64 - 1201632);
  kivcuda::dpr64_nextseed(nullptr);
  // Seeds far outside the state range wrap in 64 bits before the truncating remainder.
  struct wrap_case {
    long long seed;
    long long wrapped;  // 1201633 * seed + 1 reduced to 64 bits, worked out by hand
  };
  const wrap_case wraps[] = {
      // m (2^63 - 1) + 1 = m 2^63 - m + 1, and m 2^63 is 2^63 modulo 2^64 since m is odd
      {LLONG_MAX, LLONG_MAX - 1201631},
      {LLONG_MIN, LLONG_MIN + 1},
      {1LL << 40, 1201633LL * (1LL << 40) + 1},  // no wrap
      // -m 2^50 keeps only m mod 2^14 = 5601 times 2^50
      {-(1LL << 50), -(5601LL << 50) + 1},
  };
  for (const auto& w : wraps) {
    const long long s = w.seed;
    long long want = w.wrapped % kMod64;
    if (want < 0) want += kMod64;
    EXPECT_EQ(next64(s), want) << s;
    EXPECT_GE(next64(s), 0);
    EXPECT_LT(next64(s), kMod64);
  }
  for (long long t : {0LL, 1LL, kMod64 - 1}) EXPECT_EQ(next64(dpr64_predecessor(t)), t);
}

TEST(Dpr64, DrawsAndTheirExtremes) {
  long long s = dpr64_predecessor(kMod64 - 1);
  EXPECT_EQ(kivcuda::dpr64_randd(&s), 1.0);
  EXPECT_EQ(s, kMod64 - 1);
  s = dpr64_predecessor(kMod64 - 1);
  EXPECT_EQ(kivcuda::dpr64_randf(&s), 1.0F);
  s = dpr64_predecessor(4294967296LL - 128);
  EXPECT_EQ(kivcuda::dpr64_randf(&s), 1.0F);
  s = dpr64_predecessor(4294967296LL - 129);
  EXPECT_LT(kivcuda::dpr64_randf(&s), 1.0F);
  s = 0;
  EXPECT_EQ(bits(kivcuda::dpr64_randd(&s)), bits(1.0 / 4294967294.0));
  EXPECT_EQ(s, 1);
  s = 1;
  EXPECT_EQ(bits(kivcuda::dpr64_randf(&s)), bits(1201634.0F * from_bits32(0x2F800000U)));
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(bits(kivcuda::dpr64_randd(nullptr)), bits(1.0 / 4294967294.0));
    EXPECT_EQ(bits(kivcuda::dpr64_randf(nullptr)), bits(from_bits32(0x2F800000U)));
  }
}

TEST(DprGenerators, EmptySelfTestsPrintNothing) {
  EXPECT_EQ(kivcu_test::capture_stdout([] {
              kivcuda::test_dprg32();
              kivcuda::test_dprg64();
            }),
            "");
}

// The integer steps and the uniform draws are exact, so a kernel gives the host's bits.
struct dpr_out {
  int seed32;
  std::uint32_t u32;
  long long seed64;
  std::uint64_t ud;
};

struct dpr_draw {
  KIVCU_HD dpr_out operator()(const long long& seed) const {
    dpr_out o{};
    int s = static_cast<int>(seed);
    const float u = kivcuda::dpr32_randf(&s);
    kivcuda::dpr32_nextseed(&s);
    o.seed32 = s;
    memcpy(&o.u32, &u, sizeof u);
    long long t = seed;
    const double d = kivcuda::dpr64_randd(&t);
    kivcuda::dpr64_nextseed(&t);
    o.seed64 = t;
    memcpy(&o.ud, &d, sizeof d);
    return o;
  }
};

TEST(DprGenerators, KernelDrawsMatchTheHost) {
  KIVCU_REQUIRE_DEVICE();
  const std::vector<long long> seeds = {0, 1, 15, -1, INT_MIN, INT_MAX, 1LL << 33, LLONG_MIN};
  const dpr_draw draw;
  const std::vector<dpr_out> got = kivcu_test::run_in_kernel<dpr_out>(seeds, draw);
  ASSERT_EQ(got.size(), seeds.size());
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    const dpr_out want = draw(seeds[k]);
    EXPECT_EQ(got[k].seed32, want.seed32) << seeds[k];
    EXPECT_EQ(got[k].u32, want.u32) << seeds[k];
    EXPECT_EQ(got[k].seed64, want.seed64) << seeds[k];
    EXPECT_EQ(got[k].ud, want.ud) << seeds[k];
  }
}

// The hashes are single-precision products, sums and exact fmods, each rounded once on the host
// and on a GPU, so a kernel gives the host's bits for any argument. Among the random arguments
// below are ones where fusing step 3 (t*a + 7890.453) into one fma would change the hash.
struct hash_out {
  std::uint32_t h1, h3, h4;
};
struct hash_all {
  KIVCU_HD hash_out operator()(const float& x) const {
    const float h1 = kivcuda::fhash1d_su(x);
    const float h3 = kivcuda::fhash3d_su(x, 0.5F * x, 1.25F);
    const float h4 = kivcuda::fhash4d_su(x, -x, 3.75F, 0.125F * x);
    hash_out o{};
    memcpy(&o.h1, &h1, sizeof h1);
    memcpy(&o.h3, &h3, sizeof h3);
    memcpy(&o.h4, &h4, sizeof h4);
    return o;
  }
};

std::vector<float> hash_arguments() {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-20000.0F, 20000.0F);
  std::vector<float> xs = {0.0F, -0.0F, 1e-30F, 0.1F, -3.7F};
  for (int k = 0; k < 60; ++k) xs.push_back(u(gen));
  return xs;
}

TEST(Fhash, SomeArgumentsWouldHashDifferentlyWithAFusedMultiplyAdd) {
  int fused_differs = 0;
  for (const float x : hash_arguments()) {
    // fhash1d_su with its step 3 fused, the rest as the model does it.
    const float a = std::fmod(std::fabs(x), 10000.0F);
    const float t = a + 3678.453F;
    const float b_fused = std::fmod(std::fma(t, a, 7890.453F), 10000.0F);
    const float b =
        std::fmod(f(static_cast<double>(f(static_cast<double>(t) * a)) + 7890.453F), 10000.0F);
    fused_differs += b_fused != b;
  }
  EXPECT_GT(fused_differs, 0);
}

TEST(Fhash, KernelGivesTheHostBits) {
  KIVCU_REQUIRE_DEVICE();
  const std::vector<float> xs = hash_arguments();
  const hash_all hash;
  const std::vector<hash_out> got = kivcu_test::run_in_kernel<hash_out>(xs, hash);
  ASSERT_EQ(got.size(), xs.size());
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const hash_out want = hash(xs[k]);
    EXPECT_EQ(got[k].h1, want.h1) << xs[k];
    EXPECT_EQ(got[k].h3, want.h3) << xs[k];
    EXPECT_EQ(got[k].h4, want.h4) << xs[k];
    EXPECT_EQ(want.h1, bits(model_fhash1d(xs[k]))) << xs[k];
  }
}

}  // namespace
