// Launches and stream work that return once queued: what a program that forgets to synchronise
// sees under each launch mode, kernels that wait for the host, stream order across streams,
// arguments copied at the launch, and failures that show at the next synchronising call. Host
// backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_hostrt::launch_mode;
using kivcu_test::host_runtime_guard;

class AsyncLaunch : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

// Ends the process if the test has not finished in time: a kernel that waits for the host would
// otherwise hang the suite where launches do not return before they run.
class watchdog {
 public:
  explicit watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mu_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "the kernel waiting for the host never finished\n");
            std::_Exit(1);
          }
        }) {}
  ~watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  watchdog(const watchdog&) = delete;
  watchdog& operator=(const watchdog&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

__global__ void store_kf(int* p, int v) {
  p[threadIdx.x] = v;
}

// A program that reads managed memory after a launch without synchronising: under deferred the
// kernel has not run (every time), under sync it has; after the synchronisation both agree.
TEST_F(AsyncLaunch, AForgottenSynchronisationShowsUnderDeferred) {
  struct mode_case {
    launch_mode mode;
    int unsynchronised;  // what the read sees before cudaDeviceSynchronize
  };
  const mode_case cases[] = {{launch_mode::deferred, 0}, {launch_mode::sync, 5}};
  int* p = nullptr;
  ASSERT_EQ(cudaMallocManaged(&p, 32 * sizeof(int)), cudaSuccess);
  for (const mode_case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    kivcu_hostrt::set_launch_mode(c.mode);
    for (int i = 0; i < 32; ++i) p[i] = 0;
    store_kf<<<1, 32>>>(p, 5);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(p[31], c.unsynchronised);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(p[31], 5);
  }
  EXPECT_EQ(cudaFree(p), cudaSuccess);
}

// Spins until the host sets the flag, which the host does only once the kernel has said it runs:
// the launch must have returned before the kernel ended, and the kernel must run while the host
// goes on. With one worker the queue's thread is that worker. (Atomic loads and stores, where a
// GPU program would use volatile ones: ThreadSanitizer reports those as the race they are.)
__global__ void wait_for_host_kf(int* started, int* flag, int* out) {
  __atomic_store_n(started, 1, __ATOMIC_RELEASE);
  while (__atomic_load_n(flag, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
  out[0] = 42;
}

TEST_F(AsyncLaunch, AKernelThatWaitsForTheHostCompletes) {
  const watchdog limit(std::chrono::seconds(60));
  int* host = nullptr;  // started, flag
  ASSERT_EQ(cudaHostAlloc(&host, 2 * sizeof(int), cudaHostAllocMapped), cudaSuccess);
  int* mapped = nullptr;
  ASSERT_EQ(cudaHostGetDevicePointer(reinterpret_cast<void**>(&mapped), host, 0), cudaSuccess);
  int* out = nullptr;
  ASSERT_EQ(cudaMallocManaged(&out, sizeof(int)), cudaSuccess);
  kivcu_hostrt::set_launch_mode(launch_mode::async);
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    kivcu_hostrt::set_worker_threads(workers);
    int* started = host;
    int* flag = host + 1;
    *started = 0;
    *flag = 0;
    out[0] = 0;
    wait_for_host_kf<<<1, 1>>>(mapped, mapped + 1, out);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    while (__atomic_load_n(started, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
    EXPECT_EQ(cudaStreamQuery(nullptr), cudaErrorNotReady);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // not ready is an answer, not an error
    __atomic_store_n(flag, 1, __ATOMIC_RELEASE);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out[0], 42);
    EXPECT_EQ(cudaStreamQuery(nullptr), cudaSuccess);
  }
  EXPECT_EQ(cudaFreeHost(host), cudaSuccess);
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

__global__ void fill_kf(float* p, int n, float v) {
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
    p[i] = v + static_cast<float>(i);
  }
}

// NVIDIA's asyncAPI sample: copy, launch and copy back on a stream, record an event, and count
// the host's polls until the event is done. Under deferred the first poll starts the work, and
// reports it not ready.
TEST_F(AsyncLaunch, TheHostCountsPollsWhileTheWorkRuns) {
  constexpr int n = 1 << 20;
  kivcu_hostrt::set_launch_mode(launch_mode::deferred);
  float* d = nullptr;
  float* h = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&h, n * sizeof(float)), cudaSuccess);
  cudaEvent_t stop = nullptr;
  ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(d, 0, n * sizeof(float), nullptr), cudaSuccess);
  fill_kf<<<64, 256>>>(d, n, 0.5F);
  ASSERT_EQ(cudaMemcpyAsync(h, d, n * sizeof(float), cudaMemcpyDeviceToHost, nullptr), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(stop, nullptr), cudaSuccess);
  long long polls = 0;
  cudaError_t e = cudaSuccess;
  while ((e = cudaEventQuery(stop)) == cudaErrorNotReady) ++polls;
  EXPECT_EQ(e, cudaSuccess);
  EXPECT_GT(polls, 0);
  EXPECT_EQ(h[n - 1], 0.5F + static_cast<float>(n - 1));
  EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// Appends its value to the log: the order in which the launches ran.
__global__ void append_kf(int* log, int v) {
  const int at = atomicAdd(&log[0], 1);
  log[1 + at] = v;
}

__global__ void add_one_kf(const int* from, int* to) {
  to[0] = from[0] + 1;
}

// Work on one stream runs in issue order; a stream that waits for another's event runs after the
// work recorded before it; a host function runs between the work around it.
TEST_F(AsyncLaunch, StreamsKeepTheirOrderAndEventsOrderThem) {
  for (launch_mode mode : {launch_mode::async, launch_mode::deferred}) {
    SCOPED_TRACE(static_cast<int>(mode));
    kivcu_hostrt::set_launch_mode(mode);
    cudaStream_t a = nullptr;
    cudaStream_t b = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&a, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&b, cudaStreamNonBlocking), cudaSuccess);
    cudaEvent_t done_a = nullptr;
    ASSERT_EQ(cudaEventCreate(&done_a), cudaSuccess);
    int* log = nullptr;
    int* x = nullptr;
    ASSERT_EQ(cudaMallocManaged(&log, 65 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&x, 3 * sizeof(int)), cudaSuccess);
    log[0] = 0;
    x[0] = 0;
    x[1] = 0;
    x[2] = 0;
    for (int i = 0; i < 64; ++i) append_kf<<<1, 1, 0, a>>>(log, i);
    store_kf<<<1, 1, 0, a>>>(x, 10);
    ASSERT_EQ(cudaEventRecord(done_a, a), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(b, done_a, 0), cudaSuccess);
    add_one_kf<<<1, 1, 0, b>>>(x, x + 1);
    const auto seen = [](void* p) {
      int* v = static_cast<int*>(p);
      v[2] = v[1];
    };
    ASSERT_EQ(cudaLaunchHostFunc(b, seen, x), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(b), cudaSuccess);
    EXPECT_EQ(x[1], 11);
    EXPECT_EQ(x[2], 11);
    ASSERT_EQ(cudaStreamSynchronize(a), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(done_a), cudaSuccess);
    ASSERT_EQ(log[0], 64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(log[1 + i], i) << i;
    float ms = -1.0F;
    EXPECT_EQ(cudaEventElapsedTime(&ms, done_a, done_a), cudaSuccess);
    EXPECT_EQ(ms, 0.0F);
    EXPECT_EQ(cudaFree(log), cudaSuccess);
    EXPECT_EQ(cudaFree(x), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(done_a), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(a), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(b), cudaSuccess);
  }
}

