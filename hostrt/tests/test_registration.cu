// Kernels and device variables known by their address, as a module registers them when it is
// loaded: launches of `(void*)kernel` (plain kernels and template instances, through
// cudaLaunchKernel, cudaLaunchCooperativeKernel, cudaLaunchKernelEx and the driver's
// cuLaunchKernel), the calls that name a kernel by address, __launch_bounds__, and __device__ /
// __constant__ variables with their size, address and initial values, which cudaDeviceReset puts
// back. Host backend, translated.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST) && defined(KIVCUDA_TRANSLATED)

#include <cooperative_groups.h>
#include <cuda.h>

#include <cstring>
#include <string>

#include "kivcu_test.h"

namespace cg = cooperative_groups;

namespace {

using kivcu_test::host_runtime_guard;

class Registration : public testing::Test {
 protected:
  void SetUp() override {
    cudaGetLastError();
    ASSERT_EQ(cudaMallocManaged(&out_, 64 * sizeof(int)), cudaSuccess);
    std::memset(out_, 0, 64 * sizeof(int));
  }
  void TearDown() override {
    cudaFree(out_);
    cudaGetLastError();
  }
  host_runtime_guard guard_;
  int* out_ = nullptr;
};

__global__ void add_kf(int* out, int value, char tag) {
  atomicAdd(&out[threadIdx.x % 4], value + (tag == 'x' ? 1 : 0));
}
// An overload of the same name: each registers with its own parameter types.
__global__ void add_kf(int* out, double scale) {
  out[threadIdx.x] = static_cast<int>(scale * threadIdx.x);
}

template <class T, int N>
__global__ void fill_kf(T* out, T base) {
  if (threadIdx.x < N) out[threadIdx.x] = base + static_cast<T>(threadIdx.x);
}

__global__ void grid_sum_kf(int* out) {
  cg::grid_group grid = cg::this_grid();
  if (threadIdx.x == 0) atomicAdd(&out[0], 1);
  grid.sync();  // every block has added before any reads
  if (threadIdx.x == 0) out[1 + blockIdx.x] = out[0];
}

__global__ void __launch_bounds__(128) bounded_kf(int* out) {
  atomicAdd(out, 1);
}
template <int N>
__launch_bounds__(N, 2) __global__ void bounded_template_kf(int* out) {
  atomicAdd(out, 1);
}

void host_function(int*) {}
int host_variable = 0;

const void* as_address(void (*k)(int*, int, char)) {
  return reinterpret_cast<const void*>(k);
}

// The arguments are read before the launch returns: the array and what it points to may change
// at once.
TEST_F(Registration, APlainKernelAndATemplateInstanceLaunchByAddress) {
  int value = 5;
  char tag = 'x';
  void* args[] = {&out_, &value, &tag};
  ASSERT_EQ(cudaLaunchKernel(as_address(add_kf), dim3(2), dim3(8), args, 0, nullptr), cudaSuccess);
  value = 1000;
  args[0] = nullptr;
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out_[i], 4 * 6) << i;

  double scale = 2.5;
  void* overload_args[] = {&out_, &scale};
  void (*by_scale)(int*, double) = add_kf;
  ASSERT_EQ(cudaLaunchKernel(reinterpret_cast<void*>(by_scale), dim3(1), dim3(8), overload_args),
            cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out_[7], 17);

