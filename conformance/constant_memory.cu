// A filter whose weights live in __constant__ memory, uploaded with cudaMemcpyToSymbol (whole,
// then one part at an offset), and a __device__ counter that the kernel bumps with atomicAdd and
// the host reads back with cudaMemcpyFromSymbol.
#include <vector>

#include "conformance.h"

constexpr int kTaps = 9;
__constant__ int c_weights[kTaps];
__device__ unsigned int d_blocks_done;

__global__ void filter_kf(const int* in, int* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) {
    int acc = 0;
    for (int k = 0; k < kTaps; ++k) {
      const int j = i + k - kTaps / 2;
      acc += c_weights[k] * (j >= 0 && j < n ? in[j] : 0);
    }
    out[i] = acc;
  }
  if (threadIdx.x == 0) atomicAdd(&d_blocks_done, 1U);
}

std::vector<int> filter_on_host(const std::vector<int>& in, const int* w) {
  const int n = static_cast<int>(in.size());
  std::vector<int> out(in.size());
  for (int i = 0; i < n; ++i) {
    int acc = 0;
    for (int k = 0; k < kTaps; ++k) {
      const int j = i + k - kTaps / 2;
      acc += w[k] * (j >= 0 && j < n ? in[static_cast<std::size_t>(j)] : 0);
    }
    out[static_cast<std::size_t>(i)] = acc;
  }
  return out;
}

int main() {
  require_device();
  const int n = 100000;
  const int threads = 128;
  const int blocks = (n + threads - 1) / threads;
  std::vector<int> in(n);
  for (int i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = (i * 37) % 101 - 50;
  int* din = nullptr;
  int* dout = nullptr;
  CHECK(cudaMalloc(&din, n * sizeof(int)));
  CHECK(cudaMalloc(&dout, n * sizeof(int)));
  CHECK(cudaMemcpy(din, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  const unsigned int zero = 0;
  CHECK(cudaMemcpyToSymbol(d_blocks_done, &zero, sizeof zero));

  int w[kTaps] = {1, -2, 3, -4, 5, -4, 3, -2, 1};
  CHECK(cudaMemcpyToSymbol(c_weights, w, sizeof w));
  long long bad = 0;
  std::vector<int> out(n);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {  // new outer taps only: the middle ones stay as uploaded
      w[0] = w[8] = 7;
      w[1] = w[7] = 0;
      CHECK(cudaMemcpyToSymbol(c_weights, &w[0], 2 * sizeof(int), 0));
      CHECK(cudaMemcpyToSymbol(c_weights, &w[7], 2 * sizeof(int), 7 * sizeof(int)));
    }
    filter_kf<<<blocks, threads>>>(din, dout, n);
    CHECK_LAUNCH();
    CHECK(cudaMemcpy(out.data(), dout, n * sizeof(int), cudaMemcpyDeviceToHost));
    const std::vector<int> want = filter_on_host(in, w);
    for (int i = 0; i < n; ++i)
      bad += out[static_cast<std::size_t>(i)] != want[static_cast<std::size_t>(i)];
  }
  int back[kTaps] = {};
  CHECK(cudaMemcpyFromSymbol(back, c_weights, sizeof back));
  for (int k = 0; k < kTaps; ++k) bad += back[k] != w[k];
  unsigned int done = 0;
  CHECK(cudaMemcpyFromSymbol(&done, d_blocks_done, sizeof done));
  bad += done != 2U * blocks;
  // A copy past the end of the symbol is refused.
  bad += cudaMemcpyToSymbol(c_weights, w, sizeof w, sizeof(int)) != cudaErrorInvalidValue;
  cudaGetLastError();
  CHECK(cudaFree(din));
  CHECK(cudaFree(dout));
  return verdict("constant_memory", bad);
}
