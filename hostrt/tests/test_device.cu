// Device queries (properties, attributes, memory information), copies into and out of
// __constant__ and __device__ variables, and the layouts of CUDA's vector types. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cstring>
#include <string>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

class HostDevice : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

TEST_F(HostDevice, PropertiesAndAttributesDescribeOneDevice) {
  kivcu_hostrt::set_worker_threads(3);
  kivcu_hostrt::set_device_count(2);
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 1), cudaSuccess);
  EXPECT_GT(std::strlen(p.name), 0U);
  EXPECT_EQ(p.multiProcessorCount, 3);  // the worker threads
  EXPECT_EQ(p.warpSize, 32);
  EXPECT_EQ(p.maxThreadsPerBlock, 1024);
  EXPECT_EQ(p.maxThreadsDim[0], 1024);
  EXPECT_EQ(p.maxThreadsDim[1], 1024);
  EXPECT_EQ(p.maxThreadsDim[2], 64);
  EXPECT_EQ(p.maxGridSize[0], 2147483647);
  EXPECT_EQ(p.maxGridSize[1], 65535);
  EXPECT_EQ(p.maxGridSize[2], 65535);
  EXPECT_EQ(p.sharedMemPerBlock, kivcu_hostrt::kSharedMemoryPerBlock);
  EXPECT_EQ(p.major * 10 + p.minor, 75);
  EXPECT_GT(p.totalGlobalMem, 0U);
  EXPECT_EQ(p.maxTexture2D[0], 0);  // no textures: 0, never an invented figure
  EXPECT_EQ(p.surfaceAlignment, 0U);
  EXPECT_EQ(p.maxBlocksPerMultiProcessor, 1);
  EXPECT_EQ(p.canUseHostPointerForRegisteredMem, 1);
  int clock = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&clock, cudaDevAttrClockRate, 1), cudaSuccess);
  EXPECT_GT(clock, 0);  // the cores' clock, which CUDA 13 reports only as an attribute

  struct attr_case {
    cudaDeviceAttr attr;
    long long want;
  };
  const attr_case cases[] = {
      {cudaDevAttrMaxThreadsPerBlock, p.maxThreadsPerBlock},
      {cudaDevAttrMaxBlockDimX, p.maxThreadsDim[0]},
      {cudaDevAttrMaxBlockDimY, p.maxThreadsDim[1]},
      {cudaDevAttrMaxBlockDimZ, p.maxThreadsDim[2]},
      {cudaDevAttrMaxGridDimX, p.maxGridSize[0]},
      {cudaDevAttrMaxGridDimY, p.maxGridSize[1]},
      {cudaDevAttrMaxGridDimZ, p.maxGridSize[2]},
      {cudaDevAttrMaxSharedMemoryPerBlock, static_cast<long long>(p.sharedMemPerBlock)},
      {cudaDevAttrTotalConstantMemory, static_cast<long long>(p.totalConstMem)},
      {cudaDevAttrWarpSize, p.warpSize},
      {cudaDevAttrMultiProcessorCount, 3},
      {cudaDevAttrComputeMode, cudaComputeModeDefault},
      {cudaDevAttrMemoryClockRate, 0},
      {cudaDevAttrKernelExecTimeout, 0},
      {cudaDevAttrL2CacheSize, p.l2CacheSize},
      {cudaDevAttrComputeCapabilityMajor, p.major},
      {cudaDevAttrComputeCapabilityMinor, p.minor},
      {cudaDevAttrConcurrentKernels, p.concurrentKernels},
      {cudaDevAttrManagedMemory, 1},         // cudaMallocManaged
      {cudaDevAttrPageableMemoryAccess, 0},  // plain host memory is refused as a kernel argument
      {cudaDevAttrMaxSharedMemoryPerBlockOptin, static_cast<long long>(p.sharedMemPerBlockOptin)},
  };
  for (const auto& c : cases) {
    int v = -1;
    ASSERT_EQ(cudaDeviceGetAttribute(&v, c.attr, 1), cudaSuccess) << c.attr;
    EXPECT_EQ(v, c.want) << "attribute " << c.attr;
  }
  int v = 0;
  EXPECT_EQ(cudaDeviceGetAttribute(&v, static_cast<cudaDeviceAttr>(9999), 0),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrWarpSize, 2), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetDeviceProperties(&p, -1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);

  std::size_t free = 0;
  std::size_t total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
  EXPECT_EQ(total, p.totalGlobalMem);
  EXPECT_GT(free, 0U);
  EXPECT_LE(free, total);
}

