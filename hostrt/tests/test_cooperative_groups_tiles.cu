// Cooperative groups' tiles of more than one warp, the partitions, scans and matches beyond what
// the conformance program cooperative_groups_more covers: tiles whose warps arrive at different
// times or whose lanes have exited, tiles of a block that diverge, an operator whose order shows,
// the traps CUDA's headers set, and the warp matches' bits. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cooperative_groups/scan.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kivcu_test.h"

namespace {

namespace cg = cooperative_groups;
using kivcu_test::host_runtime_guard;

// Runs kernel(out, arg) on blocks of threads, with per_thread values of out each.
template <class T>
std::vector<T> run_1d(void (*kernel)(T*, int), int blocks, int threads, int arg,
                      cudaError_t expect = cudaSuccess, int per_thread = 1) {
  const int n = blocks * threads * per_thread;
  T* d = nullptr;
  EXPECT_EQ(cudaMalloc(&d, n * sizeof(T)), cudaSuccess);
  EXPECT_EQ(cudaMemset(d, 0xff, n * sizeof(T)), cudaSuccess);
  KIVCU_LAUNCH(kernel, blocks, threads)(d, arg);
  EXPECT_EQ(cudaDeviceSynchronize(), expect);
  std::vector<T> out(n);
  if (expect == cudaSuccess) {
    EXPECT_EQ(cudaMemcpy(out.data(), d, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d);
  }
  return out;
}

// A tile of N threads: its warps arrive at its sync at different times (the later a warp, the
// longer it works first), each thread then reads the slot of the tile's rank + 1 written before
// the sync; shfl from the last rank, any and all over a predicate that holds for some.
template <unsigned N>
__global__ void tile_sync_kf(int* out, int) {
  __shared__ int slots[1024];
  const cg::thread_block block = cg::this_thread_block();
  const cg::thread_block_tile<N> tile = cg::tiled_partition<N>(block);
  const unsigned rank = block.thread_rank();
  volatile int spin = 0;
  for (unsigned k = 0; k < (tile.thread_rank() / 32) * 2000; ++k) spin = spin + 1;
  slots[rank] = static_cast<int>(rank) * 3;
  tile.sync();
  const int next = slots[rank - tile.thread_rank() + (tile.thread_rank() + 1) % N];
  const int last = tile.shfl(static_cast<int>(rank), N - 1);
  const bool any = tile.any(tile.thread_rank() == N / 2);
  const bool all = tile.all(tile.thread_rank() < N);
  const bool none = tile.all(tile.thread_rank() != 7);
  out[blockIdx.x * blockDim.x + rank] = next * 10000 +
                                        (last - static_cast<int>(rank - tile.thread_rank())) * 8 +
                                        any + 2 * all + 4 * none;
}

template <unsigned N>
void expect_tile_sync(int threads) {
  SCOPED_TRACE("tile of " + std::to_string(N) + " in a block of " + std::to_string(threads));
  const std::vector<int> out = run_1d<int>(tile_sync_kf<N>, 2, threads, 0);
  for (int i = 0; i < 2 * threads; ++i) {
    const int rank = i % threads;
    const int first = rank / static_cast<int>(N) * static_cast<int>(N);
    ASSERT_EQ(out[i], (first + (rank - first + 1) % static_cast<int>(N)) * 3 * 10000 +
                          (static_cast<int>(N) - 1) * 8 + 1 + 2)
        << i;
  }
}

TEST(CooperativeGroupsTiles, ATileOfManyWarpsWaitsForAllOfThem) {
  host_runtime_guard guard;
  for (int workers : {1, 3}) {
    kivcu_hostrt::set_worker_threads(workers);
    expect_tile_sync<64>(256);
    expect_tile_sync<128>(256);
    expect_tile_sync<256>(512);
    expect_tile_sync<512>(1024);
    expect_tile_sync<1024>(1024);
  }
}

// The tiles of one block go their own ways: the first tile of 64 passes its sync three times more
// than the others, which would hang a block barrier; another tile's lanes meet at warp operations
// of their own warps between their tile's syncs.
__global__ void diverging_tiles_kf(int* out, int) {
  const cg::thread_block block = cg::this_thread_block();
  const cg::thread_block_tile<64> tile = cg::tiled_partition<64>(block);
  const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
  int v = static_cast<int>(block.thread_rank());
  const int rounds = tile.meta_group_rank() == 0 ? 4 : 1;
  for (int k = 0; k < rounds; ++k) {
    v = tile.shfl(v, 63 - tile.thread_rank());
    if (tile.meta_group_rank() == 1) v += warp.shfl_down(v, 1) - v;
    tile.sync();
  }
  out[block.thread_rank()] = v;
}

TEST(CooperativeGroupsTiles, TheTilesOfABlockGoTheirOwnWays) {
  const std::vector<int> out = run_1d<int>(diverging_tiles_kf, 1, 192, 0);
  for (int i = 0; i < 192; ++i) {
    const int first = i / 64 * 64, r = i % 64;
    int expect = i;  // tile 0: four reversals; tile 2: one
    if (first == 64) {
      // Reversed, then each lane takes the reversed value of the lane above within its warp.
      const int src = r % 32 < 31 ? r + 1 : r;
      expect = first + 63 - src;
    } else if (first == 128) {
      expect = first + 63 - r;
    }
    EXPECT_EQ(out[i], expect) << i;
  }
}

// Lanes that have exited are not waited for: the tile's other threads pass its sync, and a shuffle
// from an exited rank gives the caller its own value. The block of 96 has a last tile of 64 with
// one warp only.
__global__ void tile_exits_kf(int* out, int) {
  const cg::thread_block block = cg::this_thread_block();
  const cg::thread_block_tile<64> tile = cg::tiled_partition<64>(block);
  const int rank = static_cast<int>(block.thread_rank());
  out[rank] = -2;
  if (tile.meta_group_rank() == 0 && tile.thread_rank() >= 40) return;
  tile.sync();
  out[rank] = tile.shfl(rank, 50) * 1000 + tile.shfl(rank, 3) + (tile.all(1) ? 100000000 : 0);
}

TEST(CooperativeGroupsTiles, ExitedLanesAreNotWaitedFor) {
  const std::vector<int> out = run_1d<int>(tile_exits_kf, 1, 96, 0);
  for (int i = 0; i < 96; ++i) {
    const int first = i / 64 * 64;
    if (first == 0 && i >= 40) {
      EXPECT_EQ(out[i], -2) << i;
    } else {
      const int from50 = first == 0 || first + 50 >= 96 ? i : first + 50;
      EXPECT_EQ(out[i], from50 * 1000 + first + 3 + 100000000) << i;
    }
  }
}

// An operator whose order shows (a * 31 + b is neither commutative nor associative): reduce and the
// scans combine op(own, other) in CUDA's order.
struct ordered_op {
  __host__ __device__ unsigned operator()(unsigned a, unsigned b) const { return a * 31U + b; }
};

template <class T, class Op>
std::vector<T> inclusive(std::vector<T> x, Op op) {
  for (std::size_t i = 1; i < x.size(); i <<= 1) {
    for (std::size_t r = x.size() - 1; r >= i; --r) x[r] = op(x[r], x[r - i]);
  }
  return x;
}
template <class T, class Op>
std::vector<T> butterfly(std::vector<T> x, Op op) {
  for (std::size_t m = x.size() / 2; m > 0; m /= 2) {
    std::vector<T> next(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) next[i] = op(x[i], x[i ^ m]);
    x = next;
  }
  return x;
}

template <unsigned N>
__global__ void ordered_kf(unsigned* out, int) {
  const cg::thread_block block = cg::this_thread_block();
  const auto tile = cg::tiled_partition<N>(block);
  const unsigned v = block.thread_rank() * 2654435761U;
  unsigned* o = out + 3 * block.thread_rank();
  o[0] = cg::reduce(tile, v, ordered_op());
  o[1] = cg::inclusive_scan(tile, v, ordered_op());
  o[2] = cg::exclusive_scan(tile, v, ordered_op());
}

template <unsigned N>
void expect_ordered() {
  SCOPED_TRACE("tile of " + std::to_string(N));
  const int threads = N < 128 ? 128 : static_cast<int>(N);
  const std::vector<unsigned> out = run_1d<unsigned>(ordered_kf<N>, 1, threads, 0, cudaSuccess, 3);
  const ordered_op op;
  for (int first = 0; first < threads; first += static_cast<int>(N)) {
    std::vector<unsigned> x(N);
    for (unsigned r = 0; r < N; ++r) x[r] = (first + r) * 2654435761U;
    std::vector<unsigned> red, inc, exc(N);
    if (N <= 32) {
      red = butterfly(x, op);
      inc = inclusive(x, op);
      for (unsigned r = 1; r < N; ++r) exc[r] = inc[r - 1];
    } else {
      // Each warp's butterfly and scan, then the warps' results.
      std::vector<unsigned> totals, sums;
      std::vector<std::vector<unsigned>> scans;
      for (unsigned w = 0; w < N / 32; ++w) {
        const std::vector<unsigned> part(x.begin() + w * 32, x.begin() + w * 32 + 32);
        sums.push_back(butterfly(part, op)[0]);
        scans.push_back(inclusive(part, op));
        totals.push_back(scans.back()[31]);
      }
      const std::vector<unsigned> sum_of = butterfly(sums, op);
      const std::vector<unsigned> ti = inclusive(totals, op);
      for (unsigned r = 0; r < N; ++r) {
        const unsigned w = r / 32, l = r % 32;
        red.push_back(sum_of[w]);
        inc.push_back(w == 0 ? scans[w][l] : op(scans[w][l], ti[w - 1]));
        const unsigned before = w == 0 ? 0 : ti[w - 1];
        exc[r] = l == 0 ? before : w == 0 ? scans[w][l - 1] : op(scans[w][l - 1], before);
      }
    }
    for (unsigned r = 0; r < N; ++r) {
      const std::size_t at = 3 * (first + r);
      ASSERT_EQ(out[at], red[r]) << "rank " << r << " of the tile from " << first;
      ASSERT_EQ(out[at + 1], inc[r]) << "rank " << r << " of the tile from " << first;
      ASSERT_EQ(out[at + 2], exc[r]) << "rank " << r << " of the tile from " << first;
    }
  }
}

TEST(CooperativeGroupsTiles, ReduceAndScansCombineInCudasOrder) {
  expect_ordered<2>();
  expect_ordered<8>();
  expect_ordered<32>();
  expect_ordered<64>();
  expect_ordered<256>();
  expect_ordered<1024>();
}

// The launch fails with cudaErrorLaunchFailure where CUDA's headers trap: grid.sync() in a launch
// that is not cooperative, a run-time tile of a size other than 1, 2, 4, 8, 16 or 32.
__global__ void trap_kf(int* out, int how) {
  const cg::thread_block block = cg::this_thread_block();
  switch (how) {
    case 0:
      cg::this_grid().sync();
      break;
    case 1:
      static_cast<void>(cg::tiled_partition(block, 3));
      break;
    case 2:
      static_cast<void>(cg::tiled_partition(block, 64));
      break;
    case 3:
      static_cast<void>(cg::tiled_partition(cg::coalesced_threads(), 6));
      break;
    case 4:
      static_cast<void>(cg::tiled_partition(cg::thread_group(block), 0));
      break;
    default:
      break;
  }
  out[blockIdx.x * blockDim.x + block.thread_rank()] = 1;
}

TEST(CooperativeGroupsTiles, WhatCudasHeadersTrapFailsTheLaunch) {
  host_runtime_guard guard;
  for (int how = 0; how < 5; ++how) {
    SCOPED_TRACE("case " + std::to_string(how));
    run_1d<int>(trap_kf, 2, 64, how, cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  }
  const std::vector<int> out = run_1d<int>(trap_kf, 2, 64, 5);
  for (int v : out) EXPECT_EQ(v, 1);
}

// The run-time partitions' places, as CUDA defines them: a tile (made a thread_group) cut into
// tiles counts them within itself; a group no larger than the size asked is itself, keeping its
// place; binary_partition of a warp that agrees is the warp, 0 of 1; labeled_partition by
// pointer.
__global__ void places_kf(unsigned* out, int) {
  const cg::thread_block block = cg::this_thread_block();
  const cg::thread_block_tile<16> t16 = cg::tiled_partition<16>(block);
  const cg::coalesced_group of16 = cg::tiled_partition(cg::coalesced_threads(), 16);
  const cg::thread_group in16 = cg::tiled_partition(cg::thread_group(t16), 4);
  const cg::coalesced_group same = cg::tiled_partition(of16, 16);
  const cg::coalesced_group agree = cg::binary_partition(t16, true);
  const cg::thread_group dyn = cg::tiled_partition(block, 8);
  unsigned* o = out + 7 * block.thread_rank();
  o[0] = of16.meta_group_rank() * 100 + of16.meta_group_size();
  o[1] = static_cast<unsigned>(in16.thread_rank() * 100 + in16.size());
  o[2] = same.meta_group_rank() * 100 + same.meta_group_size();
  o[3] = agree.meta_group_rank() * 100 + agree.meta_group_size() + agree.size() * 10000;
  o[4] = static_cast<unsigned>(dyn.thread_rank() * 100 + dyn.size());
  o[5] = cg::tiled_partition(cg::coalesced_threads(), 4).meta_group_size();
  // A pointer label: the lanes with the same one of three addresses.
  static const int labels[3] = {};
  const cg::coalesced_group by_address =
      cg::labeled_partition(t16, &labels[block.thread_rank() % 3]);
  o[6] = by_address.size() * 100 + by_address.meta_group_rank() * 10 + by_address.meta_group_size();
}

TEST(CooperativeGroupsTiles, RunTimePartitionsKeepCudasPlaces) {
  const std::vector<unsigned> out = run_1d<unsigned>(places_kf, 1, 40, 0, cudaSuccess, 7);
  for (unsigned i = 0; i < 40; ++i) {
    const unsigned* o = &out[7 * i];
    const unsigned warp_size = i < 32 ? 32 : 8;
    EXPECT_EQ(o[0], i % 32 / 16 * 100 + (warp_size + 15) / 16) << i;
    EXPECT_EQ(o[1], i % 4 * 100 + 4) << i;
    EXPECT_EQ(o[2], o[0]) << i;
    EXPECT_EQ(o[3], 1 + (i < 32 ? 16 : 8) * 10000) << i;
    EXPECT_EQ(o[4], i % 8 * 100 + 8) << i;
    EXPECT_EQ(o[5], warp_size / 4) << i;
    // Within the tile of 16 from rank f: the ranks of each residue mod 3, numbered by their first.
    const unsigned f = i / 16 * 16, lanes = i < 32 ? 16 : 8;
    unsigned size = 0;
    for (unsigned k = f; k < f + lanes; ++k) size += k % 3 == i % 3;
    const unsigned place = (i % 3 - f % 3 + 3) % 3;
    EXPECT_EQ(o[6], size * 100 + place * 10 + 3) << i;
  }
}

// The matches compare bits over the lanes of the mask: -0.0f is not 0.0f, a NaN matches its own
// bits, 64-bit values differ in their high word, a narrower value converts as CUDA's overloads
// convert it; __match_all_sync's pred and result.
__global__ void match_kf(unsigned* out, int) {
  const unsigned lane = threadIdx.x % 32;
  const float f = lane < 8 ? 0.0f : lane < 16 ? -0.0f : lane < 24 ? std::nanf("") : 1.0f;
  const long long big = static_cast<long long>(lane % 2) << 40;
  int pred = -1;
  unsigned* o = out + 6 * threadIdx.x;
  o[0] = __match_any_sync(0xffffffffU, f);
  o[1] = __match_any_sync(0xffffffffU, big);
  o[2] = 0;
  if (lane < 16) o[2] = __match_any_sync(0x0000ffffU, static_cast<short>(lane / 4));
  o[3] = __match_all_sync(0xffffffffU, lane / 16, &pred);
  o[4] = static_cast<unsigned>(pred);
  o[5] = __match_all_sync(0xffffffffU, 7.5, &pred) ^ (static_cast<unsigned>(pred) << 4);
}

TEST(CooperativeGroupsTiles, WarpMatchesCompareBits) {
  const std::vector<unsigned> out = run_1d<unsigned>(match_kf, 1, 32, 0, cudaSuccess, 6);
  for (unsigned l = 0; l < 32; ++l) {
    const unsigned* o = &out[6 * l];
    EXPECT_EQ(o[0], 0xffU << (l / 8 * 8)) << l;
    EXPECT_EQ(o[1], l % 2 ? 0xaaaaaaaaU : 0x55555555U) << l;
    EXPECT_EQ(o[2], l < 16 ? 0xfU << (l / 4 * 4) : 0U) << l;
    EXPECT_EQ(o[3], 0U) << l;
    EXPECT_EQ(o[4], 0U) << l;
    EXPECT_EQ(o[5], 0xffffffffU ^ 0x10U) << l;
  }
}

// Shuffles of values of 24 and 32 bytes, moved in 32-bit words: a coalesced group's by rank (the
// even lanes, split from the odd ones), a tile's up.
struct three_doubles {
  double d[3];
};
__global__ void wide_shuffle_kf(double* out, int) {
  const unsigned lane = threadIdx.x % 32;
  three_doubles t{{lane * 1.5, -static_cast<double>(lane), lane + 0.25}};
  double4 q = make_double4(lane, lane * 2.0, lane * 3.0, lane * 4.0);
  const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(cg::this_thread_block());
  const cg::coalesced_group half = cg::binary_partition(warp, lane % 2 == 0);
  const three_doubles got = half.shfl(t, half.size() - 1 - half.thread_rank());
  if (lane % 2 == 0) t = got;
  q = cg::tiled_partition<8>(cg::this_thread_block()).shfl_up(q, 2);
  double* o = out + 7 * threadIdx.x;
  for (int k = 0; k < 3; ++k) o[k] = t.d[k];
  o[3] = q.x;
  o[4] = q.y;
  o[5] = q.z;
  o[6] = q.w;
}

TEST(CooperativeGroupsTiles, ShufflesMoveValuesOfUpTo32Bytes) {
  const std::vector<double> out = run_1d<double>(wide_shuffle_kf, 1, 32, 0, cudaSuccess, 7);
  for (unsigned l = 0; l < 32; ++l) {
    const double* o = &out[7 * l];
    const unsigned from = l % 2 == 0 ? 30 - l : l;
    EXPECT_EQ(o[0], from * 1.5) << l;
    EXPECT_EQ(o[1], -static_cast<double>(from)) << l;
    EXPECT_EQ(o[2], from + 0.25) << l;
    const unsigned up = l % 8 >= 2 ? l - 2 : l;
    EXPECT_EQ(o[3], up) << l;
    EXPECT_EQ(o[6], up * 4.0) << l;
  }
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
