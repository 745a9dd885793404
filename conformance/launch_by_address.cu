// Kernels named by their address, as programs pass them to the runtime: a plain kernel and a
// template instance launched as `(void*)kernel` with their arguments as an array of pointers
// (cudaLaunchKernel, cudaLaunchCooperativeKernel with a grid-wide barrier, cudaLaunchKernelEx with
// the cooperative attribute), the attributes of a kernel with __launch_bounds__ and the launch of
// a block larger than its bound, which fails and runs nothing, and a __device__ counter whose
// initial value comes back after cudaDeviceReset.
#include <cooperative_groups.h>

#include <vector>

#include "conformance.h"

namespace cg = cooperative_groups;

__device__ int d_counter = 3;

__global__ void scale_kf(float* out, const float* in, float factor, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) out[i] = in[i] * factor;
}

template <class T, int Step>
__global__ void ramp_kf(T* out, T first, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) out[i] = first + static_cast<T>(i * Step);
}

// Every block adds its index, waits for the whole grid, then reads the total.
__global__ void grid_total_kf(int* sums, int* seen) {
  cg::grid_group grid = cg::this_grid();
  if (threadIdx.x == 0) atomicAdd(sums, static_cast<int>(blockIdx.x) + 1);
  grid.sync();
  if (threadIdx.x == 0) seen[blockIdx.x] = *sums;
}

__global__ void __launch_bounds__(64) bounded_kf(int* hits) {
  atomicAdd(hits, 1);
}

__global__ void bump_kf(int* out) {
  d_counter += 1;
  *out = d_counter;
}

int main() {
  require_device();
  long long bad = 0;
  const int n = 1000;
  float* in = nullptr;
  float* out = nullptr;
  int* ints = nullptr;
  CHECK(cudaMallocManaged(&in, n * sizeof(float)));
  CHECK(cudaMallocManaged(&out, n * sizeof(float)));
  CHECK(cudaMallocManaged(&ints, 2 * n * sizeof(int)));
  for (int i = 0; i < n; ++i) in[i] = static_cast<float>(i) - 10.0F;

  // A plain kernel and an instance of a template, by address.
  float factor = 0.5F;
  int count = n;
  void* scale_args[] = {&out, &in, &factor, &count};
  CHECK(cudaLaunchKernel(reinterpret_cast<const void*>(scale_kf), dim3((n + 127) / 128), dim3(128),
                         scale_args, 0, nullptr));
  CHECK_LAUNCH();
  for (int i = 0; i < n; ++i) bad += out[i] != (static_cast<float>(i) - 10.0F) * 0.5F;
  int first = 7;
  void* ramp_args[] = {&ints, &first, &count};
  CHECK(cudaLaunchKernel(reinterpret_cast<void*>(ramp_kf<int, 3>), dim3((n + 255) / 256), dim3(256),
                         ramp_args, 0, nullptr));
  CHECK_LAUNCH();
  for (int i = 0; i < n; ++i) bad += ints[i] != 7 + 3 * i;

  // Cooperative launches: as many blocks as the device holds at once, at most 8.
  int device = 0;
  CHECK(cudaGetDevice(&device));
  cudaDeviceProp prop{};
  CHECK(cudaGetDeviceProperties(&prop, device));
  int per_sm = 0;
  CHECK(cudaOccupancyMaxActiveBlocksPerMultiprocessor(
      &per_sm, reinterpret_cast<const void*>(grid_total_kf), 32, 0));
  int blocks = per_sm * prop.multiProcessorCount;
  if (blocks > 8) blocks = 8;
  const int total = blocks * (blocks + 1) / 2;
  int* sums = ints;
  int* seen = ints + 8;
  void* grid_args[] = {&sums, &seen};
  for (int how = 0; how < 2; ++how) {
    for (int i = 0; i < 16; ++i) ints[i] = 0;
    if (how == 0) {
      CHECK(cudaLaunchCooperativeKernel(reinterpret_cast<void*>(grid_total_kf), dim3(blocks),
                                        dim3(32), grid_args, 0, nullptr));
    } else {
      cudaLaunchAttribute attr[1];
      attr[0].id = cudaLaunchAttributeCooperative;
      attr[0].val.cooperative = 1;
      cudaLaunchConfig_t config = {};
      config.gridDim = dim3(blocks);
      config.blockDim = dim3(32);
      config.attrs = attr;
      config.numAttrs = 1;
      CHECK(cudaLaunchKernelEx(&config, grid_total_kf, sums, seen));
    }
    CHECK_LAUNCH();
    for (int b = 0; b < blocks; ++b) bad += seen[b] != total;
  }

  // __launch_bounds__(64): the attributes say so, and a block of 65 threads runs nothing.
  cudaFuncAttributes attributes{};
  CHECK(cudaFuncGetAttributes(&attributes, reinterpret_cast<const void*>(bounded_kf)));
  bad += attributes.maxThreadsPerBlock != 64;
  ints[0] = 0;
  bounded_kf<<<1, 65>>>(ints);
  bad += cudaGetLastError() != cudaErrorLaunchOutOfResources;
  void* bounded_args[] = {&ints};
  bad += cudaLaunchKernel(reinterpret_cast<const void*>(bounded_kf), dim3(1), dim3(65),
                          bounded_args, 0, nullptr) != cudaErrorLaunchOutOfResources;
  bad += cudaGetLastError() != cudaErrorLaunchOutOfResources;
  bounded_kf<<<2, 64>>>(ints);
  CHECK_LAUNCH();
  bad += ints[0] != 128;

  // The symbol's size and address, and its initial value after a reset.
  size_t size = 0;
  CHECK(cudaGetSymbolSize(&size, d_counter));
  bad += size != sizeof(int);
  int* counter = nullptr;
  CHECK(cudaGetSymbolAddress(reinterpret_cast<void**>(&counter), d_counter));
  bump_kf<<<1, 1>>>(ints);
  CHECK_LAUNCH();
  bad += ints[0] != 4;
  CHECK(cudaFree(in));
  CHECK(cudaFree(out));
  CHECK(cudaFree(ints));
  CHECK(cudaDeviceReset());
  CHECK(cudaMallocManaged(&ints, sizeof(int)));
  bump_kf<<<1, 1>>>(ints);
  CHECK_LAUNCH();
  bad += ints[0] != 4;
  CHECK(cudaFree(ints));
  return verdict("launch_by_address", bad);
}
