// The host runtime's own guarantees: tracked memory, launch limits, per-thread records,
// emulated devices, fault injection and accounting. Host backend only.
#include <gtest/gtest.h>
#include <sched.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "kivcu_test.h"

// device_cuarray_kf hands GPU-heap memory to a cuarray; the compiler cannot see that its
// destructor then takes the GPU-heap branch. The operator new and delete below are malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// operator new that throws std::bad_alloc on request: the n-th call of the arming thread from the
// moment it is armed (0: never). The runtime's bookkeeping (its maps and lists) allocates this
// way; the array forms, and delete, pair with these as the library's defaults do.
namespace {
thread_local int new_countdown = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (new_countdown > 0 && --new_countdown == 0) throw std::bad_alloc();
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

// Under a sanitizer kernels' malloc is the sanitizer's (no device heap).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KIVCU_TEST_SANITIZED_MALLOC 1
#endif
#endif
#if (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)) && \
    !defined(KIVCU_TEST_SANITIZED_MALLOC)
#define KIVCU_TEST_SANITIZED_MALLOC 1
#endif

namespace {

using kivcu_test::host_runtime_guard;

class HostRuntime : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

TEST_F(HostRuntime, MemoryChecksAddressesAndSizes) {
  char host[64] = {};
  char* d = nullptr;
  const std::size_t before = kivcu_hostrt::live_bytes(0);
  ASSERT_EQ(cudaMalloc(&d, 32), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), before + 32);

  struct copy_case {
    void* dst;
    const void* src;
    std::size_t n;
    cudaMemcpyKind kind;
    cudaError_t want;
  };
  const copy_case cases[] = {
      {d, host, 32, cudaMemcpyHostToDevice, cudaSuccess},
      {d + 16, host, 16, cudaMemcpyHostToDevice, cudaSuccess},
      {d + 16, host, 17, cudaMemcpyHostToDevice, cudaErrorInvalidValue},  // runs past the end
      {host, d, 33, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
      {host, host + 32, 8, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},  // not device memory
      {nullptr, host, 8, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
      {d, nullptr, 8, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
      {d, host, 8, static_cast<cudaMemcpyKind>(7), cudaErrorInvalidMemcpyDirection},
      {d, host, 0, cudaMemcpyHostToDevice, cudaSuccess},
      {d, d + 16, 16, cudaMemcpyDeviceToDevice, cudaSuccess},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.n, c.kind), c.want) << c.n << " kind " << c.kind;
    EXPECT_EQ(cudaGetLastError(), c.want);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // cleared by the read
  }
  EXPECT_EQ(cudaFree(d + 1), cudaErrorInvalidValue);  // interior address
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);                                     // double free
  EXPECT_EQ(cudaMemcpy(host, d, 8, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);  // freed
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 8), cudaErrorInvalidValue);
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), before);
}

KIVCU_GLOBAL void record_kf(int* out) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  out[i] = static_cast<int>(blockIdx.x * 10000 + threadIdx.x * 10 + (gridDim.x == 3) +
                            (blockDim.x == 5));
}

TEST_F(HostRuntime, LaunchSeesItsPositionWithAnyWorkerCount) {
  for (int workers : {1, 2, 7}) {
    kivcu_hostrt::set_worker_threads(workers);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 15 * sizeof(int)), cudaSuccess);
    KIVCU_LAUNCH(record_kf, 3, 5)(d);
    std::vector<int> h(15);
    ASSERT_EQ(cudaMemcpy(h.data(), d, 15 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d);
    for (int b = 0; b < 3; ++b) {
      for (int t = 0; t < 5; ++t) EXPECT_EQ(h[b * 5 + t], b * 10000 + t * 10 + 2);
    }
  }
}

void atomic_store_for_test(unsigned* p, unsigned v) {
  *p = v;
}

KIVCU_GLOBAL void touch_kf(int* flag) {
  // One writer, in grids and blocks of any dimension: no race between threads.
  if ((blockIdx.x | blockIdx.y | blockIdx.z | threadIdx.x | threadIdx.y | threadIdx.z) == 0)
    *flag = 1;
}