  // Each instance is a kernel of its own, registered when it was instantiated.
  float* f = nullptr;
  ASSERT_EQ(cudaMallocManaged(&f, 8 * sizeof(float)), cudaSuccess);
  float base = 0.5F;
  void* fill_args[] = {&f, &base};
  ASSERT_EQ(cudaLaunchKernel(reinterpret_cast<const void*>(fill_kf<float, 3>), dim3(1), dim3(8),
                             fill_args),
            cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(f[2], 2.5F);
  EXPECT_EQ(f[3], 0.0F);  // N = 3 of this instance
  int* i = out_ + 32;
  int ibase = 10;
  void* int_args[] = {&i, &ibase};
  ASSERT_EQ(
      cudaLaunchKernel(reinterpret_cast<const void*>(fill_kf<int, 5>), dim3(1), dim3(8), int_args),
      cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out_[36], 14);
  EXPECT_EQ(out_[37], 0);
  cudaFree(f);

  const char* name = nullptr;
  ASSERT_EQ(cudaFuncGetName(&name, reinterpret_cast<const void*>(fill_kf<int, 5>)), cudaSuccess);
  EXPECT_STREQ(name, "fill_kf");
  ASSERT_EQ(cudaFuncGetName(&name, as_address(add_kf)), cudaSuccess);
  EXPECT_STREQ(name, "add_kf");
}

TEST_F(Registration, CooperativeLaunchesByAddressAndByConfiguration) {
  kivcu_hostrt::set_worker_threads(3);
  void* args[] = {&out_};
  const void* k = reinterpret_cast<const void*>(grid_sum_kf);
  ASSERT_EQ(cudaLaunchCooperativeKernel(k, dim3(3), dim3(32), args, 0, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int b = 1; b <= 3; ++b) EXPECT_EQ(out_[b], 3) << b;
  EXPECT_EQ(cudaLaunchCooperativeKernel(k, dim3(4), dim3(32), args),
            cudaErrorCooperativeLaunchTooLarge);
  // As programs write it: a C cast, lvalue extents, an int size and NULL for the stream.
  dim3 grid(3);
  dim3 block(32);
  int shared = 0;
  std::memset(out_, 0, 8 * sizeof(int));
  EXPECT_EQ(cudaLaunchCooperativeKernel((void*)grid_sum_kf, grid, block, args, shared, NULL),
            cudaSuccess);
  EXPECT_EQ(out_[3], 3);
  EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);

  // cudaLaunchKernelEx: the cooperative attribute makes it cudaLaunchCooperativeKernel's launch;
  // the attributes with no effect on the host are taken.
  cudaLaunchAttribute attrs[3] = {};
  attrs[0].id = cudaLaunchAttributeCooperative;
  attrs[0].val.cooperative = 1;
  attrs[1].id = cudaLaunchAttributePriority;
  attrs[1].val.priority = -1;
  attrs[2].id = cudaLaunchAttributeClusterDimension;
  attrs[2].val.clusterDim = {1, 1, 1};
  cudaLaunchConfig_t config = {dim3(3), dim3(32), 0, nullptr, attrs, 3};
  std::memset(out_, 0, 8 * sizeof(int));
  ASSERT_EQ(cudaLaunchKernelEx(&config, grid_sum_kf, out_), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out_[2], 3);
  config.gridDim = dim3(4);
  EXPECT_EQ(cudaLaunchKernelExC(&config, k, args), cudaErrorCooperativeLaunchTooLarge);

  // The typed form converts its arguments to the parameter types, as a call does.
  cudaLaunchConfig_t plain = {dim3(1), dim3(4), 0, nullptr, nullptr, 0};
  std::memset(out_, 0, 8 * sizeof(int));
  void (*by_value)(int*, int, char) = add_kf;
  ASSERT_EQ(cudaLaunchKernelEx(&plain, by_value, out_, 2.9, 'x'), cudaSuccess);  // 2.9 -> int 2
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out_[0], 3);

  struct refused {
    cudaLaunchAttributeID id;
    unsigned cluster_x;
  };
  for (const refused& r : {refused{cudaLaunchAttributeClusterDimension, 2},
                           refused{cudaLaunchAttributeProgrammaticEvent, 1},
                           refused{cudaLaunchAttributeLaunchCompletionEvent, 1}}) {
    cudaLaunchAttribute a = {};
    a.id = r.id;
    a.val.clusterDim = {r.cluster_x, 1, 1};
    cudaLaunchConfig_t c = {dim3(1), dim3(4), 0, nullptr, &a, 1};
    EXPECT_EQ(cudaLaunchKernelExC(&c, k, args), cudaErrorInvalidValue) << r.id;
  }
  cudaLaunchConfig_t no_list = {dim3(1), dim3(4), 0, nullptr, nullptr, 1};
  EXPECT_EQ(cudaLaunchKernelExC(&no_list, k, args), cudaErrorInvalidValue);
  EXPECT_EQ(cudaLaunchKernelExC(nullptr, k, args), cudaErrorInvalidValue);
}

