// Warp-level reductions without shared memory: a sum down the warp with __shfl_down_sync, the same
// sum in every lane with __shfl_xor_sync, a prefix sum with __shfl_up_sync, the warp's first value
// broadcast with __shfl_sync, and votes with __ballot_sync (counted with __popc, the first lane
// found with __ffs), __any_sync and __all_sync.
#include <vector>

#include "conformance.h"

struct warp_result {
  int sum;        // lane 0's __shfl_down_sync sum
  int xor_sum;    // the same, from the butterfly; equal in every lane, else -1
  unsigned odd;   // __ballot_sync of odd values
  int first_odd;  // __ffs of that ballot: 1 + the lowest odd lane, 0 if none
  int odd_count;  // __popc of it
  int any_big;    // __any_sync(value > 90)
  int all_small;  // __all_sync(value < 95)
};

__global__ void warp_kf(const int* in, warp_result* out, int* prefix) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int lane = static_cast<int>(threadIdx.x) % warpSize;
  const int warp = i / warpSize;
  const unsigned full = 0xffffffffU;
  const int v = in[i];

  int down = v;
  for (int offset = warpSize / 2; offset > 0; offset /= 2)
    down += __shfl_down_sync(full, down, offset);
  int butterfly = v;
  for (int mask = warpSize / 2; mask > 0; mask /= 2)
    butterfly += __shfl_xor_sync(full, butterfly, mask);
  int scan = v;
  for (int offset = 1; offset < warpSize; offset *= 2) {
    const int up = __shfl_up_sync(full, scan, static_cast<unsigned>(offset));
    if (lane >= offset) scan += up;
  }
  prefix[i] = scan;
  const int first = __shfl_sync(full, v, 0);
  const unsigned odd = __ballot_sync(full, v & 1);
  const int any_big = __any_sync(full, v > 90);
  const int all_small = __all_sync(full, v < 95);
  const int same = __all_sync(
      full, butterfly == __shfl_sync(full, butterfly, 0) && first == in[warp * warpSize]);
  if (lane == 0)
    out[warp] = warp_result{
        down,     same ? butterfly : -1, odd, __ffs(static_cast<int>(odd)), __popc(odd), any_big,
        all_small};
}

int main() {
  require_device();
  const int threads = 256;
  const int blocks = 64;
  const int n = threads * blocks;
  const int warps = n / 32;
  std::vector<int> in(n);
  for (int i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = (i * 37 + i / 32) % 97;
  int* din = nullptr;
  int* dprefix = nullptr;
  warp_result* dout = nullptr;
  CHECK(cudaMalloc(&din, n * sizeof(int)));
  CHECK(cudaMalloc(&dprefix, n * sizeof(int)));
  CHECK(cudaMalloc(&dout, warps * sizeof(warp_result)));
  CHECK(cudaMemcpy(din, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  warp_kf<<<blocks, threads>>>(din, dout, dprefix);
  CHECK_LAUNCH();
  std::vector<warp_result> out(warps);
  std::vector<int> prefix(n);
  CHECK(cudaMemcpy(out.data(), dout, warps * sizeof(warp_result), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(prefix.data(), dprefix, n * sizeof(int), cudaMemcpyDeviceToHost));
  long long bad = 0;
  for (int w = 0; w < warps; ++w) {
    int sum = 0;
    unsigned odd = 0;
    int any_big = 0;
    int all_small = 1;
    for (int l = 0; l < 32; ++l) {
      const int v = in[static_cast<std::size_t>(w * 32 + l)];
      sum += v;
      bad += prefix[static_cast<std::size_t>(w * 32 + l)] != sum;
      odd |= static_cast<unsigned>(v & 1) << l;
      any_big |= v > 90;
      all_small &= v < 95;
    }
    const warp_result& r = out[static_cast<std::size_t>(w)];
    int first_odd = 0;
    for (int l = 31; l >= 0; --l) {
      if ((odd >> l) & 1U) first_odd = l + 1;
    }
    int odd_count = 0;
    for (int l = 0; l < 32; ++l) odd_count += static_cast<int>((odd >> l) & 1U);
    bad += (r.first_odd != first_odd) + (r.odd_count != odd_count);
    bad += (r.sum != sum) + (r.xor_sum != sum) + (r.odd != odd) + (r.any_big != any_big) +
           (r.all_small != all_small);
  }
  CHECK(cudaFree(din));
  CHECK(cudaFree(dprefix));
  CHECK(cudaFree(dout));
  return verdict("warp_reduce", bad);
}
