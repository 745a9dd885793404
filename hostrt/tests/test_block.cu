// What a block's threads share on the host backend: __shared__ memory, dynamic shared memory,
// barriers (with threads that leave early), and the warp operations of 32-thread warps.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <thread>
#include <type_traits>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

class Block : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

template <class T>
struct device_buffer {
  T* p = nullptr;
  explicit device_buffer(std::size_t n) : size(n) {
    EXPECT_EQ(cudaMalloc(&p, n * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemset(p, 0, n * sizeof(T)), cudaSuccess);
  }
  ~device_buffer() { cudaFree(p); }
  std::vector<T> get() const {
    std::vector<T> h(size);
    EXPECT_EQ(cudaMemcpy(h.data(), p, size * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return h;
  }
  std::size_t size;
};

// Each thread writes its slot, passes the barrier, then reads its neighbour's slot: a value
// written before the barrier is seen by every thread after it. Every third thread leaves before
// the barrier; the others must not wait for it. The barrier's predicate forms count the threads
// that reach it.
KIVCU_GLOBAL void neighbour_kf(int* out, int* counts) {
  __shared__ int slot[1024];
  const int t = static_cast<int>(threadIdx.x);
  const int n = static_cast<int>(blockDim.x);
  const int b = static_cast<int>(blockIdx.x);
  slot[t] = b * 10000 + t;
  __syncthreads();
  const int left = slot[(t + n - 1) % n];
  __syncthreads();  // every read done before the next writes
  if (t % 3 == 0) {
    out[b * n + t] = left;
    return;
  }
  slot[t] = -left;
  const int c = __syncthreads_count(t % 2);
  const int all = __syncthreads_and(t < n);
  const int any = __syncthreads_or(t == 1);
  out[b * n + t] = slot[(t + 1) % n];
  if (t == 1) {
    counts[b * 3] = c;
    counts[b * 3 + 1] = all;
    counts[b * 3 + 2] = any;
  }
}

TEST_F(Block, BarrierShowsEveryWriteAndLetsExitedThreadsOut) {
  for (int workers : {1, 3}) {
    for (int n : {2, 33, 256, 1024}) {
      kivcu_hostrt::set_worker_threads(workers);
      const int nb = 5;
      device_buffer<int> out(static_cast<std::size_t>(nb * n));
      device_buffer<int> counts(nb * 3);
      KIVCU_LAUNCH(neighbour_kf, nb, n)(out.p, counts.p);
      ASSERT_EQ(cudaGetLastError(), cudaSuccess);
      const auto h = out.get();
      const auto c = counts.get();
      int odd_stayers = 0;
      for (int t = 0; t < n; ++t) odd_stayers += (t % 3 != 0 && t % 2 == 1);
      for (int b = 0; b < nb; ++b) {
        for (int t = 0; t < n; ++t) {
          const int left = b * 10000 + (t + n - 1) % n;
          const int u = (t + 1) % n;
          // The right neighbour's slot holds its negated left value, unless it left early.
          const int right = u % 3 == 0 ? b * 10000 + u : -(b * 10000 + t);
          ASSERT_EQ(h[b * n + t], t % 3 == 0 ? left : right)
              << "n " << n << " b " << b << " t " << t;
        }
        EXPECT_EQ(c[b * 3], odd_stayers) << n;
        EXPECT_EQ(c[b * 3 + 1], 1);
        EXPECT_EQ(c[b * 3 + 2], 1);
      }
    }
  }
}

// A tree reduction in dynamic shared memory, in a 2-D block: many barriers in a loop.
KIVCU_GLOBAL void reduce_kf(const int* in, long long* out) {
  long long* s = kivcuda::dynamic_shared<long long>();
  const unsigned t = threadIdx.x + blockDim.x * threadIdx.y;
  const unsigned n = blockDim.x * blockDim.y;
  s[t] = in[blockIdx.x * n + t];
  __syncthreads();
  for (unsigned half = n / 2; half > 0; half /= 2) {
    if (t < half) s[t] += s[t + half];
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = s[0];
}

TEST_F(Block, ReductionInDynamicSharedMemory) {
  const int nb = 9;
  const dim3 block(16, 16);
  const int n = 256;
  std::vector<int> h(nb * n);
  for (int i = 0; i < nb * n; ++i) h[i] = (i * 7919) % 1000 - 500;
  device_buffer<int> in(h.size());
  device_buffer<long long> out(nb);
  ASSERT_EQ(cudaMemcpy(in.p, h.data(), h.size() * sizeof(int), cudaMemcpyHostToDevice),
            cudaSuccess);
  for (int workers : {1, 4}) {
    kivcu_hostrt::set_worker_threads(workers);
    KIVCU_LAUNCH(reduce_kf, nb, block, n * sizeof(long long))(in.p, out.p);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const auto r = out.get();
    for (int b = 0; b < nb; ++b) {
      long long want = 0;
      for (int t = 0; t < n; ++t) want += h[b * n + t];
      EXPECT_EQ(r[b], want) << b;
    }
  }
}

// Each lane's results of the warp operations, one row per operation.
enum {
  kIdx5,
  kIdx3w8,
  kUp1,
  kDown4w16,
  kXor1,
  kXor8w4,
  kBallot,
  kAny,
  kAll,
  kHalfDown,
  kActive,
  kRows
};

KIVCU_GLOBAL void warp_kf(unsigned* out) {
  const int lane = static_cast<int>(threadIdx.x % warpSize);
  const unsigned v = 100U + threadIdx.x;
  volatile unsigned held = v;  // as a reduction through volatile memory reads it: once, as unsigned
  static_assert(std::is_same<decltype(__shfl_sync(0xFFFFFFFFU, held, 5)), unsigned>::value, "");
  unsigned* row = out + (threadIdx.x / warpSize) * kRows * warpSize;
  row[kIdx5 * warpSize + lane] = __shfl_sync(0xFFFFFFFFU, held, 5);
  row[kIdx3w8 * warpSize + lane] = __shfl_sync(0xFFFFFFFFU, v, 3, 8);
  row[kUp1 * warpSize + lane] = __shfl_up_sync(0xFFFFFFFFU, v, 1);
  row[kDown4w16 * warpSize + lane] = __shfl_down_sync(0xFFFFFFFFU, v, 4, 16);
  row[kXor1 * warpSize + lane] = __shfl_xor_sync(0xFFFFFFFFU, v, 1);
  row[kXor8w4 * warpSize + lane] = __shfl_xor_sync(0xFFFFFFFFU, v, 8, 4);
  row[kBallot * warpSize + lane] = __ballot_sync(0xFFFFFFFFU, lane % 3 == 0);
  row[kAny * warpSize + lane] = static_cast<unsigned>(__any_sync(0xFFFFFFFFU, lane == 31));
  row[kAll * warpSize + lane] = static_cast<unsigned>(__all_sync(0xFFFFFFFFU, lane != 7));
  __syncwarp();
  if (lane < 16) {
    // Lanes 0-15 only: lane 15's source, lane 16, is outside the mask and it keeps its value.
    row[kHalfDown * warpSize + lane] = __shfl_down_sync(0x0000FFFFU, v, 1);
    row[kActive * warpSize + lane] = __activemask();
  }
}

TEST_F(Block, WarpOperationsFollowTheirTable) {
  // Some rows are uses that a GPU leaves undefined (synccheck reports them): their results here.
  kivcu_hostrt::set_checks(kivcu_hostrt::check_memcheck);
  // A full warp, then a warp of 8 lanes (a 40-thread block): lanes 8-31 of the second do not
  // exist, so they are neither sources nor votes.
  device_buffer<unsigned> out(2 * kRows * 32);
  ASSERT_EQ(cudaMemset(out.p, 0, out.size * sizeof(unsigned)), cudaSuccess);
  KIVCU_LAUNCH(warp_kf, 1, 40)(out.p);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const auto h = out.get();
  // Lanes 0, 1, 3, 7, 8, 12, 15, 16, 31 of the full warp (value 100 + lane), written out.
  const int lanes[] = {0, 1, 3, 7, 8, 12, 15, 16, 31};
  const unsigned table[kRows][9] = {
      {105, 105, 105, 105, 105, 105, 105, 105, 105},  // __shfl_sync(v, 5)
      {103, 103, 103, 103, 111, 111, 111, 119, 127},  // __shfl_sync(v, 3, 8)
      {100, 100, 102, 106, 107, 111, 114, 115, 130},  // __shfl_up_sync(v, 1)
      {104, 105, 107, 111, 112, 112, 115, 120, 131},  // __shfl_down_sync(v, 4, 16)
      {101, 100, 102, 106, 109, 113, 114, 117, 130},  // __shfl_xor_sync(v, 1)
      {100, 101, 103, 107, 100, 104, 107, 116, 123},  // __shfl_xor_sync(v, 8, 4): earlier segment
      {0x49249249U, 0x49249249U, 0x49249249U, 0x49249249U, 0x49249249U, 0x49249249U, 0x49249249U,
       0x49249249U, 0x49249249U},                 // __ballot_sync(lane % 3 == 0)
      {1, 1, 1, 1, 1, 1, 1, 1, 1},                // __any_sync(lane == 31)
      {0, 0, 0, 0, 0, 0, 0, 0, 0},                // __all_sync(lane != 7)
      {101, 102, 104, 108, 109, 113, 115, 0, 0},  // lanes 0-15: __shfl_down_sync(0xFFFF, v, 1)
      {0xFFFFU, 0xFFFFU, 0xFFFFU, 0xFFFFU, 0xFFFFU, 0xFFFFU, 0xFFFFU, 0, 0},  // __activemask()
  };
  for (int r = 0; r < kRows; ++r) {
    for (int k = 0; k < 9; ++k) {
      EXPECT_EQ(h[r * 32 + lanes[k]], table[r][k]) << "row " << r << " lane " << lanes[k];
    }
  }
  // The 8-lane warp: values 132 + lane.
  const unsigned* w = h.data() + kRows * 32;
  const unsigned partial[kRows][4] = {
      // lanes 0, 3, 6, 7
      {137, 137, 137, 137},          // idx 5
      {135, 135, 135, 135},          // idx 3 width 8
      {132, 134, 137, 138},          // up 1
      {136, 139, 138, 139},          // down 4 width 16: sources 10 and 11 do not exist, own value
      {133, 134, 139, 138},          // xor 1
      {132, 135, 138, 139},          // xor 8 width 4: later segments only, own value
      {0x49U, 0x49U, 0x49U, 0x49U},  // ballot over lanes 0-7
      {0, 0, 0, 0},                  // no lane 31
      {0, 0, 0, 0},                  // lane 7 votes no
      {133, 136, 139, 139},          // half down 1: lane 7's source does not exist
      {0xFFU, 0xFFU, 0xFFU, 0xFFU},
  };
  const int plane[] = {0, 3, 6, 7};
  for (int r = 0; r < kRows; ++r) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(w[r * 32 + plane[k]], partial[r][k]) << "row " << r << " lane " << plane[k];
    }
  }
}

// Shuffles move any value of up to eight bytes, bit for bit.
KIVCU_GLOBAL void shuffle_double_kf(double* out) {
  const double v = 1.0 / (threadIdx.x + 1);
  double s = v;
  for (int d = 16; d > 0; d /= 2) s += __shfl_xor_sync(0xFFFFFFFFU, s, d);
  out[threadIdx.x] = s;
}

TEST_F(Block, ButterflyReductionGivesEveryLaneTheSameBits) {
  device_buffer<double> out(64);
  KIVCU_LAUNCH(shuffle_double_kf, 1, 64)(out.p);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const auto h = out.get();
  for (int w = 0; w < 2; ++w) {
    // The butterfly written out: after each round lane l holds the sum over its group.
    std::vector<double> s(32);
    for (int l = 0; l < 32; ++l) s[l] = 1.0 / (w * 32 + l + 1);
    for (int d = 16; d > 0; d /= 2) {
      std::vector<double> next(32);
      for (int l = 0; l < 32; ++l) next[l] = s[l] + s[l ^ d];
      s = next;
    }
    for (int l = 0; l < 32; ++l) EXPECT_EQ(kivcu_test::bits(h[w * 32 + l]), kivcu_test::bits(s[l]));
  }
}

// Lanes 0-15 wait at a shuffle for lanes that wait at the block barrier: no thread can go on.
// The launch fails instead of hanging, and the next launch runs normally.
KIVCU_GLOBAL void stuck_kf(int* out) {
  if (threadIdx.x < 16) {
    out[threadIdx.x] = __shfl_sync(0xFFFFFFFFU, static_cast<int>(threadIdx.x), 20);
  } else {
    __syncthreads();
  }
}

// A frame of 300 KiB (CUDA allows 512 KiB of local memory per thread) in a kernel that
// synchronises: every thread's array lives across the barrier on a stack of its own.
KIVCU_GLOBAL void large_frame_kf(long long* out) {
  constexpr int kInts = 300 * 1024 / 4;
  volatile int local[kInts];
  const int t = static_cast<int>(threadIdx.x);
  for (int i = 0; i < kInts; ++i) local[i] = t + i;
  __syncthreads();
  long long sum = 0;
  for (int i = 0; i < kInts; ++i) sum += local[i];
  out[blockIdx.x * blockDim.x + threadIdx.x] = sum;
}

TEST_F(Block, LargeFramesSurviveABarrier) {
  constexpr long long kInts = 300 * 1024 / 4;
  for (int workers : {1, 3}) {
    kivcu_hostrt::set_worker_threads(workers);
    device_buffer<long long> out(3 * 32);
    KIVCU_LAUNCH(large_frame_kf, 3, 32)(out.p);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const auto h = out.get();
    for (long long i = 0; i < 3 * 32; ++i) {
      ASSERT_EQ(h[i], (i % 32) * kInts + kInts * (kInts - 1) / 2) << i;
    }
  }
}

// Each thread writes its slot, and after the barrier reads its neighbour's.
KIVCU_GLOBAL void rotate_kf(int* out) {
  __shared__ int slot[1024];
  const int t = static_cast<int>(threadIdx.x);
  const int n = static_cast<int>(blockDim.x);
  slot[t] = static_cast<int>(blockIdx.x) * n + t;
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = slot[(t + 1) % n];
}

void expect_rotated(const std::vector<int>& h, int blocks, int n) {
  for (int b = 0; b < blocks; ++b) {
    for (int t = 0; t < n; ++t) ASSERT_EQ(h[b * n + t], b * n + (t + 1) % n) << b << " " << t;
  }
}

// The contexts of blocks that synchronise come from one pool shared by the workers: host
// threads that launch at the same time do not each keep a block's worth of stacks.
TEST_F(Block, ManyHostThreadsLaunchingBarrierKernels) {
  constexpr int kHostThreads = 40;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int kBlocks = 4;  // every switch is announced to the sanitizer: far slower
#else
  constexpr int kBlocks = 64;
#endif
  constexpr int kThreads = 1024;
  std::vector<int*> outs(kHostThreads, nullptr);
  for (auto& p : outs) ASSERT_EQ(cudaMalloc(&p, kBlocks * kThreads * sizeof(int)), cudaSuccess);
  std::vector<cudaError_t> errors(kHostThreads, cudaErrorUnknown);
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHostThreads; ++h) {
    hosts.emplace_back([&, h] {
      KIVCU_LAUNCH(rotate_kf, kBlocks, kThreads)(outs[h]);
      errors[h] = cudaGetLastError();
    });
  }
  for (auto& t : hosts) t.join();
  std::vector<int> h(kBlocks * kThreads);
  for (int k = 0; k < kHostThreads; ++k) {
    EXPECT_EQ(errors[k], cudaSuccess) << k;
    ASSERT_EQ(cudaMemcpy(h.data(), outs[k], h.size() * sizeof(int), cudaMemcpyDeviceToHost),
              cudaSuccess);
    expect_rotated(h, kBlocks, kThreads);
    cudaFree(outs[k]);
  }
}

// Allocations that take every mapping they may still leave the contexts theirs.
TEST_F(Block, BarrierLaunchAfterAllocatingUntilMallocFails) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer needs mappings of its own for what the allocations take";
#endif
  constexpr int kBlocks = 4;
  constexpr int kThreads = 1024;
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, kBlocks * kThreads * sizeof(int)), cudaSuccess);
  std::vector<void*> held;
  for (int k = 0; k < 40000; ++k) {  // 5 GiB of address space at most, none of it touched
    void* p = nullptr;
    if (cudaMalloc(&p, 128 * 1024) != cudaSuccess) break;
    held.push_back(p);
  }
  cudaGetLastError();
  KIVCU_LAUNCH(rotate_kf, kBlocks, kThreads)(out);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  for (void* p : held) cudaFree(p);
  std::vector<int> h(kBlocks * kThreads);
  ASSERT_EQ(cudaMemcpy(h.data(), out, h.size() * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  expect_rotated(h, kBlocks, kThreads);
  cudaFree(out);
}

// Barriers and warp operations in turn: the first two warps are at the barrier when the last one
// shuffles, so the scheduler leaves its path for barriers that every thread reaches together with
// some threads waiting and others not, and takes it again once the barrier is complete.
KIVCU_GLOBAL void barrier_and_shuffle_kf(int rounds, int* out) {
  __shared__ int slot[96];
  const int t = static_cast<int>(threadIdx.x);
  const int n = static_cast<int>(blockDim.x);
  int v = t + 1000 * static_cast<int>(blockIdx.x);
  for (int r = 0; r < rounds; ++r) {
    slot[t] = v;
    if (t >= 64) slot[t] = v + __shfl_xor_sync(0xFFFFFFFFU, v, 1) % 13;  // the last warp only
    __syncthreads();
    v = slot[(t + r + 1) % n];
    __syncthreads();
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}

TEST_F(Block, BarriersAndWarpOperationsInTurn) {
  constexpr int kBlocks = 3;
  constexpr int kThreads = 96;
  constexpr int kRounds = 9;
  std::vector<int> want(kBlocks * kThreads);
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<int> v(kThreads);
    for (int t = 0; t < kThreads; ++t) v[t] = t + 1000 * b;
    for (int r = 0; r < kRounds; ++r) {
      std::vector<int> next(kThreads);
      for (int t = 0; t < kThreads; ++t) {
        const int u = (t + r + 1) % kThreads;
        next[t] = v[u] + (u >= 64 ? v[u ^ 1] % 13 : 0);
      }
      v = next;
    }
    for (int t = 0; t < kThreads; ++t) want[b * kThreads + t] = v[t];
  }
  for (int workers : {1, 3}) {
    kivcu_hostrt::set_worker_threads(workers);
    device_buffer<int> out(kBlocks * kThreads);
    KIVCU_LAUNCH(barrier_and_shuffle_kf, kBlocks, kThreads)(kRounds, out.p);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(out.get(), want);
  }
}

// Lanes that leave after a barrier before the others of their warp have run: the first `leave`
// lanes and the last lane of each warp (the block's last thread, which completes the barrier,
// runs first after it). The lanes that stay find the leavers gone when they meet at a warp
// operation: a vote over __activemask, then a shuffle from the first lane that stayed.
KIVCU_GLOBAL void leave_then_vote_kf(unsigned leave, unsigned* out) {
  const unsigned lane = threadIdx.x % 32;
  __syncthreads();
  if (lane < leave || lane == 31) return;
  const unsigned active = __activemask();
  const unsigned votes = __ballot_sync(active, lane % 2 == 0);
  const unsigned from = __shfl_sync(active, threadIdx.x, static_cast<int>(leave));
  unsigned* o = out + 3 * (blockIdx.x * blockDim.x + threadIdx.x);
  o[0] = active;
  o[1] = votes;
  o[2] = from;
}

TEST_F(Block, LanesThatLeaveAfterABarrierAreOutOfLaterWarpOperations) {
  constexpr int kBlocks = 2;
  constexpr int kThreads = 64;
  for (unsigned leave : {1U, 8U, 30U}) {
    const unsigned stay = ~((1U << leave) - 1U) & 0x7FFFFFFFU;
    device_buffer<unsigned> out(3 * kBlocks * kThreads);
    KIVCU_LAUNCH(leave_then_vote_kf, kBlocks, kThreads)(leave, out.p);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess) << "leave " << leave;
    const auto h = out.get();
    for (int i = 0; i < kBlocks * kThreads; ++i) {
      const unsigned lane = static_cast<unsigned>(i % 32);
      const unsigned* o = &h[3 * i];
      if (lane < leave || lane == 31) {
        EXPECT_EQ(o[0], 0U) << "lane " << lane << " wrote after it left";
        continue;
      }
      EXPECT_EQ(o[0], stay) << "leave " << leave << " thread " << i;
      EXPECT_EQ(o[1], stay & 0x55555555U) << "leave " << leave << " thread " << i;
      EXPECT_EQ(o[2], static_cast<unsigned>(i % kThreads) / 32 * 32 + leave)
          << "leave " << leave << " thread " << i;
    }
  }
}

