// The integer intrinsics, min/max, the reinterpretations and the clock: tables of edge cases, and
// sweeps against references written another way (32-bit halves, plain unsigned arithmetic).
// Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <chrono>
#include <climits>
#include <ctime>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "kivcu_test.h"

namespace {

// The overloads a call picks, and the type it returns, are CUDA's.
static_assert(std::is_same<decltype(min(1, 2U)), unsigned int>::value, "");
static_assert(std::is_same<decltype(max(1L, 2UL)), unsigned long>::value, "");
static_assert(std::is_same<decltype(min(1LL, 2ULL)), unsigned long long>::value, "");
static_assert(std::is_same<decltype(max(1.0f, 2.0)), double>::value, "");
static_assert(std::is_same<decltype(min(1.0f, 2.0f)), float>::value, "");

TEST(Intrinsics, MinMaxFollowTheOverloadsConversions) {
  EXPECT_EQ(min(-1, 1), -1);
  EXPECT_EQ(min(-1, 1U), 1U);  // -1 becomes 0xffffffff beside an unsigned operand
  EXPECT_EQ(max(-1, 1U), 0xffffffffU);
  EXPECT_EQ(max(1U, -1), 0xffffffffU);
  EXPECT_EQ(min(-5L, 3L), -5L);
  EXPECT_EQ(min(-5LL, 3ULL), 3ULL);
  EXPECT_EQ(max(LLONG_MIN, LLONG_MAX), LLONG_MAX);
  EXPECT_EQ(umin(0U, UINT_MAX), 0U);
  EXPECT_EQ(umax(0U, UINT_MAX), UINT_MAX);
  EXPECT_EQ(llmin(LLONG_MIN, 0), LLONG_MIN);
  EXPECT_EQ(llmax(LLONG_MIN, 0), 0);
  EXPECT_EQ(ullmin(ULLONG_MAX, 1), 1ULL);
  EXPECT_EQ(ullmax(ULLONG_MAX, 1), ULLONG_MAX);
  const float nanf = __builtin_nanf("");
  EXPECT_EQ(min(nanf, 2.0f), 2.0f);  // fminf: a NaN operand loses
  EXPECT_EQ(max(2.0, static_cast<double>(nanf)), 2.0);
  EXPECT_EQ(min(1.5f, -2.0), -2.0);
}

TEST(Intrinsics, TwentyFourBitAndHighHalfProducts) {
  EXPECT_EQ(__mul24(0x00800000, 2), static_cast<int>(0xff000000U));  // bit 23 is the sign
  EXPECT_EQ(__mul24(0x007fffff, 0x007fffff), static_cast<int>(0xff000001U));
  EXPECT_EQ(__mul24(0x12000003, 5), 15);  // bits above 23 are ignored
  EXPECT_EQ(__mul24(-3, 7), -21);
  EXPECT_EQ(__umul24(0xffffffffU, 0xffffffffU), 0xfe000001U);
  EXPECT_EQ(__umul24(0xff000002U, 3U), 6U);
  EXPECT_EQ(__mulhi(INT_MIN, INT_MIN), 1 << 30);
  EXPECT_EQ(__mulhi(-1, 1), -1);
  EXPECT_EQ(__mulhi(INT_MAX, 2), 0);
  EXPECT_EQ(__umulhi(0xffffffffU, 0xffffffffU), 0xfffffffeU);
  EXPECT_EQ(__mul64hi(LLONG_MIN, LLONG_MIN), 1LL << 62);
  EXPECT_EQ(__mul64hi(-1, 1), -1);
  EXPECT_EQ(__mul64hi(LLONG_MIN, 1), -1);
  EXPECT_EQ(__umul64hi(ULLONG_MAX, ULLONG_MAX), ULLONG_MAX - 1);

  // Sweeps against schoolbook products of 32-bit halves.
  std::mt19937_64 rng(7);
  for (int k = 0; k < 20000; ++k) {
    const std::uint64_t a = rng();
    const std::uint64_t b = rng();
    const std::uint64_t al = a & 0xffffffffU, ah = a >> 32, bl = b & 0xffffffffU, bh = b >> 32;
    const std::uint64_t mid1 = ah * bl, mid2 = al * bh, low = al * bl;
    const std::uint64_t carry = ((low >> 32) + (mid1 & 0xffffffffU) + (mid2 & 0xffffffffU)) >> 32;
    const std::uint64_t uhi = ah * bh + (mid1 >> 32) + (mid2 >> 32) + carry;
    ASSERT_EQ(__umul64hi(a, b), uhi) << a << " " << b;
    // Signed: the unsigned high half less b when a is negative, less a when b is.
    const std::uint64_t shi = uhi - ((a >> 63) ? b : 0) - ((b >> 63) ? a : 0);
    ASSERT_EQ(__mul64hi(static_cast<long long>(a), static_cast<long long>(b)),
              static_cast<long long>(shi));
    const auto a32 = static_cast<std::uint32_t>(a), b32 = static_cast<std::uint32_t>(b);
    ASSERT_EQ(__umulhi(a32, b32), static_cast<std::uint32_t>((std::uint64_t{a32} * b32) >> 32));
    const std::uint32_t a24 = a32 & 0xffffffU, b24 = b32 & 0xffffffU;
    ASSERT_EQ(__umul24(a32, b32), a24 * b24);
    // Signed 24-bit: the unsigned product corrected for each operand's sign bit, mod 2^32.
    const std::uint32_t s24 =
        a24 * b24 - ((a24 & 0x800000U) ? b24 << 24 : 0) - ((b24 & 0x800000U) ? a24 << 24 : 0);
    ASSERT_EQ(static_cast<std::uint32_t>(__mul24(static_cast<int>(a32), static_cast<int>(b32))),
              s24);
  }
}

TEST(Intrinsics, SumsOfAbsoluteDifferencesDoNotOverflow) {
  EXPECT_EQ(__sad(-3, 4, 10U), 17U);
  EXPECT_EQ(__sad(4, -3, 0U), 7U);
  EXPECT_EQ(__sad(INT_MIN, INT_MAX, 0U), 0xffffffffU);
  EXPECT_EQ(__sad(INT_MIN, INT_MAX, 1U), 0U);  // the sum wraps, as on a GPU
  EXPECT_EQ(__usad(1U, 0xffffffffU, 0U), 0xfffffffeU);
  EXPECT_EQ(__usad(9U, 2U, 3U), 10U);
}

TEST(Intrinsics, ReinterpretationsKeepEveryBit) {
  EXPECT_EQ(__int_as_float(0x3f800000), 1.0f);
  EXPECT_EQ(__float_as_int(-0.0f), static_cast<int>(0x80000000U));
  EXPECT_EQ(__float_as_int(__int_as_float(0x7fc00123)), 0x7fc00123);  // a NaN's payload
  EXPECT_EQ(__float_as_uint(__uint_as_float(0xff800001U)), 0xff800001U);
  EXPECT_EQ(__longlong_as_double(0x3ff0000000000000LL), 1.0);
  EXPECT_EQ(__double_as_longlong(-0.0), static_cast<long long>(0x8000000000000000ULL));
  EXPECT_EQ(__double2hiint(-2.0), static_cast<int>(0xc0000000U));
  EXPECT_EQ(__double2loint(__longlong_as_double(0x00000001fffffffeLL)), -2);
  EXPECT_EQ(__double_as_longlong(__hiloint2double(0x7ff80000, -1)), 0x7ff80000ffffffffLL);
}

int clock_rate_khz() {
  int khz = 0;
  EXPECT_EQ(cudaDeviceGetAttribute(&khz, cudaDevAttrClockRate, 0), cudaSuccess);
  return khz;
}

// The clock counts at the rate the device reports: between two readings of the monotonic clock
// it advances by at most their distance in ticks, and around them by at least that (a tick or two
// for the rounding of each reading), however loaded the machine.
TEST(Intrinsics, ClockCountsAtTheClockRateAndSleepsAreBounded) {
  const long long per_ms = clock_rate_khz();  // ticks of a millisecond
  const auto ticks = [per_ms](std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() * per_ms / 1000000;
  };
  const long long c0 = clock64();
  const auto s0 = std::chrono::steady_clock::now();
  const long long c1 = clock64();
  __nanosleep(2000000U);  // 2 ms asked, about 1 ms given: a GPU's sleeps end by then
  const long long c2 = clock64();
  const auto s1 = std::chrono::steady_clock::now();
  const long long c3 = clock64();
  EXPECT_GE(c3 - c0, ticks(s1 - s0) - 2);
  EXPECT_LE(c2 - c1, ticks(s1 - s0) + 2);
  EXPECT_GE(c2 - c1, per_ms);
  __nanosleep(4000000000U);
  EXPECT_LT(clock64() - c3, 500 * per_ms);
}

// The processor time the calling thread has used, in nanoseconds.
long long thread_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// A thread that spins until the clock has advanced by clockRate ticks, with clock64() or with
// clock(), spins a millisecond of device time, as a GPU's does; *used is the processor time the
// spin took its worker.
__global__ void spin_kf(long long ticks, int use_clock, long long* spun, long long* used) {
  const long long n0 = thread_ns();
  if (use_clock != 0) {
    const clock_t t0 = clock();
    clock_t t = t0;
    while (t - t0 < ticks) t = clock();
    *spun = t - t0;
  } else {
    const long long t0 = clock64();
    long long t = t0;
    while (t - t0 < ticks) t = clock64();
    *spun = t - t0;
  }
  *used = thread_ns() - n0;
}

TEST(Intrinsics, ASpinForClockRateTicksTakesAMillisecond) {
  const long long ticks = clock_rate_khz();
  long long* spun = nullptr;
  ASSERT_EQ(cudaMallocManaged(&spun, 2 * sizeof *spun), cudaSuccess);
  for (int use_clock = 0; use_clock < 2; ++use_clock) {
    const char* which = use_clock != 0 ? "clock()" : "clock64()";
    const auto t0 = std::chrono::steady_clock::now();
    spin_kf<<<1, 1>>>(ticks, use_clock, &spun[0], &spun[1]);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(spun[0], ticks) << which;
    // A millisecond within 10 %, whatever the load: the spin ends by the clock, so it cannot
    // take its worker more than 1.1 ms of processor time, nor less than 0.9 ms of wall time. The
    // wall time's upper bound only tells it from the seconds that process time at the clock rate
    // would take.
    EXPECT_LT(spun[1], 1100000) << which;
    EXPECT_GT(ms, 0.9) << which;
    EXPECT_LT(ms, 1000.0) << which;
  }
  ASSERT_EQ(cudaFree(spun), cudaSuccess);
}

// Outside a kernel's thread, clock() is the C library's: processor time, between the readings of
// std::clock() around it (the device's clock, counted from the system's start, is far beyond).
TEST(Intrinsics, ClockInHostCodeIsTheCLibrarys) {
  const std::clock_t before = std::clock();
  const clock_t mine = clock();
  const std::clock_t after = std::clock();
  EXPECT_LE(before, mine);
  EXPECT_LE(mine, after);
}

TEST(Intrinsics, CacheHintedLoadsAndStoresMoveTheValue) {
  const double src = 1.5;
  const int4 v = make_int4(1, -2, 3, -4);
  EXPECT_EQ(__ldca(&src) + __ldcg(&src) + __ldcs(&src) + __ldlu(&src) + __ldcv(&src), 7.5);
  int4 w[4] = {};
  __stwb(&w[0], v);
  __stcg(&w[1], v);
  __stcs(&w[2], v);
  __stwt(&w[3], v);
  for (const int4& e : w) EXPECT_TRUE(e.x == 1 && e.y == -2 && e.z == 3 && e.w == -4);
  EXPECT_EQ(__ldcg(&w[2]).w, -4);
}

TEST(Intrinsics, SameResultsInsideAKernel) {
  std::vector<int> in;
  for (int v : {0, 1, -1, 7, -8, 0x7fffff, 0x800000, INT_MAX, INT_MIN}) in.push_back(v);
  const auto f = [] KIVCU_HD(const int& x) {
    return static_cast<long long>(min(x, 3)) + max(x, -3) + __mul24(x, 3) + __mulhi(x, x) +
           __sad(x, 5, 1U) + __float_as_int(__int_as_float(x)) + (min(x, 3U) == 3U ? 1 : 0);
  };
  const std::vector<long long> out = kivcu_test::run_in_kernel<long long>(in, f);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], f(in[i])) << in[i];
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