// An address that is no registered kernel (a host function, a variable, null) is
// cudaErrorInvalidDeviceFunction everywhere a kernel is named by address; nothing runs.
TEST_F(Registration, AnAddressThatIsNoKernelIsAnInvalidDeviceFunction) {
  void* args[] = {&out_};
  cudaLaunchConfig_t config = {dim3(1), dim3(1), 0, nullptr, nullptr, 0};
  for (const void* f :
       {reinterpret_cast<const void*>(host_function), static_cast<const void*>(&host_variable),
        static_cast<const void*>(nullptr), static_cast<const void*>(out_)}) {
    cudaFuncAttributes a{};
    int n = 0;
    std::size_t bytes = 0;
    const char* name = nullptr;
    cudaFunction_t handle = nullptr;
    const cudaError_t results[] = {
        cudaLaunchKernel(f, dim3(1), dim3(1), args, 0, nullptr),
        cudaLaunchCooperativeKernel(f, dim3(1), dim3(1), args),
        cudaLaunchKernelExC(&config, f, args),
        cudaFuncGetAttributes(&a, f),
        cudaFuncSetAttribute(f, cudaFuncAttributeMaxDynamicSharedMemorySize, 0),
        cudaFuncSetCacheConfig(f, cudaFuncCachePreferL1),
        cudaFuncGetName(&name, f),
        cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, f, 32, 0),
        cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&n, f, 32, 0, 0),
        cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, f, 1, 32),
        cudaGetFuncBySymbol(&handle, f),
    };
    for (const cudaError_t e : results) EXPECT_EQ(e, cudaErrorInvalidDeviceFunction) << f;
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
  }
  EXPECT_EQ(out_[0], 0);
  // A kernel with parameters needs their array.
  EXPECT_EQ(cudaLaunchKernel(as_address(add_kf), dim3(1), dim3(1), nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFuncGetName(nullptr, as_address(add_kf)), cudaErrorInvalidValue);
}

