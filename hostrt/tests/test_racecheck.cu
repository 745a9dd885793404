// Kernels that have no race on a GPU, in the forms that racecheck (the host-tsan build, whose
// block threads are ThreadSanitizer fibers ordered only by barriers and the like) once took for
// races: what the runtime or the compiler does for every thread at a declaration must come in an
// order the sanitizer sees. CTest runs them under racecheck too (racecheck_clean), where a report
// ends the process. Host backend, through the kernel translation.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST) && defined(KIVCUDA_TRANSLATED)

#include <cuda_fp16.h>

#include <vector>

#include "kivcu_test.h"

namespace {

constexpr int kThreads = 64;

// The array is declared and its address taken, but without dynamic shared memory no thread
// touches it; the barrier makes the block's threads fibers.
__global__ void unsized_dynamic_kf(int* out) {
  extern __shared__ int s[];
  const int t = static_cast<int>(threadIdx.x);
  __syncthreads();
  out[t] = s != nullptr ? t : -1;
}

// Each thread writes its pair, then reads its neighbour's after the barrier.
__global__ void half2_rotate_kf(float* out) {
  __shared__ half2 s[kThreads];
  const int t = static_cast<int>(threadIdx.x);
  s[t] = __floats2half2_rn(static_cast<float>(t), static_cast<float>(-t));
  __syncthreads();
  const half2 v = s[(t + 1) % kThreads];
  out[2 * t] = __low2float(v);
  out[2 * t + 1] = __high2float(v);
}

class RacecheckClean : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  kivcu_test::host_runtime_guard guard_;
};

TEST_F(RacecheckClean, AnExternSharedArrayWithoutDynamicSharedMemory) {
  int* out = nullptr;
  ASSERT_EQ(cudaMallocManaged(&out, kThreads * sizeof(int)), cudaSuccess);
  for (int round = 0; round < 2; ++round) {  // the second finds the worker's area made
    unsized_dynamic_kf<<<1, kThreads>>>(out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(out[t], t) << "thread " << t;
  }
  cudaFree(out);
}

TEST_F(RacecheckClean, AStaticSharedArrayOfHalf2) {
  float* out = nullptr;
  ASSERT_EQ(cudaMallocManaged(&out, 2 * kThreads * sizeof(float)), cudaSuccess);
  half2_rotate_kf<<<1, kThreads>>>(out);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int t = 0; t < kThreads; ++t) {
    const int n = (t + 1) % kThreads;
    EXPECT_EQ(out[2 * t], static_cast<float>(n)) << "thread " << t;
    EXPECT_EQ(out[2 * t + 1], static_cast<float>(-n)) << "thread " << t;
  }
  cudaFree(out);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST && KIVCUDA_TRANSLATED