TEST_F(HostRuntime, RejectedConfigurationsRunNothing) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
  const long long bad[][2] = {{0, 1}, {1, 0}, {-1, 32}, {1, -5}, {1, 1025}, {2147483648LL, 1}};
  for (const auto& c : bad) {
    ASSERT_EQ(cudaMemset(d, 0, sizeof(int)), cudaSuccess);
    KIVCU_LAUNCH(touch_kf, c[0], c[1])(d);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << c[0] << " x " << c[1];
    int h = -1;
    ASSERT_EQ(cudaMemcpy(&h, d, sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(h, 0);
  }
  // Each dimension at its limit, then one past it.
  struct dims_case {
    dim3 grid;
    dim3 block;
    std::size_t shared;
    cudaError_t want;
  };
  const dims_case cases[] = {
      {dim3(1, 65535, 1), dim3(1), 0, cudaSuccess},
      {dim3(1, 65536, 1), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1, 1, 65535), dim3(1), 0, cudaSuccess},
      {dim3(1, 1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1, 0, 1), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(1024, 1, 1), 0, cudaSuccess},
      {dim3(1), dim3(1, 1024, 1), 0, cudaSuccess},
      {dim3(1), dim3(1, 1025, 1), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(1, 1, 64), 0, cudaSuccess},
      {dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(16, 8, 8), 0, cudaSuccess},
      {dim3(1), dim3(32, 8, 5), 0, cudaErrorInvalidConfiguration},  // 1280 threads
      {dim3(1), dim3(1, 1, 0), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(1), kivcu_hostrt::kSharedMemoryPerBlock, cudaSuccess},
      {dim3(1), dim3(1), kivcu_hostrt::kSharedMemoryPerBlock + 1, cudaErrorInvalidValue},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(cudaMemset(d, 0, sizeof(int)), cudaSuccess);
    KIVCU_LAUNCH(touch_kf, c.grid, c.block, c.shared, nullptr)(d);
    EXPECT_EQ(cudaGetLastError(), c.want)
        << c.grid.x << "x" << c.grid.y << "x" << c.grid.z << " blocks of " << c.block.x << "x"
        << c.block.y << "x" << c.block.z << ", " << c.shared << " bytes";
    int h = -1;
    ASSERT_EQ(cudaMemcpy(&h, d, sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(h, c.want == cudaSuccess ? 1 : 0);
  }
  cudaFree(d);
}

// Every thread of a 3-D grid of 3-D blocks sees its own position, exactly once.
KIVCU_GLOBAL void position_kf(unsigned* out) {
  const unsigned bx = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned tx = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  const unsigned code = (blockIdx.x << 24) | (blockIdx.y << 20) | (blockIdx.z << 16) |
                        (threadIdx.x << 8) | (threadIdx.y << 4) | threadIdx.z;
  atomic_store_for_test(&out[bx * blockDim.x * blockDim.y * blockDim.z + tx], code);
}

TEST_F(HostRuntime, ThreeDimensionalGridsSeeEveryPosition) {
  const dim3 grid(3, 2, 4);
  const dim3 block(5, 3, 2);
  const unsigned n = 3 * 2 * 4 * 5 * 3 * 2;
  unsigned* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(unsigned)), cudaSuccess);
  for (int workers : {1, 4}) {
    kivcu_hostrt::set_worker_threads(workers);
    ASSERT_EQ(cudaMemset(d, 0xFF, n * sizeof(unsigned)), cudaSuccess);
    KIVCU_LAUNCH(position_kf, grid, block)(d);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<unsigned> h(n);
    ASSERT_EQ(cudaMemcpy(h.data(), d, n * sizeof(unsigned), cudaMemcpyDeviceToHost), cudaSuccess);
    unsigned k = 0;
    for (unsigned bz = 0; bz < 4; ++bz)
      for (unsigned by = 0; by < 2; ++by)
        for (unsigned bx = 0; bx < 3; ++bx)
          for (unsigned tz = 0; tz < 2; ++tz)
            for (unsigned ty = 0; ty < 3; ++ty)
              for (unsigned tx = 0; tx < 5; ++tx, ++k)
                ASSERT_EQ(h[k], (bx << 24) | (by << 20) | (bz << 16) | (tx << 8) | (ty << 4) | tz)
                    << k;
  }
  cudaFree(d);
}

KIVCU_GLOBAL void throw_kf(int*) {
  throw 1;
}

