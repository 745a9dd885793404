// Half precision against IEEE binary16 rules computed another way: every half's value from the
// bit fields, and every rounding by searching the sorted list of all finite halves for the two
// that bracket the exact value (held as a 128-bit integer in units of 2^-48, in which the sums,
// products and fused products of halves are exact). Exhaustive over all halves where a test takes
// one operand, over a table of edge values and a random sample where it takes two or three.
// Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cuda_fp16.h>

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kivcu_test.h"

namespace {

__extension__ typedef __int128 i128;
constexpr int kScale = 48;  // every finite half, product of halves and sum of those is k 2^-48

enum mode { kRn, kRz, kRu, kRd };

std::uint16_t hbits(__half h) {
  return __half_as_ushort(h);
}
__half hb(unsigned v) {
  return __ushort_as_half(static_cast<unsigned short>(v));
}
bool is_nan_bits(std::uint16_t b) {
  return (b & 0x7fffU) > 0x7c00U;
}
bool is_finite_bits(std::uint16_t b) {
  return (b & 0x7c00U) != 0x7c00U;
}

// A half's value from its fields, in units of 2^-48 (finite halves only).
i128 scaled(std::uint16_t b) {
  const int e = (b >> 10) & 0x1f;
  const i128 m = e == 0 ? (b & 0x3ff) : ((b & 0x3ff) | 0x400);
  const int shift = (e == 0 ? 1 : e) - 15 - 10 + kScale;  // value = m 2^(max(e,1) - 25)
  const i128 v = m << shift;
  return (b & 0x8000U) ? -v : v;
}

// The exact product of two finite halves, in units of 2^-48 (it fits: below 2^80).
i128 product(std::uint16_t x, std::uint16_t y) {
  const auto field = [](std::uint16_t b, i128* m) {
    const int e = (b >> 10) & 0x1f;
    *m = e == 0 ? (b & 0x3ff) : ((b & 0x3ff) | 0x400);
    return (e == 0 ? 1 : e) - 25;  // value = m 2^k
  };
  i128 mx = 0, my = 0;
  const int k = field(x, &mx) + field(y, &my) + kScale;  // at least 0
  const i128 v = (mx * my) << k;
  return ((x ^ y) & 0x8000U) ? -v : v;
}

// The positive finite halves in increasing order of value, and a virtual "next" above the
// largest at 65536 for rounding to nearest: overflow to infinity starts half-way to it.
struct half_table {
  std::vector<i128> value;  // index = bits, 0 ... 0x7bff
  half_table() {
    for (unsigned b = 0; b <= 0x7bffU; ++b) value.push_back(scaled(static_cast<std::uint16_t>(b)));
  }
};
const half_table& table() {
  static const half_table t;
  return t;
}

// The exact value v rounded to binary16 in the mode; zero results take the given sign.
std::uint16_t round_exact(i128 v, mode m, bool negative_zero = false) {
  if (v == 0) return negative_zero ? 0x8000U : 0;
  const bool neg = v < 0;
  const i128 a = neg ? -v : v;
  const std::uint16_t sign = neg ? 0x8000U : 0;
  const std::vector<i128>& t = table().value;
  const i128 inf_value = static_cast<i128>(65536) << kScale;
  // lo: the largest half <= a; hi the next (0x7c00 standing for infinity).
  const auto it = std::upper_bound(t.begin(), t.end(), a);
  const unsigned lo = static_cast<unsigned>(it - t.begin()) - 1;
  const bool exact = t[lo] == a;
  const unsigned hi = lo + 1;
  const i128 hi_value = hi <= 0x7bffU ? t[hi] : inf_value;
  if (a >= inf_value) {  // beyond even the virtual next: only the mode decides
    const bool to_inf = m == kRn || (m == kRu && !neg) || (m == kRd && neg);
    return static_cast<std::uint16_t>(sign | (to_inf ? 0x7c00U : 0x7bffU));
  }
  unsigned r = lo;
  if (!exact) {
    switch (m) {
      case kRn: {
        const i128 below = a - t[lo];
        const i128 above = hi_value - a;
        r = below < above ? lo : (above < below ? hi : ((lo & 1U) ? hi : lo));
        break;
      }
      case kRz:
        r = lo;
        break;
      case kRu:
        r = neg ? lo : hi;
        break;
      case kRd:
        r = neg ? hi : lo;
        break;
    }
  }
  return static_cast<std::uint16_t>(sign | r);
}

// Expected bits for a non-finite result computed in double.
std::uint16_t special(double d) {
  if (std::isnan(d)) return 0x7fffU;
  return std::signbit(d) ? 0xfc00U : 0x7c00U;
}

TEST(Half, EveryHalfConvertsToItsFloatValueAndBack) {
  for (unsigned b = 0; b <= 0xffffU; ++b) {
    const auto bits = static_cast<std::uint16_t>(b);
    const float f = __half2float(hb(b));
    if (is_nan_bits(bits)) {
      ASSERT_TRUE(std::isnan(f)) << b;
      ASSERT_EQ(hbits(__float2half(f)), 0x7fffU);  // the canonical NaN
      continue;
    }
    if (is_finite_bits(bits)) {
      ASSERT_EQ(static_cast<long double>(f),
                std::ldexp(static_cast<long double>(scaled(bits)), -kScale))
          << b;
    } else {
      ASSERT_TRUE(std::isinf(f) && std::signbit(f) == ((b & 0x8000U) != 0)) << b;
    }
    for (const __half back :
         {__float2half(f), __float2half_rn(f), __float2half_rz(f), __float2half_ru(f),
          __float2half_rd(f), __double2half(f), __half(f)}) {
      ASSERT_EQ(hbits(back), bits) << b;
    }
  }
}

TEST(Half, FloatsAndDoublesRoundInEveryMode) {
  // Around every positive half: the half, the half-way point to the next and the floats on either
  // side of it (ties, and the nearest non-ties), and random floats over the whole range.
  std::vector<float> xs;
  for (unsigned b = 0; b <= 0x7bffU; ++b) {
    const double v = __half2float(hb(b));
    const double next = b < 0x7bffU ? __half2float(hb(b + 1)) : 65536.0;
    const auto mid = static_cast<float>((v + next) / 2);  // exact: 12 bits
    xs.push_back(mid);
    xs.push_back(std::nextafter(mid, 0.0f));
    xs.push_back(std::nextafter(mid, 1e30f));
    xs.push_back(std::nextafter(static_cast<float>(v), 1e30f));
  }
  std::mt19937 rng(1);
  for (int k = 0; k < 200000; ++k) {
    xs.push_back(kivcu_test::from_bits32((rng() & 0x7fffffffU) % 0x47900000U));  // up to 73728
  }
  xs.push_back(1e-30f);
  xs.push_back(3e38f);
  for (float x : xs) {
    for (const float s : {x, -x}) {
      if (std::fabs(s) < 0x1p-25f) continue;  // finer than 2^-48: the table below
      // Beyond 2^20 every value overflows alike.
      const float c = std::fabs(s) < 0x1p20f ? s : std::copysign(0x1p20f, s);
      const i128 v = static_cast<i128>(std::ldexp(static_cast<long double>(c), kScale));
      ASSERT_EQ(hbits(__float2half_rn(s)), round_exact(v, kRn)) << s;
      ASSERT_EQ(hbits(__float2half_rz(s)), round_exact(v, kRz)) << s;
      ASSERT_EQ(hbits(__float2half_ru(s)), round_exact(v, kRu)) << s;
      ASSERT_EQ(hbits(__float2half_rd(s)), round_exact(v, kRd)) << s;
      ASSERT_EQ(hbits(__double2half(s)), round_exact(v, kRn)) << s;
      ASSERT_EQ(hbits(__half(s)), round_exact(v, kRn)) << s;
    }
  }
  // Below the smallest subnormal's half-way point, and the ties there.
  EXPECT_EQ(hbits(__float2half_rn(0x1p-25f)), 0U);  // tie between 0 and 2^-24: even
  EXPECT_EQ(hbits(__float2half_rn(0x1.000002p-25f)), 1U);
  EXPECT_EQ(hbits(__float2half_rn(0x1.8p-24f)), 2U);  // tie between 1 and 2 units: even
  EXPECT_EQ(hbits(__float2half_ru(1e-30f)), 1U);
  EXPECT_EQ(hbits(__float2half_rd(-1e-30f)), 0x8001U);
  EXPECT_EQ(hbits(__float2half_rz(-1e-30f)), 0x8000U);
  EXPECT_EQ(hbits(__float2half_rn(-1e-30f)), 0x8000U);
  EXPECT_EQ(hbits(__double2half(1e-300)), 0U);
  // A double just above a half-way point rounds up; through float it would be a tie.
  EXPECT_EQ(hbits(__double2half(1.0 + 0x1p-11 + 0x1p-40)), 0x3c01U);
  EXPECT_EQ(hbits(__float2half(static_cast<float>(1.0 + 0x1p-11 + 0x1p-40))), 0x3c00U);
  EXPECT_EQ(hbits(__float2half_rn(65519.99f)), 0x7bffU);
  EXPECT_EQ(hbits(__float2half_rn(65520.0f)), 0x7c00U);
  EXPECT_EQ(hbits(__float2half_rz(1e10f)), 0x7bffU);
  EXPECT_EQ(hbits(__float2half_rd(-1e10f)), 0xfc00U);
  EXPECT_EQ(hbits(__float2half_ru(-1e10f)), 0xfbffU);
}

// Edge values and a random sample of halves, as operands of the two- and three-operand tests.
std::vector<std::uint16_t> operands() {
  std::vector<std::uint16_t> v = {0x0000, 0x8000, 0x0001, 0x8001, 0x03ff, 0x0400, 0x3c00, 0xbc00,
                                  0x3c01, 0x3bff, 0x7bff, 0xfbff, 0x7c00, 0xfc00, 0x7e00, 0x4000,
                                  0x3800, 0x5bff, 0x1400, 0x0200, 0x7800, 0xc200, 0x3555};
  std::mt19937 rng(2);
  while (v.size() < 400) v.push_back(static_cast<std::uint16_t>(rng()));
  return v;
}

bool any_special(std::initializer_list<std::uint16_t> bs) {
  for (std::uint16_t b : bs) {
    if (!is_finite_bits(b)) return true;
  }
  return false;
}

TEST(Half, ArithmeticRoundsOnceToNearestEven) {
  const std::vector<std::uint16_t> ops = operands();
  for (std::uint16_t x : ops) {
    for (std::uint16_t y : ops) {
      const __half a = hb(x), b = hb(y);
      const double da = __half2float(a), db = __half2float(b);
      const bool na = (x & 0x8000U) != 0, nb = (y & 0x8000U) != 0;
      std::uint16_t add = 0, sub = 0, mul = 0;
      if (any_special({x, y})) {
        add = special(da + db);
        sub = special(da - db);
        mul = special(da * db);
        if (std::isfinite(da * db)) mul = (na != nb) ? 0x8000U : 0;  // 0 times a finite value
      } else {
        add = round_exact(scaled(x) + scaled(y), kRn, na && nb);
        sub = round_exact(scaled(x) - scaled(y), kRn, na && !nb);
        mul = round_exact(product(x, y), kRn, na != nb);
      }
      ASSERT_EQ(hbits(__hadd(a, b)), add) << x << " + " << y;
      ASSERT_EQ(hbits(__hadd_rn(a, b)), add);
      ASSERT_EQ(hbits(a + b), add);
      ASSERT_EQ(hbits(__hsub(a, b)), sub) << x << " - " << y;
      ASSERT_EQ(hbits(__hsub_rn(a, b)), sub);
      ASSERT_EQ(hbits(a - b), sub);
      ASSERT_EQ(hbits(__hmul(a, b)), mul) << x << " * " << y;
      ASSERT_EQ(hbits(__hmul_rn(a, b)), mul);
      ASSERT_EQ(hbits(a * b), mul);
      // The quotient: of the double's nearest half and its neighbours, the one nearest a / b
      // (|a - q b| is exact in 2^-96 units), ties to even.
      std::uint16_t quo = 0;
      if (any_special({x, y}) || db == 0) {
        quo = special(da / db);
        if (std::isfinite(da / db)) quo = (na != nb) ? 0x8000U : 0;
      } else {
        const std::uint16_t q0 = round_exact(static_cast<i128>(std::ldexp(da / db, kScale)), kRn);
        std::uint16_t best = q0;
        i128 best_err = -1;
        for (int d = -1; d <= 1; ++d) {
          const std::uint16_t c = static_cast<std::uint16_t>((q0 & 0x7fffU) + d);
          if (c > 0x7c00U || static_cast<int>(q0 & 0x7fffU) + d < 0) continue;
          const i128 cv = c == 0x7c00U ? static_cast<i128>(65536) << kScale : scaled(c);
          // Magnitudes, in units of 2^-96.
          i128 err = (scaled(x & 0x7fffU) << kScale) - cv * scaled(y & 0x7fffU);
          err = err < 0 ? -err : err;
          if (best_err < 0 || err < best_err || (err == best_err && (c & 1U) == 0)) {
            best_err = err;
            best = c;
          }
        }
        quo = static_cast<std::uint16_t>((best & 0x7fffU) | ((na != nb) ? 0x8000U : 0));
      }
      ASSERT_EQ(hbits(__hdiv(a, b)), quo) << x << " / " << y;
      ASSERT_EQ(hbits(a / b), quo);
      // Two lanes at once.
      const __half2 s2 = __hadd2(__halves2half2(a, b), __halves2half2(b, a));
      ASSERT_EQ(hbits(s2.x), add);
      ASSERT_EQ(hbits(s2.y), add);
      const __half2 m2 = __halves2half2(a, b) * __halves2half2(b, a);
      ASSERT_EQ(hbits(__high2half(m2)), mul);
    }
  }
}

TEST(Half, FusedMultiplyAddRoundsOnce) {
  const std::vector<std::uint16_t> ops = operands();
  std::mt19937 rng(4);
  for (int k = 0; k < 400000; ++k) {
    const std::uint16_t x = ops[rng() % ops.size()], y = ops[rng() % ops.size()],
                        z = ops[rng() % ops.size()];
    const __half a = hb(x), b = hb(y), c = hb(z);
    std::uint16_t want = 0;
    if (any_special({x, y, z})) {
      want =
          special(std::fma(static_cast<double>(__half2float(a)), __half2float(b), __half2float(c)));
      if (std::isfinite(
              std::fma(static_cast<double>(__half2float(a)), __half2float(b), __half2float(c)))) {
        continue;  // a finite result beside an infinite operand cannot happen
      }
    } else {
      const bool neg_product = ((x ^ y) & 0x8000U) != 0;
      want = round_exact(product(x, y) + scaled(z), kRn, neg_product && (z & 0x8000U) != 0);
    }
    ASSERT_EQ(hbits(__hfma(a, b, c)), want) << x << " " << y << " " << z;
  }
  // The fused result differs from two roundings: (1 + 2^-10)^2 - 1 keeps its 2^-20.
  const __half a = hb(0x3c01U);
  EXPECT_EQ(hbits(__hfma(a, a, hb(0xbc00U))), hbits(__float2half(0x1p-9f + 0x1p-20f)));
  EXPECT_EQ(hbits(__hsub(__hmul(a, a), hb(0x3c00U))), hbits(__float2half(0x1p-9f)));
  // Saturation and relu.
  EXPECT_EQ(hbits(__hfma_sat(hb(0x4000U), hb(0x4000U), hb(0))), 0x3c00U);
  EXPECT_EQ(hbits(__hfma_sat(hb(0xc000U), hb(0x3c00U), hb(0))), 0U);
  EXPECT_EQ(hbits(__hfma_relu(hb(0xc000U), hb(0x3c00U), hb(0x3c00U))), 0U);
  EXPECT_EQ(hbits(__hfma_relu(hb(0x7e00U), hb(0x3c00U), hb(0))), 0x7fffU);
  EXPECT_EQ(hbits(__hadd_sat(hb(0x3c00U), hb(0x3c00U))), 0x3c00U);
  EXPECT_EQ(hbits(__hmul_sat(hb(0x7e00U), hb(0x3c00U))), 0U);
  EXPECT_EQ(hbits(__hsub_sat(hb(0x3800U), hb(0x3400U))), 0x3400U);
}

TEST(Half, ComparisonsMinMaxAndSigns) {
  const std::vector<std::uint16_t> ops = operands();
  for (std::uint16_t x : ops) {
    for (std::uint16_t y : ops) {
      const __half a = hb(x), b = hb(y);
      const float fa = __half2float(a), fb = __half2float(b);
      const bool unordered = std::isnan(fa) || std::isnan(fb);
      ASSERT_EQ(__heq(a, b), fa == fb);
      ASSERT_EQ(__hne(a, b), !unordered && fa != fb);
      ASSERT_EQ(__hlt(a, b), fa < fb);
      ASSERT_EQ(__hle(a, b), fa <= fb);
      ASSERT_EQ(__hgt(a, b), fa > fb);
      ASSERT_EQ(__hge(a, b), fa >= fb);
      ASSERT_EQ(__hequ(a, b), unordered || fa == fb);
      ASSERT_EQ(__hneu(a, b), fa != fb);
      ASSERT_EQ(__hltu(a, b), unordered || fa < fb);
      ASSERT_EQ(__hgeu(a, b), unordered || fa >= fb);
      ASSERT_EQ(a < b, fa < fb);
      ASSERT_EQ(a != b, fa != fb);
      const __half2 p = __halves2half2(a, b), q = __halves2half2(b, a);
      ASSERT_EQ(__hlt2_mask(p, q), (fa < fb ? 0xffffU : 0U) | (fb < fa ? 0xffff0000U : 0U));
      ASSERT_EQ(hbits(__hle2(p, q).y), fb <= fa ? 0x3c00U : 0U);
      ASSERT_EQ(__hbeq2(p, q), fa == fb);
      ASSERT_EQ(p == q, fa == fb);
      // maxNum and minNum: the number beside a NaN, the canonical NaN of two, +0 above -0.
      const std::uint16_t mx = hbits(__hmax(a, b)), mn = hbits(__hmin(a, b));
      if (std::isnan(fa) && std::isnan(fb)) {
        ASSERT_EQ(mx, 0x7fffU);
        ASSERT_EQ(mn, 0x7fffU);
      } else if (std::isnan(fa) || std::isnan(fb)) {
        ASSERT_EQ(mx, std::isnan(fa) ? y : x);
        ASSERT_EQ(mn, std::isnan(fa) ? y : x);
        ASSERT_EQ(hbits(__hmax_nan(a, b)), 0x7fffU);
        ASSERT_EQ(hbits(__hmin_nan(a, b)), 0x7fffU);
      } else if (fa == fb) {
        ASSERT_EQ(mx, (x & 0x8000U) ? y : x);
        ASSERT_EQ(mn, (x & 0x8000U) ? x : y);
      } else {
        ASSERT_EQ(mx, fa > fb ? x : y);
        ASSERT_EQ(mn, fa < fb ? x : y);
      }
    }
    ASSERT_EQ(hbits(__hneg(hb(x))), x ^ 0x8000U);
    ASSERT_EQ(hbits(-hb(x)), x ^ 0x8000U);
    ASSERT_EQ(hbits(__habs(hb(x))), x & 0x7fffU);
    ASSERT_EQ(__hisnan(hb(x)), is_nan_bits(x));
  }
  EXPECT_EQ(__hisinf(hb(0x7c00U)), 1);
  EXPECT_EQ(__hisinf(hb(0xfc00U)), -1);
  EXPECT_EQ(__hisinf(hb(0x7bffU)), 0);
}

TEST(Half, IntegerConversionsInEveryMode) {
  for (int n = -70000; n <= 70000; ++n) {
    const i128 v = static_cast<i128>(n) * (static_cast<i128>(1) << kScale);
    ASSERT_EQ(hbits(__int2half_rn(n)), round_exact(v, kRn)) << n;
    ASSERT_EQ(hbits(__int2half_rz(n)), round_exact(v, kRz)) << n;
    ASSERT_EQ(hbits(__int2half_ru(n)), round_exact(v, kRu)) << n;
    ASSERT_EQ(hbits(__int2half_rd(n)), round_exact(v, kRd)) << n;
    ASSERT_EQ(hbits(__ll2half_rd(n)), round_exact(v, kRd)) << n;
    ASSERT_EQ(hbits(__half(n)), round_exact(v, kRn)) << n;
    if (n >= 0) {
      ASSERT_EQ(hbits(__uint2half_ru(static_cast<unsigned>(n))), round_exact(v, kRu)) << n;
      ASSERT_EQ(hbits(__ull2half_rz(static_cast<unsigned long long>(n))), round_exact(v, kRz));
    }
    if (n >= SHRT_MIN && n <= SHRT_MAX) {
      ASSERT_EQ(hbits(__short2half_rn(static_cast<short>(n))), round_exact(v, kRn));
    }
    if (n >= 0 && n <= USHRT_MAX) {
      ASSERT_EQ(hbits(__ushort2half_rd(static_cast<unsigned short>(n))), round_exact(v, kRd));
    }
  }
  EXPECT_EQ(hbits(__ll2half_rn(LLONG_MAX)), 0x7c00U);
  EXPECT_EQ(hbits(__ll2half_rz(LLONG_MIN)), 0xfbffU);
  EXPECT_EQ(hbits(__ull2half_rd(ULLONG_MAX)), 0x7bffU);
  EXPECT_EQ(hbits(__ushort2half_rn(65535)), 0x7c00U);  // above the half-way point to 65536
  // To integers: saturating, NaN to 0 (0x8000000000000000 for 64 bits), as CUDA documents.
  const __half nan = CUDART_NAN_FP16;
  const __half inf = CUDART_INF_FP16;
  EXPECT_EQ(__half2int_rn(hb(0x4100U)), 2);   // 2.5: even
  EXPECT_EQ(__half2int_rn(hb(0x4300U)), 4);   // 3.5
  EXPECT_EQ(__half2int_rd(hb(0xc100U)), -3);  // -2.5
  EXPECT_EQ(__half2int_ru(hb(0xc100U)), -2);
  EXPECT_EQ(__half2int_rz(hb(0xc300U)), -3);
  EXPECT_EQ(__half2int_ru(hb(0x0001U)), 1);
  EXPECT_EQ(__half2int_rn(nan), 0);
  EXPECT_EQ(__half2int_rz(inf), INT_MAX);
  EXPECT_EQ(__half2int_rz(-inf), INT_MIN);
  EXPECT_EQ(__half2short_rz(hb(0x7bffU)), SHRT_MAX);
  EXPECT_EQ(__half2short_rn(-inf), SHRT_MIN);
  EXPECT_EQ(__half2ushort_rz(hb(0xbc00U)), 0);
  EXPECT_EQ(__half2ushort_rn(hb(0x7bffU)), 65504);
  EXPECT_EQ(__half2uint_rd(hb(0x3bffU)), 0U);
  EXPECT_EQ(__half2uint_ru(hb(0x3bffU)), 1U);
  EXPECT_EQ(__half2ll_rz(nan), LLONG_MIN);
  EXPECT_EQ(__half2ull_rz(nan), 1ULL << 63);
  EXPECT_EQ(__half2ull_rn(-inf), 0ULL);
  EXPECT_EQ(__half2ll_rd(hb(0xfbffU)), -65504);
  EXPECT_EQ(__half2char_rz(hb(0x5bffU)), SCHAR_MAX);  // 255.9
  EXPECT_EQ(__half2char_rz(nan), 0);
  EXPECT_EQ(__half2uchar_rz(hb(0x5bffU)), 255);
  EXPECT_EQ(static_cast<int>(hb(0xc2ffU)), -3);  // -3.498: towards zero, as C converts
  EXPECT_FALSE(static_cast<bool>(hb(0x8000U)));
  EXPECT_TRUE(static_cast<bool>(hb(0x0001U)));
}

TEST(Half, MathFunctionsAndTheRoundingsToIntegers) {
  for (unsigned b = 0; b <= 0xffffU; ++b) {
    const __half h = hb(b);
    const double x = __half2float(h);
    if (std::isnan(x)) continue;
    ASSERT_EQ(hbits(hsqrt(h)), x < 0 ? 0x7fffU : hbits(__double2half(std::sqrt(x)))) << b;
    ASSERT_EQ(hbits(hrcp(h)), hbits(__double2half(1.0 / x))) << b;
    ASSERT_EQ(hbits(hfloor(h)), hbits(__double2half(std::floor(x)))) << b;
    ASSERT_EQ(hbits(hceil(h)), hbits(__double2half(std::ceil(x)))) << b;
    ASSERT_EQ(hbits(htrunc(h)), hbits(__double2half(std::trunc(x)))) << b;
    ASSERT_EQ(hbits(hrint(h)), hbits(__double2half(std::nearbyint(x)))) << b;
    // Within the GPU's bounds (a few ulps): here within one.
    if (std::isfinite(x) && x > 0) {
      const float l = __half2float(hlog2(h));
      ASSERT_LE(std::fabs(l - std::log2(x)), std::fabs(l) * 0x1p-10 + 0x1p-24) << b;
    }
  }
  EXPECT_EQ(hbits(hexp(hb(0))), 0x3c00U);
  EXPECT_EQ(hbits(hexp2(hb(0x4400U))), 0x4c00U);   // 2^4 = 16
  EXPECT_EQ(hbits(hexp10(hb(0x4000U))), 0x5640U);  // 100
  EXPECT_EQ(hbits(hlog(hb(0x3c00U))), 0U);
  EXPECT_EQ(hbits(hlog10(hb(0x5640U))), 0x4000U);
  EXPECT_EQ(hbits(hsin(hb(0))), 0U);
  EXPECT_EQ(hbits(hcos(hb(0))), 0x3c00U);
  EXPECT_EQ(hbits(hrsqrt(hb(0x4400U))), 0x3800U);  // 1/sqrt(4)
  const __half2 r = h2sqrt(__halves2half2(hb(0x4400U), hb(0x4c00U)));
  EXPECT_EQ(hbits(r.x), 0x4000U);
  EXPECT_EQ(hbits(r.y), 0x4400U);
}

TEST(Half, NoDependenceOnTheCallersRoundingMode) {
  const std::vector<std::uint16_t> ops = operands();
  std::vector<std::uint16_t> nearest;
  for (std::size_t k = 0; k + 2 < ops.size(); ++k) {
    nearest.push_back(hbits(__hdiv(hb(ops[k]), hb(ops[k + 1]))));
    nearest.push_back(hbits(__hfma(hb(ops[k]), hb(ops[k + 1]), hb(ops[k + 2]))));
    nearest.push_back(hbits(hsqrt(hb(ops[k]))));
  }
  std::fesetround(FE_UPWARD);
  std::vector<std::uint16_t> upward;
  for (std::size_t k = 0; k + 2 < ops.size(); ++k) {
    upward.push_back(hbits(__hdiv(hb(ops[k]), hb(ops[k + 1]))));
    upward.push_back(hbits(__hfma(hb(ops[k]), hb(ops[k + 1]), hb(ops[k + 2]))));
    upward.push_back(hbits(hsqrt(hb(ops[k]))));
  }
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(mode, FE_UPWARD);
  EXPECT_EQ(upward, nearest);
}

TEST(Half, OperatorsAndConstructors) {
  __half h = 1.5f;
  h += __half(2);
  EXPECT_EQ(hbits(h), 0x4300U);  // 3.5
  h *= __half(2.0);
  h -= __half(1u);
  h /= __half(2LL);
  EXPECT_EQ(static_cast<float>(h), 3.0f);
  EXPECT_EQ(hbits(++h), 0x4400U);
  EXPECT_EQ(hbits(h--), 0x4400U);
  EXPECT_EQ(static_cast<float>(h), 3.0f);
  EXPECT_TRUE(h > __half(2) && h >= __half(3) && h <= __half(3) && !(h < __half(3)));
  __half2 v(__half(1), __half(2));
  v += __half2(__half(0.5f), __half(0.25f));
  EXPECT_EQ(__low2float(v), 1.5f);
  EXPECT_EQ(__high2float(v), 2.25f);
  const float2 f = __half22float2(__lowhigh2highlow(v));
  EXPECT_EQ(f.x, 2.25f);
  EXPECT_EQ(f.y, 1.5f);
  EXPECT_EQ(__half_as_short(CUDART_NEG_ZERO_FP16), SHRT_MIN);
  EXPECT_EQ(hbits(__short_as_half(0x3c00)), hbits(CUDART_ONE_FP16));
  EXPECT_EQ(sizeof(__half), 2U);
  EXPECT_EQ(sizeof(__half2), 4U);
  EXPECT_EQ(alignof(__half2), 4U);
  const __half2 c =
      __hcmadd(__halves2half2(__half(1), __half(2)), __halves2half2(__half(3), __half(4)),
               __halves2half2(__half(0.5f), __half(0.25f)));
  EXPECT_EQ(__low2float(c), 1 * 3 - 2 * 4 + 0.5f);  // (1 + 2i)(3 + 4i) + (0.5 + 0.25i)
  EXPECT_EQ(__high2float(c), 1 * 4 + 2 * 3 + 0.25f);
}

// Atomics from every thread of a grid, and a warp's shuffles of halves.
__global__ void half_atomics_kf(__half* sum, __half2* sum2, __half* warp_sums) {
  atomicAdd(sum, __half(1));
  atomicAdd(sum2, __halves2half2(__half(0.5f), __half(-0.25f)));
  __half v = __half(static_cast<int>(threadIdx.x % 32));
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_xor_sync(0xffffffffU, v, offset);
  __half2 w = __halves2half2(v, __half(1));
  w = __shfl_down_sync(0xffffffffU, w, 1);
  if (threadIdx.x % 32 == 0) {
    warp_sums[(blockIdx.x * blockDim.x + threadIdx.x) / 32] = __hadd(__low2half(w), __high2half(w));
  }
}

TEST(Half, AtomicsAndShufflesInKernels) {
  __half* sum = nullptr;
  __half2* sum2 = nullptr;
  __half* warp_sums = nullptr;
  ASSERT_EQ(cudaMalloc(&sum, sizeof(__half)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&sum2, sizeof(__half2)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&warp_sums, 32 * sizeof(__half)), cudaSuccess);
  ASSERT_EQ(cudaMemset(sum, 0, sizeof(__half)), cudaSuccess);
  ASSERT_EQ(cudaMemset(sum2, 0, sizeof(__half2)), cudaSuccess);
  KIVCU_LAUNCH(half_atomics_kf, 8, 128)(sum, sum2, warp_sums);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  __half h;
  __half2 h2;
  std::vector<__half> ws(32);
  ASSERT_EQ(cudaMemcpy(&h, sum, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(&h2, sum2, sizeof h2, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(ws.data(), warp_sums, 32 * sizeof(__half), cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(static_cast<float>(h), 1024.0f);  // every count up to 2048 is a half
  EXPECT_EQ(__low2float(h2), 512.0f);
  EXPECT_EQ(__high2float(h2), -256.0f);
  // Each warp's butterfly sum of its lanes 0 ... 31 (496), plus the 1 shuffled down beside it.
  for (const __half& w : ws) EXPECT_EQ(static_cast<float>(w), 497.0f);
  cudaFree(sum);
  cudaFree(sum2);
  cudaFree(warp_sums);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
