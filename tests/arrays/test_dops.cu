// Reductions, fill and random fills of GPU buffers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::bits;
using kivcu_test::capture_stdout;
using kivcuda::detail::launch_config;

std::string message(const char* wrapper, cudaError_t e) {
  return std::string("kivcu::") + wrapper + " error: " + cudaGetErrorString(e) + "\n";
}

// A GPU buffer with its host image, released at the end of the test.
class device_buffer {
 public:
  explicit device_buffer(const std::vector<float>& h) : n_(static_cast<int>(h.size())) {
    EXPECT_EQ(cudaMalloc(&d_, h.size() * sizeof(float)), cudaSuccess);
    if (d_ != nullptr && !h.empty()) {
      EXPECT_EQ(cudaMemcpy(d_, h.data(), h.size() * sizeof(float), cudaMemcpyHostToDevice),
                cudaSuccess);
    }
  }
  ~device_buffer() { cudaFree(d_); }
  device_buffer(const device_buffer&) = delete;
  device_buffer& operator=(const device_buffer&) = delete;

  float* get() const { return d_; }
  std::vector<float> read() const {
    std::vector<float> h(static_cast<std::size_t>(n_));
    EXPECT_EQ(cudaMemcpy(h.data(), d_, h.size() * sizeof(float), cudaMemcpyDeviceToHost),
              cudaSuccess);
    return h;
  }

 private:
  float* d_ = nullptr;
  int n_;
};

int next_of(int s) {
  kivcuda::dpr32_nextseed(&s);
  return s;
}

// Values whose float sum depends on the order of the additions.
std::vector<float> order_sensitive(int n) {
  std::vector<float> h(static_cast<std::size_t>(n));
  std::uint32_t x = 12345U;
  for (int i = 0; i < n; ++i) {
    x = x * 1664525U + 1013904223U;
    const float mant = 1.0F + static_cast<float>(x >> 8) / 16777216.0F;
    h[i] = std::ldexp(mant, static_cast<int>(x % 12U) - 6) * ((x & 1U) ? 1.0F : -1.0F);
  }
  return h;
}

// The sum as the two-stage reduction forms it for a given partition, written out.
float partitioned_sum(const std::vector<float>& h, launch_config cfg) {
  const int S = cfg.total();
  float sum = 0.0F;
  for (int I = 0; I < S; ++I) {
    float s = 0.0F;
    for (std::size_t i = I; i < h.size(); i += S) s += h[i];
    sum += s;
  }
  return sum;
}

class Dops : public testing::Test {
 protected:
  void SetUp() override {
    KIVCU_REQUIRE_DEVICE();
    cudaGetLastError();
  }
#if defined(KIVCUDA_BACKEND_HOST)
  kivcu_test::host_runtime_guard guard_;
#endif
};

// ---- configurations -------------------------------------------------------------------------

TEST(DopsConfig, ReductionsCutIntoAboutSqrtNPieces) {
  struct config_case {
    int n;
    launch_config sum;
    launch_config minmax;
  };
  const config_case cases[] = {
      {1, {1, 1}, {1, 1}},
      {25, {1, 1}, {1, 1}},
      {26, {1, 1}, {25, 1}},
      {100, {1, 1}, {25, 2}},
      {101, {10, 3}, {25, 2}},
      {1000, {10, 10}, {25, 6}},
      {2621439, {10, 511}, {25, 323}},  // 262143 / sqrtf just below 512
      {2621440, {10, 512}, {25, 323}},
      {6553600, {10, 512}, {25, 512}},
      {25000000, {10, 512}, {25, 512}},
      {INT_MAX, {10, 512}, {25, 512}},
  };
  for (const auto& c : cases) {
    const launch_config s = kivcuda::detail::dbuff_sum_config(c.n);
    const launch_config m = kivcuda::detail::dbuff_minmax_config(c.n);
    EXPECT_EQ(s.nblocks, c.sum.nblocks) << c.n;
    EXPECT_EQ(s.nthreads, c.sum.nthreads) << c.n;
    EXPECT_EQ(m.nblocks, c.minmax.nblocks) << c.n;
    EXPECT_EQ(m.nthreads, c.minmax.nthreads) << c.n;
  }
  // Every thread owns at least one element.
  for (int n = 1; n < 20000; ++n) {
    ASSERT_LE(kivcuda::detail::dbuff_sum_config(n).total(), n);
    ASSERT_LE(kivcuda::detail::dbuff_minmax_config(n).total(), n);
  }
}

