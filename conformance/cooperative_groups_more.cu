// Cooperative groups beyond the basics, as a GPU program uses them: tiles of 64, 128 and 256
// threads over block_tile_memory (sync through shared memory, shfl, any, all, reduce and the
// scans), a tile of a tile and its place in its parent, shuffles of a 32-byte struct and of
// uint4, binary_partition and labeled_partition, the run-time tiled_partition of a coalesced
// group, match_any and match_all, __match_any_sync, invoke_one and invoke_one_broadcast,
// reduce_store_async, this_thread, and memcpy_async into shared memory. Floating-point reductions
// and scans are checked bit for bit against CUDA's order of combination, computed here on the host.
#include <cooperative_groups.h>
#include <cooperative_groups/memcpy_async.h>
#include <cooperative_groups/reduce.h>
#include <cooperative_groups/scan.h>

#include <cstring>
#include <vector>

#include "conformance.h"

namespace cg = cooperative_groups;

constexpr int kThreads = 256;
constexpr int kBlocks = 4;

struct words8 {
  int w[8];
};

struct more_result {
  unsigned meta128;  // tile<128> of the block: meta_group_rank * 100 + meta_group_size
  unsigned meta64;   // tile<64> of that tile: its place in the tile of 128
  unsigned meta4;    // tile<4> of a tile<32>, and as thread_block_tile<4> after conversion
  unsigned meta4c;
  int shfl128;         // from rank 127 - r of the tile of 128
  int votes128;        // any(v > 60) + 2 all(v > 2)
  int sum128;          // reduce, plus
  unsigned fsum128;    // reduce, plus over floats: the bits
  int max64;           // reduce, greater, over the tile of 64
  int neighbor64;      // the next rank's value in the tile of 64, through shared memory and sync()
  int iscan128;        // inclusive_scan, plus
  unsigned fescan128;  // exclusive_scan, plus over floats: the bits
  unsigned fscan32;    // inclusive_scan over a warp's floats
  unsigned fsum32;     // reduce over a warp's floats
  int escan8;          // exclusive_scan with greater over a tile of 8
  int big;             // a 32-byte struct from lane ^ 5, folded
  unsigned quad;       // a uint4 from 3 lanes down, folded
  int bcast;           // invoke_one_broadcast over a tile of 8: rank 0's value * 3
  int calls;           // how many threads invoke_one over each tile of 8 called: one per tile
  int stored;          // reduce_store_async of the tile of 8's values, plus
  unsigned me;         // this_thread(): rank * 100 + size * 10 + meta_group_size
  int copied;          // memcpy_async of the block's values into shared memory, read reversed
  unsigned bp;         // binary_partition(warp, odd): size, rank, meta rank and size
  int bpsum;
  unsigned lp;  // labeled_partition(warp, v % 3): size, rank, meta rank and size
  unsigned lpscan;
  unsigned lpsum;
  unsigned match;     // the warp's match_any(v % 5), by rank
  unsigned matchall;  // a tile of 4's match_all(v >> 5), and its pred at bit 31
  unsigned rawmatch;  // __match_any_sync(full, v % 7), by lane
  unsigned sub;       // tiled_partition(coalesced group of lanes 0, 3, ..., 30, 4)
  int subscan;        // its exclusive scan
};

__device__ unsigned fbits(float f) {
  unsigned u;
  memcpy(&u, &f, sizeof u);
  return u;
}

__device__ unsigned shape(const cg::coalesced_group& g) {
  return g.size() * 10000 + g.thread_rank() * 100 + g.meta_group_rank() * 10 + g.meta_group_size();
}

