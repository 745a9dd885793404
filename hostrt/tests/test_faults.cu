// Memory faults in kernels, caught as a GPU reports them: the launch is abandoned, the device's
// calls fail with cudaErrorIllegalAddress until cudaDeviceReset, which releases its memory.
// Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

__managed__ float g_managed;

struct holder {
  float* data;
};

// Every thread touches the element, so that faults are taken on several workers at once.
KIVCU_GLOBAL void read_kf(const float* p, long long i, float* out) {
  const float v = p[i];
  if (blockIdx.x == 0 && threadIdx.x == 0) *out = v;
}
KIVCU_GLOBAL void write_kf(float* p, long long i) {
  p[i] = 1.0F;
}
KIVCU_GLOBAL void through_kf(holder h, float* out) {
  const float v = h.data[0];
  if (blockIdx.x == 0 && threadIdx.x == 0) *out = v;
}
// A barrier first: the block then runs its threads on contexts with stacks of their own, and the
// fault is taken on one of those.
KIVCU_GLOBAL void barrier_write_kf(float* p, long long i) {
  __syncthreads();
  p[i + blockIdx.x * blockDim.x + threadIdx.x] = 1.0F;
}
KIVCU_GLOBAL void mark_kf(int* flag) {
  if (blockIdx.x == 0 && threadIdx.x == 0) *flag += 1;
}

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    if (!kivcu_hostrt::kernel_faults_caught()) {
      GTEST_SKIP()
          << "another SIGSEGV handler replaced the runtime's: kernel faults are not caught";
    }
    cudaGetLastError();
  }
  host_runtime_guard guard_;
};

float* device_floats(std::size_t n) {
  float* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, n * sizeof(float)), cudaSuccess);
  return p;
}

// Each case launches one kernel that must fault; `out` is a live device float for its result.
struct fault_case {
  const char* name;
  std::function<void(float* out)> launch;
  bool on_block_contexts = false;  // the fault is taken on a cooperative block's own stack
};

const fault_case kFaultCases[] = {
    {"read after free",
     [](float* out) {
       float* p = device_floats(1024);
       cudaFree(p);
       KIVCU_LAUNCH(read_kf, 4, 64)(p, 0, out);
     }},
    {"read after free and a launch since",
     [](float* out) {
       float* p = device_floats(1024);
       cudaFree(p);
       KIVCU_LAUNCH(read_kf, 1, 1)(out, 0, out);
       float* again = device_floats(1024);  // the released range is no longer handed out
       EXPECT_NE(again, p);
       KIVCU_LAUNCH(read_kf, 4, 64)(p, 0, out);
     }},
    {"read after free, an allocation of another size made since",
     [](float* out) {
       float* p = device_floats(1000);
       cudaFree(p);
       device_floats(10);  // must not take the released range back
       KIVCU_LAUNCH(read_kf, 4, 64)(p, 999, out);
     }},
    {"write after free",
     [](float* out) {
       static_cast<void>(out);
       float* p = device_floats(64);
       cudaFree(p);
       KIVCU_LAUNCH(write_kf, 4, 64)(p, 5);
     }},
    {"one element past the end, size a multiple of 256 bytes",
     [](float* out) {
       float* p = device_floats(1024);
       KIVCU_LAUNCH(read_kf, 4, 64)(p, 1024, out);
     }},
    {"write one element past the end",
     [](float*) {
       float* p = device_floats(64);
       KIVCU_LAUNCH(write_kf, 2, 32)(p, 64);
     }},
    {"a page past the end",
     [](float* out) {
       float* p = device_floats(1000);
       KIVCU_LAUNCH(read_kf, 4, 64)(p, 1000 + 1024, out);
     }},
    {"one past the end of a large allocation (2 MiB-aligned)",
     [](float*) {
       float* p = device_floats(3 << 20);
       KIVCU_LAUNCH(write_kf, 4, 64)(p, 3 << 20);
     }},
    {"null pointer",
     [](float* out) {
       float* p = nullptr;
       KIVCU_LAUNCH(read_kf, 4, 64)(p, 3, out);
     }},
    {"write after free, after a barrier",
     [](float*) {
       float* p = device_floats(256);
       cudaFree(p);
       KIVCU_LAUNCH(barrier_write_kf, 3, 64)(p, 0);
     },
     true},
    {"released elements reached through a structure",
     [](float* out) {
       holder h{device_floats(16)};
       cudaFree(h.data);
       KIVCU_LAUNCH(through_kf, 1, 8)(h, out);
     }},
};

