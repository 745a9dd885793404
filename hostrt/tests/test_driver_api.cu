// The driver API (<cuda.h>) against the runtime's view of the same devices, memory, streams and
// events, in one program that includes both headers: what one API makes, the other uses. Host
// backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cuda.h>
#include <cuda_runtime.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

__global__ void iota(int* p, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) p[i] = i * 3;
}

void* host_address(CUdeviceptr d) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(d));
}
CUdeviceptr device_address(const void* p) {
  return static_cast<CUdeviceptr>(reinterpret_cast<std::uintptr_t>(p));
}

class DriverApi : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    cudaGetLastError();
  }
  // No context of a test stays current, the runtime's primary one included.
  void TearDown() override {
    CUcontext c = nullptr;
    while (cuCtxPopCurrent(&c) == CUDA_SUCCESS) {
    }
  }
  host_runtime_guard guard_;
};

TEST_F(DriverApi, ErrorsHaveTheDriversNamesAndTheRuntimesTexts) {
  struct row {
    CUresult code;
    const char* name;
    const char* text;
  };
  const row rows[] = {
      {CUDA_SUCCESS, "CUDA_SUCCESS", "no error"},
      {CUDA_ERROR_INVALID_VALUE, "CUDA_ERROR_INVALID_VALUE", "invalid argument"},
      {CUDA_ERROR_NOT_INITIALIZED, "CUDA_ERROR_NOT_INITIALIZED", "initialization error"},
      {CUDA_ERROR_INVALID_CONTEXT, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context"},
      {CUDA_ERROR_INVALID_HANDLE, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"},
      {CUDA_ERROR_CONTEXT_IS_DESTROYED, "CUDA_ERROR_CONTEXT_IS_DESTROYED", "context is destroyed"},
      {CUDA_ERROR_LAUNCH_FAILED, "CUDA_ERROR_LAUNCH_FAILED", "unspecified launch failure"},
      {CUDA_ERROR_NOT_SUPPORTED, "CUDA_ERROR_NOT_SUPPORTED", "operation not supported"},
      {CUDA_ERROR_UNKNOWN, "CUDA_ERROR_UNKNOWN", "unknown error"},
  };
  for (const row& r : rows) {
    const char* name = nullptr;
    const char* text = nullptr;
    ASSERT_EQ(cuGetErrorName(r.code, &name), CUDA_SUCCESS) << r.name;
    ASSERT_EQ(cuGetErrorString(r.code, &text), CUDA_SUCCESS) << r.name;
    EXPECT_STREQ(name, r.name);
    EXPECT_STREQ(text, r.text);
  }
  // Where the runtime has a code of the same number, the two texts are one.
  for (const cudaError_t e :
       {cudaErrorMemoryAllocation, cudaErrorNoDevice, cudaErrorInvalidDevice,
        cudaErrorUnsupportedLimit, cudaErrorInvalidResourceHandle, cudaErrorNotReady,
        cudaErrorIllegalAddress, cudaErrorSetOnActiveProcess, cudaErrorAssert,
        cudaErrorHostMemoryAlreadyRegistered, cudaErrorHardwareStackError,
        cudaErrorCooperativeLaunchTooLarge, cudaErrorNotPermitted}) {
    const char* text = nullptr;
    ASSERT_EQ(cuGetErrorString(static_cast<CUresult>(e), &text), CUDA_SUCCESS) << e;
    EXPECT_STREQ(text, cudaGetErrorString(e));
  }
  // Codes the driver lacks: no name, no text.
  for (const int code : {9, 202, 10000, -1}) {
    const char* s = "untouched";
    EXPECT_EQ(cuGetErrorName(static_cast<CUresult>(code), &s), CUDA_ERROR_INVALID_VALUE) << code;
    EXPECT_EQ(s, nullptr);
    s = "untouched";
    EXPECT_EQ(cuGetErrorString(static_cast<CUresult>(code), &s), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(cuGetErrorName(CUDA_SUCCESS, nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuInit(1), CUDA_ERROR_INVALID_VALUE);
  int version = 0;
  EXPECT_EQ(cuDriverGetVersion(&version), CUDA_SUCCESS);
  EXPECT_EQ(version, 13000);
}

TEST_F(DriverApi, DevicesAreTheRuntimesDevices) {
  kivcu_hostrt::set_device_count(2);
  int count = 0;
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  EXPECT_EQ(count, 2);
  for (int ordinal = 0; ordinal < count; ++ordinal) {
    CUdevice dev = -1;
    ASSERT_EQ(cuDeviceGet(&dev, ordinal), CUDA_SUCCESS);
    EXPECT_EQ(dev, ordinal);
    cudaDeviceProp p;
    ASSERT_EQ(cudaGetDeviceProperties(&p, dev), cudaSuccess);
    char name[256];
    ASSERT_EQ(cuDeviceGetName(name, sizeof name, dev), CUDA_SUCCESS);
    EXPECT_STREQ(name, p.name);
    // Cut to the length given, the terminator included.
    char shortened[6] = "xxxxx";
    ASSERT_EQ(cuDeviceGetName(shortened, 5, dev), CUDA_SUCCESS);
    EXPECT_EQ(std::string(shortened), std::string(p.name, 4));
    size_t total = 0;
    ASSERT_EQ(cuDeviceTotalMem(&total, dev), CUDA_SUCCESS);
    EXPECT_EQ(total, p.totalGlobalMem);
    for (const CUdevice_attribute a :
         {CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK, CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X,
          CU_DEVICE_ATTRIBUTE_SHARED_MEMORY_PER_BLOCK, CU_DEVICE_ATTRIBUTE_WARP_SIZE,
          CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT, CU_DEVICE_ATTRIBUTE_CLOCK_RATE,
          CU_DEVICE_ATTRIBUTE_L2_CACHE_SIZE, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR,
          CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, CU_DEVICE_ATTRIBUTE_MANAGED_MEMORY,
          CU_DEVICE_ATTRIBUTE_MAX_BLOCKS_PER_MULTIPROCESSOR}) {
      int driver = -1;
      int runtime = -2;
      ASSERT_EQ(cuDeviceGetAttribute(&driver, a, dev), CUDA_SUCCESS) << a;
      ASSERT_EQ(cudaDeviceGetAttribute(&runtime, static_cast<cudaDeviceAttr>(a), dev), cudaSuccess);
      EXPECT_EQ(driver, runtime) << a;
    }
  }
  int v = 0;
  CUdevice dev = 0;
  char name[8];
  size_t total = 0;
  EXPECT_EQ(cuDeviceGet(&dev, 2), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(cuDeviceGet(&dev, -1), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(cuDeviceGetName(name, sizeof name, 2), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(cuDeviceGetName(name, 0, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuDeviceTotalMem(&total, 2), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(cuDeviceGetAttribute(&v, CU_DEVICE_ATTRIBUTE_WARP_SIZE, 2), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(cuDeviceGetAttribute(&v, static_cast<CUdevice_attribute>(21), 0),
            CUDA_ERROR_INVALID_VALUE);  // a texture's width: not answered
  EXPECT_EQ(cuDeviceGetCount(nullptr), CUDA_ERROR_INVALID_VALUE);
  // None of it is the runtime's error.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(DriverApi, MemoryIsOneWithTheRuntimesAndKernels) {
  constexpr int n = 1000;
  const std::size_t before = kivcu_hostrt::live_allocations(0);
  CUdeviceptr d = 0;
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);  // the runtime's primary context is current
  ASSERT_EQ(cuMemAlloc(&d, n * sizeof(int)), CUDA_SUCCESS);
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), before + 1);
  EXPECT_TRUE(kivcu_hostrt::in_one_allocation(host_address(d), n * sizeof(int)));
  // A kernel writes the driver's memory; the driver and the runtime read it.
  iota<<<(n + 127) / 128, 128>>>(static_cast<int*>(host_address(d)), n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<int> out(n, -1);
  ASSERT_EQ(cuMemcpyDtoH(out.data(), d, n * sizeof(int)), CUDA_SUCCESS);
  std::vector<int> want(n);
  for (int i = 0; i < n; ++i) want[i] = i * 3;
  EXPECT_EQ(out, want);
  // The runtime's memory, written by the driver; each frees the other's.
  int* r = nullptr;
  ASSERT_EQ(cudaMalloc(&r, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cuMemcpyDtoD(device_address(r), d, n * sizeof(int)), CUDA_SUCCESS);
  std::fill(out.begin(), out.end(), -1);
  ASSERT_EQ(cudaMemcpy(out.data(), r, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out, want);
  ASSERT_EQ(cuMemcpyHtoD(device_address(r), want.data() + 1, sizeof(int)), CUDA_SUCCESS);
  int first = 0;
  ASSERT_EQ(cuMemcpy(device_address(&first), device_address(r), sizeof first), CUDA_SUCCESS);
  EXPECT_EQ(first, 3);
  size_t free_bytes = 0;
  size_t total = 0;
  size_t rt_free = 0;
  size_t rt_total = 0;
  ASSERT_EQ(cuMemGetInfo(&free_bytes, &total), CUDA_SUCCESS);
  ASSERT_EQ(cudaMemGetInfo(&rt_free, &rt_total), cudaSuccess);
  EXPECT_EQ(total, rt_total);

  // Misuse is the driver's error, and not the runtime's last error.
  CUdeviceptr none = 0;
  int stray = 0;
  EXPECT_EQ(cuMemAlloc(&none, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuMemAlloc(nullptr, 16), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuMemcpyDtoH(out.data(), d, (n + 1) * sizeof(int)), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuMemcpyHtoD(device_address(&stray), want.data(), sizeof(int)),
            CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuMemFree(device_address(&stray)), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  EXPECT_EQ(cuMemFree(device_address(r)), CUDA_SUCCESS);
  EXPECT_EQ(cudaFree(host_address(d)), cudaSuccess);
  EXPECT_EQ(cuMemFree(d), CUDA_ERROR_INVALID_VALUE);  // already released
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), before);
  cudaGetLastError();
}

TEST_F(DriverApi, MemsetsWriteTheirWidthAndCheckTheirRange) {
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  constexpr std::size_t bytes = 64;
  CUdeviceptr d = 0;
  ASSERT_EQ(cuMemAlloc(&d, bytes), CUDA_SUCCESS);
  CUstream s = nullptr;
  ASSERT_EQ(cuStreamCreate(&s, CU_STREAM_DEFAULT), CUDA_SUCCESS);
  struct row {
    const char* what;
    std::size_t width;
    std::function<CUresult(CUdeviceptr, std::size_t)> set;
  };
  const row rows[] = {
      {"D8", 1, [](CUdeviceptr p, std::size_t n) { return cuMemsetD8(p, 0xC3, n); }},
      {"D16", 2, [](CUdeviceptr p, std::size_t n) { return cuMemsetD16(p, 0xC3B2, n); }},
      {"D32", 4, [](CUdeviceptr p, std::size_t n) { return cuMemsetD32(p, 0xC3B2A190U, n); }},
      {"D8Async", 1, [s](CUdeviceptr p, std::size_t n) { return cuMemsetD8Async(p, 0xC3, n, s); }},
      {"D16Async", 2,
       [s](CUdeviceptr p, std::size_t n) { return cuMemsetD16Async(p, 0xC3B2, n, s); }},
      {"D32Async", 4,
       [s](CUdeviceptr p, std::size_t n) { return cuMemsetD32Async(p, 0xC3B2A190U, n, s); }},
  };
  const unsigned char pattern[4] = {0x90, 0xA1, 0xB2, 0xC3};  // the values' bytes, little-endian
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(cuMemsetD8(d, 0, bytes), CUDA_SUCCESS);
    // Elements 1 to the one before the last: the first and the last stay 0.
    const std::size_t count = bytes / r.width - 2;
    ASSERT_EQ(r.set(d + r.width, count), CUDA_SUCCESS);
    unsigned char out[bytes];
    ASSERT_EQ(cuMemcpyDtoH(out, d, bytes), CUDA_SUCCESS);
    for (std::size_t i = 0; i < bytes; ++i) {
      const bool inside = i >= r.width && i < bytes - r.width;
      const unsigned char want = inside ? pattern[4 - r.width + i % r.width] : 0;
      ASSERT_EQ(out[i], want) << "byte " << i;
    }
    EXPECT_EQ(r.set(d, 0), CUDA_SUCCESS);
    // One element past the end, at a misaligned address: refused, nothing written.
    EXPECT_EQ(r.set(d + r.width, bytes / r.width), CUDA_ERROR_INVALID_VALUE);
    if (r.width > 1) {
      EXPECT_EQ(r.set(d + 1, 1), CUDA_ERROR_INVALID_VALUE);
    }
    unsigned char again[bytes];
    ASSERT_EQ(cuMemcpyDtoH(again, d, bytes), CUDA_SUCCESS);
    EXPECT_EQ(std::memcmp(out, again, bytes), 0);
  }
  int host = 0;
  EXPECT_EQ(cuMemsetD32(device_address(&host), 1, 1), CUDA_ERROR_INVALID_VALUE);
  int stray = 0;
  EXPECT_EQ(cuMemsetD8Async(d, 0, 1, reinterpret_cast<CUstream>(&stray)),
            CUDA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(host, 0);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cuStreamDestroy(s), CUDA_SUCCESS);
  EXPECT_EQ(cuMemFree(d), CUDA_SUCCESS);
}

TEST_F(DriverApi, PointerAttributesTellTheRuntimesRecords) {
  kivcu_hostrt::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  char* dev = nullptr;
  char* managed = nullptr;
  char* pinned = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 100), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&managed, 100), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&pinned, 100), cudaSuccess);
  CUcontext primary1 = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&primary1, 1), CUDA_SUCCESS);
  struct row {
    const char* what;
    char* base;
    unsigned type;
    unsigned managed;
    bool host_pointer;
  };
  const row rows[] = {
      {"device", dev, CU_MEMORYTYPE_DEVICE, 0, false},
      {"managed", managed, CU_MEMORYTYPE_DEVICE, 1, true},
      {"page-locked", pinned, CU_MEMORYTYPE_HOST, 0, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const CUdeviceptr p = device_address(r.base + 37);
    unsigned type = 0;
    unsigned is_managed = 7;
    int ordinal = -1;
    CUdeviceptr start = 0;
    size_t size = 0;
    CUcontext ctx = nullptr;
    CUdeviceptr dp = 0;
    void* hp = nullptr;
    ASSERT_EQ(cuPointerGetAttribute(&type, CU_POINTER_ATTRIBUTE_MEMORY_TYPE, p), CUDA_SUCCESS);
    ASSERT_EQ(cuPointerGetAttribute(&is_managed, CU_POINTER_ATTRIBUTE_IS_MANAGED, p), CUDA_SUCCESS);
    ASSERT_EQ(cuPointerGetAttribute(&ordinal, CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL, p),
              CUDA_SUCCESS);
    ASSERT_EQ(cuPointerGetAttribute(&start, CU_POINTER_ATTRIBUTE_RANGE_START_ADDR, p),
              CUDA_SUCCESS);
    ASSERT_EQ(cuPointerGetAttribute(&size, CU_POINTER_ATTRIBUTE_RANGE_SIZE, p), CUDA_SUCCESS);
    ASSERT_EQ(cuPointerGetAttribute(&ctx, CU_POINTER_ATTRIBUTE_CONTEXT, p), CUDA_SUCCESS);
    ASSERT_EQ(cuPointerGetAttribute(&dp, CU_POINTER_ATTRIBUTE_DEVICE_POINTER, p), CUDA_SUCCESS);
    EXPECT_EQ(type, r.type);
    EXPECT_EQ(is_managed, r.managed);
    EXPECT_EQ(ordinal, 1);
    EXPECT_EQ(start, device_address(r.base));
    EXPECT_EQ(size, 100U);
    EXPECT_EQ(ctx, primary1);
    EXPECT_EQ(dp, p);
    EXPECT_EQ(cuPointerGetAttribute(&hp, CU_POINTER_ATTRIBUTE_HOST_POINTER, p),
              r.host_pointer ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE);
    if (r.host_pointer) {
      EXPECT_EQ(hp, r.base + 37);
    }
    unsigned long long id = 0;
    EXPECT_EQ(cuPointerGetAttribute(&id, CU_POINTER_ATTRIBUTE_BUFFER_ID, p),
              CUDA_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(cuPointerGetAttribute(&id, static_cast<CUpointer_attribute>(99), p),
              CUDA_ERROR_INVALID_VALUE);
  }
  // Memory the runtime did not hand out, or has taken back.
  int plain = 0;
  unsigned type = 0;
  EXPECT_EQ(cuPointerGetAttribute(&type, CU_POINTER_ATTRIBUTE_MEMORY_TYPE, device_address(&plain)),
            CUDA_ERROR_INVALID_VALUE);
  ASSERT_EQ(cudaFree(dev), cudaSuccess);
  EXPECT_EQ(cuPointerGetAttribute(&type, CU_POINTER_ATTRIBUTE_MEMORY_TYPE, device_address(dev)),
            CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaFree(managed), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
  EXPECT_EQ(cuDevicePrimaryCtxRelease(1), CUDA_SUCCESS);
}

TEST_F(DriverApi, TheCurrentContextIsTheRuntimesCurrentDevice) {
  kivcu_hostrt::set_device_count(2);
  // A thread that has used neither API has no context; the runtime's first call makes its
  // device's primary context current.
  std::thread([] {
    CUcontext c = reinterpret_cast<CUcontext>(1);
    CUdeviceptr d = 0;
    EXPECT_EQ(cuCtxGetCurrent(&c), CUDA_SUCCESS);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(cuMemAlloc(&d, 16), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(cuCtxPopCurrent(&c), CUDA_ERROR_INVALID_CONTEXT);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    CUcontext primary1 = nullptr;
    ASSERT_EQ(cuDevicePrimaryCtxRetain(&primary1, 1), CUDA_SUCCESS);
    EXPECT_EQ(cuCtxGetCurrent(&c), CUDA_SUCCESS);
    EXPECT_EQ(c, primary1);
    EXPECT_EQ(cuDevicePrimaryCtxRelease(1), CUDA_SUCCESS);
  }).join();

  CUcontext p0 = nullptr;
  CUcontext p1 = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&p0, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&p1, 1), CUDA_SUCCESS);
  EXPECT_NE(p0, p1);
  ASSERT_EQ(cuCtxPushCurrent(p1), CUDA_SUCCESS);
  int device = -1;
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 1);
  CUdeviceptr d = 0;
  ASSERT_EQ(cuMemAlloc(&d, 16), CUDA_SUCCESS);
  int ordinal = -1;
  ASSERT_EQ(cuPointerGetAttribute(&ordinal, CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL, d), CUDA_SUCCESS);
  EXPECT_EQ(ordinal, 1);
  EXPECT_EQ(cuMemFree(d), CUDA_SUCCESS);

  // cudaSetDevice replaces the current context with its device's primary one.
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  CUcontext c = nullptr;
  ASSERT_EQ(cuCtxGetCurrent(&c), CUDA_SUCCESS);
  EXPECT_EQ(c, p0);
  CUdevice ctx_device = -1;
  ASSERT_EQ(cuCtxGetDevice(&ctx_device), CUDA_SUCCESS);
  EXPECT_EQ(ctx_device, 0);

  // A created context is a handle of its own for the device, on top of the stack until popped.
  CUcontext mine = nullptr;
  ASSERT_EQ(cuCtxCreate(&mine, nullptr, CU_CTX_SCHED_BLOCKING_SYNC, 1), CUDA_SUCCESS);
  EXPECT_NE(mine, p1);
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 1);
  ASSERT_EQ(cuCtxPushCurrent(p0), CUDA_SUCCESS);
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 0);
  ASSERT_EQ(cuCtxPopCurrent(&c), CUDA_SUCCESS);
  EXPECT_EQ(c, p0);
  ASSERT_EQ(cuCtxGetCurrent(&c), CUDA_SUCCESS);
  EXPECT_EQ(c, mine);
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 1);
  ASSERT_EQ(cuCtxSetCurrent(p0), CUDA_SUCCESS);  // replaces the top
  ASSERT_EQ(cuCtxPopCurrent(&c), CUDA_SUCCESS);
  EXPECT_EQ(c, p0);
  ASSERT_EQ(cuCtxPushCurrent(mine), CUDA_SUCCESS);

  // Destroyed: popped here; another thread that has it current is told; the handle is dead.
  std::thread other;
  std::atomic<int> stage{0};
  other = std::thread([&] {
    ASSERT_EQ(cuCtxPushCurrent(mine), CUDA_SUCCESS);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    CUdeviceptr x = 0;
    EXPECT_EQ(cuMemAlloc(&x, 16), CUDA_ERROR_CONTEXT_IS_DESTROYED);
    CUcontext popped = nullptr;
    EXPECT_EQ(cuCtxPopCurrent(&popped), CUDA_SUCCESS);
    EXPECT_EQ(popped, mine);
  });
  while (stage.load() != 1) std::this_thread::yield();
  ASSERT_EQ(cuCtxDestroy(mine), CUDA_SUCCESS);
  stage = 2;
  other.join();
  ASSERT_EQ(cuCtxGetCurrent(&c), CUDA_SUCCESS);
  EXPECT_EQ(c, p0);  // the runtime's, under the popped one
  EXPECT_EQ(cuCtxDestroy(mine), CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_EQ(cuCtxPushCurrent(mine), CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_EQ(cuCtxDestroy(p0), CUDA_ERROR_INVALID_CONTEXT);
  int stray = 0;
  EXPECT_EQ(cuCtxSetCurrent(reinterpret_cast<CUcontext>(&stray)), CUDA_ERROR_INVALID_CONTEXT);

  // What cuCtxCreate refuses.
  CUexecAffinityParam affinity{};
  CUctxCreateParams with_affinity{&affinity, 1, nullptr};
  EXPECT_EQ(cuCtxCreate(&c, &with_affinity, 0, 0), CUDA_ERROR_UNSUPPORTED_EXEC_AFFINITY);
  EXPECT_EQ(cuCtxCreate(&c, nullptr, CU_CTX_SCHED_SPIN | CU_CTX_SCHED_YIELD, 0),
            CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuCtxCreate(&c, nullptr, 0x100, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuCtxCreate(&c, nullptr, 0, 2), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(cuCtxCreate(nullptr, nullptr, 0, 0), CUDA_ERROR_INVALID_VALUE);

  // Set to NULL: nothing current until the runtime is used again.
  ASSERT_EQ(cuCtxSetCurrent(nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxGetCurrent(&c), CUDA_SUCCESS);
  EXPECT_EQ(c, nullptr);
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  ASSERT_EQ(cuCtxGetCurrent(&c), CUDA_SUCCESS);
  EXPECT_EQ(c, p0);
  EXPECT_EQ(cuDevicePrimaryCtxRelease(0), CUDA_SUCCESS);
  EXPECT_EQ(cuDevicePrimaryCtxRelease(1), CUDA_SUCCESS);
}

TEST_F(DriverApi, PrimaryContextsAreRetainedFlaggedAndReset) {
  kivcu_hostrt::set_device_count(3);
  const CUdevice dev = 2;  // a device no other test here uses
  unsigned flags = 99;
  int active = -1;
  ASSERT_EQ(cuDevicePrimaryCtxGetState(dev, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(flags, 0U);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(cuDevicePrimaryCtxRelease(dev), CUDA_ERROR_INVALID_CONTEXT);  // never retained
  CUcontext a = nullptr;
  CUcontext b = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&a, dev), CUDA_SUCCESS);
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&b, dev), CUDA_SUCCESS);
  EXPECT_EQ(a, b);
  ASSERT_EQ(cuDevicePrimaryCtxSetFlags(dev, CU_CTX_SCHED_YIELD), CUDA_SUCCESS);
  EXPECT_EQ(cuDevicePrimaryCtxSetFlags(dev, 3), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuDevicePrimaryCtxSetFlags(dev, 0x100), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuDevicePrimaryCtxSetFlags(3, 0), CUDA_ERROR_INVALID_DEVICE);
  ASSERT_EQ(cuDevicePrimaryCtxGetState(dev, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(flags, static_cast<unsigned>(CU_CTX_SCHED_YIELD));
  EXPECT_EQ(active, 1);

  // The reset takes back what was made on the device, through either API.
  ASSERT_EQ(cuCtxPushCurrent(a), CUDA_SUCCESS);
  CUdeviceptr d = 0;
  ASSERT_EQ(cuMemAlloc(&d, 256), CUDA_SUCCESS);
  void* r = nullptr;
  ASSERT_EQ(cudaMalloc(&r, 256), cudaSuccess);
  CUstream s = nullptr;
  ASSERT_EQ(cuStreamCreate(&s, 0), CUDA_SUCCESS);
  EXPECT_EQ(kivcu_hostrt::live_allocations(dev), 2U);
  CUcontext popped = nullptr;
  ASSERT_EQ(cuCtxPopCurrent(&popped), CUDA_SUCCESS);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cuDevicePrimaryCtxReset(dev), CUDA_SUCCESS);
  EXPECT_EQ(kivcu_hostrt::live_allocations(dev), 0U);
  EXPECT_EQ(cuStreamQuery(s), CUDA_ERROR_INVALID_HANDLE);
  int device = -1;
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 0);  // the caller's device is left as it was
  ASSERT_EQ(cuDevicePrimaryCtxGetState(dev, &flags, &active), CUDA_SUCCESS);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(flags, 0U);
  // The reset does not release: the two retains remain to be released.
  EXPECT_EQ(cuDevicePrimaryCtxRelease(dev), CUDA_SUCCESS);
  EXPECT_EQ(cuDevicePrimaryCtxRelease(dev), CUDA_SUCCESS);
  EXPECT_EQ(cuDevicePrimaryCtxRelease(dev), CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_EQ(cuDevicePrimaryCtxReset(3), CUDA_ERROR_INVALID_DEVICE);
}

TEST_F(DriverApi, StreamsAndEventsAreTheRuntimesHandles) {
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  CUstream s = nullptr;
  ASSERT_EQ(cuStreamCreate(&s, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  char src[8] = "driver";
  char dst[8] = {};
  ASSERT_EQ(cudaMemcpyAsync(dst, src, sizeof src, cudaMemcpyHostToHost, s), cudaSuccess);
  EXPECT_STREQ(dst, "driver");
  CUevent start = nullptr;
  CUevent stop = nullptr;
  cudaEvent_t untimed = nullptr;
  ASSERT_EQ(cuEventCreate(&start, CU_EVENT_DEFAULT), CUDA_SUCCESS);
  ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
  ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
  float ms = -1.0F;
  EXPECT_EQ(cuEventElapsedTime(&ms, start, stop), CUDA_ERROR_INVALID_HANDLE);  // not recorded
  ASSERT_EQ(cuEventRecord(start, s), CUDA_SUCCESS);
  ASSERT_EQ(cudaEventRecord(stop, s), cudaSuccess);
  ASSERT_EQ(cuEventRecord(untimed, s), CUDA_SUCCESS);
  ASSERT_EQ(cuStreamWaitEvent(s, stop, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuEventSynchronize(stop), CUDA_SUCCESS);
  EXPECT_EQ(cuEventQuery(stop), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamQuery(s), CUDA_SUCCESS);
  ASSERT_EQ(cuEventElapsedTime(&ms, start, stop), CUDA_SUCCESS);
  float rt_ms = -1.0F;
  ASSERT_EQ(cudaEventElapsedTime(&rt_ms, start, stop), cudaSuccess);
  EXPECT_GE(ms, 0.0F);
  EXPECT_EQ(ms, rt_ms);
  EXPECT_EQ(cuEventElapsedTime(&ms, start, untimed), CUDA_ERROR_INVALID_HANDLE);
  CUevent e = nullptr;
  EXPECT_EQ(cuEventCreate(&e, 0x8), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuStreamCreate(&s, 0x4), CUDA_ERROR_INVALID_VALUE);
  // Destroyed by the other API: a dead handle to both.
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cuStreamSynchronize(s), CUDA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(cuStreamDestroy(s), CUDA_ERROR_INVALID_HANDLE);
  ASSERT_EQ(cuEventDestroy(start), CUDA_SUCCESS);
  EXPECT_EQ(cudaEventQuery(start), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cuEventQuery(start), CUDA_ERROR_INVALID_HANDLE);
  cudaGetLastError();
  EXPECT_EQ(cuEventDestroy(stop), CUDA_SUCCESS);
  EXPECT_EQ(cuEventDestroy(untimed), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamSynchronize(nullptr), CUDA_SUCCESS);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(DriverApi, WhatNeedsAModuleIsNotSupportedAndSaysSo) {
  CUmodule m = nullptr;
  CUfunction f = nullptr;
  CUlinkState link = nullptr;
  CUdeviceptr d = 0;
  size_t bytes = 0;
  void* cubin = nullptr;
  char image[4] = {};
  struct row {
    const char* call;
    std::function<CUresult()> run;
  };
  const row rows[] = {
      {"cuModuleLoad", [&] { return cuModuleLoad(&m, "kernels.cubin"); }},
      {"cuModuleLoadData", [&] { return cuModuleLoadData(&m, image); }},
      {"cuModuleLoadDataEx", [&] { return cuModuleLoadDataEx(&m, image, 0, nullptr, nullptr); }},
      {"cuModuleLoadFatBinary", [&] { return cuModuleLoadFatBinary(&m, image); }},
      {"cuModuleUnload", [&] { return cuModuleUnload(m); }},
      {"cuModuleGetFunction", [&] { return cuModuleGetFunction(&f, m, "kernel"); }},
      {"cuModuleGetGlobal", [&] { return cuModuleGetGlobal(&d, &bytes, m, "symbol"); }},
      {"cuLinkCreate", [&] { return cuLinkCreate(0, nullptr, nullptr, &link); }},
      {"cuLinkAddData",
       [&] {
         return cuLinkAddData(link, CU_JIT_INPUT_PTX, image, sizeof image, "a.ptx", 0, nullptr,
                              nullptr);
       }},
      {"cuLinkAddFile",
       [&] { return cuLinkAddFile(link, CU_JIT_INPUT_CUBIN, "a.cubin", 0, nullptr, nullptr); }},
      {"cuLinkComplete", [&] { return cuLinkComplete(link, &cubin, &bytes); }},
      {"cuLinkDestroy", [&] { return cuLinkDestroy(link); }},
  };
  for (const row& r : rows) {
    testing::internal::CaptureStderr();
    const CUresult result = r.run();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, CUDA_ERROR_NOT_SUPPORTED) << r.call;
    EXPECT_EQ(said.rfind(std::string("kivcu_hostrt: ") + r.call + " is not supported", 0), 0U)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