// ---- dbuff_sum ------------------------------------------------------------------------------

TEST_F(Dops, SumOfIndicesWithOneThread) {
  std::vector<float> h(100);
  for (int i = 0; i < 100; ++i) h[i] = static_cast<float>(i);
  device_buffer d(h);
  EXPECT_EQ(kivcuda::dbuff_sum(d.get(), 100), 4950.0F);
}

TEST_F(Dops, SumAddsInThePartitionOrder) {
  for (int n : {100, 101, 1000, 12345, 2621447}) {
    const std::vector<float> h = order_sensitive(n);
    device_buffer d(h);
    const launch_config cfg = kivcuda::detail::dbuff_sum_config(n);
    EXPECT_EQ(bits(kivcuda::dbuff_sum(d.get(), n)), bits(partitioned_sum(h, cfg))) << n;

    // 2^24 followed by ones: one thread's running sum absorbs every 1 (2^24 + 1 rounds back to
    // 2^24), while the partial sums of the other threads survive. So the sum shows whether the
    // work was split.
    std::vector<float> absorbing(static_cast<std::size_t>(n), 1.0F);
    absorbing[0] = 16777216.0F;
    device_buffer a(absorbing);
    const float got = kivcuda::dbuff_sum(a.get(), n);
    EXPECT_EQ(bits(got), bits(partitioned_sum(absorbing, cfg))) << n;
    EXPECT_EQ(got == 16777216.0F, n <= 100) << n;
  }
}

TEST_F(Dops, SumKernelWritesEverySlot) {
  // More threads than elements: the surplus threads store 0.
  const int n = 50;
  const std::vector<float> h = order_sensitive(n);
  device_buffer d(h);
  device_buffer partial(std::vector<float>(128, -7.0F));
  KIVCU_LAUNCH(kivcuda::dbuff_sum_kf<float>, 4, 32)(d.get(), n, partial.get());
  cudaDeviceSynchronize();
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<float> p = partial.read();
  for (int I = 0; I < 128; ++I) EXPECT_EQ(bits(p[I]), bits(I < n ? h[I] : 0.0F)) << I;
}

TEST_F(Dops, EmptyOrNullBuffersGiveNeutralResults) {
  device_buffer d(std::vector<float>(4, 3.0F));
#if defined(KIVCUDA_BACKEND_HOST)
  const auto calls = kivcu_hostrt::api_calls();
#endif
  const std::string out = capture_stdout([&] {
    EXPECT_EQ(kivcuda::dbuff_sum<float>(nullptr, 10), 0.0F);
    EXPECT_EQ(kivcuda::dbuff_sum(d.get(), 0), 0.0F);
    EXPECT_EQ(kivcuda::dbuff_sum(d.get(), -3), 0.0F);
    float mn = 5.0F;
    float mx = 5.0F;
    kivcuda::dbuff_minmax<float>(nullptr, 4, &mn, &mx);
    EXPECT_EQ(mn, 0.0F);
    EXPECT_EQ(mx, 0.0F);
    mn = mx = 5.0F;
    kivcuda::dbuff_minmax(d.get(), 0, &mn, &mx);
    EXPECT_EQ(mn, 0.0F);
    EXPECT_EQ(mx, 0.0F);
    kivcuda::dbuff_minmax<float>(nullptr, 4, nullptr, nullptr);
    kivcuda::dbuff_setall<float>(nullptr, 4, 1.0F, 1, 1);
    kivcuda::dbuff_setall(d.get(), 0, 1.0F, 1, 1);
  });
  EXPECT_EQ(out, "");
#if defined(KIVCUDA_BACKEND_HOST)
  EXPECT_EQ(kivcu_hostrt::api_calls(), calls);
#endif
  for (float v : d.read()) EXPECT_EQ(v, 3.0F);
}