// Every case, with the launching thread alone and with workers: the error, its stickiness on the
// faulting device only, and cudaDeviceReset releasing that device's memory and the error.
TEST_F(Faults, AFaultInAKernelIsAnIllegalAddressUntilReset) {
  kivcu_hostrt::set_device_count(2);
  int* flag = nullptr;  // managed: readable while device 1 refuses every call
  ASSERT_EQ(cudaMallocManaged(&flag, sizeof(int)), cudaSuccess);
  float* other = device_floats(8);  // device 0's memory outlives device 1's reset
  const std::size_t bytes0 = kivcu_hostrt::live_bytes(0);
  for (int workers : {1, 4}) {
    kivcu_hostrt::set_worker_threads(workers);
    for (const auto& c : kFaultCases) {
#if defined(__SANITIZE_THREAD__)
      // ThreadSanitizer keeps a block's contexts as fibers of its own and loses the jump back
      // from one of them (it aborts): that case is left to the other builds.
      if (c.on_block_contexts) continue;
#endif
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
      ASSERT_EQ(kivcu_hostrt::live_allocations(1), 0U);
      float* out = device_floats(1);
      c.launch(out);
      const cudaError_t e = cudaGetLastError();
      EXPECT_EQ(e, cudaErrorIllegalAddress);
      EXPECT_STREQ(cudaGetErrorName(e), "cudaErrorIllegalAddress");
      EXPECT_STREQ(cudaGetErrorString(e), "an illegal memory access was encountered");
      EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);  // sticky: reading does not clear
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
      void* p = nullptr;
      EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorIllegalAddress);
      float h = 0.0F;
      EXPECT_EQ(cudaMemcpy(&h, out, sizeof h, cudaMemcpyDeviceToHost), cudaErrorIllegalAddress);
      EXPECT_EQ(cudaFree(out), cudaErrorIllegalAddress);
      *flag = 0;
      KIVCU_LAUNCH(mark_kf, 1, 1)(flag);
      EXPECT_EQ(*flag, 0);  // nothing runs on the device any more
      EXPECT_EQ(cudaPeekAtLastError(), cudaErrorIllegalAddress);

      // The other device works on; the thread's record of its last failed call is read once.
      ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
      EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
      EXPECT_EQ(cudaMemset(other, 0, 8 * sizeof(float)), cudaSuccess);
      KIVCU_LAUNCH(mark_kf, 1, 1)(flag);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
      EXPECT_EQ(*flag, 1);

      ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
      EXPECT_GT(kivcu_hostrt::live_allocations(1), 0U);
      EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
      EXPECT_EQ(kivcu_hostrt::live_allocations(1), 0U);
      EXPECT_EQ(kivcu_hostrt::live_bytes(1), 0U);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      KIVCU_LAUNCH(mark_kf, 1, 1)(flag);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
      EXPECT_EQ(*flag, 2);
      // Blocks that synchronise run again after the abandoned one.
      float* q = device_floats(3 * 64);
      KIVCU_LAUNCH(barrier_write_kf, 3, 64)(q, 0);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
      EXPECT_EQ(cudaFree(q), cudaSuccess);
    }
  }
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), bytes0);
  EXPECT_EQ(cudaFree(other), cudaSuccess);
  EXPECT_EQ(cudaFree(flag), cudaSuccess);
}

