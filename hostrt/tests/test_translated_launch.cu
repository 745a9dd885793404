// Launches in CUDA's own spelling, through the kernel translation: a launch is a call of the
// kernel (default arguments, null pointer constants, conversions), written in macros and over
// several lines, its configuration spelled in any way; the argument check still refuses host
// memory; extern __shared__ arrays alias the launch's dynamic shared memory; static __shared__
// variables reach the registration hook once per block.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST) && defined(KIVCUDA_TRANSLATED)

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

class TranslatedLaunch : public testing::Test {
 protected:
  void SetUp() override {
    cudaGetLastError();
    ASSERT_EQ(cudaMallocManaged(&out_, 256 * sizeof(int)), cudaSuccess);
  }
  void TearDown() override { cudaFree(out_); }
  host_runtime_guard guard_;
  int* out_ = nullptr;
};

struct scaled {
  int v;
  scaled(int x) : v(10 * x) {}  // NOLINT(google-explicit-constructor): converts as in a call
};

__global__ void fill_kf(int* out, int n, scaled add = 4, const float* extra = nullptr) {
  if (static_cast<int>(threadIdx.x) < n) out[threadIdx.x] = add.v + (extra != nullptr ? 1 : 0);
}

template <class T, int N>
__global__ void value_kf(T* out) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = static_cast<T>(N);
}

#define LAUNCH_FILL(n, ...) fill_kf<<<1, n>>>(__VA_ARGS__)

TEST_F(TranslatedLaunch, ALaunchIsACallOfTheKernel) {
  const struct {
    const char* what;
    void (*run)(int*);
    int expect;
  } cases[] = {
      {"default arguments", [](int* o) { fill_kf<<<1, 32>>>(o, 32); }, 40},
      {"NULL for a pointer", [](int* o) { fill_kf<<<1, 32>>>(o, 32, 2, NULL); }, 20},
      {"0 for a pointer", [](int* o) { fill_kf<<<1, 32>>>(o, 32, 3, 0); }, 30},
      {"a converting argument", [](int* o) { fill_kf<<<1, 32>>>(o, 32L, 5.0); }, 50},
      {"through a pointer, over lines",
       [](int* o) {
         void (*fp)(int*, int, scaled, const float*) = fill_kf;
         (*fp)<<<dim3(1), 32>>>(o, 32, 6, 0);
       },
       60},
      {"inside a macro", [](int* o) { LAUNCH_FILL(32, o, 32, 7); }, 70},
  };
  for (const auto& c : cases) {
    std::fill(out_, out_ + 32, -1);
    c.run(out_);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.what;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(out_[i], c.expect) << c.what << " " << i;
  }
  value_kf<int, 4><<<2, 16>>>(out_);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out_[i], 4) << i;
}

__global__ void blocks_kf(int* out) {
  if (threadIdx.x == 0) atomicAdd(&out[0], 1);
  atomicAdd(&out[1], 1);
}

// A configuration means what it says however it is spelled: over eight comment lines (after
// which GCC numbers the next line with a line marker), with a raw string that holds a line break,
// with a launch of its own in a lambda. A kernel is launched through a plain pointer too.
TEST_F(TranslatedLaunch, AConfigurationMeansWhatItSays) {
  const struct {
    const char* what;
    void (*run)(int*);
    int blocks;
    int threads;
  } cases[] = {
      {"over comment lines",
       [](int* o) {
         blocks_kf<<<2,
                     // one
                     // two
                     // three
                     // four
                     // five
                     // six
                     // seven
                     // eight
                     3>>>(o);
       },
       2, 6},
      {"a raw string",
       [](int* o) {
         blocks_kf<<<R"(a
b)"[1] == '\n'
                         ? 3
                         : 1,
                     1>>>(o);
       },
       3, 3},
      {"a launch in the configuration",
       [](int* o) {
         blocks_kf<<<[&] {
           blocks_kf<<<1, 4>>>(o);
           return 2;
         }(),
                     1>>>(o);
       },
       3, 6},
      {"a pointer",
       [](int* o) {
         void (*fp)(int*) = blocks_kf;
         fp<<<4, 2>>>(o);
       },
       4, 8},
  };
  for (const auto& c : cases) {
    out_[0] = 0;
    out_[1] = 0;
    c.run(out_);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.what;
    EXPECT_EQ(out_[0], c.blocks) << c.what;
    EXPECT_EQ(out_[1], c.threads) << c.what;
  }
}

