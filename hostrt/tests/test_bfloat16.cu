// bfloat16 (cuda_bf16.h) to the bit: the conversions from float in CUDA's four modes against the
// integer rounding of a float's upper half, at every rounding boundary of every upper half and at
// a sample of all floats; the arithmetic and square root against a reference that rounds the
// exact (long double) value by searching the ordered bfloat16 values; the conversions that must
// round once (from double and from 64-bit integers), the integer conversions, comparisons, the
// 2 forms, shuffles and atomics in a kernel. Host backend only.
#include <cuda_bf16.h>
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::bits;

std::uint32_t float_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
float bf16_value(unsigned short b) {
  const std::uint32_t u = static_cast<std::uint32_t>(b) << 16;
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// A float's upper half rounded on the integer bits: mode 0 nearest even, 1 towards zero, 2 up,
// 3 down; NaN gives 0x7fff.
unsigned short reference_from_float(float f, int mode) {
  const std::uint32_t u = float_bits(f);
  if ((u & 0x7fffffffU) > 0x7f800000U) return 0x7fff;
  const bool negative = (u >> 31) != 0;
  const std::uint32_t low = u & 0xffffU;
  std::uint32_t top = u >> 16;
  bool up = false;  // one step away from zero
  if (mode == 0) up = low > 0x8000U || (low == 0x8000U && (top & 1U) != 0);
  if (mode == 2) up = low != 0 && !negative;
  if (mode == 3) up = low != 0 && negative;
  if (up) ++top;  // a carry into the exponent is the next binade, or infinity
  return static_cast<unsigned short>(top);
}

// The exact value v rounded to the nearest bfloat16, ties to even: the largest one not above |v|
// by a binary search over the ordered positive patterns, then the nearer of it and the next.
unsigned short reference_nearest(long double v) {
  if (std::isnan(v)) return 0x7fff;
  const unsigned short sign = std::signbit(v) ? 0x8000 : 0;
  const long double a = std::fabs(v);
  unsigned lo = 0, hi = 0x7f80;  // bf16_value(lo) <= a, searched up to infinity
  if (a >= bf16_value(0x7f80)) return sign | 0x7f80;
  while (hi - lo > 1) {
    const unsigned mid = (lo + hi) / 2;
    (bf16_value(static_cast<unsigned short>(mid)) <= a ? lo : hi) = mid;
  }
  const long double below = a - bf16_value(static_cast<unsigned short>(lo));
  // The step to 0x7f80 stands for the value 2^128, where the rounding to infinity starts.
  const long double next =
      hi == 0x7f80 ? std::ldexp(1.0L, 128) : bf16_value(static_cast<unsigned short>(hi));
  const long double above = next - a;
  const unsigned r = below < above ? lo : (above < below ? hi : ((lo & 1U) != 0 ? hi : lo));
  return static_cast<unsigned short>(sign | r);
}

TEST(Bfloat16, ConversionsFromFloatInTheFourModes) {
  const auto convert = [](float f, int mode) {
    switch (mode) {
      case 0:
        return __bfloat16_as_ushort(__float2bfloat16_rn(f));
      case 1:
        return __bfloat16_as_ushort(__float2bfloat16_rz(f));
      case 2:
        return __bfloat16_as_ushort(__float2bfloat16_ru(f));
      default:
        return __bfloat16_as_ushort(__float2bfloat16_rd(f));
    }
  };
  std::vector<std::uint32_t> patterns;
  for (std::uint32_t top = 0; top < 0x10000U; ++top) {
    for (const std::uint32_t low : {0x0000U, 0x0001U, 0x7fffU, 0x8000U, 0x8001U, 0xffffU})
      patterns.push_back(top << 16 | low);
  }
  for (std::uint64_t u = 0; u < (1ULL << 32); u += 4099)
    patterns.push_back(static_cast<std::uint32_t>(u));
  for (const std::uint32_t u : patterns) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    for (int mode = 0; mode < 4; ++mode) {
      ASSERT_EQ(convert(f, mode), reference_from_float(f, mode))
          << std::hex << u << " mode " << mode;
    }
    ASSERT_EQ(__bfloat16_as_ushort(__float2bfloat16(f)), reference_from_float(f, 0))
        << std::hex << u;
    if ((u & 0x7fffffffU) <= 0x7f800000U) {
      ASSERT_EQ(
          float_bits(__bfloat162float(__ushort_as_bfloat16(static_cast<unsigned short>(u >> 16)))),
          u & 0xffff0000U);
    }
  }
}