// __launch_bounds__(n): the attributes and the occupancy calls say n, and a larger block fails
// the launch with cudaErrorLaunchOutOfResources, running nothing, however it is launched.
TEST_F(Registration, LaunchBoundsLimitTheBlock) {
  cudaFuncAttributes a{};
  ASSERT_EQ(cudaFuncGetAttributes(&a, bounded_kf), cudaSuccess);
  EXPECT_EQ(a.maxThreadsPerBlock, 128);
  ASSERT_EQ(cudaFuncGetAttributes(&a, bounded_template_kf<64>), cudaSuccess);
  EXPECT_EQ(a.maxThreadsPerBlock, 64);
  ASSERT_EQ(cudaFuncGetAttributes(&a, grid_sum_kf), cudaSuccess);
  EXPECT_EQ(a.maxThreadsPerBlock, 1024);

  bounded_kf<<<2, 128>>>(out_);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(out_[0], 256);
  void* args[] = {&out_};
  cudaLaunchConfig_t config = {dim3(1), dim3(129), 0, nullptr, nullptr, 0};
  struct launch {
    const char* how;
    cudaError_t result;
  };
  const launch refused[] = {
      {"<<<>>>", (bounded_kf<<<1, 129>>>(out_), cudaGetLastError())},
      {"<<<>>> of the instance",
       (bounded_template_kf<64><<<1, dim3(8, 9)>>>(out_), cudaGetLastError())},
      {"cudaLaunchKernel", cudaLaunchKernel(bounded_kf, dim3(1), dim3(129), args)},
      {"by address",
       cudaLaunchKernel(reinterpret_cast<const void*>(bounded_kf), dim3(1), dim3(4, 4, 9), args)},
      {"cudaLaunchKernelExC",
       cudaLaunchKernelExC(&config, reinterpret_cast<void*>(bounded_kf), args)},
  };
  for (const launch& l : refused) EXPECT_EQ(l.result, cudaErrorLaunchOutOfResources) << l.how;
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources);  // not sticky
  EXPECT_EQ(out_[0], 256);
  EXPECT_STREQ(cudaGetErrorString(cudaErrorLaunchOutOfResources),
               "too many resources requested for launch");
  bounded_template_kf<64><<<1, 64>>>(out_);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(out_[0], 320);

  int n = -1;
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, bounded_kf, 129, 0), cudaSuccess);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, bounded_kf, 128, 0), cudaSuccess);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
                &n, bounded_kf, 129, 0, cudaOccupancyDisableCachingOverride),
            cudaSuccess);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&n, bounded_kf, 128, 0, 2),
            cudaErrorInvalidValue);
  int min_grid = 0;
  int block = 0;
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, bounded_kf), cudaSuccess);
  EXPECT_EQ(block, 128);
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, bounded_kf, 0, 100), cudaSuccess);
  EXPECT_EQ(block, 100);
  std::size_t bytes = 1;
  ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, bounded_kf, 1, 128), cudaSuccess);
  EXPECT_EQ(bytes, 48U * 1024);
  ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, bounded_kf, 1, 129), cudaSuccess);
  EXPECT_EQ(bytes, 0U);
  ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, bounded_kf, 2, 32), cudaSuccess);
  EXPECT_EQ(bytes, 0U);  // one block per multiprocessor
  EXPECT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, bounded_kf, 0, 32),
            cudaErrorInvalidValue);
  cudaGetLastError();
}

__device__ int counter = 3;
__constant__ float weights[4] = {0.5F, 1.5F, 2.5F, 3.5F};
__constant__ const int fixed_table[3] = {7, 8, 9};
namespace inner {
__device__ unsigned long long hits[2] = {40, 41}, total;
}

__global__ void bump_kf(int* out) {
  counter += 1;
  inner::hits[1] += 2;
  inner::total += 5;
  *out = counter + static_cast<int>(weights[3]) + fixed_table[0];
}

// A GPU loads the module anew when the device is reset: every variable has its initial value
// again, whatever the program wrote into it.
TEST_F(Registration, DeviceResetRestoresTheVariablesInitialValues) {
  bump_kf<<<1, 1>>>(out_);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out_[0], 4 + 3 + 7);
  const float w = 9.0F;
  ASSERT_EQ(cudaMemcpyToSymbol(weights, &w, sizeof w, 3 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&out_, 64 * sizeof(int)), cudaSuccess);  // reset freed it
  bump_kf<<<1, 1>>>(out_);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out_[0], 4 + 3 + 7);
  int c = 0;
  ASSERT_EQ(cudaMemcpyFromSymbol(&c, counter, sizeof c), cudaSuccess);
  EXPECT_EQ(c, 4);
  EXPECT_EQ(inner::hits[0], 40U);
  EXPECT_EQ(inner::hits[1], 43U);
  EXPECT_EQ(inner::total, 5U);
  EXPECT_EQ(weights[3], 3.5F);
}