TEST_F(TranslatedLaunch, HostMemoryIsStillRefused) {
  std::vector<int> host(32, -1);
  fill_kf<<<1, 32>>>(host.data(), 32);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(host[0], -1);
  fill_kf<<<0, 32>>>(out_, 32);  // the configuration is checked as for KIVCU_LAUNCH
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
}

// Kernels that write through a pointer parameter of every qualification, void among them.
__global__ void write_void_kf(void* p) {
  *static_cast<int*>(p) = 7;
}
__global__ void write_const_void_kf(const void* p) {
  *const_cast<int*>(static_cast<const int*>(p)) = 7;
}
__global__ void write_volatile_kf(volatile int* p) {
  *p = 7;
}
__global__ void write_volatile_void_kf(const volatile void* p) {
  *const_cast<int*>(static_cast<const volatile int*>(p)) = 7;
}
__global__ void write_int_kf(int* p) {
  *p = 7;
}

void launch_void_by_macro(int* p) {
  KIVCU_LAUNCH(write_void_kf, 1, 1)(p);
}
void launch_const_void_by_macro(int* p) {
  KIVCU_LAUNCH(write_const_void_kf, 1, 1)(static_cast<const void*>(p));
}

// Plain host memory (here a static buffer) is refused whatever the pointer parameter points to,
// in both launch spellings: the launch fails and nothing is written. Device memory is taken.
TEST_F(TranslatedLaunch, HostMemoryIsRefusedThroughEveryPointerType) {
  static int host_buffer[4];
  struct launch_case {
    const char* what;
    void (*launch)(int*);
  };
  const launch_case cases[] = {
      {"void*", [](int* p) { write_void_kf<<<1, 1>>>(p); }},
      {"const void*", [](int* p) { write_const_void_kf<<<1, 1>>>(p); }},
      {"volatile int*", [](int* p) { write_volatile_kf<<<1, 1>>>(p); }},
      {"const volatile void*", [](int* p) { write_volatile_void_kf<<<1, 1>>>(p); }},
      {"int*", [](int* p) { write_int_kf<<<1, 1>>>(p); }},
      {"void* by KIVCU_LAUNCH", launch_void_by_macro},
      {"const void* by KIVCU_LAUNCH", launch_const_void_by_macro},
  };
  for (const launch_case& c : cases) {
    SCOPED_TRACE(c.what);
    host_buffer[0] = -1;
    const std::string err = kivcu_test::capture_stderr([&] { c.launch(host_buffer); });
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(host_buffer[0], -1);
    EXPECT_NE(err.find("kernel argument 1"), std::string::npos) << err;
    out_[0] = -1;
    c.launch(out_);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out_[0], 7);
  }
}

extern __shared__ float file_dynamic[];

// Every spelling of an extern __shared__ array is the block's dynamic shared memory.
__global__ void dynamic_kf(int* out) {
  extern __shared__ __align__(16) int ints[];
  __shared__ extern unsigned char bytes[];
  ints[threadIdx.x] = static_cast<int>(threadIdx.x) * 3 + static_cast<int>(blockIdx.x);
  __syncthreads();
  const unsigned next = (threadIdx.x + 1) % blockDim.x;
  const bool same = static_cast<void*>(file_dynamic) == static_cast<void*>(ints) &&
                    static_cast<void*>(bytes) == static_cast<void*>(ints);
  out[blockIdx.x * blockDim.x + threadIdx.x] = same ? ints[next] : -1;
}

TEST_F(TranslatedLaunch, ExternSharedArraysAreTheDynamicSharedMemory) {
  kivcu_hostrt::set_worker_threads(3);
  dynamic_kf<<<4, 64, 64 * sizeof(int)>>>(out_);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int b = 0; b < 4; ++b) {
    for (int t = 0; t < 64; ++t) ASSERT_EQ(out_[b * 64 + t], (t + 1) % 64 * 3 + b) << b << " " << t;
  }
}

