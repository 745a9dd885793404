// Buffer operations on GPU memory: a random fill, its sum, minimum and maximum, and a fill with
// one value.
#include <cmath>
#include <cstdio>

#include "kivcuda.h"

int main() {
  const int n = 1 << 20;
  float* buf = nullptr;
  if (cudaMalloc(&buf, n * sizeof(float)) != cudaSuccess) {
    std::printf("no GPU memory: %s\n", cudaGetErrorString(cudaGetLastError()));
    return 1;
  }
  int seed = 15;  // advanced by the fill, so a second fill continues the stream
  kivcuda::dbuff_rand_dpr32(buf, n, &seed, kivcuda::kivcu_defnblocks, kivcuda::kivcu_defnthreads);
  const float sum = kivcuda::dbuff_sum(buf, n);
  float lo = 0;
  float hi = 0;
  kivcuda::dbuff_minmax(buf, n, &lo, &hi);
  std::printf("uniform fill: mean %.4f, min %.6f, max %.6f\n", sum / n, lo, hi);
  const bool uniform_ok = std::fabs(sum / n - 0.5F) < 0.01F && lo >= 0.0F && hi <= 1.0F;

  kivcuda::dbuff_setall(buf, n, 2.0F, kivcuda::kivcu_defnblocks, kivcuda::kivcu_defnthreads);
  const float twos = kivcuda::dbuff_sum(buf, n);  // every partial sum is exact
  std::printf("after setall(2): sum %.1f\n", twos);
  cudaFree(buf);
  return uniform_ok && twos == 2.0F * n ? 0 : 1;
}
