// Cooperative groups as a GPU program uses them: the block of a 2-D launch, its tiles of 32 down
// to 1 threads (static and dynamic), the tiles' shuffles and votes, cg::reduce with each of its
// operators over every tile size, and a coalesced group of the lanes left in a branch. Every
// result is checked exactly against the host's own computation.
#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>

#include <vector>

#include "conformance.h"

namespace cg = cooperative_groups;

constexpr int kSizes = 6;  // tiles of 32, 16, 8, 4, 2, 1

struct cg_result {
  unsigned rank;            // the block's thread_rank
  unsigned index_ok;        // group_index, thread_index, size, dim_threads as CUDA defines them
  int sum[kSizes];          // cg::reduce with plus over the tile of each size
  int lo[kSizes];           // less
  int hi[kSizes];           // greater
  unsigned bits[kSizes];    // bit_and, bit_or and bit_xor, packed: and ^ (or << 1) ^ (xor << 2)
  int shuffled;             // tile<8>: from rank 7 - r, plus up 1, down 2 and xor 3 as below
  unsigned ballot;          // tile<16>'s ballot of odd values
  int votes;                // tile<4>: any(v > 60) + 2 all(v > 3)
  unsigned meta;            // tile<8>'s meta_group_rank * 100 + meta_group_size
  unsigned dynamic;         // tiled_partition(block, 16): thread_rank * 100 + size
  int coalesced;            // the sum over lanes 0, 3, 6, ... of the warp, -1 elsewhere
  unsigned coalesced_rank;  // the rank in that group * 100 + its size
};

template <unsigned N>
__device__ void tile_reduce(const cg::thread_block& block, int v, cg_result& r, int k) {
  const cg::thread_block_tile<N> t = cg::tiled_partition<N>(block);
  r.sum[k] = cg::reduce(t, v, cg::plus<int>());
  r.lo[k] = cg::reduce(t, v, cg::less<int>());
  r.hi[k] = cg::reduce(t, v, cg::greater<int>());
  const unsigned u = static_cast<unsigned>(v) * 2654435761U;
  r.bits[k] = cg::reduce(t, u, cg::bit_and<unsigned>()) ^
              (cg::reduce(t, u, cg::bit_or<unsigned>()) << 1) ^
              (cg::reduce(t, u, cg::bit_xor<unsigned>()) << 2);
}

__global__ void cg_kf(const int* in, cg_result* out) {
  const cg::thread_block block = cg::this_thread_block();
  const unsigned rank = block.thread_rank();
  const unsigned long long gid = static_cast<unsigned long long>(blockIdx.x) * block.size() + rank;
  const int v = in[gid];
  cg_result r;
  r.rank = rank;
  r.index_ok = block.group_index().x == blockIdx.x && block.thread_index().x == threadIdx.x &&
               block.thread_index().y == threadIdx.y && block.size() == blockDim.x * blockDim.y &&
               block.dim_threads().y == blockDim.y;
  tile_reduce<32>(block, v, r, 0);
  tile_reduce<16>(block, v, r, 1);
  tile_reduce<8>(block, v, r, 2);
  tile_reduce<4>(block, v, r, 3);
  tile_reduce<2>(block, v, r, 4);
  tile_reduce<1>(block, v, r, 5);
  block.sync();

  const cg::thread_block_tile<8> t8 = cg::tiled_partition<8>(block);
  r.shuffled = t8.shfl(v, 7 - static_cast<int>(t8.thread_rank())) + 1000 * t8.shfl_up(v, 1) +
               100000 * t8.shfl_down(v, 2) + 10000000 * t8.shfl_xor(v % 10, 3);
  r.meta = t8.meta_group_rank() * 100 + t8.meta_group_size();
  t8.sync();
  const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
  const cg::thread_block_tile<16> t16 = cg::tiled_partition<16>(warp);
  r.ballot = t16.ballot(v & 1);
  const cg::thread_block_tile<4> t4 = cg::tiled_partition<4>(block);
  r.votes = (t4.any(v > 60) ? 1 : 0) + (t4.all(v > 3) ? 2 : 0);
  cg::thread_group d = cg::tiled_partition(block, 16);
  d.sync();
  r.dynamic = static_cast<unsigned>(d.thread_rank() * 100 + d.size());
  r.coalesced = -1;
  r.coalesced_rank = 0;
  out[gid] = r;
  // The lanes that leave here are not in the coalesced group of those that stay.
  if (warp.thread_rank() % 3 != 0) return;
  const cg::coalesced_group active = cg::coalesced_threads();
  out[gid].coalesced = cg::reduce(active, v, cg::plus<int>());
  out[gid].coalesced_rank = active.thread_rank() * 100 + active.size();
}

