// A launch without its block, for the test that the compiler's error names this file and line.
#include <cuda_runtime.h>

#define RUN(k, n, p) k<<<n>>>(p)

__global__ void set_kf(int* p) {
  p[threadIdx.x] = 1;
}

void run(int* p) {
  RUN(set_kf, 4, p);  // line 11: the test expects the error here
}