// Recursion the compiler cannot turn into a loop: each frame keeps a kilobyte live across the
// call. Threads of blocks other than the first recurse; the first, a millisecond late, keeps the
// launching thread busy long enough for the workers to take part.
KIVCU_DEVICE int recurse(long long depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth & 1);
  if (depth == 0) return frame[0];
  return recurse(depth - 1) + frame[0];
}
KIVCU_GLOBAL void recurse_kf(long long depth, int thread, bool barrier, int* out) {
  if (barrier) __syncthreads();
  if (gridDim.x > 1 && blockIdx.x == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  if (static_cast<int>(threadIdx.x) == thread) out[blockIdx.x] = recurse(depth);
}

// A thread that runs past the end of its stack fails the launch with cudaErrorHardwareStackError,
// sticky until cudaDeviceReset, whichever stack it ran on; the process goes on.
TEST_F(Faults, AStackOverflowFailsTheLaunchUntilReset) {
  struct overflow_case {
    const char* name;
    int blocks;
    int threads;
    int thread;  // the one that recurses
    bool barrier;
  };
  const overflow_case cases[] = {
      {"the launching thread's own stack", 1, 1, 0, false},
      {"the workers' own stacks", 16, 1, 0, false},
      {"a context's stack, after a barrier", 1, 64, 5, true},
      {"the first thread's stack, after a barrier", 1, 64, 0, true},
  };
  constexpr long long kForever = 1LL << 40;
  int* out = nullptr;
  ASSERT_EQ(cudaMallocManaged(&out, 16 * sizeof(int)), cudaSuccess);
  for (int workers : {1, 4}) {
    kivcu_hostrt::set_worker_threads(workers);
    for (const auto& c : cases) {
#if defined(__SANITIZE_THREAD__)
      if (c.barrier && c.thread != 0) continue;  // the jump back from a fiber (see above)
#endif
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      KIVCU_LAUNCH(recurse_kf, c.blocks, c.threads)(kForever, c.thread, c.barrier, out);
      const cudaError_t e = cudaGetLastError();
      EXPECT_EQ(e, cudaErrorHardwareStackError);
      EXPECT_STREQ(cudaGetErrorName(e), "cudaErrorHardwareStackError");
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorHardwareStackError);
      out[0] = -1;
      KIVCU_LAUNCH(recurse_kf, 1, 1)(0LL, 0, false, out);
      EXPECT_EQ(out[0], -1);  // nothing runs on the device any more
      EXPECT_EQ(cudaGetLastError(), cudaErrorHardwareStackError);
      EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
      ASSERT_EQ(cudaMallocManaged(&out, 16 * sizeof(int)), cudaSuccess);
      KIVCU_LAUNCH(recurse_kf, 1, 64)(100LL, 5, true, out);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
      EXPECT_EQ(out[0], 50);  // the odd depths
    }
  }
  EXPECT_EQ(cudaFree(out), cudaSuccess);
}

// cudaLimitStackSize adds room for recursion on every thread's stack, above the frames of CUDA's
// local memory size that always fit: one figure, whether the thread runs on a context's stack
// (once its block has synchronised) or on its worker's own (the launching thread's too), which
// would otherwise give it all of its megabytes.
TEST_F(Faults, TheStackSizeLimitGivesRecursionRoom) {
  constexpr long long kDepth = 800;  // about 800 KiB of frames
  struct stack_case {
    const char* name;
    int blocks;
    int threads;
    int thread;
    bool barrier;
  };
  const stack_case cases[] = {
      {"a context's stack, after a barrier", 1, 64, 5, true},
      {"the launching thread's own stack", 1, 1, 0, false},
      {"the workers' own stacks", 16, 1, 0, false},
  };
  const int workers = kivcu_hostrt::worker_threads();
  kivcu_hostrt::set_worker_threads(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&out, 16 * sizeof(int)), cudaSuccess);
// Instrumented frames get larger stacks; ThreadSanitizer loses the jump back from a fiber.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    std::string err = kivcu_test::capture_stderr([&] {
      KIVCU_LAUNCH(recurse_kf, c.blocks, c.threads)(kDepth, c.thread, c.barrier, out);
    });
    EXPECT_EQ(cudaGetLastError(), cudaErrorHardwareStackError);
    const std::size_t head = err.find("========= Stack overflow in kernel recurse_kf\n");
    EXPECT_NE(head, std::string::npos) << err;
    EXPECT_NE(err.find("=========     at recurse_kf in ", head), std::string::npos) << err;
    EXPECT_NE(
        err.find("=========     by thread (" + std::to_string(c.thread) + ",0,0) in block (", head),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("past the 1024 bytes of cudaLimitStackSize\n"), std::string::npos) << err;
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    cudaGetLastError();
    ASSERT_EQ(cudaMallocManaged(&out, 16 * sizeof(int)), cudaSuccess);
#endif
    ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 512 * 1024), cudaSuccess);
    out[c.blocks - 1] = -1;
    KIVCU_LAUNCH(recurse_kf, c.blocks, c.threads)(kDepth, c.thread, c.barrier, out);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(out[c.blocks - 1], kDepth / 2);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);  // the limit back to its default
  }
  kivcu_hostrt::set_worker_threads(workers);
}