int main() {
  require_device();
  const dim3 block(32, 8);
  const int threads = 256;
  const int blocks = 16;
  const int n = threads * blocks;
  std::vector<int> in(n);
  for (int i = 0; i < n; ++i) in[i] = (i * 7919 + i / 13) % 64;
  int* din = nullptr;
  cg_result* dout = nullptr;
  CHECK(cudaMalloc(&din, n * sizeof(int)));
  CHECK(cudaMalloc(&dout, n * sizeof(cg_result)));
  CHECK(cudaMemcpy(din, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  cg_kf<<<blocks, block>>>(din, dout);
  CHECK_LAUNCH();
  std::vector<cg_result> out(n);
  CHECK(cudaMemcpy(out.data(), dout, n * sizeof(cg_result), cudaMemcpyDeviceToHost));

  long long bad = 0;
  const int sizes[kSizes] = {32, 16, 8, 4, 2, 1};
  for (int i = 0; i < n; ++i) {
    const cg_result& r = out[i];
    const int rank = i % threads;
    bad += r.rank != static_cast<unsigned>(rank);
    bad += r.index_ok != 1;
    for (int k = 0; k < kSizes; ++k) {
      const int first = i / sizes[k] * sizes[k];
      int sum = 0, lo = 1 << 30, hi = -1;
      unsigned a = ~0U, o = 0, x = 0;
      for (int j = first; j < first + sizes[k]; ++j) {
        sum += in[j];
        lo = in[j] < lo ? in[j] : lo;
        hi = in[j] > hi ? in[j] : hi;
        const unsigned u = static_cast<unsigned>(in[j]) * 2654435761U;
        a &= u;
        o |= u;
        x ^= u;
      }
      bad += (r.sum[k] != sum) + (r.lo[k] != lo) + (r.hi[k] != hi);
      bad += r.bits[k] != (a ^ (o << 1) ^ (x << 2));
    }
    const int b8 = i / 8 * 8, r8 = i % 8;
    // Shuffles out of the tile's range give the caller its own value.
    const int up = r8 >= 1 ? in[i - 1] : in[i];
    const int down = r8 + 2 < 8 ? in[i + 2] : in[i];
    bad += r.shuffled !=
           in[b8 + 7 - r8] + 1000 * up + 100000 * down + 10000000 * (in[b8 + (r8 ^ 3)] % 10);
    bad += r.meta != static_cast<unsigned>(rank / 8 * 100 + threads / 8);
    unsigned ballot = 0;
    for (int j = 0; j < 16; ++j) ballot |= static_cast<unsigned>(in[i / 16 * 16 + j] & 1) << j;
    bad += r.ballot != ballot;
    int any = 0, all = 1;
    for (int j = i / 4 * 4; j < i / 4 * 4 + 4; ++j) {
      any |= in[j] > 60;
      all &= in[j] > 3;
    }
    bad += r.votes != any + 2 * all;
    bad += r.dynamic != static_cast<unsigned>(rank % 16 * 100 + 16);
    const int lane = rank % 32;
    if (lane % 3 == 0) {
      int sum = 0;
      for (int l = 0; l < 32; l += 3) sum += in[i - lane + l];
      bad += r.coalesced != sum;
      bad += r.coalesced_rank != static_cast<unsigned>(lane / 3 * 100 + 11);
    } else {
      bad += r.coalesced != -1;
    }
  }
  CHECK(cudaFree(din));
  CHECK(cudaFree(dout));
  return verdict("cg_reduce", bad);
}
