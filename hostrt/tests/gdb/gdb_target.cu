// The program the gdb extension's tests stop in: a block of 8 threads that synchronises, each
// with a local of its own (mine) that the others cannot see, a kernel that writes out of bounds
// and one whose thread 5 fails an assert. The tests name lines by the marks at their ends.
#include <cassert>
#include <cstdio>
#include <cstring>

#include <cuda_runtime.h>

__global__ void staged_kf(int* out) {
  __shared__ int stage[8];
  const int t = static_cast<int>(threadIdx.x);
  const int mine = 100 * static_cast<int>(blockIdx.x) + 10 * t + 7;
  stage[t] = mine;
  __syncthreads();  // mark: barrier
  const int theirs = stage[(t + 1) % 8];
  out[blockIdx.x * 8 + t] = mine + theirs;  // mark: after barrier
}

__global__ void overrun_kf(int* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i == n + 1000000) out[i] = 1;  // mark: overrun
}

__global__ void asserting_kf(int* out) {
  const int t = static_cast<int>(threadIdx.x);
  __syncthreads();
  assert(t != 5);  // mark: assert
  out[t] = t;
}

int main(int argc, char** argv) {
  int* out = nullptr;
  if (cudaMalloc(&out, 2 * 8 * sizeof(int)) != cudaSuccess) return 1;
  if (argc > 1 && std::strcmp(argv[1], "overrun") == 0) {
    overrun_kf<<<4000, 256>>>(out, 16);
    const cudaError_t e = cudaDeviceSynchronize();
    std::printf("overrun: %s\n", cudaGetErrorName(e));
    return e == cudaErrorIllegalAddress ? 0 : 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "assert") == 0) {
    asserting_kf<<<1, 8>>>(out);
    const cudaError_t e = cudaDeviceSynchronize();
    std::printf("assert: %s\n", cudaGetErrorName(e));
    return e == cudaErrorAssert ? 0 : 1;
  }
  staged_kf<<<2, 8>>>(out);
  const cudaError_t e = cudaDeviceSynchronize();
  std::printf("staged: %s\n", cudaGetErrorName(e));
  return e == cudaSuccess ? 0 : 1;
}
