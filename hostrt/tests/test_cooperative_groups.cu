// Cooperative groups beyond what the conformance program covers: tiles of a block whose last warp
// is partial, and the grid of a cooperative launch: its barrier, its limit (one block per worker,
// as the device reports), concurrent launches from several host threads, and blocks that end or
// fail while others wait. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "kivcu_test.h"

namespace {

namespace cg = cooperative_groups;
using kivcu_test::host_runtime_guard;

// 48 threads: the second warp has 16 lanes, and its tile of 32 holds only those.
__global__ void partial_warp_kf(unsigned* out) {
  const cg::thread_block block = cg::this_thread_block();
  const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
  const unsigned ballot = warp.ballot(1);
  const int sum = cg::reduce(cg::tiled_partition<16>(block), 1, cg::plus<int>());
  const cg::thread_group dyn = cg::tiled_partition(block, 8);
  out[block.thread_rank()] = ballot + (static_cast<unsigned>(warp.all(1)) << 20) +
                             (static_cast<unsigned>(sum) << 24) + warp.meta_group_size() * 1000 +
                             static_cast<unsigned>(dyn.size()) * 100000;
}

TEST(CooperativeGroups, TilesOfAPartialWarpHoldItsLanesOnly) {
  unsigned* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 48 * sizeof(unsigned)), cudaSuccess);
  KIVCU_LAUNCH(partial_warp_kf, 1, 48)(d);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<unsigned> out(48);
  ASSERT_EQ(cudaMemcpy(out.data(), d, 48 * sizeof(unsigned), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int t = 0; t < 48; ++t) {
    const unsigned ballot = t < 32 ? 0xffffffffU : 0xffffU;
    EXPECT_EQ(out[t], ballot + (1U << 20) + (16U << 24) + 2 * 1000 + 8 * 100000) << t;
  }
  cudaFree(d);
}

// Each round, every thread writes its slot and then reads a slot that a thread of another block
// wrote in the same round. The last block starts each round late, so a missing barrier shows.
__global__ void grid_rounds_kf(int* slots, int* seen, int rounds) {
  cg::grid_group grid = cg::this_grid();
  const auto n = static_cast<int>(grid.size());
  const auto me = static_cast<int>(grid.thread_rank());
  for (int r = 0; r < rounds; ++r) {
    if (blockIdx.x == gridDim.x - 1) __nanosleep(200000U);
    slots[me] = r * 100000 + me;
    grid.sync();
    seen[r * n + me] = slots[(me + static_cast<int>(blockDim.x) * (r + 1)) % n];
    grid.sync();
  }
}

void expect_rounds(int blocks, int threads, int rounds) {
  const int n = blocks * threads;
  int* slots = nullptr;
  int* seen = nullptr;
  ASSERT_EQ(cudaMalloc(&slots, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&seen, rounds * n * sizeof(int)), cudaSuccess);
  void* args[] = {&slots, &seen, &rounds};
  ASSERT_EQ(cudaLaunchCooperativeKernel(grid_rounds_kf, dim3(blocks), dim3(threads), args),
            cudaSuccess);
  std::vector<int> out(static_cast<std::size_t>(rounds) * n);
  ASSERT_EQ(cudaMemcpy(out.data(), seen, out.size() * sizeof(int), cudaMemcpyDeviceToHost),
            cudaSuccess);
  for (int r = 0; r < rounds; ++r) {
    for (int t = 0; t < n; ++t) {
      ASSERT_EQ(out[static_cast<std::size_t>(r) * n + t], r * 100000 + (t + threads * (r + 1)) % n)
          << "round " << r << " thread " << t;
    }
  }
  cudaFree(slots);
  cudaFree(seen);
}

TEST(CooperativeGroups, GridSyncWaitsForEveryBlock) {
  host_runtime_guard guard;
  kivcu_hostrt::set_worker_threads(4);
  expect_rounds(4, 64, 3);
  expect_rounds(3, 1, 4);  // blocks of one thread, fewer blocks than workers
  kivcu_hostrt::set_worker_threads(1);
  expect_rounds(1, 32, 2);
}

__global__ void validity_kf(int* out) {
  cg::grid_group grid = cg::this_grid();
  if (grid.is_valid()) grid.sync();
  out[grid.thread_rank()] = grid.is_valid() ? 1 : 0;
}

