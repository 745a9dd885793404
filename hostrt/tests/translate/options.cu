// A program compiled through the translation under options that change what the preprocessor
// hands it (-C and -CC keep comments, -fdirectives-only leaves the macros to the compiler), and
// from its own preprocessed unit (kivcu-c++ unit.ii): it exits 0 if every launch ran as written.
// A comment of a header may show a launch, as this one does: kernel<<<grid, block>>>(args).
#include <cuda_runtime.h>

#define LAUNCH(k, n, p) k<<<n, 2>>>(p) /* a launch in a macro */

__global__ void count_kf(int* n) {  // count_kf<<<1>>>() in a comment
  atomicAdd(n, 1);
}

int main() {
  int* n = nullptr;
  if (cudaMallocManaged(&n, sizeof(int)) != cudaSuccess) return 1;
  *n = 0;
  count_kf<<<2,  // blocks
             3 /* threads */>>>(n);
  LAUNCH(count_kf, 4, n);
  if (cudaDeviceSynchronize() != cudaSuccess) return 1;
  return *n == 2 * 3 + 4 * 2 ? 0 : 2;
}