// ---- dbuff_minmax ---------------------------------------------------------------------------

TEST_F(Dops, MinMaxOverEveryConfiguration) {
  for (int n : {1, 25, 26, 100, 1000, 1000003}) {
    std::vector<float> h = order_sensitive(n);
    // Put the extremes at places that are neither a thread's first element nor slot 0.
    h[static_cast<std::size_t>(n) * 2 / 3] = 1e30F;
    h[static_cast<std::size_t>(n) / 3] = -1e30F;
    device_buffer d(h);
    float mn = 0.0F;
    float mx = 0.0F;
    kivcuda::dbuff_minmax(d.get(), n, &mn, &mx);
    EXPECT_EQ(mx, n == 1 ? h[0] : 1e30F) << n;
    EXPECT_EQ(mn, n == 1 ? h[0] : -1e30F) << n;
    float only = 0.0F;
    kivcuda::dbuff_minmax(d.get(), n, static_cast<float*>(nullptr), &only);
    EXPECT_EQ(only, mx);
    kivcuda::dbuff_minmax(d.get(), n, &only, static_cast<float*>(nullptr));
    EXPECT_EQ(only, mn);
  }
}

TEST_F(Dops, MinMaxKeepsTheFirstOfEqualValuesInSlotOrder) {
  // -1 everywhere, +0 at index a and -0 at index b > a (+1 and the same zeros for the minimum).
  // Which zero comes out tells the partition: the first one met by the lowest slot that holds
  // one. N = 25 is one thread, so a's zero; N = 26 is 25 threads, and b = 25 is thread 0's second
  // element; N = 100 is 50 threads, and b = 50 is thread 0's second element again.
  struct zero_case {
    int n;
    int a;
    int b;
    bool negative;  // whether the result is b's -0
  };
  const zero_case cases[] = {
      {25, 3, 5, false}, {26, 24, 25, true}, {100, 49, 50, true}, {100, 20, 40, false}};
  for (const auto& c : cases) {
    for (float fill : {-1.0F, 1.0F}) {
      std::vector<float> h(static_cast<std::size_t>(c.n), fill);
      h[c.a] = 0.0F;
      h[c.b] = -0.0F;
      device_buffer d(h);
      float mn = 7.0F;
      float mx = 7.0F;
      kivcuda::dbuff_minmax(d.get(), c.n, &mn, &mx);
      const float got = fill < 0 ? mx : mn;
      EXPECT_EQ(got, 0.0F) << c.n;
      EXPECT_EQ(std::signbit(got), c.negative) << c.n << " fill " << fill;
    }
  }
}

TEST_F(Dops, MinMaxNaNFirstStaysAndLaterIsSkipped) {
  const int n = 1000;
  std::vector<float> h = order_sensitive(n);
  h[0] = kivcuda::fnan;
  {
    device_buffer d(h);
    float mn = 0.0F;
    float mx = 0.0F;
    kivcuda::dbuff_minmax(d.get(), n, &mn, &mx);
    EXPECT_TRUE(std::isnan(mx));
    EXPECT_TRUE(std::isnan(mn));
  }
  // NaN as thread 5's first element, which makes that thread's slot NaN (its other elements
  // are then never looked at, and the host skips the slot), and as a later element of thread 7,
  // which that thread skips.
  h[0] = 0.5F;
  const int total = kivcuda::detail::dbuff_minmax_config(n).total();
  h[5] = kivcuda::fnan;
  h[total + 7] = kivcuda::fnan;
  float want_max = -kivcuda::finf;
  float want_min = kivcuda::finf;
  for (int i = 0; i < n; ++i) {
    if (i % total == 5) continue;
    want_max = std::fmax(want_max, h[i]);
    want_min = std::fmin(want_min, h[i]);
  }
  device_buffer d(h);
  float mn = 0.0F;
  float mx = 0.0F;
  kivcuda::dbuff_minmax(d.get(), n, &mn, &mx);
  EXPECT_EQ(mx, want_max);
  EXPECT_EQ(mn, want_min);
}