TEST(Bfloat16, ConversionsThatMustRoundOnce) {
  // 1 + 2^-8 is half-way between 1 and its successor: a double just above it rounds up, where a
  // float on the way would land on the half-way point and round to even.
  EXPECT_EQ(__bfloat16_as_ushort(__double2bfloat16(1.0 + 0x1p-8 + 0x1p-40)), 0x3f81);
  EXPECT_EQ(__bfloat16_as_ushort(__double2bfloat16(1.0 + 0x1p-8)), 0x3f80);
  EXPECT_EQ(__bfloat16_as_ushort(__double2bfloat16(-(1.0 + 0x1p-8 + 0x1p-40))), 0xbf81);
  // 2^62 + 2^54 + 1 is above the half-way point 2^62 + 2^54; in double it would be on it.
  const long long big = (1LL << 62) + (1LL << 54) + 1;
  EXPECT_EQ(__bfloat16_as_ushort(__ll2bfloat16_rn(big)), 0x5e81);
  EXPECT_EQ(__bfloat16_as_ushort(__ll2bfloat16_rn(big - 1)), 0x5e80);
  EXPECT_EQ(__bfloat16_as_ushort(__ull2bfloat16_rn(~0ULL)), 0x5f80);  // 2^64
  EXPECT_EQ(__bfloat16_as_ushort(__ull2bfloat16_rz(~0ULL)), 0x5f7f);
  EXPECT_EQ(__bfloat16_as_ushort(__ll2bfloat16_rd(-(1LL << 62) - 1)), 0xde81);
  EXPECT_EQ(__bfloat16_as_ushort(__int2bfloat16_rn(257)), 0x4380);  // 256: ties to even
  EXPECT_EQ(__bfloat16_as_ushort(__int2bfloat16_ru(257)), 0x4381);
  EXPECT_EQ(__bfloat16_as_ushort(__nv_bfloat16(259)), 0x4382);  // 260
  // To integers: the mode, saturation, NaN.
  const __nv_bfloat16 x = __float2bfloat16(-2.5f);
  EXPECT_EQ(__bfloat162int_rn(x), -2);
  EXPECT_EQ(__bfloat162int_rz(x), -2);
  EXPECT_EQ(__bfloat162int_ru(x), -2);
  EXPECT_EQ(__bfloat162int_rd(x), -3);
  EXPECT_EQ(static_cast<int>(x), -2);
  EXPECT_EQ(__bfloat162uint_rn(x), 0U);
  EXPECT_EQ(__bfloat162short_rz(__float2bfloat16(1e10f)), 32767);
  EXPECT_EQ(__bfloat162int_rz(CUDART_NAN_BF16), 0);
  EXPECT_EQ(__bfloat162ll_rz(CUDART_NAN_BF16), static_cast<long long>(1ULL << 63));
  EXPECT_EQ(__bfloat162uchar_rz(__float2bfloat16(300.0f)), 255);
}

