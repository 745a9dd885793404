// xoroshiro64**, xoroshiro128+ and SplitMix: published reference outputs, seeding, the rotation,
// and the jump checked against 2^64 steps computed as a power of the step's GF(2) matrix.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "kivcu_test.h"

namespace xs = kivcuda::random::xoroshiro;

// Functors handed to kernels live in a named namespace (device lambdas and kernels over types of
// an unnamed namespace are troublesome for nvcc).
namespace kivcu_xoroshiro_tests {

struct generator_draws {
  std::uint32_t xs64[3];
  std::uint64_t xs128[3];
  std::uint64_t jumped[2];
  std::uint64_t sm64[2];
  std::uint32_t sm32[2];
};

struct draw_generators {
  KIVCU_HD generator_draws operator()(const std::uint64_t& seed) const {
    generator_draws d{};
    xs::xs64ss_state a(static_cast<std::uint32_t>(seed));
    xs::xs128pp_state b(seed);
    for (int i = 0; i < 3; ++i) {
      d.xs64[i] = xs::xs64ss_next(&a);
      d.xs128[i] = xs::xs128pp_next(&b);
    }
    xs::xs128pp_jump(&b);
    d.jumped[0] = b.s0;
    d.jumped[1] = b.s1;
    std::uint64_t x = seed;
    std::uint32_t y = static_cast<std::uint32_t>(seed);
    for (int i = 0; i < 2; ++i) {
      d.sm64[i] = xs::splitmix64_nextint(&x);
      d.sm32[i] = xs::splitmix32_next(&y);
    }
    return d;
  }
};

}  // namespace kivcu_xoroshiro_tests

namespace {

constexpr std::uint64_t kGamma64 = 0x9E3779B97F4A7C15ULL;

TEST(SplitMix, SixtyFourBitReferenceFromZero) {
  const std::uint64_t expected[5] = {0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL,
                                     0x06C45D188009454FULL, 0xF88BB8A8724C81ECULL,
                                     0x1B39896A51A8749BULL};
  std::uint64_t x = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(xs::splitmix64_nextint(&x), expected[i]) << "output " << i;
    if (i == 2) {
      EXPECT_EQ(x, 3 * kGamma64);
    }
  }

  std::uint64_t y = 0;
  xs::splitmix64_next(&y);
  EXPECT_EQ(y, kGamma64);
  // Advancing without output and then drawing continues the same stream.
  EXPECT_EQ(xs::splitmix64_nextint(&y), expected[1]);
}

TEST(SplitMix, ThirtyTwoBitExpandsTheSmallState) {
  std::uint32_t x = 0;
  const std::uint32_t first = xs::splitmix32_next(&x);
  EXPECT_EQ(x, 0x9E3779B9U);
  const std::uint32_t second = xs::splitmix32_next(&x);
  const std::uint32_t third = xs::splitmix32_next(&x);
  EXPECT_EQ(x, 3U * 0x9E3779B9U);

  const xs::xs64ss_state s(0U);
  EXPECT_EQ(s.s0, second);
  EXPECT_EQ(s.s1, third);
  // The outputs are mixed, not the raw counter.
  EXPECT_NE(first, 0x9E3779B9U);
  EXPECT_NE(first, second);
}

