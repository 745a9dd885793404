// Streams and events: live handles, copies and sets in issue order, event times. Host backend
// only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

class HostStreams : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

TEST_F(HostStreams, DeadOrStrayHandlesAreErrors) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);  // the default stream
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  char host[16] = {};
  int stray = 0;
  const auto bad = reinterpret_cast<cudaStream_t>(&stray);
  for (cudaStream_t dead : {s, bad}) {
    EXPECT_EQ(cudaStreamSynchronize(dead), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamQuery(dead), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamDestroy(dead), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemcpyAsync(host, host + 8, 8, cudaMemcpyHostToHost, dead),
              cudaErrorInvalidResourceHandle);
  }
  EXPECT_EQ(cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamCreateWithFlags(&s, 0x4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamCreate(nullptr), cudaErrorInvalidValue);

  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
  const auto bad_event = reinterpret_cast<cudaEvent_t>(&stray);
  for (cudaEvent_t dead : {e, bad_event, static_cast<cudaEvent_t>(nullptr)}) {
    EXPECT_EQ(cudaEventRecord(dead), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventQuery(dead), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventSynchronize(dead), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventDestroy(dead), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamWaitEvent(nullptr, dead), cudaErrorInvalidResourceHandle);
  }
  EXPECT_EQ(cudaEventCreateWithFlags(&e, 0x4), cudaErrorInvalidValue);
  cudaGetLastError();
}

KIVCU_GLOBAL void count_on_kf(int* hits) {
  atomicAdd(hits, 1);
}

// Streams and events belong to the device current at their creation. A kernel goes only to a
// stream of the current device, an event only into a stream of its own device, and only events of
// one device have an elapsed time (cudaErrorInvalidResourceHandle, and a rejected launch runs
// nothing); waiting for, querying and synchronising with another device's event, and copies on
// another device's stream, work from any device.
TEST_F(HostStreams, StreamsAndEventsAcrossDevices) {
  kivcu_hostrt::set_device_count(2);
  cudaStream_t s0 = nullptr;
  cudaEvent_t e0 = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s0), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&e0), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(e0, s0), cudaSuccess);
  int* hits = nullptr;
  ASSERT_EQ(cudaMallocManaged(&hits, sizeof(int)), cudaSuccess);
  *hits = 0;
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  cudaStream_t s1 = nullptr;
  cudaEvent_t e1 = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s1), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&e1), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(e1, s1), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);

  float ms = -1;
  char host[16] = {};
  struct call_case {
    const char* what;
    int current;  // the device current during the call
    cudaError_t expected;
    std::function<cudaError_t()> call;
  };
  const auto launch = [hits](cudaStream_t s) {
    KIVCU_LAUNCH(count_on_kf, 2, 32, 0, s)(hits);
    const cudaError_t e = cudaPeekAtLastError();
    if (e == cudaSuccess) cudaStreamSynchronize(s);
    return e;
  };
  const call_case calls[] = {
      {"launch on the current device's stream", 0, cudaSuccess, [&] { return launch(s0); }},
      {"launch on device 0's stream from device 1", 1, cudaErrorInvalidResourceHandle,
       [&] { return launch(s0); }},
      {"launch on device 1's stream from device 0", 0, cudaErrorInvalidResourceHandle,
       [&] { return launch(s1); }},
      {"record device 0's event into device 1's stream", 0, cudaErrorInvalidResourceHandle,
       [&] { return cudaEventRecord(e0, s1); }},
      {"record device 0's event into device 1's default stream", 1, cudaErrorInvalidResourceHandle,
       [&] { return cudaEventRecord(e0, nullptr); }},
      {"record device 0's event into its stream from device 1", 1, cudaSuccess,
       [&] {
         const cudaError_t r = cudaEventRecord(e0, s0);
         return r == cudaSuccess ? cudaEventSynchronize(e0) : r;  // for the elapsed time below
       }},
      {"elapsed time between events of two devices", 0, cudaErrorInvalidResourceHandle,
       [&] { return cudaEventElapsedTime(&ms, e0, e1); }},
      {"elapsed time, the other way", 1, cudaErrorInvalidResourceHandle,
       [&] { return cudaEventElapsedTime(&ms, e1, e0); }},
      {"elapsed time on one device, from the other", 1, cudaSuccess,
       [&] { return cudaEventElapsedTime(&ms, e0, e0); }},
      {"synchronise with another device's event", 0, cudaSuccess,
       [&] { return cudaEventSynchronize(e1); }},
      {"query another device's event", 0, cudaSuccess, [&] { return cudaEventQuery(e1); }},
      {"a stream waits for another device's event", 0, cudaSuccess,
       [&] { return cudaStreamWaitEvent(s0, e1); }},
      {"the default stream waits for another device's event", 1, cudaSuccess,
       [&] { return cudaStreamWaitEvent(nullptr, e0); }},
      {"a copy on another device's stream", 1, cudaSuccess,
       [&] { return cudaMemcpyAsync(host, host + 8, 8, cudaMemcpyHostToHost, s0); }},
  };
  int launched = 0;
  for (const call_case& c : calls) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(cudaSetDevice(c.current), cudaSuccess);
    const int before = *hits;
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(cudaGetLastError(), c.expected);
    if (std::string(c.what).rfind("launch", 0) == 0) {
      EXPECT_EQ(*hits - before, c.expected == cudaSuccess ? 64 : 0);
      launched += c.expected == cudaSuccess ? 1 : 0;
    }
  }
  EXPECT_EQ(*hits, 64 * launched);
  EXPECT_EQ(ms, 0.0F);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  cudaFree(hits);
  EXPECT_EQ(cudaEventDestroy(e0), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(e1), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s0), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s1), cudaSuccess);
}