TEST_F(Dops, MinMaxKernelSeedsWithTheFirstElement) {
  const int n = 40;
  std::vector<float> h(n);
  for (int i = 0; i < n; ++i) h[i] = static_cast<float>((i * 7) % 13);
  h[3] = kivcuda::fnan;       // first element of thread 3
  h[16 + 4] = kivcuda::fnan;  // second element of thread 4
  device_buffer d(h);
  // 16 threads: thread I has the elements I, I + 16 and, below 40, I + 32.
  device_buffer maxes(std::vector<float>(16, -99.0F));
  device_buffer mins(std::vector<float>(16, 99.0F));
  KIVCU_LAUNCH(kivcuda::dbuff_minmax_kf<float>, 2, 8)(d.get(), n, maxes.get(), mins.get());
  cudaDeviceSynchronize();
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<float> mx = maxes.read();
  const std::vector<float> mn = mins.read();
  EXPECT_TRUE(std::isnan(mx[3]) && std::isnan(mn[3]));
  for (int I = 0; I < 16; ++I) {
    if (I == 3) continue;
    float want_max = -kivcuda::finf;
    float want_min = kivcuda::finf;
    for (int i = I; i < n; i += 16) {
      want_max = std::fmax(want_max, h[i]);  // fmax skips the NaN
      want_min = std::fmin(want_min, h[i]);
    }
    EXPECT_EQ(mx[I], want_max) << I;
    EXPECT_EQ(mn[I], want_min) << I;
  }
}

TEST_F(Dops, MinMaxKernelThreadsWithoutElementsWriteNothing) {
  const int n = 40;
  device_buffer d(order_sensitive(n));
  device_buffer maxes(std::vector<float>(64, -99.0F));
  device_buffer mins(std::vector<float>(64, 99.0F));
  KIVCU_LAUNCH(kivcuda::dbuff_minmax_kf<float>, 2, 32)(d.get(), n, maxes.get(), mins.get());
  cudaDeviceSynchronize();
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<float> h = d.read();
  const std::vector<float> mx = maxes.read();
  const std::vector<float> mn = mins.read();
  for (int I = 0; I < 64; ++I) {
    EXPECT_EQ(bits(mx[I]), bits(I < n ? h[I] : -99.0F)) << I;
    EXPECT_EQ(bits(mn[I]), bits(I < n ? h[I] : 99.0F)) << I;
  }
}

// ---- dbuff_setall ---------------------------------------------------------------------------

TEST_F(Dops, SetAllCoversTheBufferWithAnyConfiguration) {
  const int n = 1000;
  for (const auto& cfg : {launch_config{1, 1}, launch_config{3, 7}, launch_config{256, 512},
                          launch_config{1, 1024}}) {
    device_buffer d(std::vector<float>(n + 8, -1.0F));
    const std::string out =
        capture_stdout([&] { kivcuda::dbuff_setall(d.get(), n, 2.5F, cfg.nblocks, cfg.nthreads); });
    EXPECT_EQ(out, "");
    const std::vector<float> h = d.read();
    for (int i = 0; i < n + 8; ++i) {
      ASSERT_EQ(h[i], i < n ? 2.5F : -1.0F) << cfg.nblocks << "x" << cfg.nthreads << " at " << i;
    }
  }
}