// Each thread's position after a barrier, in a 1-D block that runs after a 2-D one on the same
// workers: none keeps the y or z of a thread of the block before.
KIVCU_GLOBAL void position_after_barrier_kf(unsigned* out) {
  __syncthreads();
  const unsigned t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  const unsigned b = blockIdx.x + gridDim.x * blockIdx.y;
  unsigned* o = out + 3 * (b * blockDim.x * blockDim.y * blockDim.z + t);
  o[0] = threadIdx.x;
  o[1] = threadIdx.y;
  o[2] = threadIdx.z;
}

TEST_F(Block, PositionsAfterABarrierFollowTheBlocksShape) {
  const dim3 shapes[] = {dim3(8, 4, 2), dim3(64, 1, 1), dim3(4, 3, 1), dim3(33, 1, 1)};
  constexpr int kBlocks = 3;
  for (const dim3& shape : shapes) {
    const unsigned n = shape.x * shape.y * shape.z;
    device_buffer<unsigned> out(3 * kBlocks * n);
    KIVCU_LAUNCH(position_after_barrier_kf, kBlocks, shape)(out.p);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const auto h = out.get();
    for (unsigned i = 0; i < kBlocks * n; ++i) {
      const unsigned t = i % n;
      const unsigned want[3] = {t % shape.x, t / shape.x % shape.y, t / (shape.x * shape.y)};
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(h[3 * i + k], want[k])
            << shape.x << "x" << shape.y << "x" << shape.z << " thread " << t << " component " << k;
      }
    }
  }
}

TEST_F(Block, ThreadsThatCanNeverGoOnFailTheLaunch) {
  kivcu_hostrt::set_checks(kivcu_hostrt::check_memcheck);  // synccheck reports these threads
  device_buffer<int> out(3 * 64);
  for (int workers : {1, 2}) {
    kivcu_hostrt::set_worker_threads(workers);
    KIVCU_LAUNCH(stuck_kf, 3, 32)(out.p);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);  // a launch failure sticks to the device
    out.p = nullptr;
    ASSERT_EQ(cudaMalloc(&out.p, 3 * 64 * sizeof(int)), cudaSuccess);
    KIVCU_LAUNCH(neighbour_kf, 2, 64)(out.p, out.p);  // stacks of the failed blocks are reused
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

// A barrier or warp operation outside a kernel is one of a single thread.
TEST_F(Block, OutsideAKernelOneThreadSynchronises) {
  __syncthreads();
  EXPECT_EQ(__syncthreads_count(5), 1);
  EXPECT_EQ(__ballot_sync(0xFFFFFFFFU, 1), 1U);
  EXPECT_EQ(__shfl_down_sync(0xFFFFFFFFU, 42, 3), 42);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