TEST_F(HostStreams, AsyncCopiesAndSetsRunInIssueOrder) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
  std::vector<int> in(64), out(64, -1);
  for (int k = 0; k < 64; ++k) in[static_cast<std::size_t>(k)] = k * k;
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMemcpyAsync(d, in.data(), 64 * sizeof(int), cudaMemcpyHostToDevice, s),
            cudaSuccess);
  EXPECT_EQ(cudaMemsetAsync(d + 32, 0, 32 * sizeof(int), s), cudaSuccess);
  EXPECT_EQ(cudaMemcpyAsync(out.data(), d, 64 * sizeof(int), cudaMemcpyDeviceToHost, s),
            cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(out[static_cast<std::size_t>(k)], k < 32 ? k * k : 0);
  // The memory checks are those of the synchronous calls.
  EXPECT_EQ(cudaMemsetAsync(d + 32, 0, 33 * sizeof(int), s), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpyAsync(out.data(), in.data(), 4, cudaMemcpyDeviceToHost, s),
            cudaErrorInvalidValue);
  cudaGetLastError();
  cudaFree(d);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

KIVCU_GLOBAL void busy_kf(float* x, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) {
    float v = x[i];
    for (int k = 0; k < 64; ++k) v = v * 0.999F + 1.0F;
    x[i] = v;
  }
}

KIVCU_GLOBAL void count_kf(int* hits) {
  atomicAdd(hits, 1);
}

KIVCU_GLOBAL void fill_kf(int* p, int v) {
  p[blockIdx.x * blockDim.x + threadIdx.x] = v;
}

