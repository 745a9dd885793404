// Settings and errors around a launch: what a launch reads once, where an error raised inside a
// kernel goes, what may not be changed from inside one, and lockstep states of any size.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

class LaunchSettings : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

// The two lockstep modes assign gridstride_each's elements differently; a launch that mixed them
// would skip some. Flipping the setting from another thread changes whole launches only.
TEST_F(LaunchSettings, LockstepIsReadOncePerLaunch) {
  const int n = 1 << 20;
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
  kivcu_hostrt::set_worker_threads(4);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (bool on = false; !stop.load(); on = !on) kivcu_hostrt::set_lockstep(on);
  });
  std::vector<float> h(n);
  int bad_launches = 0;
  for (int r = 1; r <= 40; ++r) {
    kivcuda::dbuff_setall(d, n, static_cast<float>(r), 256, 512);
    ASSERT_EQ(cudaMemcpy(h.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) {
      if (h[i] != static_cast<float>(r)) {
        ++bad_launches;
        break;
      }
    }
  }
  stop.store(true);
  flipper.join();
  cudaFree(d);
  EXPECT_EQ(bad_launches, 0);
}

KIVCU_GLOBAL void noop_kf(int*) {}

// What a fault report names: the kernel as its launch spells it, inside a block, on every worker
// (a synchronising block too), and nothing outside a kernel.
template <int N>
KIVCU_GLOBAL void name_kf(const char** out) {
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = kivcu_hostrt::detail::running_kernel_name();
}

TEST_F(LaunchSettings, AKernelKnowsItsNameAsLaunched) {
  const int n = 8 * 32;
  const char** d = nullptr;
  ASSERT_EQ(cudaMallocManaged(&d, n * sizeof(const char*)), cudaSuccess);
  kivcu_hostrt::set_worker_threads(4);
  KIVCU_LAUNCH(name_kf<3>, 8, 32)(d);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < n; ++i) {
    ASSERT_NE(d[i], nullptr);
    EXPECT_STREQ(d[i], "name_kf<3>") << i;
  }
  EXPECT_EQ(kivcu_hostrt::detail::running_kernel_name(), nullptr);
  cudaFree(d);
}

// A runtime call that fails inside a kernel (here a launch from a kernel) fails the launch for
// the host thread that made it, whichever worker ran the block.
KIVCU_GLOBAL void nested_launch_kf(int* out) {
  if (blockIdx.x == gridDim.x - 1 && threadIdx.x == 0) KIVCU_LAUNCH(noop_kf, 1, 1)(out);
}

TEST_F(LaunchSettings, AnErrorInsideAKernelGoesToTheLaunchingThread) {
  for (int workers : {1, 4, 8}) {
    kivcu_hostrt::set_worker_threads(workers);
    int reported = 0;
    for (int r = 0; r < 20; ++r) {
      KIVCU_LAUNCH(nested_launch_kf, 64, 32)(nullptr);
      reported += cudaDeviceSynchronize() == cudaErrorNotSupported;
    }
    EXPECT_EQ(reported, 20) << workers << " workers";
  }
}

// Resizing the pool from a kernel would wait for the launch it runs in: it is refused.
KIVCU_GLOBAL void resize_kf(int*) {
  if (blockIdx.x == 0 && threadIdx.x == 0) kivcu_hostrt::set_worker_threads(5);
}

TEST_F(LaunchSettings, WorkerCountCannotChangeInsideAKernel) {
  for (int workers : {1, 3}) {
    kivcu_hostrt::set_worker_threads(workers);
    KIVCU_LAUNCH(resize_kf, 4, 8)(nullptr);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorNotSupported);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNotSupported);
    EXPECT_EQ(kivcu_hostrt::worker_threads(), workers);
  }
}

// Launches while another thread resizes the pool: every launch runs all of its threads.
KIVCU_GLOBAL void count_kf(int* hits) {
  hits[blockIdx.x * blockDim.x + threadIdx.x] += 1;
}