// As on a GPU, the failure sticks to the device until cudaDeviceReset, and only to that device.
TEST_F(HostRuntime, AnExceptionInAKernelIsAStickyLaunchFailure) {
  kivcu_hostrt::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  KIVCU_LAUNCH(throw_kf, 2, 2)(nullptr);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  EXPECT_EQ(static_cast<int>(cudaErrorLaunchFailure), 719);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);  // reading it does not clear it
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorLaunchFailure);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(HostRuntime, LastErrorAndDeviceArePerThread) {
  kivcu_hostrt::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
  int other_device = -1;
  cudaError_t other_error = cudaErrorUnknown;
  std::thread([&] {
    cudaGetDevice(&other_device);
    other_error = cudaGetLastError();
  }).join();
  EXPECT_EQ(other_device, 0);
  EXPECT_EQ(other_error, cudaSuccess);
  int dev = -1;
  EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
  EXPECT_EQ(dev, 1);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  int count = 0;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 2);
}

TEST_F(HostRuntime, AllocationsBelongToTheCurrentDevice) {
  kivcu_hostrt::set_device_count(2);
  const std::size_t n0 = kivcu_hostrt::live_allocations(0);
  const std::size_t n1 = kivcu_hostrt::live_allocations(1);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 100), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 7), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), n0 + 1);
  EXPECT_EQ(kivcu_hostrt::live_allocations(1), n1 + 1);
  EXPECT_EQ(kivcu_hostrt::live_bytes(1), 7U);
  cudaFree(a);  // any device's memory can be released from any current device
  cudaFree(b);
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), n0);
  EXPECT_EQ(kivcu_hostrt::live_allocations(1), n1);
}

// What a kernel's malloc gets, written to out[0].
#if !defined(KIVCU_TEST_SANITIZED_MALLOC)
KIVCU_GLOBAL void heap_try_kf(std::size_t n, void** out) {
  out[0] = malloc(n);
}
KIVCU_GLOBAL void heap_release_kf(void* p) {
  free(p);
}
#endif

// Device, managed and pitched memory and the device heap count against the totalGlobalMem the
// devices report, all devices together (they share the host's memory): past it an allocation is
// cudaErrorMemoryAllocation, and cudaMemGetInfo on any device reports the total less what they
// hold. Page-locked host memory is the host's and does not count.
TEST_F(HostRuntime, DeviceMemoryCountsAgainstTheReportedTotal) {
  kivcu_hostrt::set_device_count(2);
  void** out = nullptr;  // where the kernels below leave what malloc gave them
  ASSERT_EQ(cudaMallocManaged(&out, sizeof(void*)), cudaSuccess);
  cudaDeviceProp p{};
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  std::size_t free0 = 0;
  std::size_t total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free0, &total), cudaSuccess);
  ASSERT_EQ(total, p.totalGlobalMem);
  ASSERT_LE(free0, total);
  const auto free_now = [] {
    std::size_t f = 0;
    std::size_t t = 0;
    EXPECT_EQ(cudaMemGetInfo(&f, &t), cudaSuccess);
    return f;
  };

  // Allocations of 16 GiB (a quarter of a smaller total) succeed while they fit, and no longer.
  const std::size_t chunk = std::min(std::size_t{16} << 30, total / 4);
  std::vector<void*> held;
  cudaError_t last = cudaSuccess;
  while (last == cudaSuccess && held.size() <= free0 / chunk) {
    void* q = nullptr;
    last = cudaMalloc(&q, chunk);
    if (last == cudaSuccess) held.push_back(q);
  }
  EXPECT_EQ(last, cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  ASSERT_EQ(held.size(), free0 / chunk);
  EXPECT_EQ(free_now(), free0 - held.size() * chunk);

  // Device 1 finds the same memory taken; filled up to a room of 1 MiB from there, every kind
  // that counts gets the room and not a byte more.
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  constexpr std::size_t kRoom = std::size_t{1} << 20;
  void* fill = nullptr;
  ASSERT_EQ(cudaMalloc(&fill, free_now() - kRoom), cudaSuccess);
  ASSERT_EQ(free_now(), kRoom);
  struct kind_case {
    const char* name;
    cudaError_t (*alloc)(void**, std::size_t);
  };
  const kind_case kinds[] = {
      {"device", [](void** q, std::size_t n) { return cudaMalloc(q, n); }},
      {"managed", [](void** q, std::size_t n) { return cudaMallocManaged(q, n); }},
      // Four rows of n / 4 bytes: with n a multiple of 256 the pitch is the row.
      {"pitched",
       [](void** q, std::size_t n) {
         std::size_t pitch = 0;
         const cudaError_t e = cudaMallocPitch(q, &pitch, n / 4, 4);
         return e != cudaSuccess || pitch == n / 4 ? e : cudaErrorUnknown;
       }},
  };
  for (const kind_case& k : kinds) {
    SCOPED_TRACE(k.name);
    void* q = nullptr;
    EXPECT_EQ(k.alloc(&q, kRoom + 256), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    ASSERT_EQ(k.alloc(&q, kRoom), cudaSuccess);
    EXPECT_EQ(free_now(), 0U);
    ASSERT_EQ(cudaFree(q), cudaSuccess);
    EXPECT_EQ(free_now(), kRoom);
  }
  void* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, 2 * kRoom), cudaSuccess);
  EXPECT_EQ(free_now(), kRoom);
  ASSERT_EQ(cudaFreeHost(pinned), cudaSuccess);