TEST_F(Faults, AHostPointerArgumentIsRefusedAndNotSticky) {
  std::vector<float> host(4, 0.0F);
  testing::internal::CaptureStderr();
  KIVCU_LAUNCH(write_kf, 1, 1)(host.data(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(host[0], 0.0F);  // the kernel did not run
  EXPECT_NE(said.find("kernel argument 1"), std::string::npos) << said;
  EXPECT_NE(said.find("host memory"), std::string::npos) << said;
  EXPECT_NE(said.find("launch refused"), std::string::npos) << said;

  // For a GPU that reaches host memory: a warning, and the kernel runs.
  kivcu_hostrt::set_pointer_arguments(kivcu_hostrt::pointer_arguments::warn);
  testing::internal::CaptureStderr();
  KIVCU_LAUNCH(write_kf, 1, 1)(host.data(), 2);
  const std::string warned = testing::internal::GetCapturedStderr();
  kivcu_hostrt::set_pointer_arguments(kivcu_hostrt::pointer_arguments::refuse);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(host[2], 1.0F);
  EXPECT_NE(warned.find("host memory"), std::string::npos) << warned;
  EXPECT_EQ(warned.find("launch refused"), std::string::npos) << warned;

  // Page-locked and managed memory, and __managed__ variables, are not refused.
  g_managed = 0.0F;
  KIVCU_LAUNCH(write_kf, 1, 1)(&g_managed, 0);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(g_managed, 1.0F);
  float* pinned = nullptr;
  float* managed = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, 4 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&managed, 4 * sizeof(float)), cudaSuccess);
  KIVCU_LAUNCH(write_kf, 1, 1)(pinned, 1);
  KIVCU_LAUNCH(write_kf, 1, 1)(managed, 3);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(pinned[1], 1.0F);
  EXPECT_EQ(managed[3], 1.0F);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
  EXPECT_EQ(cudaFree(managed), cudaSuccess);
}

TEST_F(Faults, AFaultOutsideAKernelStillEndsTheProcess) {
  float* p = device_floats(16);
  float* out = device_floats(1);
  cudaFree(p);
  KIVCU_LAUNCH(read_kf, 1, 1)(out, 0, out);  // released memory is sealed before a launch
  cudaFree(out);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's handler reports the fault and exits.
  EXPECT_DEATH(p[3] = 1.0F, "SEGV");
#else
  EXPECT_EXIT(p[3] = 1.0F, testing::KilledBySignal(SIGSEGV), "");
#endif
}

// Managed, page-locked and device memory as the runtime tells them apart, and which release
// call takes which.
TEST_F(Faults, MemoryKindsAndTheirAttributes) {
  const std::size_t before = kivcu_hostrt::live_bytes(0);
  float* dev = device_floats(4);
  float* managed = nullptr;
  float* pinned = nullptr;
  ASSERT_EQ(cudaMallocManaged(&managed, 4 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&pinned, 4 * sizeof(float)), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), before + 48);
  float* empty = managed;
  EXPECT_EQ(cudaMallocManaged(&empty, 0), cudaErrorInvalidValue);  // cudaMalloc takes 0, not this
  EXPECT_EQ(empty, managed);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  float host[4] = {1, 2, 3, 4};

  struct attr_case {
    const void* p;
    cudaMemoryType type;
    bool device_pointer;
  };
  const attr_case cases[] = {
      {dev + 1, cudaMemoryTypeDevice, true},        {managed, cudaMemoryTypeManaged, true},
      {pinned + 3, cudaMemoryTypeHost, true},       {host, cudaMemoryTypeUnregistered, false},
      {nullptr, cudaMemoryTypeUnregistered, false},
  };
  for (const auto& c : cases) {
    cudaPointerAttributes a{};
    ASSERT_EQ(cudaPointerGetAttributes(&a, c.p), cudaSuccess);
    EXPECT_EQ(a.type, c.type);
    EXPECT_EQ(a.devicePointer, c.device_pointer ? c.p : nullptr);
  }
  EXPECT_EQ(cudaPointerGetAttributes(nullptr, dev), cudaErrorInvalidValue);

  // Copies: page-locked memory is host memory, managed memory either side.
  EXPECT_EQ(cudaMemcpy(pinned, host, sizeof host, cudaMemcpyHostToHost), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(dev, pinned, sizeof host, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(managed, dev, sizeof host, cudaMemcpyDeviceToDevice), cudaSuccess);
  EXPECT_EQ(managed[3], 4.0F);
  EXPECT_EQ(cudaMemcpy(pinned, host, sizeof host, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(host, pinned, sizeof host + 4, cudaMemcpyHostToHost),
            cudaErrorInvalidValue);  // past the end of the page-locked allocation

  EXPECT_EQ(cudaFree(pinned), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeHost(dev), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeHost(managed), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocManaged(&managed, 4, 0x100), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
  EXPECT_EQ(cudaFree(managed), cudaSuccess);
  EXPECT_EQ(cudaFree(dev), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), before);

  // Released memory: refused by the calls, never touched.
  cudaPointerAttributes a{};
  EXPECT_EQ(cudaPointerGetAttributes(&a, dev), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(dev, host, 4, cudaMemcpyDefault), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(host, pinned, 4, cudaMemcpyHostToHost), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset(managed, 0, 4), cudaErrorInvalidValue);
  cudaGetLastError();
}

TEST_F(Faults, ResetReleasesEveryKindOfTheCurrentDevice) {
  kivcu_hostrt::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  void* p[3] = {};
  ASSERT_EQ(cudaMalloc(&p[0], 1000), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&p[1], 10), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&p[2], 100), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_bytes(1), 1110U);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_bytes(1), 0U);
  EXPECT_EQ(kivcu_hostrt::live_allocations(1), 0U);
  EXPECT_EQ(cudaFree(p[0]), cudaErrorInvalidValue);  // already released
  cudaGetLastError();
}

