// The arithmetic and conversions with a rounding mode in their names: a table of edge cases (ties,
// subnormals, overflow, signed zeros) with the bits IEEE 754 gives, checked under every rounding
// mode and flush-to-zero setting a caller may have left; and sweeps against references computed
// in the default mode from the exact error of the nearest result. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <xmmintrin.h>

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "kivcu_test.h"

namespace {

template <class T>
std::uint64_t u(T x) {
  if constexpr (std::is_same<T, float>::value) {
    return kivcu_test::bits(x);
  } else if constexpr (std::is_same<T, double>::value) {
    return kivcu_test::bits(x);
  } else {
    return static_cast<std::uint64_t>(x);
  }
}

struct row {
  std::string what;
  std::uint64_t got[4];  // _rn, _rz, _ru, _rd
  std::uint64_t want[4];
};

#define MODES(name, ...)                                                             \
  {                                                                                  \
    u(name##_rn(__VA_ARGS__)), u(name##_rz(__VA_ARGS__)), u(name##_ru(__VA_ARGS__)), \
        u(name##_rd(__VA_ARGS__))                                                    \
  }
#define WANT(rn, rz, ru, rd) \
  { u(rn), u(rz), u(ru), u(rd) }

constexpr float kDenormMin = 0x1p-149f;
constexpr float kInf = __builtin_inff();

// Computed when called, so that each caller's mode is in force.
std::vector<row> table() {
  const float one_up = 0x1.000002p0f;
  return {
      {"fadd tie", MODES(__fadd, 1.0f, 0x1p-24f), WANT(1.0f, 1.0f, one_up, 1.0f)},
      {"fadd above tie", MODES(__fadd, 1.0f, 0x1.0001p-24f), WANT(one_up, 1.0f, one_up, 1.0f)},
      {"fadd negative", MODES(__fadd, -1.0f, -0x1p-30f), WANT(-1.0f, -1.0f, -1.0f, -one_up)},
      {"fadd overflow", MODES(__fadd, FLT_MAX, FLT_MAX), WANT(kInf, FLT_MAX, kInf, FLT_MAX)},
      {"fadd exact zero", MODES(__fadd, 1.0f, -1.0f), WANT(0.0f, 0.0f, 0.0f, -0.0f)},
      {"fsub exact zero", MODES(__fsub, 2.0f, 2.0f), WANT(0.0f, 0.0f, 0.0f, -0.0f)},
      {"fsub", MODES(__fsub, 1.0f, 0x1p-30f), WANT(1.0f, 0x1.fffffep-1f, 1.0f, 0x1.fffffep-1f)},
      {"fmul subnormal tie", MODES(__fmul, kDenormMin, 0.5f), WANT(0.0f, 0.0f, kDenormMin, 0.0f)},
      {"fmul negative subnormal", MODES(__fmul, -kDenormMin, 0.5f),
       WANT(-0.0f, -0.0f, -0.0f, -kDenormMin)},
      {"fmul subnormal kept", MODES(__fmul, 0x1p-126f, 0.5f),
       WANT(0x1p-127f, 0x1p-127f, 0x1p-127f, 0x1p-127f)},
      {"fmul overflow", MODES(__fmul, -0x1p100f, 0x1p100f), WANT(-kInf, -FLT_MAX, -FLT_MAX, -kInf)},
      {"fdiv third", MODES(__fdiv, 1.0f, 3.0f),
       WANT(0x1.555556p-2f, 0x1.555554p-2f, 0x1.555556p-2f, 0x1.555554p-2f)},
      {"fdiv by zero", MODES(__fdiv, -1.0f, 0.0f), WANT(-kInf, -kInf, -kInf, -kInf)},
      {"frcp third", MODES(__frcp, -3.0f),
       WANT(-0x1.555556p-2f, -0x1.555554p-2f, -0x1.555554p-2f, -0x1.555556p-2f)},
      {"frcp huge", MODES(__frcp, 0x1p127f), WANT(0x1p-127f, 0x1p-127f, 0x1p-127f, 0x1p-127f)},
      {"fsqrt two", MODES(__fsqrt, 2.0f),
       WANT(0x1.6a09e6p0f, 0x1.6a09e6p0f, 0x1.6a09e8p0f, 0x1.6a09e6p0f)},
      {"fsqrt minus zero", MODES(__fsqrt, -0.0f), WANT(-0.0f, -0.0f, -0.0f, -0.0f)},
      {"fsqrt subnormal", MODES(__fsqrt, 0x1p-148f), WANT(0x1p-74f, 0x1p-74f, 0x1p-74f, 0x1p-74f)},
      // Fused: (1 + 2^-12)^2 - 1 is 2^-11 + 2^-24 exactly; a rounded product would lose 2^-24.
      {"fmaf fused", MODES(__fmaf, 0x1.001p0f, 0x1.001p0f, -1.0f),
       WANT(0x1.0008p-11f, 0x1.0008p-11f, 0x1.0008p-11f, 0x1.0008p-11f)},
      {"fmaf tie", MODES(__fmaf, 1.0f, 1.0f, 0x1p-24f), WANT(1.0f, 1.0f, one_up, 1.0f)},
      {"fmaf exact zero", MODES(__fmaf, 2.0f, 3.0f, -6.0f), WANT(0.0f, 0.0f, 0.0f, -0.0f)},
      {"dadd tie", MODES(__dadd, 1.0, 0x1p-53), WANT(1.0, 1.0, 0x1.0000000000001p0, 1.0)},
      {"dadd overflow", MODES(__dadd, -DBL_MAX, -DBL_MAX),
       WANT(-HUGE_VAL, -DBL_MAX, -DBL_MAX, -HUGE_VAL)},
      {"dsub exact zero", MODES(__dsub, 0.5, 0.5), WANT(0.0, 0.0, 0.0, -0.0)},
      {"dmul subnormal tie", MODES(__dmul, 0x1p-1074, 0.5), WANT(0.0, 0.0, 0x1p-1074, 0.0)},
      {"ddiv third", MODES(__ddiv, 1.0, 3.0),
       WANT(0x1.5555555555555p-2, 0x1.5555555555555p-2, 0x1.5555555555556p-2,
            0x1.5555555555555p-2)},
      {"drcp third", MODES(__drcp, 3.0),
       WANT(0x1.5555555555555p-2, 0x1.5555555555555p-2, 0x1.5555555555556p-2,
            0x1.5555555555555p-2)},
      {"dsqrt two", MODES(__dsqrt, 2.0),
       WANT(0x1.6a09e667f3bcdp0, 0x1.6a09e667f3bccp0, 0x1.6a09e667f3bcdp0, 0x1.6a09e667f3bccp0)},
      {"fma fused", MODES(__fma, 0x1.0000002p0, 0x1.0000002p0, -1.0),
       WANT(0x1.0000001p-26, 0x1.0000001p-26, 0x1.0000001p-26, 0x1.0000001p-26)},
      {"double2float tie", MODES(__double2float, 1.0 + 0x1p-24), WANT(1.0f, 1.0f, one_up, 1.0f)},
      {"double2float tie to even", MODES(__double2float, 1.0 + 3 * 0x1p-24),
       WANT(0x1.000004p0f, one_up, 0x1.000004p0f, one_up)},
      {"double2float overflow", MODES(__double2float, -1e39),
       WANT(-kInf, -FLT_MAX, -FLT_MAX, -kInf)},
      {"double2float underflow", MODES(__double2float, 1e-46), WANT(0.0f, 0.0f, kDenormMin, 0.0f)},
      {"double2float subnormal tie", MODES(__double2float, 1.5 * 0x1p-149),
       WANT(2 * kDenormMin, kDenormMin, 2 * kDenormMin, kDenormMin)},
      {"int2float", MODES(__int2float, 16777217),
       WANT(16777216.0f, 16777216.0f, 16777218.0f, 16777216.0f)},
      {"int2float tie to even", MODES(__int2float, 16777219),
       WANT(16777220.0f, 16777218.0f, 16777220.0f, 16777218.0f)},
      {"int2float negative", MODES(__int2float, -16777217),
       WANT(-16777216.0f, -16777216.0f, -16777216.0f, -16777218.0f)},
      {"int2float max", MODES(__int2float, INT_MAX),
       WANT(0x1p31f, 0x1.fffffep30f, 0x1p31f, 0x1.fffffep30f)},
      {"uint2float max", MODES(__uint2float, UINT_MAX),
       WANT(0x1p32f, 0x1.fffffep31f, 0x1p32f, 0x1.fffffep31f)},
      {"ll2float max", MODES(__ll2float, LLONG_MAX),
       WANT(0x1p63f, 0x1.fffffep62f, 0x1p63f, 0x1.fffffep62f)},
      {"ull2float top bit", MODES(__ull2float, (1ULL << 63) + 1),
       WANT(0x1p63f, 0x1p63f, 0x1.000002p63f, 0x1p63f)},
      {"ull2float max", MODES(__ull2float, ULLONG_MAX),
       WANT(0x1p64f, 0x1.fffffep63f, 0x1p64f, 0x1.fffffep63f)},
      {"ll2double", MODES(__ll2double, -(1LL << 53) - 1),
       WANT(-0x1p53, -0x1p53, -0x1p53, -0x1.0000000000001p53)},
      {"ull2double max", MODES(__ull2double, ULLONG_MAX),
       WANT(0x1p64, 0x1.fffffffffffffp63, 0x1p64, 0x1.fffffffffffffp63)},
      {"float2int 2.5", MODES(__float2int, 2.5f), WANT(2, 2, 3, 2)},
      {"float2int 3.5", MODES(__float2int, 3.5f), WANT(4, 3, 4, 3)},
      {"float2int -2.5", MODES(__float2int, -2.5f), WANT(-2, -2, -2, -3)},
      {"float2int -2.9", MODES(__float2int, -2.9f), WANT(-3, -2, -2, -3)},
      {"float2int -0.4", MODES(__float2int, -0.4f), WANT(0, 0, 0, -1)},
      {"float2int subnormal", MODES(__float2int, kDenormMin), WANT(0, 0, 1, 0)},
      {"float2int NaN", MODES(__float2int, __builtin_nanf("")), WANT(0, 0, 0, 0)},
      {"float2int above", MODES(__float2int, 3e9f), WANT(INT_MAX, INT_MAX, INT_MAX, INT_MAX)},
      {"float2int below", MODES(__float2int, -kInf), WANT(INT_MIN, INT_MIN, INT_MIN, INT_MIN)},
      {"float2int largest", MODES(__float2int, 0x1.fffffep30f),
       WANT(2147483520, 2147483520, 2147483520, 2147483520)},
      {"float2int smallest", MODES(__float2int, -0x1p31f),
       WANT(INT_MIN, INT_MIN, INT_MIN, INT_MIN)},
      {"float2uint negative", MODES(__float2uint, -0.5f), WANT(0U, 0U, 0U, 0U)},
      {"float2uint 1.5", MODES(__float2uint, 1.5f), WANT(2U, 1U, 2U, 1U)},
      {"float2uint above", MODES(__float2uint, 5e9f), WANT(UINT_MAX, UINT_MAX, UINT_MAX, UINT_MAX)},
      {"float2ll above", MODES(__float2ll, 0x1p63f),
       WANT(LLONG_MAX, LLONG_MAX, LLONG_MAX, LLONG_MAX)},
      {"float2ll below", MODES(__float2ll, -0x1p64f),
       WANT(LLONG_MIN, LLONG_MIN, LLONG_MIN, LLONG_MIN)},
      {"float2ll 2^62", MODES(__float2ll, 0x1p62f),
       WANT(1LL << 62, 1LL << 62, 1LL << 62, 1LL << 62)},
      {"float2ull above", MODES(__float2ull, 0x1p64f),
       WANT(ULLONG_MAX, ULLONG_MAX, ULLONG_MAX, ULLONG_MAX)},
      {"float2ull -1", MODES(__float2ull, -1.0f), WANT(0ULL, 0ULL, 0ULL, 0ULL)},
      {"float2ll NaN", MODES(__float2ll, __builtin_nanf("")),
       WANT(LLONG_MIN, LLONG_MIN, LLONG_MIN, LLONG_MIN)},
      {"double2ull NaN", MODES(__double2ull, -__builtin_nan("")),
       WANT(1ULL << 63, 1ULL << 63, 1ULL << 63, 1ULL << 63)},
      {"double2uint NaN", MODES(__double2uint, __builtin_nan("")), WANT(0U, 0U, 0U, 0U)},
      {"double2int tie near max", MODES(__double2int, 2147483646.5),
       WANT(2147483646, 2147483646, INT_MAX, 2147483646)},
      {"double2int above", MODES(__double2int, 2147483647.5),
       WANT(INT_MAX, INT_MAX, INT_MAX, INT_MAX)},
      {"double2int -1.5", MODES(__double2int, -1.5), WANT(-2, -1, -1, -2)},
      {"double2uint 0.5", MODES(__double2uint, 0.5), WANT(0U, 0U, 1U, 0U)},
      {"double2ll -2^63", MODES(__double2ll, -0x1p63),
       WANT(LLONG_MIN, LLONG_MIN, LLONG_MIN, LLONG_MIN)},
      {"double2ull large", MODES(__double2ull, 0x1.0000000000001p63),
       WANT((1ULL << 63) + 2048, (1ULL << 63) + 2048, (1ULL << 63) + 2048, (1ULL << 63) + 2048)},
      {"double2ull 2^64", MODES(__double2ull, 0x1p64),
       WANT(ULLONG_MAX, ULLONG_MAX, ULLONG_MAX, ULLONG_MAX)},
  };
}

struct caller_mode {
  int round;
  bool flush;  // flush-to-zero and denormals-are-zero, as -ffast-math programs run
};
constexpr caller_mode kCallerModes[] = {{FE_TONEAREST, false},
                                        {FE_UPWARD, false},
                                        {FE_DOWNWARD, true},
                                        {FE_TOWARDZERO, false},
                                        {FE_TONEAREST, true}};

// Sets a caller's mode for its lifetime.
class in_caller_mode {
 public:
  explicit in_caller_mode(caller_mode m) : saved_(_mm_getcsr()) {
    std::fesetround(m.round);
    if (m.flush) _mm_setcsr(_mm_getcsr() | 0x8040U);
  }
  ~in_caller_mode() { _mm_setcsr(saved_); }
  in_caller_mode(const in_caller_mode&) = delete;
  in_caller_mode& operator=(const in_caller_mode&) = delete;

 private:
  unsigned saved_;
};

TEST(Rounding, EdgeCasesGiveIeeeBitsWhateverTheCallersMode) {
  const char* modes[4] = {"_rn", "_rz", "_ru", "_rd"};
  for (const caller_mode& m : kCallerModes) {
    std::vector<row> rows;
    unsigned csr_after = 0;
    {
      in_caller_mode scope(m);
      const unsigned csr_before = _mm_getcsr() & 0xe040U;
      rows = table();
      csr_after = _mm_getcsr() & 0xe040U;
      EXPECT_EQ(csr_after, csr_before) << "the caller's mode changed";
    }
    for (const row& r : rows) {
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r.got[k], r.want[k]) << r.what << modes[k] << " (caller mode " << m.round
                                       << (m.flush ? ", flushing" : "") << ")";
      }
    }
  }
}

TEST(Rounding, ReciprocalSquareRootRoundsToNearest) {
  EXPECT_EQ(__frsqrt_rn(4.0f), 0.5f);
  EXPECT_EQ(__frsqrt_rn(2.0f), 0x1.6a09e6p-1f);
  EXPECT_EQ(__frsqrt_rn(kDenormMin), 0x1.6a09e6p74f);
  EXPECT_EQ(__frsqrt_rn(0.0f), kInf);
  EXPECT_EQ(__frsqrt_rn(-0.0f), -kInf);
  EXPECT_EQ(kivcu_test::bits(__frsqrt_rn(kInf)), 0U);
  EXPECT_TRUE(std::isnan(__frsqrt_rn(-1.0f)));
  // Against the exact test: r is right if (r -/+ half an ulp)^2 x brackets 1, computed in long
  // double, whose 64 bits hold x (24) times a 26-bit half-way point squared only to within
  // 2^-64 relative: enough to see the side of 1 for every float that is not a hard case.
  std::mt19937 rng(3);
  int checked = 0;
  for (int k = 0; k < 200000; ++k) {
    const float x = kivcu_test::from_bits32(rng() & 0x7fffffffU);
    if (!(x > 0.0f) || std::isinf(x)) continue;
    const float r = __frsqrt_rn(x);
    const long double lo = (static_cast<long double>(r) + std::nextafter(r, 0.0f)) / 2;
    const long double hi = (static_cast<long double>(r) + std::nextafter(r, kInf)) / 2;
    ASSERT_LT(lo * lo * x, 1.0L) << x;
    ASSERT_GT(hi * hi * x, 1.0L) << x;
    ++checked;
  }
  EXPECT_GT(checked, 190000);
}

// The directed results from the nearest one and the sign of the exact value less it.
template <class F, class... A>
void expect_modes(F nearest, int sign, const F got[4], const char* what, A... args) {
  const F up = std::nextafter(nearest, std::numeric_limits<F>::infinity());
  const F down = std::nextafter(nearest, -std::numeric_limits<F>::infinity());
  const F rz =
      sign == 0 ? nearest : ((nearest > 0) == (sign < 0) ? (sign < 0 ? down : up) : nearest);
  const F want[4] = {nearest, rz, sign > 0 ? up : nearest, sign < 0 ? down : nearest};
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(kivcu_test::bits(got[k]), kivcu_test::bits(want[k]))
        << what << " mode " << k << " of " << ((std::to_string(args) + " ") + ...);
  }
}