#if !defined(KIVCU_TEST_SANITIZED_MALLOC)
  // Within the heap's limit of 8 MiB, a kernel's malloc gets only what the devices have left.
  void* got = nullptr;
  KIVCU_LAUNCH(heap_try_kf, 1, 1)(kRoom + 16, out);
  ASSERT_EQ(cudaMemcpy(&got, out, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(got, nullptr);
  KIVCU_LAUNCH(heap_try_kf, 1, 1)(kRoom / 2, out);
  ASSERT_EQ(cudaMemcpy(&got, out, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(free_now(), kRoom / 2);
  void* refused = nullptr;
  EXPECT_EQ(cudaMalloc(&refused, kRoom), cudaErrorMemoryAllocation);
  cudaGetLastError();
  KIVCU_LAUNCH(heap_release_kf, 1, 1)(got);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(free_now(), kRoom);
#endif

  // A reset gives back the device's memory (and its heap limit); released on whichever device,
  // the rest is there again.
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(free_now(), free0 - held.size() * chunk);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  for (void* q : held) ASSERT_EQ(cudaFree(q), cudaSuccess);
  EXPECT_EQ(free_now(), free0);
  cudaFree(out);
}

// A runtime call that allocates must not let std::bad_alloc out of its bookkeeping: for every
// operator new it makes, in turn, that one throws; the call then fails with
// cudaErrorMemoryAllocation and holds nothing, or succeeds. Each call runs on a device of its
// own, whose first allocation also builds its records. A release whose bookkeeping fails still
// releases, and the memory handed out next is usable.
TEST_F(HostRuntime, BookkeepingOutOfMemoryIsAnAllocationError) {
  static char registered[4096];
  struct call_case {
    const char* name;
    std::function<cudaError_t(void**)> make;
    std::function<cudaError_t(void*)> release;
  };
  const auto device_free = [](void* p) { return cudaFree(p); };
  const call_case calls[] = {
      {"cudaMalloc small", [](void** p) { return cudaMalloc(p, 100); }, device_free},
      {"cudaMalloc large", [](void** p) { return cudaMalloc(p, std::size_t{3} << 20); },
       device_free},
      {"cudaMallocManaged", [](void** p) { return cudaMallocManaged(p, 4096); }, device_free},
      {"cudaMallocPitch",
       [](void** p) {
         std::size_t pitch = 0;
         return cudaMallocPitch(p, &pitch, 100, 10);
       },
       device_free},
      {"cudaMallocHost", [](void** p) { return cudaMallocHost(p, 4096); },
       [](void* p) { return cudaFreeHost(p); }},
      {"cudaHostAlloc", [](void** p) { return cudaHostAlloc(p, 4096, cudaHostAllocDefault); },
       [](void* p) { return cudaFreeHost(p); }},
      {"cudaHostRegister",
       [](void** p) {
         *p = registered;
         return cudaHostRegister(registered, sizeof registered, 0);
       },
       [](void* p) { return cudaHostUnregister(p); }},
      {"cudaStreamCreate",
       [](void** p) { return cudaStreamCreate(reinterpret_cast<cudaStream_t*>(p)); },
       [](void* p) { return cudaStreamDestroy(static_cast<cudaStream_t>(p)); }},
      {"cudaEventCreate",
       [](void** p) { return cudaEventCreate(reinterpret_cast<cudaEvent_t*>(p)); },
       [](void* p) { return cudaEventDestroy(static_cast<cudaEvent_t>(p)); }},
  };
  // The stream and event tables exist before the first injection.
  cudaStream_t warm = nullptr;
  ASSERT_EQ(cudaStreamCreate(&warm), cudaSuccess);
  cudaStreamDestroy(warm);
  int device = 0;
  for (const call_case& c : calls) {
    ++device;
    kivcu_hostrt::set_device_count(device + 1);
    ASSERT_EQ(cudaSetDevice(device), cudaSuccess);
    int fired = 0;
    for (int n = 1; n < 100; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", operator new " + std::to_string(n));
      const std::size_t live = kivcu_hostrt::live_allocations(device);
      const std::size_t bytes = kivcu_hostrt::live_bytes(device);
      std::size_t free0 = 0;
      std::size_t total = 0;
      ASSERT_EQ(cudaMemGetInfo(&free0, &total), cudaSuccess);
      void* p = nullptr;
      new_countdown = n;
      const cudaError_t e = c.make(&p);
      const bool threw = new_countdown == 0;
      new_countdown = 0;
      if (e != cudaSuccess) {
        EXPECT_TRUE(threw);
        EXPECT_EQ(e, cudaErrorMemoryAllocation);
        EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
        EXPECT_EQ(kivcu_hostrt::live_allocations(device), live);
        EXPECT_EQ(kivcu_hostrt::live_bytes(device), bytes);
        std::size_t free1 = 0;
        ASSERT_EQ(cudaMemGetInfo(&free1, &total), cudaSuccess);
        EXPECT_EQ(free1, free0);
        ++fired;
        continue;
      }
      ASSERT_EQ(c.release(p), cudaSuccess);
      if (!threw) break;  // the call made fewer than n
    }
    EXPECT_GT(fired, 0) << c.name;
  }

  // Releases: each of the first operator new calls of cudaFree throws in turn.
  for (int n = 1; n < 20; ++n) {
    SCOPED_TRACE("cudaFree, operator new " + std::to_string(n));
    const std::size_t live = kivcu_hostrt::live_allocations(device);
    char* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 4096), cudaSuccess);
    new_countdown = n;
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    new_countdown = 0;
    EXPECT_EQ(kivcu_hostrt::live_allocations(device), live);
    ASSERT_EQ(cudaMalloc(&p, 4096), cudaSuccess);
    ASSERT_EQ(cudaMemset(p, 1, 4096), cudaSuccess);  // writes it: it must be accessible
    ASSERT_EQ(cudaFree(p), cudaSuccess);
  }
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
}