struct pair_arg {
  int a;
  int b;
};
__global__ void sum_kf(pair_arg v, int c, int* out) {
  out[0] = v.a + v.b + c;
}

// The launch copies its arguments before it returns: cudaLaunchKernel's array and what it points
// to may change or go at once, and so may the variables a <<<>>> launch was given.
TEST_F(AsyncLaunch, ALaunchCopiesItsArgumentsBeforeItReturns) {
  kivcu_hostrt::set_launch_mode(launch_mode::deferred);
  int* out = nullptr;
  ASSERT_EQ(cudaMallocManaged(&out, 2 * sizeof(int)), cudaSuccess);
  {
    auto* v = new pair_arg{1, 2};
    auto* c = new int(3);
    auto* args = new void* [3] { v, c, &out };
    ASSERT_EQ(cudaLaunchKernel(sum_kf, dim3(1), dim3(1), args), cudaSuccess);
    *v = pair_arg{100, 200};
    *c = 300;
    delete[] args;
    delete c;
    delete v;
  }
  {
    pair_arg v{10, 20};
    int c = 30;
    int* second = out + 1;
    sum_kf<<<1, 1>>>(v, c, second);
    v.a = -1;
    c = -1;
    second = nullptr;
  }
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[1], 60);
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

__global__ void nested_kf() {
  store_kf<<<1, 1>>>(nullptr, 0);  // no dynamic parallelism: the outer launch fails
}