TEST_F(Dops, SetAllRejectedConfigurationLeavesTheBuffer) {
  const int n = 100;
  device_buffer d(std::vector<float>(n, -1.0F));
  for (const auto& cfg : {launch_config{0, 512}, launch_config{256, 0}, launch_config{-1, 32},
                          launch_config{1, 2048}}) {
    const std::string out =
        capture_stdout([&] { kivcuda::dbuff_setall(d.get(), n, 2.5F, cfg.nblocks, cfg.nthreads); });
    EXPECT_EQ(out, message("dbuff_setall", cudaErrorInvalidConfiguration))
        << cfg.nblocks << "x" << cfg.nthreads;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // consumed by the wrapper
    for (float v : d.read()) ASSERT_EQ(v, -1.0F);
  }
}

// ---- random fills ---------------------------------------------------------------------------

// Per-thread seeds as the wrappers derive them: entry j = next(entry j-1 + j + 1), from the
// caller's seed (1 for none). *last receives the final value.
std::vector<int> derive_seeds(int seed, int threads, int* last) {
  std::vector<int> out(static_cast<std::size_t>(threads));
  int s = seed;
  for (int j = 0; j < threads; ++j) {
    s = static_cast<int>(static_cast<std::uint32_t>(s) + static_cast<std::uint32_t>(j) + 1U);
    kivcuda::dpr32_nextseed(&s);
    out[j] = s;
  }
  *last = s;
  return out;
}

// The fill written out thread by thread.
std::vector<float> model_fill(const std::vector<int>& seeds, int n, bool normal) {
  std::vector<float> out(static_cast<std::size_t>(n));
  const int S = static_cast<int>(seeds.size());
  for (int t = 0; t < S && t < n; ++t) {
    int s = seeds[t];
    for (long long e = t; e < n; e += S) {
      out[e] = normal ? kivcuda::dpr32_randnf(&s) : kivcuda::dpr32_randf(&s);
    }
  }
  return out;
}

TEST_F(Dops, RandFillDerivesOneSeedPerThread) {
  const int nb = 256;
  const int nt = 512;
  const int S = nb * nt;
  const int n = 2 * S + 1000;
  device_buffer d(std::vector<float>(n, -1.0F));
  int seed = 15;
  kivcuda::dbuff_rand_dpr32(d.get(), n, &seed, nb, nt);
  int last = 0;
  const std::vector<int> seeds = derive_seeds(15, S, &last);
  EXPECT_EQ(seeds[0], 25137 * 16 + 1);
  EXPECT_EQ(seeds[1], next_of(seeds[0] + 2));
  EXPECT_EQ(seed, last);
  EXPECT_EQ(seed, seeds[S - 1]);
  const std::vector<float> h = d.read();
  int s0 = seeds[0];
  const float first = kivcuda::dpr32_randf(&s0);
  EXPECT_EQ(bits(h[0]), bits(static_cast<float>(next_of(seeds[0])) * 0x1p-29F));
  EXPECT_EQ(bits(h[0]), bits(first));
  EXPECT_EQ(bits(h[S]), bits(kivcuda::dpr32_randf(&s0)));  // thread 0's second draw
  const std::vector<float> want = model_fill(seeds, n, false);
  for (int e = 0; e < n; ++e) ASSERT_EQ(bits(h[e]), bits(want[e])) << e;

  // The next call continues the derivation from the stored seed.
  kivcuda::dbuff_rand_dpr32n(d.get(), n, &seed, nb, nt);
  int last2 = 0;
  const std::vector<int> seeds2 = derive_seeds(last, S, &last2);
  EXPECT_EQ(seed, last2);
  EXPECT_NE(seeds2[0], seeds[0]);
  const std::vector<float> hn = d.read();
  const std::vector<float> wantn = model_fill(seeds2, n, true);
  for (int e = 0; e < n; ++e) ASSERT_EQ(bits(hn[e]), bits(wantn[e])) << e;
}

