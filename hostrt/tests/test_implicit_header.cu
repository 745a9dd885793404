// A CUDA source as nvcc takes it: no #include of the runtime's header, which the translation's
// compile puts before the first line. Everything below comes from it, gtest aside.
#include <gtest/gtest.h>

namespace {

__global__ void square_kf(int* out) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  out[i] = static_cast<int>(i * i);
}

TEST(ImplicitHeader, ACudaSourceWithoutIncludesBuildsAndRuns) {
  int* d = NULL;
  ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(int)), cudaSuccess);
  square_kf<<<dim3(2), dim3(32)>>>(d);
  int h[64] = {};
  ASSERT_EQ(cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(h[i], i * i) << i;
}

}  // namespace