// Configuration errors come from the launch itself; a fault in a kernel comes from the next
// synchronising call and sticks, and the work queued after it does not run; a failure that does
// not stick is reported once.
TEST_F(AsyncLaunch, FailuresShowAtTheLaunchOrAtTheNextSynchronisation) {
  kivcu_hostrt::set_launch_mode(launch_mode::deferred);
  int* p = nullptr;
  ASSERT_EQ(cudaMallocManaged(&p, 32 * sizeof(int)), cudaSuccess);
  p[0] = 0;
  store_kf<<<1, 2048>>>(p, 1);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);

  nested_kf<<<1, 1>>>();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorNotSupported);
  EXPECT_EQ(cudaGetLastError(), cudaErrorNotSupported);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);  // reported once

  int* gone = nullptr;
  ASSERT_EQ(cudaMalloc(&gone, 32 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaFree(gone), cudaSuccess);
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  store_kf<<<1, 32, 0, s>>>(gone, 1);
  store_kf<<<1, 32>>>(p, 7);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // queued: nothing has run
  testing::internal::CaptureStderr();
  EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorIllegalAddress);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Invalid __global__ write"), std::string::npos) << said;
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  EXPECT_EQ(p[0], 0);  // the launch after the fault did not run
  EXPECT_EQ(cudaStreamQuery(s), cudaErrorIllegalAddress);
  store_kf<<<1, 32>>>(p, 7);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

// The blocking calls wait for the work queued before them: a copy to pageable memory, a copy from
// it (the kernel before it must not see the new values), cudaFree (the kernel before it still
// reaches the memory), and cudaStreamSynchronize of the default stream for work on a blocking
// stream issued before.
__global__ void copy_kf(const int* from, int* to, int n) {
  for (int i = 0; i < n; ++i) to[i] = from[i];
}

TEST_F(AsyncLaunch, BlockingCallsWaitForTheWorkBefore) {
  kivcu_hostrt::set_launch_mode(launch_mode::deferred);
  constexpr int n = 32;
  int* d = nullptr;
  int* seen = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&seen, n * sizeof(int)), cudaSuccess);
  store_kf<<<1, n>>>(d, 3);
  std::vector<int> h(n, 0);
  ASSERT_EQ(cudaMemcpy(h.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(h[n - 1], 3);
  copy_kf<<<1, 1>>>(d, seen, n);
  std::vector<int> nines(n, 9);
  ASSERT_EQ(cudaMemcpy(d, nines.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(seen[n - 1], 3);
  store_kf<<<1, n>>>(d, 4);
  ASSERT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);  // the kernel ran before the memory went
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  store_kf<<<1, n, 0, s>>>(seen, 8);
  ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  EXPECT_EQ(seen[0], 8);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaFree(seen), cudaSuccess);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