std::mutex g_seen_mu;
std::vector<std::pair<void*, std::size_t>> g_seen;

void remember(void* p, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(g_seen_mu);
  g_seen.emplace_back(p, bytes);
}

__global__ void tile_kf(int* out) {
  __shared__ int tile[8][9], total;
  if (threadIdx.x == 0) total = 0;
  tile[threadIdx.x / 8][threadIdx.x % 8] = 1;
  __syncthreads();
  atomicAdd(&total, tile[threadIdx.x % 8][threadIdx.x / 8]);
  __syncthreads();
  if (threadIdx.x == 0) out[blockIdx.x] = total;
}

TEST_F(TranslatedLaunch, StaticSharedVariablesReachTheHookOncePerBlock) {
  kivcu_hostrt::set_worker_threads(2);
  g_seen.clear();
  kivcu_hostrt::detail::set_shared_hook(&remember);
  tile_kf<<<5, 64>>>(out_);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);  // the hook is read as the blocks run
  kivcu_hostrt::detail::set_shared_hook(nullptr);
  for (int b = 0; b < 5; ++b) EXPECT_EQ(out_[b], 64) << b;
  // Two variables per block; on each worker the same two addresses.
  ASSERT_EQ(g_seen.size(), 10U);
  std::set<std::pair<void*, std::size_t>> distinct(g_seen.begin(), g_seen.end());
  std::set<std::size_t> sizes;
  for (const auto& s : distinct) sizes.insert(s.second);
  EXPECT_EQ(sizes, (std::set<std::size_t>{sizeof(int), 8 * 9 * sizeof(int)}));
  EXPECT_LE(distinct.size(), 4U);
  g_seen.clear();
  tile_kf<<<5, 64>>>(out_);  // without a hook nothing is reported
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_TRUE(g_seen.empty());
}

// A lambda in a kernel uses the block's one instance of a static __shared__ variable, whether it
// captures by copy, by reference or not at all, as on a GPU.
__global__ void lambda_shared_kf(int* out) {
  __shared__ int sum[1];
  __shared__ int marks[64];
  const int t = static_cast<int>(threadIdx.x);
  auto mark = [=]() { marks[t] = t + 1; };
  auto clear = []() { sum[0] = 0; };
  auto add = [&](int v) { atomicAdd(&sum[0], v); };
  if (t == 0) clear();
  mark();
  __syncthreads();
  add(marks[63 - t]);
  __syncthreads();
  if (t == 0) out[blockIdx.x] = sum[0];
}

TEST_F(TranslatedLaunch, LambdasInAKernelShareItsStaticSharedVariables) {
  lambda_shared_kf<<<3, 64>>>(out_);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int b = 0; b < 3; ++b) EXPECT_EQ(out_[b], 64 * 65 / 2) << b;
}

}  // namespace

__global__ void untranslated_kf(int* p);

namespace {

// A kernel whose body was compiled without the translation cannot take its launch: it has run as
// a plain call, and the launch says so.
TEST_F(TranslatedLaunch, AKernelCompiledWithoutTheTranslationFailsItsLaunch) {
  out_[0] = 0;
  testing::internal::CaptureStderr();
  untranslated_kf<<<4, 32>>>(out_);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(out_[0], 1);
  EXPECT_NE(said.find("untranslated_kf was launched with <<<...>>> but compiled without the kernel "
                      "translation"),
            std::string::npos)
      << said;
}

// A body that calls nothing runs its threads without a stop after each one; should it reach a
// barrier all the same, through an operator, the launch fails and says why instead of running
// the threads after it on past the barrier.
struct syncing {
  int v;
  __device__ syncing operator+(int x) const {
    __syncthreads();
    return {v + x};
  }
};

__global__ void sum_kf(int* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) out[i] = out[i] * 3 + i;
}

__global__ void operator_sync_kf(int* out, syncing s) {
  out[threadIdx.x] = (s + static_cast<int>(threadIdx.x)).v;
}

