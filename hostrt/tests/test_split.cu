// Kernels cut at their barriers by the translation: the same bits as on contexts under every
// schedule (reductions in float, a 2-D tiled product with ragged edges, a scan whose buffer index
// lives across barriers, threads that return early, the counting barriers, loops of every kind
// with a trip count from an argument, locals of class and array type across barriers); a block
// whose threads disagree on a loop's condition fails the launch; a thread that stops is named as
// on contexts; the switch and its variable.
#undef NDEBUG  // the kernels' assert
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST) && defined(KIVCUDA_TRANSLATED)

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kivcu_test.h"

namespace {

constexpr int kBlock = 128;
constexpr int kTile = 8;

__global__ void reduce_kf(const float* x, float* partial) {
  __shared__ float s[kBlock];
  const unsigned t = threadIdx.x;
  s[t] = x[blockIdx.x * kBlock + t];
  __syncthreads();
  for (unsigned half = kBlock / 2; half > 0; half /= 2) {
    if (t < half) s[t] += s[t + half];
    __syncthreads();
  }
  if (t == 0) partial[blockIdx.x] = s[0];
}

__global__ void matmul_kf(const float* a, const float* b, float* c, int n) {
  __shared__ float as[kTile][kTile];
  __shared__ float bs[kTile][kTile];
  const int tx = static_cast<int>(threadIdx.x);
  const int ty = static_cast<int>(threadIdx.y);
  const int row = static_cast<int>(blockIdx.y) * kTile + ty;
  const int col = static_cast<int>(blockIdx.x) * kTile + tx;
  float acc = 0.0F;
  for (int t = 0; t < (n + kTile - 1) / kTile; ++t) {
    const int ka = t * kTile + tx;
    const int kb = t * kTile + ty;
    as[ty][tx] = row < n && ka < n ? a[row * n + ka] : 0.0F;
    bs[ty][tx] = kb < n && col < n ? b[kb * n + col] : 0.0F;
    __syncthreads();
    for (int k = 0; k < kTile; ++k) acc += as[ty][k] * bs[k][tx];
    __syncthreads();
  }
  if (row < n && col < n) c[row * n + col] = acc;
}

__global__ void scan_kf(const int* in, int* out, int n) {
  __shared__ int buf[2][kBlock];
  const int t = static_cast<int>(threadIdx.x);
  const int i = static_cast<int>(blockIdx.x) * kBlock + t;
  int cur = 0;
  buf[cur][t] = i < n ? in[i] : 0;
  __syncthreads();
  for (int offset = 1; offset < kBlock; offset *= 2) {
    const int next = 1 - cur;
    buf[next][t] = t >= offset ? buf[cur][t] + buf[cur][t - offset] : buf[cur][t];
    cur = next;
    __syncthreads();
  }
  if (i < n) out[i] = buf[cur][t];
}

// Threads past n, and every third one, return before the barriers; the others count themselves
// and read what the returned ones wrote.
__global__ void masked_kf(const int* in, int* out, int n) {
  __shared__ int s[kBlock];
  __shared__ int live;
  const int t = static_cast<int>(threadIdx.x);
  const int i = static_cast<int>(blockIdx.x) * kBlock + t;
  s[t] = i < n ? in[i] : -1;
  if (t == 0) live = 0;
  if (i >= n || t % 3 == 2) return;
  __syncthreads();
  atomicAdd(&live, 1);
  __syncthreads();
  out[i] = live * 1000 + s[(t + 1) % kBlock];
}

// A barrier in a for, a while and a do loop, each with its trip count from an argument; locals
// of class and array type live across the barriers.
__global__ void loops_kf(const unsigned* in, unsigned* out, int rounds) {
  __shared__ unsigned s[kBlock];
  const unsigned t = threadIdx.x;
  unsigned v = in[blockIdx.x * kBlock + t];
  uint2 pair = make_uint2(v, t);
  unsigned seen[2];
  seen[0] = 0;
  seen[1] = 0;
  for (int r = 0; r < rounds; ++r) {
    s[t] = v;
    __syncthreads();
    v = s[(t + 1) % kBlock] * 3U + static_cast<unsigned>(r);
    __syncthreads();
  }
  int w = rounds;
  while (w > 0) {
    s[t] = v ^ pair.y;
    __syncthreads();
    seen[w % 2] += s[kBlock - 1 - t];
    --w;
    __syncthreads();
  }
  int d = 0;
  do {
    pair.x += s[(t + 7) % kBlock];
    __syncthreads();
    s[t] = pair.x;
    __syncthreads();
  } while (++d < rounds);
  out[blockIdx.x * kBlock + t] = v + pair.x * 7U + seen[0] * 11U + seen[1] * 13U;
}

// The counting barriers, after threads past n returned, and in a loop.
__global__ void counts_kf(const int* in, int* out, int n) {
  const int t = static_cast<int>(threadIdx.x);
  const int i = static_cast<int>(blockIdx.x) * kBlock + t;
  if (i >= n) return;
  const int v = in[i];
  const int negative = __syncthreads_count(v < 0);
  const int all = __syncthreads_and(v != 0);
  const int any = __syncthreads_or(v > 90);
  int rounds = 0;
  for (int r = 0; r < 3; ++r) {
    const int c = __syncthreads_count((v + r) % 3 == 0);
    rounds = rounds * 100 + c;
  }
  out[i] = negative * 1000000 + all * 200000 + any * 100000 + rounds;
}

// Threads below 32 leave the loop a round before the others.
constexpr int kUnevenLoopLine = __LINE__ + 5;  // the loop's
__global__ void uneven_loop_kf(int* out) {
  __shared__ int s[kBlock];
  const int t = static_cast<int>(threadIdx.x);
  int v = t;
  for (int r = 0; r < (t < 32 ? 2 : 3); ++r) {
    s[t] = v;
    __syncthreads();
    v += s[(t + 1) % kBlock];
  }
  out[blockIdx.x * kBlock + t] = v;
}

// Thread 77 of block 2 asserts after the barrier.
__global__ void asserting_kf(int* out) {
  __shared__ int s[kBlock];
  const int t = static_cast<int>(threadIdx.x);
  s[t] = t;
  __syncthreads();
  const int v = s[(t + 1) % kBlock];
  assert(blockIdx.x != 2 || t != 77);
  out[blockIdx.x * kBlock + t] = v;
}

template <class T>
std::vector<std::uint32_t> bits(const T* p, std::size_t n) {
  std::vector<std::uint32_t> b(n);
  static_assert(sizeof(T) == 4, "32-bit elements");
  std::memcpy(b.data(), p, n * 4);
  return b;
}

template <class T>
struct managed {
  T* p = nullptr;
  explicit managed(std::size_t n, const std::function<T(std::size_t)>& f = {}) {
    EXPECT_EQ(cudaMallocManaged(&p, n * sizeof(T)), cudaSuccess);
    for (std::size_t i = 0; i < n; ++i) p[i] = f ? f(i) : T{};
  }
  ~managed() { cudaFree(p); }
  managed(const managed&) = delete;
  managed& operator=(const managed&) = delete;
};

struct split_case {
  const char* kernel;  // as its launch spells it
  std::function<std::vector<std::uint32_t>()> run;
};

std::vector<split_case> cases() {
  return {
      {"reduce_kf",
       [] {
         constexpr int blocks = 37;
         managed<float> x(blocks * kBlock, [](std::size_t i) {
           return static_cast<float>(i % 1013) * 0.001F - 0.3F;
         });
         managed<float> partial(blocks);
         reduce_kf<<<blocks, kBlock>>>(x.p, partial.p);
         EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
         return bits(partial.p, blocks);
       }},
      {"matmul_kf",
       [] {
         constexpr int n = 45;  // ragged: the last tiles run past the edge
         managed<float> a(n * n, [](std::size_t i) { return static_cast<float>(i % 17) * 0.25F; });
         managed<float> b(n * n, [](std::size_t i) { return static_cast<float>(i % 13) * 0.1F; });
         managed<float> c(n * n);
         const int g = (n + kTile - 1) / kTile;
         matmul_kf<<<dim3(g, g), dim3(kTile, kTile)>>>(a.p, b.p, c.p, n);
         EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
         return bits(c.p, n * n);
       }},
      {"scan_kf",
       [] {
         constexpr int n = 5 * kBlock - 19;
         managed<int> in(n, [](std::size_t i) { return static_cast<int>(i * 7 % 23) - 11; });
         managed<int> out(n);
         scan_kf<<<5, kBlock>>>(in.p, out.p, n);
         EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
         return bits(out.p, n);
       }},
      {"masked_kf",
       [] {
         constexpr int n = 3 * kBlock + 50;
         managed<int> in(n, [](std::size_t i) { return static_cast<int>(i * 5 % 101); });
         managed<int> out(4 * kBlock, [](std::size_t) { return -7; });
         masked_kf<<<4, kBlock>>>(in.p, out.p, n);
         EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
         return bits(out.p, 4 * kBlock);
       }},
      {"counts_kf",
       [] {
         constexpr int n = 3 * kBlock + 70;
         managed<int> in(n, [](std::size_t i) { return static_cast<int>(i * 13 % 97) - 5; });
         managed<int> out(4 * kBlock, [](std::size_t) { return -7; });
         counts_kf<<<4, kBlock>>>(in.p, out.p, n);
         EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
         return bits(out.p, 4 * kBlock);
       }},
      {"loops_kf",
       [] {
         constexpr int blocks = 6;
         managed<unsigned> in(blocks * kBlock,
                              [](std::size_t i) { return static_cast<unsigned>(i * 2654435761U); });
         managed<unsigned> out(blocks * kBlock);
         loops_kf<<<blocks, kBlock>>>(in.p, out.p, 5);
         EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
         return bits(out.p, blocks * kBlock);
       }},
  };
}

class Split : public testing::Test {
 protected:
  void TearDown() override { kivcu_hostrt::detail::set_split(true); }
  kivcu_test::host_runtime_guard guard_;
};

TEST_F(Split, GivesTheBitsOfContextsUnderEverySchedule) {
  using kivcu_hostrt::schedule_order;
  const struct {
    schedule_order order;
    unsigned long long seed;
  } schedules[] = {{schedule_order::forward, 0},
                   {schedule_order::reverse, 0},
                   {schedule_order::shuffle, 1},
                   {schedule_order::shuffle, 99}};
  kivcu_hostrt::set_worker_threads(3);
  for (const split_case& c : cases()) {
    for (const auto& s : schedules) {
      kivcu_hostrt::set_schedule(s.order, s.seed);
      kivcu_hostrt::detail::set_split(false);
      const std::vector<std::uint32_t> contexts = c.run();
      kivcu_hostrt::detail::set_split(true);
      const std::vector<std::uint32_t> split = c.run();
      EXPECT_EQ(split, contexts) << c.kernel << " under schedule " << static_cast<int>(s.order)
                                 << ":" << s.seed;
    }
    EXPECT_TRUE(kivcu_hostrt::detail::ran_split(c.kernel)) << c.kernel << " never ran split";
  }
}

TEST_F(Split, ABlockWhoseThreadsDisagreeOnALoopConditionFailsTheLaunch) {
  managed<int> out(2 * kBlock);
  kivcu_hostrt::set_schedule(kivcu_hostrt::schedule_order::forward);
  kivcu_hostrt::detail::set_split(false);
  uneven_loop_kf<<<2, kBlock>>>(out.p);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "on contexts the block runs on";
  kivcu_hostrt::detail::set_split(true);
  const std::string err = kivcu_test::capture_stderr([&] {
    uneven_loop_kf<<<2, kBlock>>>(out.p);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  });
  EXPECT_NE(err.find("========= Barrier error: threads of block ("), std::string::npos) << err;
  EXPECT_NE(err.find(") disagree on the condition at line " + std::to_string(kUnevenLoopLine) +
                     ", which leads to a barrier\n=========     at uneven_loop_kf\n"
                     "=========     thread (0,0,0) takes it as false, thread (32,0,0) as true\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
}

TEST_F(Split, AThreadThatStopsIsNamedAsOnContexts) {
  if (!kivcu_hostrt::kernel_faults_caught()) GTEST_SKIP() << "kernel faults are not caught";
  using kivcu_hostrt::schedule_order;
  for (const schedule_order order : {schedule_order::forward, schedule_order::reverse}) {
    kivcu_hostrt::set_schedule(order);
    std::string reports[2];
    for (const bool split : {false, true}) {
      kivcu_hostrt::detail::set_split(split);
      managed<int> out(4 * kBlock);
      reports[split ? 1 : 0] = kivcu_test::capture_stderr([&] {
        asserting_kf<<<4, kBlock>>>(out.p);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorAssert);
      });
      EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    }
    EXPECT_NE(reports[1].find("block: [2,0,0], thread: [77,0,0] Assertion"), std::string::npos)
        << reports[1];
    EXPECT_EQ(reports[1], reports[0]);
  }
  EXPECT_TRUE(kivcu_hostrt::detail::ran_split("asserting_kf"));
}

TEST_F(Split, ChecksThatWatchThreadsKeepContexts) {
  kivcu_hostrt::detail::set_split(true);
  kivcu_hostrt::set_checks(kivcu_hostrt::check_memcheck | kivcu_hostrt::check_initcheck);
  EXPECT_TRUE(kivcu_hostrt::detail::split_allowed());
  kivcu_hostrt::set_checks(kivcu_hostrt::check_synccheck);
  EXPECT_FALSE(kivcu_hostrt::detail::split_allowed());
  kivcu_hostrt::set_checks(kivcu_hostrt::check_racecheck);
  EXPECT_FALSE(kivcu_hostrt::detail::split_allowed());
}

// Run with KIVCUDA_HOST_SPLIT=0 (ctest's split_off): every kernel keeps its contexts.
TEST_F(Split, TheVariableTurnsItOff) {
  const char* v = std::getenv("KIVCUDA_HOST_SPLIT");  // NOLINT(concurrency-mt-unsafe)
  if (v == nullptr || std::strcmp(v, "0") != 0) GTEST_SKIP() << "needs KIVCUDA_HOST_SPLIT=0";
  EXPECT_FALSE(kivcu_hostrt::detail::split_allowed());
  for (const split_case& c : cases()) c.run();
  for (const split_case& c : cases()) EXPECT_FALSE(kivcu_hostrt::detail::ran_split(c.kernel));
}

}  // namespace

#endif