KIVCU_GLOBAL void max_block_kf(int* hits) {
  atomicAdd(hits, 1);
}

TEST_F(HostDevice, ReportedLimitsAreTheLaunchLimits) {
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, 0, sizeof(int)), cudaSuccess);
  const unsigned bx = static_cast<unsigned>(p.maxThreadsDim[0]);
  const unsigned by = static_cast<unsigned>(p.maxThreadsDim[1]);
  const unsigned bz = static_cast<unsigned>(p.maxThreadsDim[2]);
  const unsigned gy = static_cast<unsigned>(p.maxGridSize[1]);
  const unsigned gz = static_cast<unsigned>(p.maxGridSize[2]);
  struct limit_case {
    dim3 grid;
    dim3 block;
    std::size_t shared;
    bool ok;
  };
  const limit_case cases[] = {
      {dim3(2), dim3(bx), 0, true},
      {dim3(1), dim3(bx + 1), 0, false},
      {dim3(1), dim3(1, by), 0, true},
      {dim3(1), dim3(1, by + 1), 0, false},
      {dim3(1), dim3(1, 1, bz), 0, true},
      {dim3(1), dim3(1, 1, bz + 1), 0, false},
      {dim3(1), dim3(32, 33), 0, false},  // each dimension fits, the product exceeds 1024
      {dim3(1, gy), dim3(1), 0, true},
      {dim3(1, gy + 1), dim3(1), 0, false},
      {dim3(1, 1, gz), dim3(1), 0, true},
      {dim3(1, 1, gz + 1), dim3(1), 0, false},
      {dim3(1), dim3(1), p.sharedMemPerBlock, true},
      {dim3(1), dim3(1), p.sharedMemPerBlock + 1, false},
  };
  long long want_hits = 0;
  for (const auto& c : cases) {
    KIVCU_LAUNCH(max_block_kf, c.grid, c.block, c.shared)(d);
    const cudaError_t e = cudaGetLastError();
    EXPECT_EQ(e == cudaSuccess, c.ok)
        << cudaGetErrorName(e) << " grid " << c.grid.x << "x" << c.grid.y << "x" << c.grid.z
        << " block " << c.block.x << "x" << c.block.y << "x" << c.block.z << " shared " << c.shared;
    if (c.ok) {
      want_hits += static_cast<long long>(c.grid.x) * c.grid.y * c.grid.z * c.block.x * c.block.y *
                   c.block.z;
    }
  }
  KIVCU_LAUNCH(max_block_kf, static_cast<long long>(p.maxGridSize[0]) + 1, 1)(d);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  int hits = 0;
  ASSERT_EQ(cudaMemcpy(&hits, d, sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(hits, want_hits);  // the rejected launches ran nothing
  cudaFree(d);
}

__constant__ float c_coef[4];
__device__ int d_scale;

KIVCU_GLOBAL void poly_kf(const float* x, float* y, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n)
    y[i] = d_scale * (c_coef[0] + x[i] * (c_coef[1] + x[i] * (c_coef[2] + x[i] * c_coef[3])));
}