TEST(Bfloat16, ArithmeticRoundsTheExactValueOnce) {
  std::mt19937 rng(11);
  // Exponents within [-10, 10] keep every sum, product and fused result exact in long double.
  std::uniform_int_distribution<int> exponent(-10, 10);
  std::uniform_int_distribution<int> significand(0, 0xff);
  const auto draw = [&] {
    const float f =
        std::ldexp(1.0f + significand(rng) / 256.0f, exponent(rng)) * (rng() % 2 ? 1.0f : -1.0f);
    return __float2bfloat16_rz(f);  // the significand's top 7 bits
  };
  const auto ld = [](__nv_bfloat16 h) { return static_cast<long double>(__bfloat162float(h)); };
  for (int k = 0; k < 200000; ++k) {
    const __nv_bfloat16 a = draw(), b = draw(), c = draw();
    const struct {
      const char* name;
      __nv_bfloat16 got;
      long double exact;
    } rows[] = {
        {"__hadd", __hadd(a, b), ld(a) + ld(b)},
        {"__hsub", __hsub(a, b), ld(a) - ld(b)},
        {"__hmul", __hmul(a, b), ld(a) * ld(b)},
        {"__hdiv", __hdiv(a, b), ld(a) / ld(b)},
        {"__hfma", __hfma(a, b, c), ld(a) * ld(b) + ld(c)},
        {"hsqrt", hsqrt(__habs(a)), std::sqrt(std::fabs(ld(a)))},
        {"operator*", a * b, ld(a) * ld(b)},
    };
    for (const auto& r : rows) {
      const unsigned short want = reference_nearest(r.exact);
      // A zero sum is +0 in nearest mode; the search gives it the sign of the long double zero.
      if (r.exact == 0) continue;
      ASSERT_EQ(__bfloat16_as_ushort(r.got), want)
          << r.name << " of " << std::hex << __bfloat16_as_ushort(a) << " "
          << __bfloat16_as_ushort(b) << " " << __bfloat16_as_ushort(c);
    }
  }
  // 1.015625 * 1.25 is half-way between two bfloat16 (1 + 34.5 2^-7): a tiny addend decides the
  // rounding, which only a sum that keeps its sticky bit sees (in double it would vanish).
  const __nv_bfloat16 a = __ushort_as_bfloat16(0x3f82), b = __ushort_as_bfloat16(0x3fa0);
  const __nv_bfloat16 tiny = __float2bfloat16(0x1p-100f);
  EXPECT_EQ(__bfloat16_as_ushort(__hfma(a, b, tiny)), 0x3fa3);
  EXPECT_EQ(__bfloat16_as_ushort(__hfma(a, b, __hneg(tiny))), 0x3fa2);
  EXPECT_EQ(__bfloat16_as_ushort(__hfma(a, b, CUDART_ZERO_BF16)), 0x3fa2);  // ties to even
  EXPECT_EQ(__bfloat16_as_ushort(__hmul(a, b)), 0x3fa2);
}

