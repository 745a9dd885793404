// A user's own host definitions of CUDA's device functions, as helper_math.h writes them for units
// without __CUDACC__ (`inline int max(int a, int b)`, min, rsqrtf), compile beside the runtime's
// and are the ones called, from host code and from kernels; the runtime's other overloads stay.
// And what a translated unit is told about its compiler: __CUDACC__, as nvcc's host pass defines
// it, and neither __CUDA_ARCH__ nor __NVCC__. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cmath>

#include "kivcu_test.h"

__device__ int user_calls = 0;

// At global scope, as helper_math.h has them.
inline int max(int a, int b) {
  ++user_calls;
  return a > b ? a : b;
}
inline int min(int a, int b) {
  ++user_calls;
  return a < b ? a : b;
}
inline float rsqrtf(float x) {
  ++user_calls;
  return 1.0f / sqrtf(x);
}

namespace {

__global__ void clamp_kernel(int* out, float* r) {
  out[0] = max(0, min(7, 5));              // the user's, twice
  out[1] = static_cast<int>(max(3u, 9u));  // the runtime's unsigned overload
  r[0] = rsqrtf(16.0f);
}

TEST(UserDefinitions, HelperMathsHostFunctionsCompileAndWin) {
  user_calls = 0;
  EXPECT_EQ(max(3, 5), 5);
  EXPECT_EQ(min(3, 5), 3);
  EXPECT_EQ(rsqrtf(4.0f), 0.5f);
  EXPECT_EQ(user_calls, 3);
  EXPECT_EQ(max(-1, 2u), 4294967295u);  // int beside unsigned: CUDA's (unsigned, unsigned)
  EXPECT_EQ(max(1.5f, 2.5f), 2.5f);
  EXPECT_EQ(user_calls, 3);

  int* out = nullptr;
  float* r = nullptr;
  ASSERT_EQ(cudaMallocManaged(&out, 2 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&r, sizeof(float)), cudaSuccess);
  clamp_kernel<<<1, 1>>>(out, r);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(r[0], 0.25f);
  EXPECT_EQ(user_calls, 6);
  cudaFree(out);
  cudaFree(r);
}

// A macro's name spelled out after expansion: itself when it is undefined. (Tested so rather than
// with #if, which would earn this file the translation's note on __CUDA_ARCH__.)
#define KIVCU_TEST_SPELLING(name) KIVCU_TEST_SPELLING_2(name)
#define KIVCU_TEST_SPELLING_2(name) #name

TEST(UserDefinitions, ATranslatedUnitSeesNvccsHostPass) {
  EXPECT_STREQ(KIVCU_TEST_SPELLING(__CUDACC__), "1");
  EXPECT_STREQ(KIVCU_TEST_SPELLING(__CUDA_ARCH__), "__CUDA_ARCH__");
  EXPECT_STREQ(KIVCU_TEST_SPELLING(__NVCC__), "__NVCC__");
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