TEST_F(Dops, RandFillShortBuffersAndNullSeed) {
  const int nb = 4;
  const int nt = 32;
  for (int n : {1, 100, 127, 128, 129, 1000}) {
    device_buffer d(std::vector<float>(n + 4, -1.0F));
    int seed = -12345;
    kivcuda::dbuff_rand_dpr32(d.get(), n, &seed, nb, nt);
    int last = 0;
    const std::vector<int> seeds = derive_seeds(-12345, nb * nt, &last);
    EXPECT_EQ(seed, last) << n;  // independent of n
    const std::vector<float> h = d.read();
    const std::vector<float> want = model_fill(seeds, n, false);
    for (int e = 0; e < n + 4; ++e) ASSERT_EQ(bits(h[e]), bits(e < n ? want[e] : -1.0F)) << e;
  }
  device_buffer d(std::vector<float>(300, -1.0F));
  kivcuda::dbuff_rand_dpr32(d.get(), 300, nullptr, nb, nt);
  int last = 0;
  const std::vector<int> seeds = derive_seeds(1, nb * nt, &last);
  EXPECT_EQ(seeds[0], 25137 * 2 + 1);
  const std::vector<float> h = d.read();
  const std::vector<float> want = model_fill(seeds, 300, false);
  for (int e = 0; e < 300; ++e) ASSERT_EQ(bits(h[e]), bits(want[e])) << e;
}

TEST_F(Dops, NormalFillIsBoxMullerOfTheUniformFill) {
  const int nb = 8;
  const int nt = 64;
  const int S = nb * nt;
  const int n = 2 * S + 3;
  device_buffer u(std::vector<float>(n, 0.0F));
  device_buffer z(std::vector<float>(n, 0.0F));
  int su = 99;
  int sz = 99;
  kivcuda::dbuff_rand_dpr32(u.get(), n, &su, nb, nt);
  kivcuda::dbuff_rand_dpr32n(z.get(), n, &sz, nb, nt);
  EXPECT_EQ(su, sz);
  const std::vector<float> hu = u.read();
  const std::vector<float> hz = z.read();
  for (int e = 0; e < S; ++e) {
    const float want = ::sqrtf(-2.0F * ::logf(hu[e])) * ::cosf(6.2831855F * hu[e + S]);
    ASSERT_EQ(bits(hz[e]), bits(want)) << e;
  }
}

TEST_F(Dops, RandFillNoOpCases) {
  device_buffer d(std::vector<float>(16, -1.0F));
#if defined(KIVCUDA_BACKEND_HOST)
  const auto calls = kivcu_hostrt::api_calls();
#endif
  const std::string out = capture_stdout([&] {
    int seed = 77;
    kivcuda::dbuff_rand_dpr32(nullptr, 16, &seed, 2, 2);
    kivcuda::dbuff_rand_dpr32(d.get(), 0, &seed, 2, 2);
    kivcuda::dbuff_rand_dpr32n(d.get(), -5, &seed, 2, 2);
    kivcuda::dbuff_rand_dpr32n(nullptr, 16, nullptr, 2, 2);
    EXPECT_EQ(seed, 77);
    long long seed64 = 5;
    kivcuda::dbuff_rand_dpr64(d.get(), 16, &seed64, 2, 2);
    kivcuda::dbuff_rand_dpr64(d.get(), 16, nullptr, 0, 0);
    kivcuda::dbuff_rand_dpr64(nullptr, -1, &seed64, -1, -1);
    EXPECT_EQ(seed64, 5);
  });
  EXPECT_EQ(out, "");
#if defined(KIVCUDA_BACKEND_HOST)
  EXPECT_EQ(kivcu_hostrt::api_calls(), calls);
#endif
  for (float v : d.read()) EXPECT_EQ(v, -1.0F);
}

