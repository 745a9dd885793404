// Kernel attributes, the occupancy calls (consistent with the reported device), and
// cudaLaunchKernel with its arguments as an array of pointers (the launches by a plain address
// are test_registration.cu's). Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <string>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

class HostFunctions : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

KIVCU_GLOBAL void axpy_kf(float a, const float* x, float* y, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) y[i] += a * x[i];
}

TEST_F(HostFunctions, AttributesAreKeptPerKernelWithinTheDevicesLimits) {
  cudaFuncAttributes a{};
  ASSERT_EQ(cudaFuncGetAttributes(&a, axpy_kf), cudaSuccess);
  EXPECT_EQ(a.maxThreadsPerBlock, 1024);
  EXPECT_EQ(a.ptxVersion, 75);
  EXPECT_EQ(a.maxDynamicSharedSizeBytes, 48 * 1024);
  EXPECT_EQ(a.preferredShmemCarveout, -1);
  EXPECT_EQ(a.numRegs, 0);  // not known on the host backend

  EXPECT_EQ(cudaFuncSetAttribute(axpy_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 1000),
            cudaSuccess);
  EXPECT_EQ(cudaFuncSetAttribute(axpy_kf, cudaFuncAttributePreferredSharedMemoryCarveout, 50),
            cudaSuccess);
  ASSERT_EQ(cudaFuncGetAttributes(&a, axpy_kf), cudaSuccess);
  EXPECT_EQ(a.maxDynamicSharedSizeBytes, 1000);
  EXPECT_EQ(a.preferredShmemCarveout, 50);

  struct bad_case {
    cudaFuncAttribute attr;
    int value;
  };
  const bad_case bad[] = {
      {cudaFuncAttributeMaxDynamicSharedMemorySize, 48 * 1024 + 1},  // beyond the opt-in size
      {cudaFuncAttributeMaxDynamicSharedMemorySize, -1},
      {cudaFuncAttributePreferredSharedMemoryCarveout, 101},
      {cudaFuncAttributeRequiredClusterWidth, 2},  // clusters need compute capability 9.0
  };
  for (const auto& c : bad) {
    EXPECT_EQ(cudaFuncSetAttribute(axpy_kf, c.attr, c.value), cudaErrorInvalidValue) << c.attr;
  }
  ASSERT_EQ(cudaFuncGetAttributes(&a, axpy_kf), cudaSuccess);
  EXPECT_EQ(a.maxDynamicSharedSizeBytes, 1000);  // the refused calls changed nothing
  EXPECT_EQ(cudaFuncSetCacheConfig(axpy_kf, cudaFuncCachePreferShared), cudaSuccess);
  EXPECT_EQ(cudaFuncSetCacheConfig(axpy_kf, static_cast<cudaFuncCache>(4)), cudaErrorInvalidValue);
  const void* none = nullptr;
  EXPECT_EQ(cudaFuncGetAttributes(&a, none), cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(cudaFuncSetCacheConfig(none, cudaFuncCachePreferL1), cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(cudaFuncGetAttributes(nullptr, axpy_kf), cudaErrorInvalidValue);
  cudaGetLastError();
}

// A multiprocessor (a worker) holds one block of up to 1024 threads, so the largest block fills
// it and a grid of one block per multiprocessor fills the device: what cudaDeviceProp says.
TEST_F(HostFunctions, OccupancyFollowsTheReportedDevice) {
  kivcu_hostrt::set_worker_threads(3);
  cudaDeviceProp p{};
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  int min_grid = 0;
  int block = 0;
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, axpy_kf), cudaSuccess);
  EXPECT_EQ(block, p.maxThreadsPerMultiProcessor);
  EXPECT_EQ(min_grid, p.multiProcessorCount * p.maxBlocksPerMultiProcessor);
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, axpy_kf, 0, 256), cudaSuccess);
  EXPECT_EQ(block, 256);
  EXPECT_EQ(min_grid, 3);
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, axpy_kf, 49 * 1024), cudaSuccess);
  EXPECT_EQ(block, 0);  // no block can have that much shared memory
  EXPECT_EQ(min_grid, 0);

  struct active_case {
    int block;
    std::size_t shared;
    int want;
  };
  const active_case cases[] = {
      {1, 0, 1}, {1024, 0, 1}, {1025, 0, 0}, {32, 48 * 1024, 1}, {32, 48 * 1024 + 1, 0}};
  for (const auto& c : cases) {
    int n = -1;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, axpy_kf, c.block, c.shared),
              cudaSuccess);
    EXPECT_EQ(n, c.want) << c.block << " " << c.shared;
    EXPECT_LE(n, p.maxBlocksPerMultiProcessor);
  }
  int n = 0;
  EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, axpy_kf, 0, 0),
            cudaErrorInvalidValue);
  cudaGetLastError();
}

TEST_F(HostFunctions, LaunchKernelTakesPointersToTheArguments) {
  constexpr int kN = 300;
  float* x = nullptr;
  float* y = nullptr;
  ASSERT_EQ(cudaMallocManaged(&x, kN * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&y, kN * sizeof(float)), cudaSuccess);
  for (int i = 0; i < kN; ++i) {
    x[i] = static_cast<float>(i);
    y[i] = 1.0F;
  }
  float a = 2.0F;
  int n = kN;
  void* args[] = {&a, &x, &y, &n};
  EXPECT_EQ(cudaLaunchKernel(axpy_kf, dim3(3), dim3(128), args, 0, nullptr), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(y[299], 599.0F);
  EXPECT_EQ(y[1], 3.0F);

  // A rejected configuration is the call's result and the last error; an earlier error stays the
  // last error after a launch that succeeds.
  EXPECT_EQ(cudaLaunchKernel(axpy_kf, dim3(1), dim3(2048), args), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaLaunchKernel(axpy_kf, dim3(3), dim3(128), args), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(y[299], 1197.0F);
  EXPECT_EQ(cudaLaunchKernel(axpy_kf, dim3(1), dim3(1), nullptr), cudaErrorInvalidValue);

  // The untyped form finds the kernel registered at its address.
  EXPECT_EQ(
      cudaLaunchKernel(reinterpret_cast<const void*>(axpy_kf), dim3(1), dim3(3), args, 0, nullptr),
      cudaSuccess);
  EXPECT_EQ(y[1], 7.0F);  // three launches ran, the refused ones did not
  cudaFree(x);
  cudaFree(y);
  cudaGetLastError();
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