TEST_F(HostDevice, SymbolsAreWrittenAndReadWithinTheirBytes) {
  const float coef[4] = {1, 2, 3, 4};
  const int scale = 2;
  ASSERT_EQ(cudaMemcpyToSymbol(c_coef, coef, sizeof coef), cudaSuccess);
  ASSERT_EQ(cudaMemcpyToSymbol(d_scale, &scale, sizeof scale), cudaSuccess);
  const float x[3] = {0, 1, -2};
  float *dx = nullptr, *dy = nullptr;
  ASSERT_EQ(cudaMalloc(&dx, sizeof x), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dy, sizeof x), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(dx, x, sizeof x, cudaMemcpyHostToDevice), cudaSuccess);
  KIVCU_LAUNCH(poly_kf, 1, 32)(dx, dy, 3);
  float y[3] = {};
  ASSERT_EQ(cudaMemcpy(y, dy, sizeof y, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(y[0], 2.0F);
  EXPECT_EQ(y[1], 20.0F);
  EXPECT_EQ(y[2], 2.0F * (1 - 2 * (2 - 2 * (3 - 8))));

  // An offset part of the symbol, both ways, and from device memory.
  const float two[2] = {7, 8};
  ASSERT_EQ(cudaMemcpyToSymbol(c_coef, two, sizeof two, 2 * sizeof(float)), cudaSuccess);
  float back[3] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(back, c_coef, 3 * sizeof(float), sizeof(float)), cudaSuccess);
  EXPECT_EQ(back[0], 2.0F);
  EXPECT_EQ(back[1], 7.0F);
  EXPECT_EQ(back[2], 8.0F);
  ASSERT_EQ(cudaMemcpyToSymbol(c_coef, dx, sizeof x, 0, cudaMemcpyDeviceToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpyFromSymbolAsync(dy, c_coef, sizeof y, 0, cudaMemcpyDeviceToDevice),
            cudaSuccess);
  ASSERT_EQ(cudaMemcpy(y, dy, sizeof y, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(std::memcmp(x, y, sizeof x), 0);

  struct bad_case {
    cudaError_t got;
    cudaError_t want;
    const char* what;
  };
  int stray = 0;
  const bad_case cases[] = {
      {cudaMemcpyToSymbol(c_coef, coef, 4 * sizeof(float), 1), cudaErrorInvalidValue, "past end"},
      {cudaMemcpyToSymbol(c_coef, coef, 0, 17), cudaErrorInvalidValue, "offset past end"},
      {cudaMemcpyFromSymbol(back, c_coef, 5 * sizeof(float)), cudaErrorInvalidValue, "too long"},
      {cudaMemcpyToSymbol(c_coef, coef, 4, 0, cudaMemcpyDeviceToHost),
       cudaErrorInvalidMemcpyDirection, "direction"},
      {cudaMemcpyFromSymbol(back, c_coef, 4, 0, cudaMemcpyHostToDevice),
       cudaErrorInvalidMemcpyDirection, "direction"},
      {cudaMemcpyToSymbol(c_coef, nullptr, 4), cudaErrorInvalidValue, "null source"},
      {cudaMemcpyToSymbol(c_coef, dx, 4), cudaErrorInvalidValue, "device source, host kind"},
      {cudaMemcpyToSymbol(c_coef, coef, 4, 0, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue,
       "host source, device kind"},
      {cudaMemcpyToSymbol(*dx, coef, 4), cudaErrorInvalidSymbol, "device memory is no symbol"},
      {cudaMemcpyToSymbolAsync(c_coef, coef, 4, 0, cudaMemcpyHostToDevice,
                               reinterpret_cast<cudaStream_t>(&stray)),
       cudaErrorInvalidResourceHandle, "stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  float now[4] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(now, c_coef, sizeof now), cudaSuccess);
  EXPECT_EQ(now[0], 0.0F);  // the failed calls changed nothing
  EXPECT_EQ(now[3], 8.0F);
  cudaGetLastError();
  cudaFree(dx);
  cudaFree(dy);
}

TEST_F(HostDevice, NewCodesHaveTheRuntimesNamesAndTexts) {
  EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidResourceHandle), "cudaErrorInvalidResourceHandle");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidResourceHandle), "invalid resource handle");
  EXPECT_EQ(static_cast<int>(cudaErrorInvalidResourceHandle), 400);
  EXPECT_STREQ(cudaGetErrorString(cudaErrorNotReady), "device not ready");
  EXPECT_EQ(static_cast<int>(cudaErrorNotReady), 600);
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidSymbol), "invalid device symbol");
  EXPECT_EQ(static_cast<int>(cudaErrorInvalidSymbol), 13);
}