TEST_F(LaunchSettings, ResizingThePoolDuringLaunchesLosesNoThread) {
  int* d = nullptr;
  const int n = 64 * 64;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, 0, n * sizeof(int)), cudaSuccess);
  std::atomic<bool> stop{false};
  std::thread resizer([&] {
    for (int k = 0; !stop.load(); ++k) kivcu_hostrt::set_worker_threads(1 + k % 4);
  });
  for (int r = 0; r < 200; ++r) KIVCU_LAUNCH(count_kf, 64, 64)(d);
  stop.store(true);
  resizer.join();
  std::vector<int> h(n);
  ASSERT_EQ(cudaMemcpy(h.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(d);
  for (int i = 0; i < n; ++i) ASSERT_EQ(h[i], 200) << i;
}

// A gridstride state of 8 KiB (a 2048-bin histogram per thread): the lockstep range keeps only
// the states it claims, and a range whose states would not fit runs thread by thread.
struct histogram_op {
  const int* values;
  int* out;  // 2048 bins per thread
  struct bins {
    int count[2048];
  };
  KIVCU_HD bins init(int) const {
    bins b{};
    return b;
  }
  KIVCU_HD void step(bins& b, int i) const { ++b.count[values[i] & 2047]; }
  KIVCU_HD void finish(bins& b, int I) const {
    for (int k = 0; k < 2048; ++k) out[I * 2048 + k] = b.count[k];
  }
};
KIVCU_GLOBAL void histogram_kf(const int* values, int n, int* out) {
  kivcuda::gridstride(n, histogram_op{values, out});
}

TEST_F(LaunchSettings, LargeLockstepStatesFitOrRunThreadByThread) {
  const int n = 50000;
  std::vector<int> h(n);
  for (int i = 0; i < n; ++i) h[i] = (i * 7919) % 5000;
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(d, h.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  kivcu_hostrt::set_worker_threads(1);
  for (int nt : {32, 1024}) {  // 256 KiB of states, then 8 MiB
    const int nb = 2;
    int* out = nullptr;
    const std::size_t bins = static_cast<std::size_t>(nb) * nt * 2048;
    ASSERT_EQ(cudaMalloc(&out, bins * sizeof(int)), cudaSuccess);
    KIVCU_LAUNCH(histogram_kf, nb, nt)(d, n, out);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> r(bins);
    ASSERT_EQ(cudaMemcpy(r.data(), out, bins * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(out);
    std::vector<int> want(bins, 0);
    for (int i = 0; i < n; ++i)
      ++want[static_cast<std::size_t>(i % (nb * nt)) * 2048 + (h[i] & 2047)];
    EXPECT_EQ(r, want) << nt;
  }
  cudaFree(d);
}

// An order-sensitive hash per thread with a 1 KiB state: a claim holds at most 256 states, so a
// block of 192 threads claims whole, and a range merged across such blocks is cut inside a block
// and resumed there.
struct order_hash_op {
  const int* values;
  unsigned* out;
  struct state {
    unsigned h;
    unsigned pad[255];
  };
  KIVCU_HD state init(int I) const {
    state s{};
    s.h = static_cast<unsigned>(I);
    return s;
  }
  KIVCU_HD void step(state& s, int i) const { s.h = s.h * 31U + static_cast<unsigned>(values[i]); }
  KIVCU_HD void finish(const state& s, int I) const { out[I] = s.h; }
};
KIVCU_GLOBAL void order_hash_kf(const int* values, int n, unsigned* out) {
  kivcuda::gridstride(n, order_hash_op{values, out});
}

struct visit_op {
  int* visits;
  KIVCU_HD void operator()(int i) const { visits[i] += 1; }
};
KIVCU_GLOBAL void visit_each_kf(int* visits, int n) {
  kivcuda::gridstride_each(n, visit_op{visits});
}

// Short loops run their first items on the launching thread alone; long ones wake the pool at
// their first claim, which then runs on over the launching thread's whole share (cut to the
// states that fit), also when there are fewer items than participants.
TEST_F(LaunchSettings, ClaimsMergedAcrossBlocksKeepEachThreadsOrder) {
  struct shape {
    int nb, nt, n;
  };
  for (const shape c : {shape{5, 192, 5 * 192 * 7 + 100}, shape{5, 192, 5 * 192 * 300 + 100},
                        shape{2, 8, 300001}}) {
    const int total = c.nb * c.nt;
    const int n = c.n;  // the last row is partial
    std::vector<int> h(n);
    for (int i = 0; i < n; ++i) h[i] = static_cast<int>(i * 7919LL % 10007);
    std::vector<unsigned> want(total);
    for (int t = 0; t < total; ++t) {
      unsigned x = static_cast<unsigned>(t);
      for (int i = t; i < n; i += total) x = x * 31U + static_cast<unsigned>(h[i]);
      want[t] = x;
    }
    int* d = nullptr;
    unsigned* out = nullptr;
    int* visits = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&out, total * sizeof(unsigned)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&visits, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(d, h.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    for (int workers : {1, 2, 4, 16}) {  // merged up to 4
      kivcu_hostrt::set_worker_threads(workers);
      for (int launch = 0; launch < 3; ++launch) {  // the later launches merge their items
        ASSERT_EQ(cudaMemset(out, 0, total * sizeof(unsigned)), cudaSuccess);
        KIVCU_LAUNCH(order_hash_kf, c.nb, c.nt)(d, n, out);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<unsigned> r(total);
        ASSERT_EQ(cudaMemcpy(r.data(), out, total * sizeof(unsigned), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        EXPECT_EQ(r, want) << n << " elements, " << workers << " workers, launch " << launch;
        ASSERT_EQ(cudaMemset(visits, 0, n * sizeof(int)), cudaSuccess);
        KIVCU_LAUNCH(visit_each_kf, c.nb, c.nt)(visits, n);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<int> v(n);
        ASSERT_EQ(cudaMemcpy(v.data(), visits, n * sizeof(int), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        EXPECT_EQ(std::count(v.begin(), v.end(), 1), n)
            << n << " elements, " << workers << " workers, launch " << launch;
      }
    }
    cudaFree(visits);
    cudaFree(out);
    cudaFree(d);
  }
}

// A kernel whose first gridstride call has a small state claims a wide range; its second call,
// with a 1 KiB state, gets the same range and advances it in pieces its states fit in, instead of
// reserving a state for every thread of the range on the stack.
struct count_op {
  int* out;
  KIVCU_HD int init(int) const { return 0; }
  KIVCU_HD void step(int& c, int) const { ++c; }
  KIVCU_HD void finish(int c, int I) const { out[I] = c; }
};
KIVCU_GLOBAL void two_states_kf(const int* values, int n, int* counts, unsigned* hashes) {
  kivcuda::gridstride(n, count_op{counts});
  kivcuda::gridstride(n, order_hash_op{values, hashes});
}

TEST_F(LaunchSettings, ALaterCallWithALargerStateAdvancesTheClaimInPieces) {
  const int nb = 64;
  const int nt = 256;
  const int total = nb * nt;  // 16 MiB of 1 KiB states if claimed at once
  const int n = total * 3 + 17;
  std::vector<int> h(n);
  for (int i = 0; i < n; ++i) h[i] = (i * 7919) % 10007;
  std::vector<int> want_counts(total);
  std::vector<unsigned> want_hashes(total);
  for (int t = 0; t < total; ++t) {
    unsigned x = static_cast<unsigned>(t);
    int c = 0;
    for (int i = t; i < n; i += total, ++c) x = x * 31U + static_cast<unsigned>(h[i]);
    want_counts[t] = c;
    want_hashes[t] = x;
  }
  int* d = nullptr;
  int* counts = nullptr;
  unsigned* hashes = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&counts, total * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&hashes, total * sizeof(unsigned)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(d, h.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  for (int workers : {1, 3}) {
    kivcu_hostrt::set_worker_threads(workers);
    for (int launch = 0; launch < 3; ++launch) {  // the later launches merge their items
      KIVCU_LAUNCH(two_states_kf, nb, nt)(d, n, counts, hashes);
      ASSERT_EQ(cudaGetLastError(), cudaSuccess);
      std::vector<int> rc(total);
      std::vector<unsigned> rh(total);
      ASSERT_EQ(cudaMemcpy(rc.data(), counts, total * sizeof(int), cudaMemcpyDeviceToHost),
                cudaSuccess);
      ASSERT_EQ(cudaMemcpy(rh.data(), hashes, total * sizeof(unsigned), cudaMemcpyDeviceToHost),
                cudaSuccess);
      EXPECT_EQ(rc, want_counts) << workers << " workers, launch " << launch;
      EXPECT_EQ(rh, want_hashes) << workers << " workers, launch " << launch;
    }
  }
  cudaFree(hashes);
  cudaFree(counts);
  cudaFree(d);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
