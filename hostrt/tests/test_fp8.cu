// 8-bit floating point (cuda_fp8.h) to the bit: every half and a sample of floats converted to
// both interpretations with and without saturation, against a reference that finds the nearest of
// the 256 values (ties to the even pattern) and applies each format's overflow and NaN rules; every
// fp8 value back to half, float and double exactly; the classes, pairs and quadruples. Host
// backend only.
#include <cuda_fp8.h>
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kivcu_test.h"

namespace {

// The value of an fp8 pattern by its definition: NaN for E4M3's S.1111.111 and E5M2's top
// exponent with a nonzero significand, infinity for E5M2's top exponent otherwise.
double definition(unsigned b, bool e4m3) {
  const int ebits = e4m3 ? 4 : 5, mbits = e4m3 ? 3 : 2, bias = e4m3 ? 7 : 15;
  const double sign = (b & 0x80U) != 0 ? -1.0 : 1.0;
  const unsigned e = (b & 0x7fU) >> mbits, m = b & ((1U << mbits) - 1U);
  if (e4m3 && (b & 0x7fU) == 0x7fU) return std::numeric_limits<double>::quiet_NaN();
  if (!e4m3 && e == (1U << ebits) - 1U) {
    return m != 0 ? std::numeric_limits<double>::quiet_NaN()
                  : sign * std::numeric_limits<double>::infinity();
  }
  if (e == 0) return sign * std::ldexp(static_cast<double>(m), 1 - bias - mbits);
  return sign *
         std::ldexp(static_cast<double>(m + (1U << mbits)), static_cast<int>(e) - bias - mbits);
}

std::vector<double> table(bool e4m3) {
  std::vector<double> v;
  for (unsigned p = 0; p < 128; ++p) v.push_back(definition(p, e4m3));
  return v;
}

// x to fp8 by search: the nearest finite value, ties to the even pattern; past the largest,
// rounding on as if the exponent went on, then the format's rule for what overflows.
unsigned reference(double x, bool e4m3, bool saturate) {
  const unsigned sign = std::signbit(x) ? 0x80U : 0U;
  if (std::isnan(x)) return e4m3 ? (sign | 0x7fU) : ~0U;  // E5M2's NaN bits: checked apart
  const double a = std::fabs(x);
  const unsigned top = e4m3 ? 0x7eU : 0x7bU;
  static const std::vector<double> values[2] = {table(false), table(true)};
  const std::vector<double>& v = values[e4m3 ? 1 : 0];
  // The next value past the largest, on the same spacing: where rounding up overflows.
  const double past = v[top] + (v[top] - v[top - 1]);
  unsigned best = 0;
  for (unsigned p = 1; p <= top; ++p) {
    const double d = std::fabs(v[p] - a), db = std::fabs(v[best] - a);
    if (d < db || (d == db && (p & 1U) == 0)) best = p;
  }
  const double to_past = std::fabs(past - a), to_best = std::fabs(v[best] - a);
  const bool overflows = a >= past || to_past < to_best || (to_past == to_best && (best & 1U) != 0);
  if (overflows) return sign | (saturate ? top : (e4m3 ? 0x7fU : 0x7cU));
  return sign | best;
}

TEST(Fp8, ConversionsOfEveryHalfAndOfFloats) {
  std::vector<double> xs;
  for (unsigned h = 0; h < 0x10000U; ++h)
    xs.push_back(__half2float(__ushort_as_half(static_cast<unsigned short>(h))));
  for (std::uint64_t u = 0; u < (1ULL << 32); u += 65537) {
    float f;
    const auto w = static_cast<std::uint32_t>(u);
    std::memcpy(&f, &w, sizeof f);
    xs.push_back(f);
  }
  for (const double x : xs) {
    for (const bool e4m3 : {true, false}) {
      for (const bool sat : {true, false}) {
        const __nv_fp8_interpretation_t kind = e4m3 ? __NV_E4M3 : __NV_E5M2;
        const __nv_saturation_t s = sat ? __NV_SATFINITE : __NV_NOSAT;
        const unsigned got = __nv_cvt_double_to_fp8(x, s, kind);
        const unsigned want = reference(x, e4m3, sat);
        if (want == ~0U) {  // E5M2 NaN: 0x7e and the double's top two significand bits
          std::uint64_t b;
          std::memcpy(&b, &x, sizeof b);
          ASSERT_EQ(got, ((b >> 63) << 7) | 0x7eU | ((b >> 50) & 3U));
          continue;
        }
        ASSERT_EQ(got, want) << x << (e4m3 ? " e4m3" : " e5m2") << (sat ? " satfinite" : "");
        ASSERT_EQ(__nv_cvt_float_to_fp8(static_cast<float>(x), s, kind), got) << x;
      }
    }
  }
  // A half and a bfloat16 convert as their values do: 480 is past E4M3's largest, 448.
  EXPECT_EQ(__nv_cvt_halfraw_to_fp8(__half_raw{0x3c00}, __NV_SATFINITE, __NV_E4M3), 0x38);
  EXPECT_EQ(__nv_cvt_bfloat16raw_to_fp8(__nv_bfloat16_raw{0x43f0}, __NV_NOSAT, __NV_E4M3), 0x7f);
  EXPECT_EQ(__nv_cvt_bfloat16raw_to_fp8(__nv_bfloat16_raw{0x43f0}, __NV_SATFINITE, __NV_E4M3),
            0x7e);
}

TEST(Fp8, EveryValueConvertsBackExactly) {
  for (unsigned b = 0; b < 256; ++b) {
    for (const bool e4m3 : {true, false}) {
      const __nv_fp8_interpretation_t kind = e4m3 ? __NV_E4M3 : __NV_E5M2;
      const double v = definition(b, e4m3);
      const __half_raw h = __nv_cvt_fp8_to_halfraw(static_cast<__nv_fp8_storage_t>(b), kind);
      if (std::isnan(v)) {
        EXPECT_EQ(h.x, 0x7fff) << b;  // the canonical NaN
        continue;
      }
      EXPECT_EQ(kivcu_test::bits(static_cast<double>(__half2float(__half(h)))), kivcu_test::bits(v))
          << b;
      // And the value converts to the same pattern (zeros keep their sign).
      EXPECT_EQ(__nv_cvt_double_to_fp8(v, __NV_NOSAT, kind), b) << b;
    }
  }
}

TEST(Fp8, ClassesPairsAndQuadruples) {
  const __nv_fp8_e4m3 a(3.3f);  // 3.25
  EXPECT_EQ(a.__x, 0x45);
  EXPECT_EQ(static_cast<float>(a), 3.25f);
  EXPECT_EQ(static_cast<double>(a), 3.25);
  EXPECT_EQ(__half2float(static_cast<__half>(a)), 3.25f);
  EXPECT_EQ(__bfloat162float(static_cast<__nv_bfloat16>(a)), 3.25f);
  EXPECT_EQ(static_cast<int>(__nv_fp8_e4m3(-7.5f)), -7);
  EXPECT_EQ(static_cast<unsigned char>(__nv_fp8_e4m3(-7.5f)), 0);
  EXPECT_EQ(static_cast<int>(__nv_fp8_e4m3(1000)), 448);  // the constructors saturate
  EXPECT_EQ(__nv_fp8_e5m2(1e9).__x, 0x7b);
  EXPECT_EQ(static_cast<int>(__nv_fp8_e5m2(__half(__ushort_as_half(0x7c00)))), 57344);
  __nv_fp8_e4m3 nan;
  nan.__x = 0x7f;
  EXPECT_EQ(static_cast<int>(nan), 0);
  EXPECT_EQ(static_cast<long long>(nan), static_cast<long long>(1ULL << 63));
  EXPECT_TRUE(std::isnan(static_cast<float>(nan)));
  EXPECT_FALSE(static_cast<bool>(__nv_fp8_e5m2(-0.0f)));
  EXPECT_TRUE(static_cast<bool>(__nv_fp8_e5m2(0.5f)));
  const __nv_fp8x2_e5m2 p(make_float2(1.0f, -2.0f));
  EXPECT_EQ(p.__x, 0xc03c);  // the first element in the low byte
  const float2 back = static_cast<float2>(p);
  EXPECT_EQ(back.x, 1.0f);
  EXPECT_EQ(back.y, -2.0f);
  EXPECT_EQ(__half2float(static_cast<__half2>(p).y), -2.0f);
  const __nv_fp8x4_e4m3 q(make_float4(1.0f, 2.0f, 0.5f, -448.0f));
  EXPECT_EQ(q.__x, 0xfe304038U);
  const float4 f = static_cast<float4>(q);
  EXPECT_EQ(f.x + f.y + f.z + f.w, 3.5f - 448.0f);
  const __nv_fp8x4_e4m3 r(__floats2half2_rn(1.0f, 2.0f), __floats2half2_rn(0.5f, -1e6f));
  EXPECT_EQ(r.__x, 0xfe304038U);
  EXPECT_EQ(__nv_cvt_float2_to_fp8x2(make_float2(0.5f, 1.0f), __NV_NOSAT, __NV_E4M3), 0x3830);
  const __half2_raw h2 = __nv_cvt_fp8x2_to_halfraw2(0x3830, __NV_E4M3);
  EXPECT_EQ(h2.x, 0x3800);
  EXPECT_EQ(h2.y, 0x3c00);
  static_assert(
      sizeof(__nv_fp8_e4m3) == 1 && sizeof(__nv_fp8x2_e5m2) == 2 && sizeof(__nv_fp8x4_e4m3) == 4,
      "CUDA's sizes");
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
