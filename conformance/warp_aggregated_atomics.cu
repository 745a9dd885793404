// Warp-aggregated atomics: a filter that keeps the positive elements, each warp's passing threads
// (a coalesced group of whichever lanes took the branch) reserving their places with one
// atomicAdd by the group's first thread and the base broadcast by the group's shuffle. The order
// of dst is the atomics', so the check sorts it: every positive element once, *nres their count.
#include <cooperative_groups.h>

#include <algorithm>
#include <vector>

#include "conformance.h"

namespace cg = cooperative_groups;

__device__ int agg_inc(int* ctr) {
  cg::coalesced_group g = cg::coalesced_threads();
  int base;  // set by the first thread only, as such code is written
  if (g.thread_rank() == 0) base = atomicAdd(ctr, static_cast<int>(g.size()));
  return g.shfl(base, 0) + static_cast<int>(g.thread_rank());
}

__global__ void filter(int* dst, int* nres, const int* src, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n && src[i] > 0) dst[agg_inc(nres)] = src[i];
}

int main() {
  require_device();
  const int threads = 128;
  const int n = 5 * threads + 45;  // six blocks; the last one's second warp is partial
  const int blocks = (n + threads - 1) / threads;
  // Runs of positives and non-positives of varying length, so that warps pass all, none or some
  // of their lanes (lane 0 among them or not); every value is distinct.
  std::vector<int> src(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int warp = i / 32;
    const bool keep = warp % 7 == 3 ? false : warp % 7 == 5 ? true : (i * 7 + i / 5) % 3 != 0;
    src[static_cast<std::size_t>(i)] = keep ? i + 1 : -i;
  }
  std::vector<int> expected;
  for (int v : src) {
    if (v > 0) expected.push_back(v);
  }
  int* dsrc = nullptr;
  int* ddst = nullptr;
  int* dn = nullptr;
  CHECK(cudaMalloc(&dsrc, n * sizeof(int)));
  CHECK(cudaMalloc(&ddst, n * sizeof(int)));
  CHECK(cudaMalloc(&dn, sizeof(int)));
  CHECK(cudaMemcpy(dsrc, src.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  CHECK(cudaMemset(ddst, 0, n * sizeof(int)));
  CHECK(cudaMemset(dn, 0, sizeof(int)));
  filter<<<blocks, threads>>>(ddst, dn, dsrc, n);
  CHECK_LAUNCH();
  int count = 0;
  std::vector<int> dst(static_cast<std::size_t>(n));
  CHECK(cudaMemcpy(&count, dn, sizeof(int), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(dst.data(), ddst, n * sizeof(int), cudaMemcpyDeviceToHost));
  CHECK(cudaFree(dsrc));
  CHECK(cudaFree(ddst));
  CHECK(cudaFree(dn));
  long long bad = count != static_cast<int>(expected.size());
  if (bad != 0) std::printf("count %d, expected %zu\n", count, expected.size());
  const int kept = std::min(std::max(count, 0), n);
  std::sort(dst.begin(), dst.begin() + kept);
  for (std::size_t k = 0; k < expected.size(); ++k) {
    bad += k >= static_cast<std::size_t>(kept) || dst[k] != expected[k];
  }
  // What lies past the count was never written.
  for (int k = kept; k < n; ++k) bad += dst[static_cast<std::size_t>(k)] != 0;
  return verdict("warp_aggregated_atomics", bad);
}