__global__ void more_kf(const int* in, const float* fin, more_result* out) {
  __shared__ cg::block_tile_memory<kThreads> scratch;
  __shared__ int values[kThreads];
  __shared__ int copy[kThreads];
  __shared__ int calls;
  __shared__ int sums8[kThreads / 8];
  const cg::thread_block block = cg::this_thread_block(scratch);
  const unsigned rank = block.thread_rank();
  const int gid = static_cast<int>(blockIdx.x) * kThreads + static_cast<int>(rank);
  const int v = in[gid];
  const float f = fin[gid];
  more_result r;

  const cg::thread_block_tile<128> t128 = cg::tiled_partition<128>(block);
  r.meta128 = t128.meta_group_rank() * 100 + t128.meta_group_size();
  r.shfl128 = t128.shfl(v, 127 - t128.thread_rank());
  r.votes128 = (t128.any(v > 60) ? 1 : 0) + (t128.all(v > 2) ? 2 : 0);
  r.sum128 = cg::reduce(t128, v, cg::plus<int>());
  r.fsum128 = fbits(cg::reduce(t128, f, cg::plus<float>()));
  r.iscan128 = cg::inclusive_scan(t128, v);
  r.fescan128 = fbits(cg::exclusive_scan(t128, f));

  const auto t64 = cg::tiled_partition<64>(t128);
  r.meta64 = t64.meta_group_rank() * 100 + t64.meta_group_size();
  r.max64 = cg::reduce(t64, v, cg::greater<int>());
  values[rank] = v;
  t64.sync();
  r.neighbor64 = values[rank - t64.thread_rank() + (t64.thread_rank() + 1) % 64];

  const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
  const auto t4 = cg::tiled_partition<4>(warp);
  const cg::thread_block_tile<4> c4 = t4;
  r.meta4 = t4.meta_group_rank() * 100 + t4.meta_group_size();
  r.meta4c = c4.meta_group_rank() * 100 + c4.meta_group_size();
  r.fscan32 = fbits(cg::inclusive_scan(warp, f));
  r.fsum32 = fbits(cg::reduce(warp, f, cg::plus<float>()));
  const cg::thread_block_tile<8> t8 = cg::tiled_partition<8>(block);
  r.escan8 = cg::exclusive_scan(t8, v, cg::greater<int>());

  words8 s;
  for (int k = 0; k < 8; ++k) s.w[k] = v * 8 + k;
  const words8 got = warp.shfl_xor(s, 5);
  r.big = 0;
  for (int k = 0; k < 8; ++k) r.big += got.w[k] * (k + 1);
  const unsigned u = static_cast<unsigned>(v);
  const uint4 q = warp.shfl_down(make_uint4(u, u + 1, u + 2, u + 3), 3);
  r.quad = q.x ^ (q.y << 8) ^ (q.z << 16) ^ (q.w << 24);

  r.bcast = cg::invoke_one_broadcast(t8, [&] { return v * 3; });
  if (rank == 0) calls = 0;
  block.sync();
  const auto count = [&](int k) { atomicAdd(&calls, k); };
  cg::invoke_one(t8, count, 1);
  cg::reduce_store_async(t8, &sums8[rank / 8], v, cg::plus<int>());
  block.sync();
  r.calls = calls;
  r.stored = sums8[rank / 8];
  const auto me = cg::this_thread();
  r.me = me.thread_rank() * 100 + me.size() * 10 + me.meta_group_size();

  cg::memcpy_async(block, copy, in + blockIdx.x * kThreads, sizeof(int) * kThreads);
  cg::wait(block);
  r.copied = copy[kThreads - 1 - rank];

  const cg::coalesced_group bp = cg::binary_partition(warp, (v & 1) != 0);
  r.bp = shape(bp);
  r.bpsum = cg::reduce(bp, v, cg::plus<int>());
  const cg::coalesced_group lp = cg::labeled_partition(warp, v % 3);
  r.lp = shape(lp);
  r.lpscan = fbits(cg::inclusive_scan(lp, f));
  r.lpsum = fbits(cg::reduce(lp, f, cg::plus<float>()));

  r.match = warp.match_any(v % 5);
  int pred = 0;
  r.matchall = t4.match_all(v >> 5, pred);
  r.matchall |= pred != 0 ? 1U << 31 : 0;
  r.rawmatch = __match_any_sync(0xffffffffU, v % 7);
  r.sub = 0;
  r.subscan = -1;
  out[gid] = r;
  // The lanes that leave here are not in the coalesced group of those that stay.
  if (warp.thread_rank() % 3 != 0) return;
  const cg::coalesced_group active = cg::coalesced_threads();
  const cg::coalesced_group sub = cg::tiled_partition(active, 4);
  out[gid].sub = shape(sub);
  out[gid].subscan = cg::exclusive_scan(sub, v);
}

// ---- CUDA's orders, on the host ---------------------------------------------------------------

template <class T, class Op>
std::vector<T> inclusive(std::vector<T> x, Op op) {
  const int n = static_cast<int>(x.size());
  for (int i = 1; i < n; i <<= 1) {
    for (int r = n - 1; r >= i; --r) x[r] = op(x[r], x[r - i]);
  }
  return x;
}

