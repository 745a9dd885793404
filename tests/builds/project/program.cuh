// The program both targets build: CUDA's own spelling (<<<>>>, extern __shared__), a device
// function of the library, a function the library compiles, and a value from a header in the
// build directory (value.h), so that an edit of that header must rebuild the program.
#include <cstdio>

#include <cuda_runtime.h>

#include "kivcuda.h"
#include "value.h"

__global__ void block_sums(const int* in, int* out) {
  extern __shared__ int partial[];
  const unsigned t = threadIdx.x;
  partial[t] = in[blockIdx.x * blockDim.x + t];
  __syncthreads();
  for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
    if (t < half) partial[t] += partial[t + half];
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = partial[0] + kivcuda::min(KIVCU_ROUTE_VALUE, 1000);
}

inline int run(const char* name) {
  const int blocks = 4;
  const int threads = 64;
  int host[blocks * threads];
  for (int i = 0; i < blocks * threads; ++i) host[i] = i;
  int* in = nullptr;
  int* out = nullptr;
  cudaMalloc(&in, sizeof host);
  cudaMalloc(&out, blocks * sizeof(int));
  cudaMemcpy(in, host, sizeof host, cudaMemcpyHostToDevice);
  block_sums<<<blocks, threads, threads * sizeof(int)>>>(in, out);
  int sums[blocks] = {};
  cudaMemcpy(sums, out, sizeof sums, cudaMemcpyDeviceToHost);
  // A function the library itself compiles: the sum of the block sums, on the GPU.
  float fsums[blocks];
  for (int b = 0; b < blocks; ++b) fsums[b] = static_cast<float>(sums[b]);
  float* fout = nullptr;
  cudaMalloc(&fout, sizeof fsums);
  cudaMemcpy(fout, fsums, sizeof fsums, cudaMemcpyHostToDevice);
  const float total = kivcuda::dbuff_sum(fout, blocks);
  cudaFree(fout);
  const cudaError_t err = cudaGetLastError();
  cudaFree(in);
  cudaFree(out);
  if (err != cudaSuccess) {
    std::printf("%s: %s\n", name, cudaGetErrorString(err));
    return 1;
  }
  std::printf("%s: %d %d %d %d, %.0f\n", name, sums[0], sums[1], sums[2], sums[3],
              static_cast<double>(total));
  return 0;
}