TEST(Xoroshiro128, SeedConstructorUsesSecondAndThirdSplitMixOutputs) {
  const xs::xs128pp_state s(0ULL);
  EXPECT_EQ(s.s0, 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(s.s1, 0x06C45D188009454FULL);

  std::uint64_t x = 0xDEADBEEFULL;
  xs::splitmix64_nextint(&x);
  const std::uint64_t w0 = xs::splitmix64_nextint(&x);
  const std::uint64_t w1 = xs::splitmix64_nextint(&x);
  const xs::xs128pp_state t(0xDEADBEEFULL);
  EXPECT_EQ(t.s0, w0);
  EXPECT_EQ(t.s1, w1);
}

TEST(Xoroshiro128, ReferenceOutputsFromOneTwo) {
  const std::uint64_t expected[5] = {0x3ULL, 0x6001030003ULL, 0x20C102C302000C03ULL,
                                     0x810180670D23AD61ULL, 0x26D13A4941333A42ULL};
  xs::xs128pp_state s(1ULL, 2ULL);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(xs::xs128pp_next(&s), expected[i]) << "output " << i;
}

TEST(Xoroshiro64, ReferenceOutputsFromOneTwo) {
  const std::uint32_t expected[5] = {0xE2AC153FU, 0x30817EAAU, 0x607A3436U, 0xB030543BU,
                                     0xC1E30385U};
  xs::xs64ss_state s(1U, 2U);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(xs::xs64ss_next(&s), expected[i]) << "output " << i;
}

TEST(Xoroshiro, StatesArePlainTwoWordValues) {
  static_assert(std::is_trivially_copyable<xs::xs64ss_state>::value, "copied as bytes");
  static_assert(std::is_trivially_copyable<xs::xs128pp_state>::value, "copied as bytes");
  static_assert(std::is_standard_layout<xs::xs128pp_state>::value, "s0 then s1");
  static_assert(offsetof(xs::xs64ss_state, s1) == 4, "s1 follows s0");
  static_assert(offsetof(xs::xs128pp_state, s1) == 8, "s1 follows s0");

  const xs::xs64ss_state a(7U, 9U);
  xs::xs64ss_state b = a;
  EXPECT_EQ(b.s0, 7U);
  EXPECT_EQ(b.s1, 9U);
  xs::xs64ss_next(&b);
  EXPECT_EQ(a.s0, 7U);  // the copy advanced alone
}

TEST(Xoroshiro, ZeroStateIsAFixedPoint) {
  xs::xs64ss_state a;
  xs::xs128pp_state b;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(xs::xs64ss_next(&a), 0U);
    EXPECT_EQ(xs::xs128pp_next(&b), 0ULL);
  }
  EXPECT_EQ(a.s0 | a.s1, 0U);
  EXPECT_EQ(b.s0 | b.s1, 0ULL);
  xs::xs128pp_jump(&b);
  EXPECT_EQ(b.s0 | b.s1, 0ULL);
}

TEST(Xoroshiro128, RotationTakesTheCountModulo64) {
  struct rot_case {
    std::uint64_t x;
    int k;
    std::uint64_t expected;
  };
  const std::uint64_t ends = 0x8000000000000001ULL;
  const rot_case cases[] = {
      {1ULL, 24, 0x1000000ULL},
      {0x123456789ABCDEF0ULL, 37, 0x579BDE02468ACF13ULL},
      {ends, 1, 0x3ULL},
      {ends, 63, 0xC000000000000000ULL},
      {ends, 0, ends},                    // no shift by 64
      {ends, 64, ends},                   // a full turn
      {ends, 65, 0x3ULL},                 // 65 = 64 + 1
      {ends, -1, 0xC000000000000000ULL},  // a right rotation by one
      {ends, INT_MIN, ends},              // -2^31 is a multiple of 64
  };
  for (const rot_case& c : cases) {
    EXPECT_EQ(xs::xs128pp_rotl(c.x, c.k), c.expected) << "k = " << c.k;
  }
}

// The state as a 128-bit vector over GF(2): bit j < 64 is bit j of s0, bit 64 + j bit j of s1.
struct gf2_vec {
  std::uint64_t w[2];
};

// A 128 x 128 matrix over GF(2), stored by columns: col[j] is the image of the j-th unit vector.
using gf2_matrix = std::array<gf2_vec, 128>;

gf2_vec gf2_apply(const gf2_matrix& m, const gf2_vec& v) {
  gf2_vec r{{0, 0}};
  for (int j = 0; j < 128; ++j) {
    if (((v.w[j / 64] >> (j % 64)) & 1U) != 0) {
      r.w[0] ^= m[j].w[0];
      r.w[1] ^= m[j].w[1];
    }
  }
  return r;
}

gf2_matrix gf2_multiply(const gf2_matrix& a, const gf2_matrix& b) {
  gf2_matrix r;
  for (int j = 0; j < 128; ++j) r[j] = gf2_apply(a, b[j]);
  return r;
}

// One step of xs128pp_next is linear in the state bits (xors, shifts and rotations only), so the
// images of the 128 unit states are the columns of its matrix.
gf2_matrix step_matrix() {
  gf2_matrix m;
  for (int j = 0; j < 128; ++j) {
    xs::xs128pp_state s(j < 64 ? std::uint64_t{1} << j : 0,
                        j < 64 ? 0 : std::uint64_t{1} << (j - 64));
    xs::xs128pp_next(&s);
    m[j] = gf2_vec{{s.s0, s.s1}};
  }
  return m;
}