TEST_F(Dops, RandFillBadConfigurations) {
  const std::string invalid = message("dbuff_rand_dpr32", cudaErrorInvalidConfiguration);
  struct bad_case {
    int nblocks;
    int nthreads;
    int steps;  // derivation steps the seed advances by
  };
  const bad_case cases[] = {
      {0, 512, 0},        {256, 0, 0}, {-1, 32, 0},
      {-2, -3, 0},         // a positive product of two negative numbers is no configuration either
      {1, 2048, 2048},     // more threads per block than a GPU has: seeds derived, launch rejected
      {1 << 22, 1024, 0},  // 2^32 threads: beyond 32-bit thread indices, not launched
  };
  for (bool normal : {false, true}) {
    for (const auto& c : cases) {
      device_buffer d(std::vector<float>(64, -1.0F));
      int seed = 4242;
      const std::string out = capture_stdout([&] {
        if (normal) {
          kivcuda::dbuff_rand_dpr32n(d.get(), 64, &seed, c.nblocks, c.nthreads);
        } else {
          kivcuda::dbuff_rand_dpr32(d.get(), 64, &seed, c.nblocks, c.nthreads);
        }
      });
      EXPECT_EQ(out, invalid) << c.nblocks << "x" << c.nthreads;
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
      int last = 4242;
      if (c.steps > 0) derive_seeds(4242, c.steps, &last);
      EXPECT_EQ(seed, last) << c.nblocks << "x" << c.nthreads;
      for (float v : d.read()) ASSERT_EQ(v, -1.0F);
    }
  }
}

#if defined(KIVCUDA_BACKEND_HOST)

// ---- runtime failures (host runtime's fault injection) --------------------------------------

TEST_F(Dops, ReductionsSurviveFailedAllocationsAndCopies) {
  const int n = 1000;
  device_buffer d(order_sensitive(n));
  const std::size_t live = kivcu_hostrt::live_allocations(0);
  struct fault_case {
    int malloc_n;
    int memcpy_n;
    cudaError_t err;
  };
  const fault_case cases[] = {{1, 0, cudaErrorMemoryAllocation},
                              {0, 1, cudaErrorHostInjectedFault}};
  for (const auto& c : cases) {
    kivcu_hostrt::fail_nth_malloc(c.malloc_n);
    kivcu_hostrt::fail_nth_memcpy(c.memcpy_n);
    float sum = 1.0F;
    std::string out = capture_stdout([&] { sum = kivcuda::dbuff_sum(d.get(), n); });
    EXPECT_EQ(out, message("dbuff_sum", c.err));
    EXPECT_EQ(sum, 0.0F);  // the neutral result
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(kivcu_hostrt::live_allocations(0), live);

    // The second allocation or copy of dbuff_minmax fails: neither half is used.
    kivcu_hostrt::fail_nth_malloc(c.malloc_n * 2);
    kivcu_hostrt::fail_nth_memcpy(c.memcpy_n * 2);
    float mn = 1.0F;
    float mx = 1.0F;
    out = capture_stdout([&] { kivcuda::dbuff_minmax(d.get(), n, &mn, &mx); });
    EXPECT_EQ(out, message("dbuff_minmax", c.err));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(kivcu_hostrt::live_allocations(0), live);
    EXPECT_EQ(mn, 0.0F);
    EXPECT_EQ(mx, 0.0F);
  }
  // Nothing stale is left behind: a later call is clean.
  const std::string out = capture_stdout([&] { kivcuda::dbuff_sum(d.get(), n); });
  EXPECT_EQ(out, "");
}