TEST_F(HostRuntime, FaultInjectionHitsTheNthCall) {
  void* p[3] = {};
  kivcu_hostrt::fail_nth_malloc(2);
  EXPECT_EQ(cudaMalloc(&p[0], 8), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&p[1], 8), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&p[2], 8), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  char h[8] = {};
  kivcu_hostrt::fail_nth_memcpy(1);
  EXPECT_EQ(cudaMemcpy(p[0], h, 8, cudaMemcpyHostToDevice), cudaErrorHostInjectedFault);
  EXPECT_EQ(cudaMemcpy(p[0], h, 8, cudaMemcpyHostToDevice), cudaSuccess);
  cudaFree(p[0]);
  cudaFree(p[2]);
  cudaGetLastError();
}

TEST_F(HostRuntime, EveryCodeHasAFixedText) {
  for (int code : {0, 1, 2, 3, 4, 9, 17, 21, 100, 101, 801, 999, 10000, 12345}) {
    const char* s = cudaGetErrorString(static_cast<cudaError_t>(code));
    ASSERT_NE(s, nullptr);
    EXPECT_GT(std::string(s).size(), 3U);
    EXPECT_EQ(s, cudaGetErrorString(static_cast<cudaError_t>(code)));
  }
  EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
}

// A kernel that frees GPU-heap memory through a cuarray destroyed in GPU code.
KIVCU_GLOBAL void device_cuarray_kf(int* out) {
  kivcuda::cuarray<int> local;
  local.data = static_cast<int*>(malloc(4 * sizeof(int)));
  local.length = 4;
  out[0] = kivcuda::on_device() ? 1 : 0;
}