template <class T, class Op>
std::vector<T> butterfly(std::vector<T> x, Op op) {
  const int n = static_cast<int>(x.size());
  for (int m = n / 2; m > 0; m /= 2) {
    std::vector<T> next(x.size());
    for (int i = 0; i < n; ++i) next[i] = op(x[i], x[i ^ m]);
    x = next;
  }
  return x;
}

float add_floats(float a, float b) {
  return a + b;
}

unsigned hbits(float f) {
  unsigned u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

std::vector<float> slice(const std::vector<float>& x, int first, int n) {
  return std::vector<float>(x.begin() + first, x.begin() + first + n);
}

// A tile of more than one warp: each warp's butterfly, then one over the warps' results.
float multi_warp_sum(const std::vector<float>& x, int first, int n) {
  std::vector<float> totals;
  for (int w = 0; w < n / 32; ++w)
    totals.push_back(butterfly(slice(x, first + w * 32, 32), add_floats)[0]);
  return butterfly(totals, add_floats)[0];
}

// A tile of more than one warp's exclusive scan: each warp's scan, shifted, after the exclusive
// scan of the warps' totals.
float multi_warp_exclusive(const std::vector<float>& x, int first, int n, int r) {
  std::vector<float> totals;
  for (int w = 0; w < n / 32; ++w)
    totals.push_back(inclusive(slice(x, first + w * 32, 32), add_floats)[31]);
  const std::vector<float> ti = inclusive(totals, add_floats);
  const int w = r / 32;
  const int lane = r % 32;
  const float before = w == 0 ? 0.0f : ti[w - 1];
  if (lane == 0) return before;
  const float own = inclusive(slice(x, first + w * 32, 32), add_floats)[lane - 1];
  return w == 0 ? own : own + before;
}

unsigned shape_of(int size, int rank, int meta_rank, int meta_size) {
  return static_cast<unsigned>(size * 10000 + rank * 100 + meta_rank * 10 + meta_size);
}

int main() {
  require_device();
  const int n = kThreads * kBlocks;
  std::vector<int> in(n);
  std::vector<float> fin(n);
  for (int i = 0; i < n; ++i) {
    in[i] = (i * 7919 + i / 13) % 64;
    fin[i] = static_cast<float>((i * 2654435761U) % 100003) / 7.0f - 3000.0f;
  }
  int* din = nullptr;
  float* dfin = nullptr;
  more_result* dout = nullptr;
  CHECK(cudaMalloc(&din, n * sizeof(int)));
  CHECK(cudaMalloc(&dfin, n * sizeof(float)));
  CHECK(cudaMalloc(&dout, n * sizeof(more_result)));
  CHECK(cudaMemcpy(din, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(dfin, fin.data(), n * sizeof(float), cudaMemcpyHostToDevice));
  more_kf<<<kBlocks, kThreads>>>(din, dfin, dout);
  CHECK_LAUNCH();
  std::vector<more_result> out(n);
  CHECK(cudaMemcpy(out.data(), dout, n * sizeof(more_result), cudaMemcpyDeviceToHost));

  long long bad = 0;
  for (int i = 0; i < n; ++i) {
    const more_result& r = out[i];
    const int rank = i % kThreads;
    const int b128 = i / 128 * 128, r128 = i % 128;
    const int b64 = i / 64 * 64, r64 = i % 64;
    const int b32 = i / 32 * 32, lane = i % 32;
    const int b8 = i / 8 * 8;
    bad += r.meta128 != static_cast<unsigned>(rank / 128 * 100 + 2);
    bad += r.meta64 != static_cast<unsigned>(r128 / 64 * 100 + 2);
    bad += r.meta4 != static_cast<unsigned>(lane / 4 * 100 + 8);
    bad += r.meta4c != r.meta4;
    bad += r.shfl128 != in[b128 + 127 - r128];
    int any = 0, all = 1, sum = 0, iscan = 0;
    for (int j = b128; j < b128 + 128; ++j) {
      any |= in[j] > 60;
      all &= in[j] > 2;
      sum += in[j];
      if (j <= i) iscan += in[j];
    }
    bad += r.votes128 != any + 2 * all;
    bad += r.sum128 != sum;
    bad += r.iscan128 != iscan;
    bad += r.fsum128 != hbits(multi_warp_sum(fin, b128, 128));
    bad += r.fescan128 != hbits(multi_warp_exclusive(fin, b128, 128, r128));
    int hi = 0;
    for (int j = b64; j < b64 + 64; ++j) hi = in[j] > hi ? in[j] : hi;
    bad += r.max64 != hi;
    bad += r.neighbor64 != in[b64 + (r64 + 1) % 64];
    bad += r.fscan32 != hbits(inclusive(slice(fin, b32, 32), add_floats)[lane]);
    bad += r.fsum32 != hbits(butterfly(slice(fin, b32, 32), add_floats)[lane]);
    int e8 = 0;  // rank 0 gets int{}
    for (int j = b8; j < i; ++j) e8 = in[j] > e8 ? in[j] : e8;
    bad += r.escan8 != e8;
    int big = 0;
    for (int k = 0; k < 8; ++k) big += (in[b32 + (lane ^ 5)] * 8 + k) * (k + 1);
    bad += r.big != big;
    const unsigned qu = static_cast<unsigned>(lane + 3 < 32 ? in[i + 3] : in[i]);
    bad += r.quad != (qu ^ ((qu + 1) << 8) ^ ((qu + 2) << 16) ^ ((qu + 3) << 24));
    bad += r.bcast != in[b8] * 3;
    bad += r.calls != kThreads / 8;
    int sum8 = 0;
    for (int j = b8; j < b8 + 8; ++j) sum8 += in[j];
    bad += r.stored != sum8;
    bad += r.me != 11;
    bad += r.copied != in[i - rank + kThreads - 1 - rank];
    // binary_partition: the warp's lanes of the same parity, by rank, meta rank the parity of 2
    // (or the whole warp, 0 of 1).
    {
      int size = 0, rk = 0, bsum = 0, odd = 0;
      for (int l = 0; l < 32; ++l) odd += in[b32 + l] & 1;
      for (int l = 0; l < 32; ++l) {
        if ((in[b32 + l] & 1) != (in[i] & 1)) continue;
        rk += l < lane;
        ++size;
        bsum += in[b32 + l];
      }
      const bool split = odd != 0 && odd != 32;
      bad += r.bp != shape_of(size, rk, split ? in[i] & 1 : 0, split ? 2 : 1);
      bad += r.bpsum != bsum;
    }
    // labeled_partition: the lanes of the same label, numbered by their lowest lanes.
    {
      int size = 0, rk = 0, leaders = 0, before = 0, first = -1;
      std::vector<float> xs;
      for (int l = 0; l < 32; ++l) {
        const int label = in[b32 + l] % 3;
        bool leader = true;
        for (int k = 0; k < l; ++k) leader = leader && in[b32 + k] % 3 != label;
        leaders += leader;
        if (label != in[i] % 3) continue;
        if (first < 0) first = l;
        rk += l < lane;
        ++size;
        xs.push_back(fin[b32 + l]);
      }
      for (int l = 0; l < first; ++l) {
        bool leader = true;
        for (int k = 0; k < l; ++k) leader = leader && in[b32 + k] % 3 != in[b32 + l] % 3;
        before += leader;
      }
      bad += r.lp != shape_of(size, rk, before, leaders);
      const std::vector<float> sc = inclusive(xs, add_floats);
      bad += r.lpscan != hbits(sc[rk]);
      // A coalesced group of fewer than 32 threads reduces to its scan's last value.
      bad += r.lpsum != hbits(size == 32 ? butterfly(xs, add_floats)[rk] : sc[size - 1]);
    }
    unsigned match = 0, rawmatch = 0;
    for (int l = 0; l < 32; ++l) {
      match |= static_cast<unsigned>(in[b32 + l] % 5 == in[i] % 5) << l;
      rawmatch |= static_cast<unsigned>(in[b32 + l] % 7 == in[i] % 7) << l;
    }
    bad += r.match != match;
    bad += r.rawmatch != rawmatch;
    const int b4 = i / 4 * 4;
    bool same = true;
    for (int j = b4; j < b4 + 4; ++j) same = same && (in[j] >> 5) == (in[i] >> 5);
    bad += r.matchall != (same ? 0xfU | 1U << 31 : 0U);
    if (lane % 3 == 0) {
      const int k = lane / 3;  // rank among the 11 lanes 0, 3, ..., 30
      const int size = k / 4 < 2 ? 4 : 3;
      bad += r.sub != shape_of(size, k % 4, k / 4, 3);
      int e = 0;
      for (int j = k / 4 * 4; j < k; ++j) e += in[b32 + 3 * j];
      bad += r.subscan != e;
    } else {
      bad += r.sub != 0 || r.subscan != -1;
    }
  }
  CHECK(cudaFree(din));
  CHECK(cudaFree(dfin));
  CHECK(cudaFree(dout));
  return verdict("cooperative_groups_more", bad);
}