TEST(Bfloat16, SpecialValuesComparisonsAndPairs) {
  const __nv_bfloat16 nan = CUDART_NAN_BF16, inf = CUDART_INF_BF16, one = CUDART_ONE_BF16;
  const __nv_bfloat16 two = __float2bfloat16(2.0f), neg_zero = CUDART_NEG_ZERO_BF16;
  EXPECT_EQ(__bfloat16_as_ushort(__hadd(inf, __hneg(inf))), 0x7fff);
  EXPECT_EQ(__bfloat16_as_ushort(__hdiv(one, CUDART_ZERO_BF16)), 0x7f80);
  EXPECT_EQ(__bfloat16_as_ushort(__hmul(CUDART_MAX_NORMAL_BF16, two)), 0x7f80);
  EXPECT_EQ(__bfloat16_as_ushort(__hmul_sat(two, two)), 0x3f80);
  EXPECT_EQ(__bfloat16_as_ushort(__hadd_sat(__hneg(two), one)), 0x0000);
  EXPECT_EQ(__bfloat16_as_ushort(__hfma_relu(__hneg(two), two, one)), 0x0000);
  EXPECT_EQ(__bfloat16_as_ushort(__hmax(nan, one)), 0x3f80);
  EXPECT_EQ(__bfloat16_as_ushort(__hmax_nan(nan, one)), 0x7fff);
  EXPECT_EQ(__bfloat16_as_ushort(__hmax(neg_zero, CUDART_ZERO_BF16)), 0x0000);
  EXPECT_EQ(__bfloat16_as_ushort(__hmin(neg_zero, CUDART_ZERO_BF16)), 0x8000);
  EXPECT_EQ(__bfloat16_as_ushort(__habs(__hneg(two))), 0x4000);
  EXPECT_EQ(__bfloat16_as_ushort(hrcp(two)), 0x3f00);
  EXPECT_EQ(__bfloat16_as_ushort(hfloor(__float2bfloat16(-1.5f))), 0xc000);
  EXPECT_EQ(__bfloat16_as_ushort(hrint(__float2bfloat16(2.5f))), 0x4000);
  EXPECT_TRUE(__hisnan(nan));
  EXPECT_FALSE(__hisnan(inf));
  EXPECT_EQ(__hisinf(__hneg(inf)), -1);
  EXPECT_FALSE(__heq(nan, nan));
  EXPECT_TRUE(__hequ(nan, one));
  EXPECT_TRUE(nan != nan);
  EXPECT_TRUE(one < two && two >= one && !(one > two));
  EXPECT_TRUE(__heq(neg_zero, CUDART_ZERO_BF16));
  const __nv_bfloat162 p = __floats2bfloat162_rn(1.0f, 3.0f);
  const __nv_bfloat162 q = make_bfloat162(two, two);
  EXPECT_EQ(__hlt2_mask(p, q), 0x0000ffffU);
  EXPECT_FALSE(__hblt2(p, q));
  EXPECT_EQ(__bfloat16_as_ushort(__hlt2(p, q).x), 0x3f80);
  const __nv_bfloat162 s = p + q;
  EXPECT_EQ(__low2float(s), 3.0f);
  EXPECT_EQ(__high2float(s), 5.0f);
  EXPECT_EQ(__bfloat1622float2(__lowhigh2highlow(p)).x, 3.0f);
  const __nv_bfloat162 cm = __hcmadd(p, q, p);  // (1 + 3i)(2 + 2i) + (1 + 3i) = -3 + 11i
  EXPECT_EQ(__low2float(cm), -3.0f);
  EXPECT_EQ(__high2float(cm), 11.0f);
  static_assert(sizeof(__nv_bfloat16) == 2 && sizeof(__nv_bfloat162) == 4, "CUDA's sizes");
}

__global__ void bf16_kernel(const __nv_bfloat16* in, __nv_bfloat16* sum, __nv_bfloat162* pairs,
                            __nv_bfloat16* shuffled) {
  const int i = static_cast<int>(threadIdx.x);
  atomicAdd(sum, in[i]);
  atomicAdd(pairs, __halves2bfloat162(in[i], CUDART_ONE_BF16));
  shuffled[i] = __shfl_xor_sync(0xffffffffU, in[i], 1);
}

TEST(Bfloat16, KernelsShuffleAndAddAtomically) {
  __nv_bfloat16 *in, *sum, *shuffled;
  __nv_bfloat162* pairs;
  ASSERT_EQ(cudaMallocManaged(&in, 32 * sizeof(__nv_bfloat16)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&sum, sizeof(__nv_bfloat16)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&pairs, sizeof(__nv_bfloat162)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&shuffled, 32 * sizeof(__nv_bfloat16)), cudaSuccess);
  for (int i = 0; i < 32; ++i) in[i] = __int2bfloat16_rn(i % 8);  // every partial sum exact
  *sum = CUDART_ZERO_BF16;
  *pairs = __bfloat162bfloat162(CUDART_ZERO_BF16);
  bf16_kernel<<<1, 32>>>(in, sum, pairs, shuffled);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(__bfloat162float(*sum), 112.0f);
  EXPECT_EQ(__low2float(*pairs), 112.0f);
  EXPECT_EQ(__high2float(*pairs), 32.0f);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(__bfloat162float(shuffled[i]), static_cast<float>((i ^ 1) % 8));
  cudaFree(in);
  cudaFree(sum);
  cudaFree(pairs);
  cudaFree(shuffled);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
