// Sum of a large array: each block reduces its share in dynamic shared memory with a tree of
// __syncthreads-separated steps, then adds its partial sum to the total with one atomicAdd.
// __syncthreads_count counts the block's negative elements on the way.
#include <vector>

#include "conformance.h"

__global__ void reduce_kf(const int* in, int n, unsigned long long* total, int* negatives) {
  extern __shared__ int partial[];
  const unsigned int t = threadIdx.x;
  const int i = static_cast<int>(blockIdx.x * blockDim.x + t);
  const int v = i < n ? in[i] : 0;
  partial[t] = v;
  const int neg = __syncthreads_count(v < 0);
  for (unsigned int half = blockDim.x / 2; half > 0; half /= 2) {
    if (t < half) partial[t] += partial[t + half];
    __syncthreads();
  }
  if (t == 0) {
    // Offset so that the 64-bit unsigned total never goes below zero.
    atomicAdd(total,
              static_cast<unsigned long long>(static_cast<long long>(partial[0]) + (1LL << 40)));
    atomicAdd(negatives, neg);
  }
}

int main() {
  require_device();
  const int n = (1 << 20) + 123;
  const int threads = 256;
  const int blocks = (n + threads - 1) / threads;
  std::vector<int> in(n);
  long long want = 0;
  int want_neg = 0;
  for (int i = 0; i < n; ++i) {
    in[static_cast<std::size_t>(i)] = static_cast<int>((i * 7919LL) % 2001) - 1000;
    want += in[static_cast<std::size_t>(i)];
    want_neg += in[static_cast<std::size_t>(i)] < 0;
  }
  int* din = nullptr;
  unsigned long long* dtotal = nullptr;
  int* dneg = nullptr;
  CHECK(cudaMalloc(&din, n * sizeof(int)));
  CHECK(cudaMalloc(&dtotal, sizeof(unsigned long long)));
  CHECK(cudaMalloc(&dneg, sizeof(int)));
  CHECK(cudaMemcpy(din, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  CHECK(cudaMemset(dtotal, 0, sizeof(unsigned long long)));
  CHECK(cudaMemset(dneg, 0, sizeof(int)));
  reduce_kf<<<blocks, threads, threads * sizeof(int)>>>(din, n, dtotal, dneg);
  CHECK_LAUNCH();
  unsigned long long total = 0;
  int neg = 0;
  CHECK(cudaMemcpy(&total, dtotal, sizeof total, cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(&neg, dneg, sizeof neg, cudaMemcpyDeviceToHost));
  const long long got =
      static_cast<long long>(total - static_cast<unsigned long long>(blocks) * (1ULL << 40));
  long long bad = (got != want) + (neg != want_neg);
  if (bad != 0)
    std::printf("sum %lld (want %lld), negatives %d (want %d)\n", got, want, neg, want_neg);
  CHECK(cudaFree(din));
  CHECK(cudaFree(dtotal));
  CHECK(cudaFree(dneg));
  return verdict("block_reduce", bad);
}