TEST(CooperativeGroups, TheLimitIsOneBlockPerWorkerAsTheDeviceReports) {
  host_runtime_guard guard;
  kivcu_hostrt::set_worker_threads(3);
  int sms = 0, coop = 0, per_sm = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&sms, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&coop, cudaDevAttrCooperativeLaunch, 0), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&per_sm, cudaDevAttrMaxBlocksPerMultiprocessor, 0), cudaSuccess);
  EXPECT_EQ(sms, 3);
  EXPECT_EQ(coop, 1);
  EXPECT_EQ(per_sm, 1);
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 4 * 32 * sizeof(int)), cudaSuccess);
  void* args[] = {&d};
  EXPECT_EQ(cudaLaunchCooperativeKernel(validity_kf, dim3(sms * per_sm + 1), dim3(32), args),
            cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
  EXPECT_STREQ(cudaGetErrorName(cudaErrorCooperativeLaunchTooLarge),
               "cudaErrorCooperativeLaunchTooLarge");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorCooperativeLaunchTooLarge),
               "too many blocks in cooperative launch");
  EXPECT_EQ(cudaLaunchCooperativeKernel(validity_kf, dim3(1, 2, 2), dim3(32), args),
            cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaLaunchCooperativeKernel(validity_kf, dim3(sms), dim3(2048), args),
            cudaErrorInvalidConfiguration);
  cudaGetLastError();
  ASSERT_EQ(cudaLaunchCooperativeKernel(validity_kf, dim3(sms), dim3(32), args), cudaSuccess);
  std::vector<int> out(static_cast<std::size_t>(sms) * 32);
  ASSERT_EQ(cudaMemcpy(out.data(), d, out.size() * sizeof(int), cudaMemcpyDeviceToHost),
            cudaSuccess);
  for (int v : out) EXPECT_EQ(v, 1);
  KIVCU_LAUNCH(validity_kf, 4, 32)(d);  // a plain launch: no grid barrier, and not valid
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  out.resize(4 * 32);
  ASSERT_EQ(cudaMemcpy(out.data(), d, out.size() * sizeof(int), cudaMemcpyDeviceToHost),
            cudaSuccess);
  for (int v : out) EXPECT_EQ(v, 0);
  cudaFree(d);
}

TEST(CooperativeGroups, ConcurrentLaunchesFromHostThreadsDoNotDeadlock) {
  host_runtime_guard guard;
  kivcu_hostrt::set_worker_threads(4);
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c) {
    callers.emplace_back([c] {
      for (int k = 0; k < 10; ++k) {
        if ((k + c) % 2 == 0) {
          expect_rounds(4, 16, 2);
        } else {
          int* d = nullptr;
          ASSERT_EQ(cudaMalloc(&d, 8 * 32 * sizeof(int)), cudaSuccess);
          KIVCU_LAUNCH(validity_kf, 8, 32)(d);
          EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
          cudaFree(d);
        }
      }
    });
  }
  for (auto& t : callers) t.join();
}

// Block 0 waits at the grid barrier for block 1, which ends, throws or faults without coming.
__global__ void leaver_kf(int* out, int how) {
  cg::grid_group grid = cg::this_grid();
  if (blockIdx.x == 1) {
    __nanosleep(100000U);
    if (how == 1) throw std::runtime_error("a failing block");
    if (how == 2) static_cast<volatile int*>(out)[16 << 20] = 1;  // 64 MiB past the end
    return;
  }
  grid.sync();
  out[threadIdx.x] = 7;
}

TEST(CooperativeGroups, ABlockThatEndsOrFailsReleasesTheOthers) {
  host_runtime_guard guard;
  kivcu_hostrt::set_worker_threads(2);
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 32 * sizeof(int)), cudaSuccess);
  int how = 0;
  void* args[] = {&d, &how};
  EXPECT_EQ(cudaLaunchCooperativeKernel(leaver_kf, dim3(2), dim3(32), args), cudaSuccess);
  std::vector<int> out(32);
  ASSERT_EQ(cudaMemcpy(out.data(), d, 32 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int v : out) EXPECT_EQ(v, 7);
  how = 1;
  EXPECT_EQ(cudaLaunchCooperativeKernel(leaver_kf, dim3(2), dim3(32), args),
            cudaErrorLaunchFailure);
  // The failure sticks to the device, as a GPU's does, until the reset (which releases d).
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  cudaGetLastError();
  ASSERT_EQ(cudaMalloc(&d, 32 * sizeof(int)), cudaSuccess);
  how = 2;
  EXPECT_EQ(cudaLaunchCooperativeKernel(leaver_kf, dim3(2), dim3(32), args),
            cudaErrorIllegalAddress);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  cudaGetLastError();
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