// Guarded allocations are two system mappings each, and the system caps their number (65530 by
// default): far more live allocations than half of the cap must still succeed, small and large,
// aligned as cudaMalloc guarantees and apart from each other.
TEST_F(Faults, ManyLiveAllocationsStillSucceed) {
  for (const std::size_t size : {std::size_t{16}, std::size_t{128} << 10}) {
    const std::size_t before = kivcu_hostrt::live_allocations(0);
    std::vector<char*> live(40000, nullptr);
    for (std::size_t i = 0; i < live.size(); ++i) {
      ASSERT_EQ(cudaMalloc(&live[i], size), cudaSuccess) << size << " bytes, allocation " << i;
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(live[i]) % 256, 0U);
      const auto mark = static_cast<unsigned>(i);
      ASSERT_EQ(cudaMemcpy(live[i], &mark, 4, cudaMemcpyHostToDevice), cudaSuccess);
      ASSERT_EQ(cudaMemcpy(live[i] + size - 4, &mark, 4, cudaMemcpyHostToDevice), cudaSuccess);
    }
    for (std::size_t i = 0; i < live.size(); ++i) {
      unsigned first = 0;
      unsigned last = 0;
      ASSERT_EQ(cudaMemcpy(&first, live[i], 4, cudaMemcpyDeviceToHost), cudaSuccess);
      ASSERT_EQ(cudaMemcpy(&last, live[i] + size - 4, 4, cudaMemcpyDeviceToHost), cudaSuccess);
      ASSERT_EQ(first, i) << size << " bytes, allocation " << i;
      ASSERT_EQ(last, i) << size << " bytes, allocation " << i;
    }
    for (char* p : live) ASSERT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(kivcu_hostrt::live_allocations(0), before);
  }
}

// Every device KIVCUDA_HOST_DEVICES can name allocates, launches and is accounted for.
KIVCU_GLOBAL void add_kf(int* p, int v) {
  p[threadIdx.x] += v;
}

TEST_F(Faults, EveryDeviceUpToTheLimitAllocates) {
  constexpr int kDevices = 4096;
  kivcu_hostrt::set_device_count(kDevices);
  ASSERT_EQ(kivcu_hostrt::device_count(), kDevices);
  std::vector<int*> live(kDevices, nullptr);
  for (int d = 0; d < kDevices; ++d) {
    ASSERT_EQ(cudaSetDevice(d), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&live[d], 4 * sizeof(int)), cudaSuccess) << "device " << d;
    const int v[4] = {d, d, d, d};
    ASSERT_EQ(cudaMemcpy(live[d], v, sizeof v, cudaMemcpyHostToDevice), cudaSuccess);
  }
  const int launched[] = {0, 255, 256, 1000, kDevices - 1};
  for (const int d : launched) {
    ASSERT_EQ(cudaSetDevice(d), cudaSuccess);
    KIVCU_LAUNCH(add_kf, 1, 4)(live[d], 1);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess) << "device " << d;
  }
  for (int d = 0; d < kDevices; ++d) {
    int v[4] = {};
    ASSERT_EQ(cudaMemcpy(v, live[d], sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
    const bool added = std::find(std::begin(launched), std::end(launched), d) != std::end(launched);
    const int want = d + (added ? 1 : 0);
    ASSERT_EQ(v[3], want) << "device " << d;
    EXPECT_EQ(kivcu_hostrt::live_bytes(d), 4 * sizeof(int));
    ASSERT_EQ(cudaFree(live[d]), cudaSuccess);
    EXPECT_EQ(kivcu_hostrt::live_allocations(d), 0U);
  }
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