// Another host thread learns of the launch through a relaxed flag, which orders nothing: what
// makes the kernel's writes its to read is the stream's synchronisation, or the event's
// (ThreadSanitizer, in the host-tsan build, reports the copy as a race without that order).
TEST_F(HostStreams, AnotherThreadReadsAKernelsResultAfterAwaitingItsStreamOrEvent) {
  constexpr int n = 256;
  cudaStream_t s = nullptr;
  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 2 * n * sizeof(int)), cudaSuccess);
  std::atomic<int> issued{0};
  std::vector<int> got(2 * n, 0);
  std::thread reader([&] {
    while (issued.load(std::memory_order_relaxed) < 1) std::this_thread::yield();
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(got.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    while (issued.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
    EXPECT_EQ(cudaEventSynchronize(e), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(got.data() + n, d + n, n * sizeof(int), cudaMemcpyDeviceToHost),
              cudaSuccess);
  });
  KIVCU_LAUNCH(fill_kf, 2, n / 2, 0, s)(d, 7);
  issued.store(1, std::memory_order_relaxed);
  KIVCU_LAUNCH(fill_kf, 2, n / 2, 0, s)(d + n, 8);
  EXPECT_EQ(cudaEventRecord(e, s), cudaSuccess);
  issued.store(2, std::memory_order_relaxed);
  reader.join();
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(got[n - 1], 7);
  EXPECT_EQ(got[n], 8);
  EXPECT_EQ(got[2 * n - 1], 8);
  cudaFree(d);
  cudaEventDestroy(e);
  cudaStreamDestroy(s);
}

TEST_F(HostStreams, LaunchesGoToLiveStreamsOnly) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(d, 0, sizeof(int), s), cudaSuccess);
  KIVCU_LAUNCH(count_kf, 4, 32, 0, s)(d);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  KIVCU_LAUNCH(count_kf, 4, 32, 0, s)(d);  // a destroyed stream: rejected, runs nothing
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
  int hits = 0;
  ASSERT_EQ(cudaMemcpy(&hits, d, sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(hits, 4 * 32);
  cudaFree(d);
}

TEST_F(HostStreams, EventTimesArePositiveAndOrdered) {
  const int n = 1 << 18;
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, 0, n * sizeof(float)), cudaSuccess);
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  cudaEvent_t ev[3] = {};
  for (auto& e : ev) ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  cudaEvent_t untimed = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);

  float ms = -1;
  EXPECT_EQ(cudaEventQuery(ev[0]), cudaSuccess);  // never recorded: nothing to wait for
  EXPECT_EQ(cudaEventElapsedTime(&ms, ev[0], ev[1]), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaEventRecord(ev[0], s), cudaSuccess);
  EXPECT_EQ(cudaEventElapsedTime(&ms, ev[0], ev[1]), cudaErrorInvalidResourceHandle);
  KIVCU_LAUNCH(busy_kf, n / 256, 256)(d, n);
  EXPECT_EQ(cudaEventRecord(ev[1]), cudaSuccess);
  EXPECT_EQ(cudaStreamWaitEvent(s, ev[1]), cudaSuccess);
  EXPECT_EQ(cudaMemsetAsync(d, 0, n * sizeof(float), s), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(ev[2], s), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(untimed, s), cudaSuccess);
  EXPECT_EQ(cudaEventSynchronize(ev[2]), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(ev[2]), cudaSuccess);

  float first = -1;
  float both = -1;
  ASSERT_EQ(cudaEventElapsedTime(&first, ev[0], ev[1]), cudaSuccess);
  ASSERT_EQ(cudaEventElapsedTime(&both, ev[0], ev[2]), cudaSuccess);
  EXPECT_GT(first, 0.0F);
  EXPECT_GE(both, first);
  ASSERT_EQ(cudaEventElapsedTime(&ms, ev[2], ev[0]), cudaSuccess);
  EXPECT_EQ(ms, -both);  // the same two instants, read the other way
  EXPECT_EQ(cudaEventElapsedTime(&ms, ev[0], untimed), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaEventElapsedTime(nullptr, ev[0], ev[1]), cudaErrorInvalidValue);
  cudaGetLastError();

  for (auto& e : ev) EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(untimed), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  cudaFree(d);
}

KIVCU_GLOBAL void write_kf(int* p) {
  p[threadIdx.x] = 1;
}

__constant__ int c_sticky_probe;

// After a fault in a kernel the device refuses streams, events and symbol copies too, until
// cudaDeviceReset, which destroys the device's streams and events; destroying a handle before
// that still works.
TEST_F(HostStreams, AFaultInAKernelStopsStreamsEventsAndSymbolsUntilReset) {
  if (!kivcu_hostrt::kernel_faults_caught()) GTEST_SKIP() << "kernel faults are not caught";
  cudaStream_t s = nullptr;
  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  int* gone = nullptr;  // released memory: the kernel's write faults (a null one would be UB)
  ASSERT_EQ(cudaMalloc(&gone, 4 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaFree(gone), cudaSuccess);
  KIVCU_LAUNCH(write_kf, 1, 4)(gone);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  ASSERT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  const int one = 1;
  float ms = 0;
  cudaStream_t s2 = nullptr;
  EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaStreamQuery(s), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaStreamCreate(&s2), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaEventRecord(e, s), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaEventQuery(e), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaEventElapsedTime(&ms, e, e), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaMemcpyToSymbol(c_sticky_probe, &one, sizeof one), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  // The reset destroyed the device's event; new handles and copies work again.
  EXPECT_EQ(cudaEventRecord(e), cudaErrorInvalidResourceHandle);
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(e), cudaSuccess);
  ASSERT_EQ(cudaEventSynchronize(e), cudaSuccess);
  EXPECT_EQ(cudaEventElapsedTime(&ms, e, e), cudaSuccess);
  EXPECT_EQ(ms, 0.0F);
  EXPECT_EQ(cudaMemcpyToSymbol(c_sticky_probe, &one, sizeof one), cudaSuccess);
  EXPECT_EQ(c_sticky_probe, 1);
  EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