TEST_F(Registration, SymbolsHaveTheirSizeAndAddress) {
  struct row {
    const void* symbol;
    std::size_t size;
  };
  const row rows[] = {
      {&counter, sizeof(int)},
      {weights, 4 * sizeof(float)},
      {fixed_table, 3 * sizeof(int)},  // a const variable registers too (without an image)
      {inner::hits, 2 * sizeof(unsigned long long)},
      {&inner::total, sizeof(unsigned long long)},
  };
  for (const row& r : rows) {
    std::size_t size = 0;
    void* address = nullptr;
    EXPECT_EQ(cudaGetSymbolSize(&size, r.symbol), cudaSuccess);
    EXPECT_EQ(size, r.size);
    EXPECT_EQ(cudaGetSymbolAddress(&address, r.symbol), cudaSuccess);
    EXPECT_EQ(address, r.symbol);
  }
  // The forms that take the variable itself.
  std::size_t size = 0;
  void* address = nullptr;
  ASSERT_EQ(cudaGetSymbolSize(&size, weights), cudaSuccess);
  EXPECT_EQ(size, sizeof weights);
  ASSERT_EQ(cudaGetSymbolAddress(&address, inner::total), cudaSuccess);
  EXPECT_EQ(address, &inner::total);

  // Another address is no symbol: inside a variable, a host variable, device memory.
  for (const void* p :
       {static_cast<const void*>(weights + 1), static_cast<const void*>(&host_variable),
        static_cast<const void*>(out_), static_cast<const void*>(nullptr)}) {
    EXPECT_EQ(cudaGetSymbolSize(&size, p), cudaErrorInvalidSymbol) << p;
    EXPECT_EQ(cudaGetSymbolAddress(&address, p), cudaErrorInvalidSymbol) << p;
  }
  EXPECT_EQ(cudaGetSymbolSize(&size, *out_), cudaErrorInvalidSymbol);
  EXPECT_EQ(cudaGetSymbolSize(nullptr, static_cast<const void*>(&counter)), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetSymbolAddress(nullptr, counter), cudaErrorInvalidValue);
  cudaGetLastError();
}

// The driver's view: cudaGetFuncBySymbol gives the registered kernel's CUfunction, which
// cuLaunchKernel launches with its kernelParams (the packed extra is refused).
TEST_F(Registration, DriverLaunchesARegisteredKernel) {
  ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  CUcontext ctx = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&ctx, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSetCurrent(ctx), CUDA_SUCCESS);
  cudaFunction_t f = nullptr;
  ASSERT_EQ(cudaGetFuncBySymbol(&f, as_address(add_kf)), cudaSuccess);
  int value = 2;
  char tag = 'y';
  void* params[] = {&out_, &value, &tag};
  ASSERT_EQ(cuLaunchKernel(f, 2, 1, 1, 4, 1, 1, 0, nullptr, params, nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  EXPECT_EQ(out_[3], 4);

  void* extra[] = {nullptr};
  EXPECT_EQ(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, params, extra),
            CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr),
            CUDA_ERROR_INVALID_VALUE);
  int other = 0;
  EXPECT_EQ(cuLaunchKernel(reinterpret_cast<CUfunction>(&other), 1, 1, 1, 1, 1, 1, 0, nullptr,
                           params, nullptr),
            CUDA_ERROR_INVALID_HANDLE);
  cudaFunction_t bounded = nullptr;
  ASSERT_EQ(cudaGetFuncBySymbol(&bounded, reinterpret_cast<const void*>(bounded_kf)), cudaSuccess);
  void* bounded_params[] = {&out_};
  EXPECT_EQ(cuLaunchKernel(bounded, 1, 1, 1, 256, 1, 1, 0, nullptr, bounded_params, nullptr),
            CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // a driver call leaves the runtime's last error
  EXPECT_EQ(out_[3], 4);
  EXPECT_EQ(cuDevicePrimaryCtxRelease(0), CUDA_SUCCESS);
}

}  // namespace

// A kernel compiled without the translation registers when a call that sees its type names it;
// from then on its address launches it too.
__global__ void untranslated_kf(int* p);

namespace {

TEST_F(Registration, AKernelCompiledWithoutTheTranslationRegistersWhenItsTypeIsSeen) {
  const void* k = reinterpret_cast<const void*>(untranslated_kf);
  void* args[] = {&out_};
  cudaFuncAttributes a{};
  ASSERT_EQ(cudaFuncGetAttributes(&a, untranslated_kf), cudaSuccess);
  EXPECT_EQ(a.maxThreadsPerBlock, 1024);
  ASSERT_EQ(cudaLaunchKernel(k, dim3(1), dim3(6), args, 0, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out_[0], 6);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST && KIVCUDA_TRANSLATED
