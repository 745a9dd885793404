// The runtime calls of CUDA's samples beyond the core ones: stream-ordered allocation from the
// device's pool with a release threshold, streams of the highest and lowest priority, an
// access-policy window on a stream, the scoped and 16-bit atomics, the implicit per-thread stream,
// a 2-D set on a stream, the flags of page-locked memory, the PCI bus id and back, and (with two
// devices) a peer copy.
#include <algorithm>
#include <cstring>
#include <vector>

#include "conformance.h"

__global__ void scale_kf(int* p, int n, int a) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) p[i] *= a;
}

// counts[0..1]: _system and _block adds; counts[2]: a max; halves: 16-bit CAS counters, one per
// parity of the thread.
__global__ void scoped_kf(unsigned int* counts, unsigned short* halves) {
  const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
  atomicAdd_system(&counts[0], 1U);
  atomicAdd_block(&counts[1], 2U);
  atomicMax_system(&counts[2], t);
  atomicOr_block(&counts[3], 1U << (t % 32));
  unsigned short seen = 0;
  for (;;) {
    const unsigned short old =
        atomicCAS(&halves[t % 2], seen, static_cast<unsigned short>(seen + 1));
    if (old == seen) break;
    seen = old;
  }
}

int main() {
  require_device();
  long long bad = 0;
  const int n = 1 << 14;
  std::vector<int> host(n);
  for (int i = 0; i < n; ++i) host[static_cast<std::size_t>(i)] = i - 100;

  // Stream-ordered allocation, as the samples do it: keep freed memory in the pool, allocate and
  // free on the stream around the work.
  int pools = 0;
  CHECK(cudaDeviceGetAttribute(&pools, cudaDevAttrMemoryPoolsSupported, 0));
  if (pools != 0) {
    cudaMemPool_t pool;
    CHECK(cudaDeviceGetDefaultMemPool(&pool, 0));
    unsigned long long threshold = ~0ULL;
    CHECK(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold));
    cudaStream_t s;
    CHECK(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking));
    std::vector<int> out(n);
    for (int round = 1; round <= 3; ++round) {
      int* d = nullptr;
      CHECK(cudaMallocAsync(&d, n * sizeof(int), s));
      CHECK(cudaMemcpyAsync(d, host.data(), n * sizeof(int), cudaMemcpyHostToDevice, s));
      scale_kf<<<n / 256, 256, 0, s>>>(d, n, round);
      CHECK(cudaGetLastError());
      CHECK(cudaMemcpyAsync(out.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost, s));
      CHECK(cudaFreeAsync(d, s));
      CHECK(cudaStreamSynchronize(s));
      for (int i = 0; i < n; ++i) bad += out[static_cast<std::size_t>(i)] != round * host[i];
    }
    unsigned long long used = 1;
    CHECK(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrUsedMemCurrent, &used));
    bad += used != 0;
    CHECK(cudaStreamDestroy(s));
  }

  // Streams of the two ends of the priority range report their priority.
  int least = 0;
  int greatest = 0;
  CHECK(cudaDeviceGetStreamPriorityRange(&least, &greatest));
  bad += greatest > least;
  cudaStream_t high, low;
  CHECK(cudaStreamCreateWithPriority(&high, cudaStreamNonBlocking, greatest));
  CHECK(cudaStreamCreateWithPriority(&low, cudaStreamNonBlocking, least));
  int p = 1;
  CHECK(cudaStreamGetPriority(high, &p));
  bad += p != greatest;
  CHECK(cudaStreamGetPriority(low, &p));
  bad += p != least;
  unsigned int flags = 0;
  CHECK(cudaStreamGetFlags(high, &flags));
  bad += flags != cudaStreamNonBlocking;

  // An access-policy window as large as the device allows, then reset.
  cudaDeviceProp prop;
  CHECK(cudaGetDeviceProperties(&prop, 0));
  int* d = nullptr;
  CHECK(cudaMalloc(&d, n * sizeof(int)));
  cudaStreamAttrValue window;
  std::memset(&window, 0, sizeof window);
  window.accessPolicyWindow.base_ptr = d;
  window.accessPolicyWindow.num_bytes =
      std::min(static_cast<std::size_t>(prop.accessPolicyMaxWindowSize), n * sizeof(int));
  window.accessPolicyWindow.hitRatio = 0.6f;
  window.accessPolicyWindow.hitProp = cudaAccessPropertyPersisting;
  window.accessPolicyWindow.missProp = cudaAccessPropertyStreaming;
  CHECK(cudaStreamSetAttribute(high, cudaStreamAttributeAccessPolicyWindow, &window));
  cudaStreamAttrValue back;
  CHECK(cudaStreamGetAttribute(high, cudaStreamAttributeAccessPolicyWindow, &back));
  bad += back.accessPolicyWindow.base_ptr != d;
  bad += back.accessPolicyWindow.num_bytes != window.accessPolicyWindow.num_bytes;
  CHECK(cudaMemcpyAsync(d, host.data(), n * sizeof(int), cudaMemcpyHostToDevice, high));
  scale_kf<<<n / 256, 256, 0, high>>>(d, n, -2);
  CHECK(cudaGetLastError());
  window.accessPolicyWindow.num_bytes = 0;
  CHECK(cudaStreamSetAttribute(high, cudaStreamAttributeAccessPolicyWindow, &window));
  CHECK(cudaCtxResetPersistingL2Cache());
  std::vector<int> out(n);
  CHECK(cudaMemcpyAsync(out.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost, high));
  CHECK(cudaStreamSynchronize(high));
  for (int i = 0; i < n; ++i) bad += out[static_cast<std::size_t>(i)] != -2 * host[i];

  // Scoped atomics and the 16-bit compare-and-swap, on the per-thread default stream.
  unsigned int* counts = nullptr;
  unsigned short* halves = nullptr;
  CHECK(cudaMalloc(&counts, 4 * sizeof(unsigned int)));
  CHECK(cudaMalloc(&halves, 2 * sizeof(unsigned short)));
  CHECK(cudaMemsetAsync(counts, 0, 4 * sizeof(unsigned int), cudaStreamPerThread));
  CHECK(cudaMemsetAsync(halves, 0, 2 * sizeof(unsigned short), cudaStreamPerThread));
  cudaEvent_t start, end;
  CHECK(cudaEventCreate(&start));
  CHECK(cudaEventCreate(&end));
  CHECK(cudaEventRecordWithFlags(start, cudaStreamPerThread, cudaEventRecordDefault));
  scoped_kf<<<64, 128, 0, cudaStreamPerThread>>>(counts, halves);
  CHECK(cudaGetLastError());
  CHECK(cudaEventRecordWithFlags(end, cudaStreamPerThread, cudaEventRecordDefault));
  unsigned int c[4] = {};
  unsigned short h[2] = {};
  CHECK(cudaMemcpyAsync(c, counts, sizeof c, cudaMemcpyDeviceToHost, cudaStreamPerThread));
  CHECK(cudaMemcpyAsync(h, halves, sizeof h, cudaMemcpyDeviceToHost, cudaStreamPerThread));
  CHECK(cudaStreamSynchronize(cudaStreamPerThread));
  float ms = -1.0f;
  CHECK(cudaEventElapsedTime(&ms, start, end));
  bad += !(ms >= 0.0f);
  bad += c[0] != 64U * 128U;
  bad += c[1] != 2U * 64U * 128U;
  bad += c[2] != 64U * 128U - 1U;
  bad += c[3] != ~0U;
  bad += h[0] != 64 * 64;
  bad += h[1] != 64 * 64;

  // A 2-D set on a stream: the rows' first width bytes only.
  char* pitched = nullptr;
  std::size_t pitch = 0;
  CHECK(cudaMallocPitch(reinterpret_cast<void**>(&pitched), &pitch, 100, 8));
  CHECK(cudaMemset2DAsync(pitched, pitch, 0, pitch, 8, low));
  CHECK(cudaMemset2DAsync(pitched, pitch, 7, 60, 5, low));
  std::vector<char> rows(pitch * 8);
  CHECK(cudaMemcpyAsync(rows.data(), pitched, rows.size(), cudaMemcpyDeviceToHost, low));
  CHECK(cudaStreamSynchronize(low));
  for (std::size_t r = 0; r < 8; ++r) {
    for (std::size_t k = 0; k < pitch; ++k) bad += rows[r * pitch + k] != (r < 5 && k < 60 ? 7 : 0);
  }

  // Page-locked memory keeps the flags it was allocated with.
  int* pinned = nullptr;
  CHECK(cudaHostAlloc(&pinned, 4096, cudaHostAllocMapped | cudaHostAllocPortable));
  CHECK(cudaHostGetFlags(&flags, pinned));
  bad += (flags & (cudaHostAllocMapped | cudaHostAllocPortable)) !=
         (cudaHostAllocMapped | cudaHostAllocPortable);
  CHECK(cudaFreeHost(pinned));

  // The PCI bus id names the device.
  char bus_id[16];
  CHECK(cudaDeviceGetPCIBusId(bus_id, sizeof bus_id, 0));
  int found = -1;
  CHECK(cudaDeviceGetByPCIBusId(&found, bus_id));
  bad += found != 0;

  // Two devices: a copy from one to the other, with no peer access enabled.
  int devices = 0;
  CHECK(cudaGetDeviceCount(&devices));
  if (devices > 1) {
    int access = 0;
    CHECK(cudaDeviceGetP2PAttribute(&access, cudaDevP2PAttrAccessSupported, 0, 1));
    int* other = nullptr;
    CHECK(cudaSetDevice(1));
    CHECK(cudaMalloc(&other, n * sizeof(int)));
    CHECK(cudaSetDevice(0));
    CHECK(cudaMemcpyPeer(other, 1, d, 0, n * sizeof(int)));
    std::vector<int> copied(n);
    CHECK(cudaMemcpy(copied.data(), other, n * sizeof(int), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) bad += copied[static_cast<std::size_t>(i)] != -2 * host[i];
    CHECK(cudaFree(other));
  }

  CHECK(cudaEventDestroy(start));
  CHECK(cudaEventDestroy(end));
  CHECK(cudaFree(pitched));
  CHECK(cudaFree(counts));
  CHECK(cudaFree(halves));
  CHECK(cudaFree(d));
  CHECK(cudaStreamDestroy(high));
  CHECK(cudaStreamDestroy(low));
  return verdict("runtime_calls", bad);
}
