// Inclusive prefix sum within each block (Hillis-Steele): two buffers in shared memory, one step
// per doubling of the distance, a barrier between steps. The last block is partial.
#include <vector>

#include "conformance.h"

constexpr int kThreads = 512;

__global__ void scan_kf(const int* in, int* out, int n) {
  __shared__ int buf[2][kThreads];
  const int t = static_cast<int>(threadIdx.x);
  const int i = static_cast<int>(blockIdx.x) * kThreads + t;
  int cur = 0;
  buf[cur][t] = i < n ? in[i] : 0;
  __syncthreads();
  for (int offset = 1; offset < kThreads; offset *= 2) {
    const int next = 1 - cur;
    buf[next][t] = t >= offset ? buf[cur][t] + buf[cur][t - offset] : buf[cur][t];
    cur = next;
    __syncthreads();
  }
  if (i < n) out[i] = buf[cur][t];
}

int main() {
  require_device();
  const int n = 100 * kThreads + 77;
  const int blocks = (n + kThreads - 1) / kThreads;
  std::vector<int> in(n), out(n);
  for (int i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = (i * 31) % 17 - 8;
  int* din = nullptr;
  int* dout = nullptr;
  CHECK(cudaMalloc(&din, n * sizeof(int)));
  CHECK(cudaMalloc(&dout, n * sizeof(int)));
  CHECK(cudaMemcpy(din, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  scan_kf<<<blocks, kThreads>>>(din, dout, n);
  CHECK_LAUNCH();
  CHECK(cudaMemcpy(out.data(), dout, n * sizeof(int), cudaMemcpyDeviceToHost));
  long long bad = 0;
  int running = 0;
  for (int i = 0; i < n; ++i) {
    if (i % kThreads == 0) running = 0;
    running += in[static_cast<std::size_t>(i)];
    bad += out[static_cast<std::size_t>(i)] != running;
  }
  CHECK(cudaFree(din));
  CHECK(cudaFree(dout));
  return verdict("block_scan", bad);
}