TEST(Xoroshiro128, JumpEqualsTwoToTheSixtyFourSteps) {
  const gf2_matrix step = step_matrix();

  // The matrix stands for the step function: it reproduces one and two real steps.
  xs::xs128pp_state probe(0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL);
  const gf2_vec v0{{probe.s0, probe.s1}};
  xs::xs128pp_next(&probe);
  const gf2_vec v1 = gf2_apply(step, v0);
  EXPECT_EQ(v1.w[0], probe.s0);
  EXPECT_EQ(v1.w[1], probe.s1);
  xs::xs128pp_next(&probe);
  const gf2_vec v2 = gf2_apply(gf2_multiply(step, step), v0);
  EXPECT_EQ(v2.w[0], probe.s0);
  EXPECT_EQ(v2.w[1], probe.s1);

  gf2_matrix power = step;  // step^(2^i) after i squarings
  for (int i = 0; i < 64; ++i) power = gf2_multiply(power, power);

  const xs::xs128pp_state states[] = {
      xs::xs128pp_state(1ULL, 2ULL),
      xs::xs128pp_state(0ULL),
      xs::xs128pp_state(0x9E3779B97F4A7C15ULL),
      xs::xs128pp_state(~0ULL, 0ULL),
      xs::xs128pp_state(0ULL, 1ULL),
  };
  for (const xs::xs128pp_state& s : states) {
    const gf2_vec expected = gf2_apply(power, gf2_vec{{s.s0, s.s1}});
    xs::xs128pp_state jumped = s;
    xs::xs128pp_jump(&jumped);
    EXPECT_EQ(jumped.s0, expected.w[0]) << std::hex << s.s0 << " " << s.s1;
    EXPECT_EQ(jumped.s1, expected.w[1]) << std::hex << s.s0 << " " << s.s1;
  }
}

TEST(Xoroshiro, SeedingSetsTheProcessWideStates) {
  xs::xs64ss_globalstate = xs::xs64ss_state(11U, 12U);
  xs::xs128pp_globalstate = xs::xs128pp_state(11ULL, 12ULL);
  xs::xs64ss_seed(0U);
  xs::xs128pp_seed(0ULL);
  const xs::xs64ss_state a(0U);
  const xs::xs128pp_state b(0ULL);
  EXPECT_EQ(xs::xs64ss_globalstate.s0, a.s0);
  EXPECT_EQ(xs::xs64ss_globalstate.s1, a.s1);
  EXPECT_EQ(xs::xs128pp_globalstate.s0, b.s0);
  EXPECT_EQ(xs::xs128pp_globalstate.s1, b.s1);

  // Drawing through the address advances the global like any other state; reseeding restarts.
  xs::xs64ss_state c = a;
  EXPECT_EQ(xs::xs64ss_next(&xs::xs64ss_globalstate), xs::xs64ss_next(&c));
  xs::xs64ss_seed(0U);
  EXPECT_EQ(xs::xs64ss_globalstate.s0, a.s0);
  EXPECT_EQ(xs::xs64ss_globalstate.s1, a.s1);
}

TEST(Xoroshiro, KernelGivesTheHostBits) {
  KIVCU_REQUIRE_DEVICE();
  const std::vector<std::uint64_t> seeds = {0ULL, 1ULL, 2ULL, 0xFFFFFFFFULL, 0x123456789ULL, ~0ULL};
  const kivcu_xoroshiro_tests::draw_generators f;
  const auto dev = kivcu_test::run_in_kernel<kivcu_xoroshiro_tests::generator_draws>(seeds, f);
  ASSERT_EQ(dev.size(), seeds.size());
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const kivcu_xoroshiro_tests::generator_draws h = f(seeds[i]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(dev[i].xs64[k], h.xs64[k]) << "seed " << seeds[i];
      EXPECT_EQ(dev[i].xs128[k], h.xs128[k]) << "seed " << seeds[i];
    }
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(dev[i].jumped[k], h.jumped[k]) << "seed " << seeds[i];
      EXPECT_EQ(dev[i].sm64[k], h.sm64[k]) << "seed " << seeds[i];
      EXPECT_EQ(dev[i].sm32[k], h.sm32[k]) << "seed " << seeds[i];
    }
  }
}

}  // namespace