TEST_F(Dops, RandFillSurvivesFailedAllocationsAndCopies) {
  const std::size_t live = kivcu_hostrt::live_allocations(0);
  device_buffer d(std::vector<float>(500, -1.0F));
  struct fault_case {
    int malloc_n;
    int memcpy_n;
    cudaError_t err;
  };
  const fault_case cases[] = {{1, 0, cudaErrorMemoryAllocation},
                              {0, 1, cudaErrorHostInjectedFault}};
  for (const auto& c : cases) {
    kivcu_hostrt::fail_nth_malloc(c.malloc_n);
    kivcu_hostrt::fail_nth_memcpy(c.memcpy_n);
    int seed = 15;
    const std::string out =
        capture_stdout([&] { kivcuda::dbuff_rand_dpr32(d.get(), 500, &seed, 4, 32); });
    EXPECT_EQ(out, message("dbuff_rand_dpr32", c.err));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    int last = 0;
    derive_seeds(15, 128, &last);
    EXPECT_EQ(seed, last);  // advanced as by a successful call
    for (float v : d.read()) ASSERT_EQ(v, -1.0F);
    EXPECT_EQ(kivcu_hostrt::live_allocations(0), live + 1);  // only the test's buffer
  }
}

// ---- lockstep against per-thread execution --------------------------------------------------

TEST_F(Dops, LockstepGivesPerThreadBitsForAnyWorkerCount) {
  const int n = 1000003;
  std::vector<float> h = order_sensitive(n);
  h[0] = -0.0F;
  h[777] = kivcuda::fnan;
  device_buffer d(h);
  struct results {
    float sum, mn, mx;
    std::vector<float> partial, maxes, mins, uniform, normal;
  };
  const launch_config sc = kivcuda::detail::dbuff_sum_config(n);
  const launch_config mc = kivcuda::detail::dbuff_minmax_config(n);
  const int rn = 300007;
  std::vector<results> runs;
  for (bool lockstep : {false, true}) {
    for (int workers : {1, 2, 16}) {
      kivcu_hostrt::set_lockstep(lockstep);
      kivcu_hostrt::set_worker_threads(workers);
      results r{};
      r.sum = kivcuda::dbuff_sum(d.get(), n);
      kivcuda::dbuff_minmax(d.get(), n, &r.mn, &r.mx);
      device_buffer p(std::vector<float>(sc.total(), 9.0F));
      KIVCU_LAUNCH(kivcuda::dbuff_sum_kf<float>, sc.nblocks, sc.nthreads)(d.get(), n, p.get());
      r.partial = p.read();
      device_buffer mx(std::vector<float>(mc.total(), 9.0F));
      device_buffer mn(std::vector<float>(mc.total(), 9.0F));
      KIVCU_LAUNCH(kivcuda::dbuff_minmax_kf<float>, mc.nblocks, mc.nthreads)
      (d.get(), n, mx.get(), mn.get());
      r.maxes = mx.read();
      r.mins = mn.read();
      device_buffer f(std::vector<float>(rn, 0.0F));
      int seed = 15;
      kivcuda::dbuff_rand_dpr32(f.get(), rn, &seed, 256, 512);
      r.uniform = f.read();
      kivcuda::dbuff_rand_dpr32n(f.get(), rn, &seed, 7, 333);
      r.normal = f.read();
      runs.push_back(r);
    }
  }
  const results& ref = runs[0];  // one worker, each thread's whole loop in turn
  EXPECT_EQ(bits(ref.sum), bits(partitioned_sum(h, sc)));
  for (std::size_t k = 1; k < runs.size(); ++k) {
    const results& r = runs[k];
    EXPECT_EQ(bits(r.sum), bits(ref.sum)) << k;
    EXPECT_EQ(bits(r.mn), bits(ref.mn)) << k;
    EXPECT_EQ(bits(r.mx), bits(ref.mx)) << k;
    for (auto member : {&results::partial, &results::maxes, &results::mins, &results::uniform,
                        &results::normal}) {
      const std::vector<float>& a = r.*member;
      const std::vector<float>& b = ref.*member;
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << k << " " << i;
    }
  }
}

#endif  // KIVCUDA_BACKEND_HOST

}  // namespace
