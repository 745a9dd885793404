// A 256-bin histogram of bytes: each block counts into its own bins in shared memory with
// shared-memory atomics, then adds them to the global bins with global atomics.
#include <vector>

#include "conformance.h"

constexpr int kBins = 256;

__global__ void histogram_kf(const unsigned char* data, int n, unsigned int* bins) {
  __shared__ unsigned int local[kBins];
  for (int b = static_cast<int>(threadIdx.x); b < kBins; b += static_cast<int>(blockDim.x)) {
    local[b] = 0;
  }
  __syncthreads();
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n; i += stride) {
    atomicAdd(&local[data[i]], 1U);
  }
  __syncthreads();
  for (int b = static_cast<int>(threadIdx.x); b < kBins; b += static_cast<int>(blockDim.x)) {
    if (local[b] != 0) atomicAdd(&bins[b], local[b]);
  }
}

int main() {
  require_device();
  const int n = 3 << 20;
  std::vector<unsigned char> data(n);
  unsigned int x = 12345;
  for (auto& d : data) {
    x = x * 1664525U + 1013904223U;
    d = static_cast<unsigned char>((x >> 24) & (x >> 16));  // uneven: low values far more often
  }
  std::vector<unsigned int> want(kBins, 0);
  for (unsigned char d : data) ++want[d];
  unsigned char* ddata = nullptr;
  unsigned int* dbins = nullptr;
  CHECK(cudaMalloc(&ddata, n));
  CHECK(cudaMalloc(&dbins, kBins * sizeof(unsigned int)));
  CHECK(cudaMemcpy(ddata, data.data(), n, cudaMemcpyHostToDevice));
  CHECK(cudaMemset(dbins, 0, kBins * sizeof(unsigned int)));
  histogram_kf<<<64, 192>>>(ddata, n, dbins);
  CHECK_LAUNCH();
  std::vector<unsigned int> bins(kBins);
  CHECK(cudaMemcpy(bins.data(), dbins, kBins * sizeof(unsigned int), cudaMemcpyDeviceToHost));
  long long bad = 0;
  for (int b = 0; b < kBins; ++b)
    bad += bins[static_cast<std::size_t>(b)] != want[static_cast<std::size_t>(b)];
  CHECK(cudaFree(ddata));
  CHECK(cudaFree(dbins));
  return verdict("histogram", bad);
}