template <class F>
int sign_of(F v) {
  return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

template <class F>
F random_value(std::mt19937_64& rng, int max_exponent) {
  std::uniform_real_distribution<F> mantissa(1, 2);
  std::uniform_int_distribution<int> exponent(-max_exponent, max_exponent);
  const F v = std::ldexp(mantissa(rng), exponent(rng));
  return (rng() & 1) ? -v : v;
}

template <class F>
struct ops;
#define FOUR(name) \
  { name##_rn, name##_rz, name##_ru, name##_rd }
template <>
struct ops<float> {
  using binary = float (*)(float, float);
  using unary = float (*)(float);
  static constexpr binary add[4] = FOUR(__fadd), sub[4] = FOUR(__fsub), mul[4] = FOUR(__fmul),
                          div[4] = FOUR(__fdiv);
  static constexpr unary rcp[4] = FOUR(__frcp), sqrt[4] = FOUR(__fsqrt);
};
template <>
struct ops<double> {
  using binary = double (*)(double, double);
  using unary = double (*)(double);
  static constexpr binary add[4] = FOUR(__dadd), sub[4] = FOUR(__dsub), mul[4] = FOUR(__dmul),
                          div[4] = FOUR(__ddiv);
  static constexpr unary rcp[4] = FOUR(__drcp), sqrt[4] = FOUR(__dsqrt);
};
#undef FOUR

template <class F, class Op, class... A>
void check(const Op (&op)[4], F nearest, int sign, const char* what, A... args) {
  const F got[4] = {op[0](args...), op[1](args...), op[2](args...), op[3](args...)};
  expect_modes(nearest, sign, got, what, args...);
}

// In the default mode: TwoSum and fma give each operation's exact error.
template <class F>
void sweep(int n) {
  using o = ops<F>;
  std::mt19937_64 rng(sizeof(F));
  for (int k = 0; k < n; ++k) {
    const F a = random_value<F>(rng, 40);
    const F b = random_value<F>(rng, 40);
    const F s = a + b;
    const F bs = s - a;
    check(o::add, s, sign_of((a - (s - bs)) + (b - bs)), "add", a, b);
    const F d = a - b;
    const F bd = d - a;
    check(o::sub, d, sign_of((a - (d - bd)) + (-b - bd)), "sub", a, b);
    const F p = a * b;
    check(o::mul, p, sign_of(std::fma(a, b, -p)), "mul", a, b);
    const F q = a / b;
    check(o::div, q, sign_of(std::fma(-q, b, a)) * sign_of(b), "div", a, b);
    const F r = F(1) / b;
    check(o::rcp, r, sign_of(std::fma(-r, b, F(1))) * sign_of(b), "rcp", b);
    const F x = std::fabs(a);
    const F t = std::sqrt(x);
    check(o::sqrt, t, sign_of(std::fma(-t, t, x)), "sqrt", x);
  }
}

TEST(Rounding, SweepsMatchTheExactErrorOfTheNearestResult) {
  sweep<float>(50000);
  sweep<double>(50000);
  // The same calls from a caller that rounds upward and flushes subnormals.
  in_caller_mode scope({FE_UPWARD, true});
  std::vector<float> got;
  std::mt19937_64 rng(11);
  std::vector<float> a(2000), b(2000);
  for (std::size_t k = 0; k < a.size(); ++k) {
    a[k] = random_value<float>(rng, 60);
    b[k] = random_value<float>(rng, 60);
    got.push_back(__fadd_rn(a[k], b[k]));
    got.push_back(__fmul_rd(a[k], b[k]));
    got.push_back(__fdiv_rz(a[k], b[k]));
    got.push_back(__fmaf_rn(a[k], b[k], a[k]));
  }
  std::fesetround(FE_TONEAREST);
  _mm_setcsr(_mm_getcsr() & ~0x8040U);
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(kivcu_test::bits(got[4 * k]), kivcu_test::bits(__fadd_rn(a[k], b[k])));
    EXPECT_EQ(kivcu_test::bits(got[4 * k + 1]), kivcu_test::bits(__fmul_rd(a[k], b[k])));
    EXPECT_EQ(kivcu_test::bits(got[4 * k + 2]), kivcu_test::bits(__fdiv_rz(a[k], b[k])));
    EXPECT_EQ(kivcu_test::bits(got[4 * k + 3]), kivcu_test::bits(std::fma(a[k], b[k], a[k])));
  }
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