TEST_F(HostRuntime, DeviceHeapFreeInKernels) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
  KIVCU_LAUNCH(device_cuarray_kf, 1, 1)(d);
  int h = 0;
  ASSERT_EQ(cudaMemcpy(&h, d, sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(d);
  EXPECT_EQ(h, 1);
  EXPECT_FALSE(kivcuda::on_device());
}

#if !defined(KIVCU_TEST_SANITIZED_MALLOC)
// Memory a kernel took from malloc is device memory: the next launch takes it as an argument,
// and a later kernel frees it; more than the heap's limit (8 MiB by default) is refused.
KIVCU_GLOBAL void heap_take_kf(int** slots, int n) {
  auto* p = static_cast<int*>(malloc(static_cast<std::size_t>(n) * sizeof(int)));
  if (p != nullptr) {
    for (int k = 0; k < n; ++k) p[k] = static_cast<int>(threadIdx.x) * 100 + k;
  }
  slots[threadIdx.x] = p;
}
KIVCU_GLOBAL void heap_read_kf(const int* p, int* out) {
  out[threadIdx.x] = p[threadIdx.x];
}
KIVCU_GLOBAL void heap_give_kf(int** slots) {
  free(slots[threadIdx.x]);
}
KIVCU_GLOBAL void heap_and_new_kf(void** out) {
  out[0] = malloc(8);
  out[1] = new int(3);
}
KIVCU_GLOBAL void heap_and_new_free_kf(void** p) {
  free(p[0]);
  delete static_cast<int*>(p[1]);
}
KIVCU_GLOBAL void heap_limit_kf(int* out) {
  void* big = malloc(std::size_t{9} << 20);
  void* fits = calloc(1, std::size_t{4} << 20);
  out[0] = big == nullptr ? 1 : 0;
  out[1] = fits != nullptr && static_cast<unsigned char*>(fits)[12345] == 0 ? 1 : 0;
  free(big);
  free(fits);
}
#endif

TEST_F(HostRuntime, KernelMallocIsDeviceMemory) {
#if defined(KIVCU_TEST_SANITIZED_MALLOC)
  GTEST_SKIP() << "the sanitizer's malloc serves kernels: their memory is host memory";
#else
  constexpr int kThreads = 32;
  int** slots = nullptr;
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&slots, kThreads * sizeof(int*)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&out, kThreads * sizeof(int)), cudaSuccess);
  KIVCU_LAUNCH(heap_take_kf, 1, kThreads)(slots, kThreads);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<int*> taken(kThreads);
  ASSERT_EQ(cudaMemcpy(taken.data(), slots, kThreads * sizeof(int*), cudaMemcpyDeviceToHost),
            cudaSuccess);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(taken[t], nullptr) << t;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(taken[t]) % 16, 0U);
  }
  KIVCU_LAUNCH(heap_read_kf, 1, kThreads)(taken[7], out);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess) << "a kernel's heap memory refused as an argument";
  std::vector<int> h(kThreads);
  ASSERT_EQ(cudaMemcpy(h.data(), out, kThreads * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(h[t], 700 + t);
  KIVCU_LAUNCH(heap_give_kf, 1, kThreads)(slots);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  // Released, the blocks serve the next kernel's allocations of their size.
  KIVCU_LAUNCH(heap_take_kf, 1, kThreads)(slots, kThreads);
  std::vector<int*> again(kThreads);
  ASSERT_EQ(cudaMemcpy(again.data(), slots, kThreads * sizeof(int*), cudaMemcpyDeviceToHost),
            cudaSuccess);
  std::sort(taken.begin(), taken.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, taken);
  KIVCU_LAUNCH(heap_give_kf, 1, kThreads)(slots);
  // operator new in a kernel stays on the host heap; heap memory is for kernels, not for the
  // runtime's calls (as on a GPU).
  void** pair = reinterpret_cast<void**>(slots);
  KIVCU_LAUNCH(heap_and_new_kf, 1, 1)(pair);
  void* got[2] = {};
  ASSERT_EQ(cudaMemcpy(got, pair, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaPointerAttributes attributes{};
  EXPECT_EQ(cudaPointerGetAttributes(&attributes, got[0]), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, got[1]), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeUnregistered);
  KIVCU_LAUNCH(heap_and_new_free_kf, 1, 1)(pair);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  KIVCU_LAUNCH(heap_limit_kf, 1, 1)(out);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(h.data(), out, 2 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(h[0], 1) << "more than the heap's limit was given";
  EXPECT_EQ(h[1], 1) << "a zeroed allocation within the limit failed";
  // The launch's device sets the limit, which holds once a kernel has used the heap, until reset.
  kivcu_hostrt::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  int* out1 = nullptr;
  ASSERT_EQ(cudaMalloc(&out1, 2 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, std::size_t{16} << 20), cudaSuccess);
  KIVCU_LAUNCH(heap_limit_kf, 1, 1)(out1);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(h.data(), out1, 2 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(h[0], 0) << "9 MiB refused within a limit of 16 MiB";
  EXPECT_EQ(h[1], 1);
  EXPECT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, std::size_t{32} << 20),
            cudaErrorInvalidValue);
  cudaGetLastError();
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, std::size_t{32} << 20), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  cudaFree(slots);
  cudaFree(out);
#endif
}

// Lockstep and per-thread execution give the same bits for an order-sensitive sum.
struct sum_op {
  const float* buf;
  float* partial;
  KIVCU_HD float init(int) const { return 0.0F; }
  KIVCU_HD void step(float& s, int i) const { s += buf[i]; }
  KIVCU_HD void finish(float& s, int I) const { partial[I] = s; }
};
KIVCU_GLOBAL void sum_kf(const float* buf, int n, float* partial) {
  kivcuda::gridstride(n, sum_op{buf, partial});
}

// The same sum telling where it reads: the rows fetched ahead must all lie below n.
std::atomic<long long> g_prefetches{0};
std::atomic<long long> g_prefetches_outside{0};
struct prefetching_sum_op : sum_op {
  int n;
  const void* prefetch_address(int i) const {
    g_prefetches.fetch_add(1, std::memory_order_relaxed);
    if (i < 0 || i >= n) g_prefetches_outside.fetch_add(1, std::memory_order_relaxed);
    return buf + i;
  }
};
KIVCU_GLOBAL void prefetching_sum_kf(const float* buf, int n, float* partial) {
  kivcuda::gridstride(n, prefetching_sum_op{{buf, partial}, n});
}

TEST_F(HostRuntime, LockstepGivesPerThreadBits) {
  // 47 rows and part of a 48th: the eight rows 40 to 47 are whole for the first threads only.
  const int n = 7 * 333 * 47 + 1000;
  const int nb = 7;
  const int nt = 333;
  std::vector<float> h(n);
  for (int i = 0; i < n; ++i) h[i] = 1.0F / static_cast<float>(i + 1) * ((i % 3) ? 1.0F : -3.0F);
  float* d = nullptr;
  float* p = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&p, nb * nt * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(d, h.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
  std::vector<std::vector<float>> results;
  g_prefetches = 0;
  g_prefetches_outside = 0;
  for (bool lockstep : {false, true}) {
    for (int workers : {1, 3, 16}) {
      for (bool prefetching : {false, true}) {
        kivcu_hostrt::set_lockstep(lockstep);
        kivcu_hostrt::set_worker_threads(workers);
        if (prefetching) {
          KIVCU_LAUNCH(prefetching_sum_kf, nb, nt)(d, n, p);
        } else {
          KIVCU_LAUNCH(sum_kf, nb, nt)(d, n, p);
        }
        std::vector<float> r(nb * nt);
        ASSERT_EQ(cudaMemcpy(r.data(), p, r.size() * sizeof(float), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        results.push_back(r);
      }
    }
  }
  // Rows are fetched ahead in lockstep only, and never past the end, whose last row is partial.
  EXPECT_GT(g_prefetches.load(), 0);
  EXPECT_EQ(g_prefetches_outside.load(), 0);
  // Reference: each thread's own loop, written out here.
  for (int I = 0; I < nb * nt; ++I) {
    float s = 0.0F;
    for (int i = I; i < n; i += nb * nt) s += h[i];
    for (const auto& r : results) ASSERT_EQ(kivcu_test::bits(r[I]), kivcu_test::bits(s)) << I;
  }
  cudaFree(d);
  cudaFree(p);
}

// A sum whose first threads are slow: the participant that runs them is asked for a share of
// its claim by the others, once they are done. Each thread records who ran its first and its
// last step.
std::atomic<int> g_next_runner{0};
int runner_id() {
  static thread_local const int id = g_next_runner.fetch_add(1);
  return id;
}
struct uneven_sum_op : sum_op {
  int n;
  int stride;
  int slow;  // threads below this spin at every step
  int* first_runner;
  int* last_runner;
  void step(float& s, int i) const {
    const int I = i % stride;
    if (I < slow) {
      for (volatile int k = 0; k < 20; k = k + 1) {
      }
    }
    if (i < stride) first_runner[I] = runner_id();
    if (i + stride >= n) last_runner[I] = runner_id();
    s += buf[i];
  }
};
KIVCU_GLOBAL void uneven_sum_kf(uneven_sum_op op) {
  kivcuda::gridstride(op.n, op);
}

TEST_F(HostRuntime, ParticipantsTakeOverPartsOfASlowClaim) {
  // Enough rows that a slow claim still has well over 2^18 elements left when the others are
  // done: less is not shared.
  const int nb = 4;
  const int nt = 512;
  const int stride = nb * nt;
  const int n = stride * 1200 + 77;  // the last row is partial
  std::vector<float> h(n);
  for (int i = 0; i < n; ++i) h[i] = 1.0F / static_cast<float>(i + 1) * ((i % 3) ? 1.0F : -3.0F);
  float* d = nullptr;
  float* p = nullptr;
  int* runners = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&p, stride * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&runners, 2 * stride * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(d, h.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
  std::vector<float> want(stride);
  for (int I = 0; I < stride; ++I) {
    float s = 0.0F;
    for (int i = I; i < n; i += stride) s += h[i];
    want[I] = s;
  }
  kivcu_hostrt::set_lockstep(true);
  for (int workers : {2, 4}) {
    kivcu_hostrt::set_worker_threads(workers);
    // The launching thread's share is the slow one. A participant may come late on a busy
    // machine (a test run beside others, on two cores): more launches give the others time to
    // finish first.
    bool shared = false;
    for (int round = 0; round < 100 && !shared; ++round) {
      const uneven_sum_op op{{d, p}, n, stride, stride / workers, runners, runners + stride};
      KIVCU_LAUNCH(uneven_sum_kf, nb, nt)(op);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      std::vector<float> r(stride);
      std::vector<int> who(2 * stride);
      ASSERT_EQ(cudaMemcpy(r.data(), p, r.size() * sizeof(float), cudaMemcpyDeviceToHost),
                cudaSuccess);
      ASSERT_EQ(cudaMemcpy(who.data(), runners, who.size() * sizeof(int), cudaMemcpyDeviceToHost),
                cudaSuccess);
      for (int I = 0; I < stride; ++I) {
        ASSERT_EQ(kivcu_test::bits(r[I]), kivcu_test::bits(want[I])) << workers << " " << I;
        shared = shared || who[I] != who[stride + I];
      }
    }
    // A share needs another participant running while the slow claim runs: with more workers
    // than processors the process may have, it can rightly never come.
    cpu_set_t cpus;
    const bool room = sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) >= workers;
    if (room) {
      EXPECT_TRUE(shared) << "no thread of the slow claim finished on another participant, "
                          << workers << " workers";
    }
  }
  cudaFree(d);
  cudaFree(p);
  cudaFree(runners);
}

// A long gridstride loop wakes the pool inside its first item. The threads the runtime starts
// there allocate for themselves: none of it may come from the heap of the kernel's malloc.
TEST_F(HostRuntime, APoolStartedInsideAKernelTakesNothingFromTheDeviceHeap) {
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, 16), cudaSuccess);
  kivcu_hostrt::set_worker_threads(3);  // not started until a launch needs them
  const int n = 1 << 22;
  const int nb = 8;
  const int nt = 256;
  std::vector<float> h(n, 1.0F);
  float* d = nullptr;
  float* p = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&p, nb * nt * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(d, h.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
  KIVCU_LAUNCH(sum_kf, nb, nt)(d, n, p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<float> r(nb * nt);
  ASSERT_EQ(cudaMemcpy(r.data(), p, r.size() * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  for (float v : r) ASSERT_EQ(v, static_cast<float>(n / (nb * nt)));
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
}

TEST_F(HostRuntime, CountsRuntimeCalls) {
  const auto before = kivcu_hostrt::api_calls();
  int dev = 0;
  cudaGetDevice(&dev);
  cudaFree(nullptr);
  EXPECT_EQ(kivcu_hostrt::api_calls(), before + 2);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