// Each device keeps its own limits, checked and clamped as CUDA does, until cudaDeviceReset.
TEST_F(HostDevice, LimitsArePerDeviceCheckedAndResetToCudasDefaults) {
  kivcu_hostrt::set_device_count(2);
  struct limit_case {
    cudaLimit limit;
    std::size_t cuda_default;
    std::size_t set;
    cudaError_t want;
    std::size_t stored;  // after the call
  };
  const limit_case cases[] = {
      {cudaLimitStackSize, 1024, 300 * 1024, cudaSuccess, 300 * 1024},
      {cudaLimitStackSize, 1024, 512 * 1024 + 1, cudaErrorInvalidValue, 1024},
      {cudaLimitPrintfFifoSize, 1 << 20, 4 << 20, cudaSuccess, 4 << 20},
      {cudaLimitMallocHeapSize, 8 << 20, 64 << 20, cudaSuccess, 64 << 20},
      {cudaLimitMallocHeapSize, 8 << 20, ~std::size_t{0}, cudaErrorMemoryAllocation, 8 << 20},
      {cudaLimitDevRuntimeSyncDepth, 2, 24, cudaSuccess, 24},
      {cudaLimitDevRuntimeSyncDepth, 2, 25, cudaErrorInvalidValue, 2},
      {cudaLimitDevRuntimePendingLaunchCount, 2048, 4096, cudaSuccess, 4096},
      {cudaLimitMaxL2FetchGranularity, 0, 1000, cudaSuccess, 128},   // a hint, clamped
      {cudaLimitPersistingL2CacheSize, 0, 1 << 20, cudaSuccess, 0},  // no such cache
  };
  for (const auto& c : cases) {
    std::size_t v = 1;
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaDeviceGetLimit(&v, c.limit), cudaSuccess);
    EXPECT_EQ(v, c.cuda_default) << c.limit;
    EXPECT_EQ(cudaDeviceSetLimit(c.limit, c.set), c.want) << c.limit << " " << c.set;
    EXPECT_EQ(cudaDeviceGetLimit(&v, c.limit), cudaSuccess);
    EXPECT_EQ(v, c.stored) << c.limit << " " << c.set;
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);  // the other device keeps its own
    EXPECT_EQ(cudaDeviceGetLimit(&v, c.limit), cudaSuccess);
    EXPECT_EQ(v, c.cuda_default) << c.limit;
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaDeviceGetLimit(&v, c.limit), cudaSuccess);
    EXPECT_EQ(v, c.cuda_default) << c.limit;
  }
  std::size_t v = 7;
  const auto unknown = static_cast<cudaLimit>(7);
  EXPECT_EQ(cudaDeviceSetLimit(unknown, 1), cudaErrorUnsupportedLimit);
  EXPECT_EQ(cudaDeviceGetLimit(&v, unknown), cudaErrorUnsupportedLimit);
  EXPECT_EQ(cudaDeviceGetLimit(&v, static_cast<cudaLimit>(-1)), cudaErrorUnsupportedLimit);
  EXPECT_EQ(v, 7U);
  EXPECT_EQ(cudaDeviceGetLimit(nullptr, cudaLimitStackSize), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// The layouts of CUDA's vector types, which structures shared with GPU code depend on.
#define KIVCU_EXPECT_LAYOUT(T, size, align) \
  static_assert(sizeof(T) == (size) && alignof(T) == (align), #T " has CUDA's layout")
KIVCU_EXPECT_LAYOUT(char1, 1, 1);
KIVCU_EXPECT_LAYOUT(uchar2, 2, 2);
KIVCU_EXPECT_LAYOUT(char3, 3, 1);
KIVCU_EXPECT_LAYOUT(uchar4, 4, 4);
KIVCU_EXPECT_LAYOUT(short2, 4, 4);
KIVCU_EXPECT_LAYOUT(ushort3, 6, 2);
KIVCU_EXPECT_LAYOUT(short4, 8, 8);
KIVCU_EXPECT_LAYOUT(int1, 4, 4);
KIVCU_EXPECT_LAYOUT(int2, 8, 8);
KIVCU_EXPECT_LAYOUT(uint3, 12, 4);
KIVCU_EXPECT_LAYOUT(int4, 16, 16);
KIVCU_EXPECT_LAYOUT(float2, 8, 8);
KIVCU_EXPECT_LAYOUT(float3, 12, 4);
KIVCU_EXPECT_LAYOUT(float4, 16, 16);
KIVCU_EXPECT_LAYOUT(long2, 16, 16);
KIVCU_EXPECT_LAYOUT(ulonglong3, 24, 8);
KIVCU_EXPECT_LAYOUT(longlong4, 32, 16);
KIVCU_EXPECT_LAYOUT(double2, 16, 16);
KIVCU_EXPECT_LAYOUT(double3, 24, 8);
KIVCU_EXPECT_LAYOUT(double4, 32, 16);
#undef KIVCU_EXPECT_LAYOUT

TEST(HostTypes, VectorTypesAndDim3AsCuda) {
  const float4 f = make_float4(1, 2, 3, 4);
  EXPECT_EQ(f.x + f.y + f.z + f.w, 10.0F);
  const int2 i = make_int2(-1, 7);
  EXPECT_EQ(i.x * i.y, -7);
  const dim3 d = make_uint3(4, 5, 6);  // dim3 from uint3, as blockDim-like code writes it
  EXPECT_EQ(d.x * d.y * d.z, 120U);
  const dim3 two(8, 2);
  EXPECT_EQ(two.z, 1U);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