TEST_F(TranslatedLaunch, ABodyThatCallsNothingRunsWithoutStops) {
  for (int workers : {1, 3}) {
    kivcu_hostrt::set_worker_threads(workers);
    for (int i = 0; i < 256; ++i) out_[i] = i;
    sum_kf<<<5, 64>>>(out_, 250);  // threads past n, a last partial block
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out_[i], i < 250 ? 4 * i : i) << i;
  }
  // Only the forward schedule runs such a body in the loop without stops; the others call each
  // thread through the kernel's entry, where the barrier works.
  kivcu_hostrt::set_schedule(kivcu_hostrt::schedule_order::forward);
  std::string said;
  said = kivcu_test::capture_stderr([&] {
    operator_sync_kf<<<2, 64>>>(out_, syncing{1});
    cudaDeviceSynchronize();  // the report is written as the kernel runs
  });
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  EXPECT_NE(said.find("operator_sync_kf reached a barrier or warp operation through an operator"),
            std::string::npos)
      << said;
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);  // a launch failure sticks to the device
  out_ = nullptr;                             // released by the reset
}

// Such a body is handed its position by the loop; one that names ::threadIdx reads the built-in
// variables, which the loop then stores for it. Both see every thread's place in a 3-D launch.
__global__ void position_kf(unsigned* out) {
  const unsigned b = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  const unsigned g = 2 * (b * blockDim.x * blockDim.y * blockDim.z + t);
  out[g] = threadIdx.x + 10 * threadIdx.y + 100 * threadIdx.z +
           1000 * (blockDim.x + 10 * blockDim.y + 100 * blockDim.z);
  out[g + 1] = blockIdx.x + 10 * blockIdx.y + 100 * blockIdx.z +
               1000 * (gridDim.x + 10 * gridDim.y + 100 * gridDim.z);
}

__global__ void qualified_position_kf(unsigned* out) {
  const unsigned b = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned t = ::threadIdx.x + blockDim.x * (::threadIdx.y + blockDim.y * ::threadIdx.z);
  const unsigned g = 2 * (b * blockDim.x * blockDim.y * blockDim.z + t);
  out[g] = ::threadIdx.x + 10 * ::threadIdx.y + 100 * ::threadIdx.z +
           1000 * (blockDim.x + 10 * blockDim.y + 100 * blockDim.z);
  out[g + 1] = blockIdx.x + 10 * blockIdx.y + 100 * blockIdx.z +
               1000 * (gridDim.x + 10 * gridDim.y + 100 * gridDim.z);
}

TEST_F(TranslatedLaunch, ABodyThatCallsNothingSeesEveryThreadsPosition) {
  const dim3 grid(3, 2, 2);
  const dim3 block(5, 3, 2);
  constexpr unsigned threads = 3 * 2 * 2 * 5 * 3 * 2;
  unsigned* pos = nullptr;
  ASSERT_EQ(cudaMallocManaged(&pos, 2 * threads * sizeof(unsigned)), cudaSuccess);
  for (int workers : {1, 3}) {
    kivcu_hostrt::set_worker_threads(workers);
    for (bool qualified : {false, true}) {
      for (unsigned i = 0; i < 2 * threads; ++i) pos[i] = 0;
      if (qualified) {
        qualified_position_kf<<<grid, block>>>(pos);
      } else {
        position_kf<<<grid, block>>>(pos);
      }
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      unsigned g = 0;
      for (unsigned bz = 0; bz < grid.z; ++bz) {
        for (unsigned by = 0; by < grid.y; ++by) {
          for (unsigned bx = 0; bx < grid.x; ++bx) {
            for (unsigned tz = 0; tz < block.z; ++tz) {
              for (unsigned ty = 0; ty < block.y; ++ty) {
                for (unsigned tx = 0; tx < block.x; ++tx, ++g) {
                  ASSERT_EQ(pos[2 * g], tx + 10 * ty + 100 * tz + 1000 * 235) << g << qualified;
                  ASSERT_EQ(pos[2 * g + 1], bx + 10 * by + 100 * bz + 1000 * 223) << g << qualified;
                }
              }
            }
          }
        }
      }
    }
  }
  cudaFree(pos);
}

}  // namespace

#endif
