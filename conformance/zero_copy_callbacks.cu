// Zero-copy with a grid sized by the occupancy calls: a kernel writes into mapped page-locked
// memory through the pointer cudaHostGetDevicePointer gives, and host functions queued behind it
// in the same stream (cudaLaunchHostFunc, cudaStreamAddCallback) see its results.
#include <cstdio>

#include "conformance.h"

__global__ void squares_kf(long long* out, int n) {
  for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n;
       i += static_cast<int>(blockDim.x * gridDim.x)) {
    out[i] = static_cast<long long>(i) * i;
  }
}

struct check {
  const long long* data;
  int n;
  long long bad;
  int calls;
};

void CUDART_CB check_squares(void* user) {
  auto* c = static_cast<check*>(user);
  for (int i = 0; i < c->n; ++i) c->bad += c->data[i] != static_cast<long long>(i) * i;
  ++c->calls;
}

void CUDART_CB count_status(cudaStream_t, cudaError_t status, void* user) {
  auto* c = static_cast<check*>(user);
  c->bad += status != cudaSuccess;
  ++c->calls;
}

int main() {
  require_device();
  CHECK(cudaSetDeviceFlags(cudaDeviceMapHost));
  const int n = 100000;
  long long* host = nullptr;
  CHECK(cudaHostAlloc(&host, n * sizeof(long long), cudaHostAllocMapped));
  long long* mapped = nullptr;
  CHECK(cudaHostGetDevicePointer(reinterpret_cast<void**>(&mapped), host, 0));

  int min_grid = 0;
  int block = 0;
  CHECK(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, squares_kf));
  int per_sm = 0;
  CHECK(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_sm, squares_kf, block, 0));
  int sms = 0;
  CHECK(cudaDeviceGetAttribute(&sms, cudaDevAttrMultiProcessorCount, 0));
  long long bad = block <= 0 || per_sm <= 0 || min_grid != per_sm * sms;

  cudaStream_t s = nullptr;
  CHECK(cudaStreamCreate(&s));
  check c{host, n, 0, 0};
  squares_kf<<<min_grid, block, 0, s>>>(mapped, n);
  CHECK(cudaGetLastError());
  CHECK(cudaLaunchHostFunc(s, check_squares, &c));
  CHECK(cudaStreamAddCallback(s, count_status, &c, 0));
  CHECK(cudaStreamSynchronize(s));
  bad += c.bad + (c.calls != 2);
  CHECK(cudaStreamDestroy(s));
  CHECK(cudaFreeHost(host));
  return verdict("zero_copy_callbacks", bad);
}
