// A process that forks after it launched: the child's launches run on a pool of its own, also
// when another thread of the parent was launching at the moment of the fork. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cuda.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kivcu_test.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIVCU_TEST_TSAN 1
#endif
#if __has_feature(address_sanitizer)
#define KIVCU_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(KIVCU_TEST_TSAN)
#define KIVCU_TEST_TSAN 1
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KIVCU_TEST_ASAN)
#define KIVCU_TEST_ASAN 1
#endif
#if defined(KIVCU_TEST_TSAN)
// ThreadSanitizer ends a forked child of a threaded process as soon as it starts a thread; the
// child here starts the runtime's workers on purpose. Nothing else in this program forks.
extern "C" const char* __tsan_default_options() {
  return "die_after_fork=0";
}
#endif

namespace {

constexpr int kBlocks = 2048;
constexpr int kThreads = 256;
constexpr int kElements = kBlocks * kThreads;

KIVCU_GLOBAL void stamp_kf(int* out, int salt) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  out[i] = i * 3 + salt;
}

// Each thread reads its neighbour's write after a barrier: the block's threads become contexts
// (under racecheck, ThreadSanitizer's fibers).
KIVCU_GLOBAL void rotate_kf(int* out, int salt) {
  __shared__ int s[kThreads];
  const int t = static_cast<int>(threadIdx.x);
  s[t] = t + salt;
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = s[(t + 1) % kThreads];
}

// A few launches of rotate_kf; true if every element holds its neighbour's value.
bool barrier_launches_run(int salt) {
  constexpr int blocks = 16;
  int* d = nullptr;
  if (cudaMalloc(&d, blocks * kThreads * sizeof(int)) != cudaSuccess) return false;
  bool ok = true;
  std::vector<int> h(blocks * kThreads);
  for (int round = 0; round < 2 && ok; ++round) {
    KIVCU_LAUNCH(rotate_kf, blocks, kThreads)(d, salt + round);
    ok = cudaGetLastError() == cudaSuccess &&
         cudaMemcpy(h.data(), d, h.size() * sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess;
    for (int i = 0; i < blocks * kThreads && ok; ++i) {
      ok = h[i] == (i % kThreads + 1) % kThreads + salt + round;
    }
  }
  return cudaFree(d) == cudaSuccess && ok;
}

// Launches large enough to wake the workers; true if every element holds what they wrote.
bool launches_run(int salt) {
  int* d = nullptr;
  if (cudaMalloc(&d, kElements * sizeof(int)) != cudaSuccess) return false;
  bool ok = true;
  std::vector<int> h(kElements);
  for (int round = 0; round < 3 && ok; ++round) {
    KIVCU_LAUNCH(stamp_kf, kBlocks, kThreads)(d, salt + round);
    ok = cudaGetLastError() == cudaSuccess &&
         cudaMemcpy(h.data(), d, h.size() * sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess;
    for (int i = 0; i < kElements && ok; ++i) ok = h[i] == i * 3 + salt + round;
  }
  return cudaFree(d) == cudaSuccess && ok;
}

// Forks a child that runs `child` and ends with its verdict; waits for it at most `limit` (a
// child that hangs is killed and reported).
template <class F>
void fork_and_check(F child, std::chrono::seconds limit, const char* what) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(child() ? 0 : 3);
  int status = 0;
  pid_t done = 0;
  const auto until = std::chrono::steady_clock::now() + limit;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the forked child did not finish " << what << " within " << limit.count() << " s";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's " << what << " gave wrong results";
}

void fork_and_launch(int salt) {
  fork_and_check([salt] { return launches_run(salt); }, std::chrono::seconds(60), "its launches");
}

class Fork : public testing::Test {
 protected:
  void SetUp() override {
    cudaGetLastError();
    kivcu_hostrt::set_worker_threads(4);
  }
  kivcu_test::host_runtime_guard guard_;
};

TEST_F(Fork, ChildLaunchesAfterTheParentDid) {
  ASSERT_TRUE(launches_run(1));  // the parent's workers are running
  fork_and_launch(5);
  EXPECT_TRUE(launches_run(7));  // and still serve the parent
}

// Work queued when the process forks runs before the fork (here it would wait for a synchronising
// call): parent and child both find it done, and the child's queue starts empty, with a thread of
// its own for the child's launches.
TEST_F(Fork, WorkQueuedAtTheForkRunsBeforeIt) {
  kivcu_hostrt::set_launch_mode(kivcu_hostrt::launch_mode::deferred);
  int* m = nullptr;
  ASSERT_EQ(cudaMallocManaged(&m, kElements * sizeof(int)), cudaSuccess);
  const auto stamped = [m] {
    bool ok = true;
    for (int i = 0; i < kElements && ok; ++i) ok = m[i] == i * 3 + 2;
    return ok;
  };
  KIVCU_LAUNCH(stamp_kf, kBlocks, kThreads)(m, 2);
  const auto child = [&stamped] {
    const bool before = stamped();
    kivcu_hostrt::set_launch_mode(kivcu_hostrt::launch_mode::async);
    return before && launches_run(9);
  };
  fork_and_check(child, std::chrono::seconds(60), "queued work and launches");
  EXPECT_TRUE(stamped());
  EXPECT_EQ(cudaFree(m), cudaSuccess);
}

// The child's blocks that synchronise run on contexts the parent's blocks left. Under
// ThreadSanitizer (racecheck or not) their fibers are made anew in the child: the parent's, still
// watched in a child the sanitizer has stopped watching, reported races (see workers.cpp).
TEST_F(Fork, ChildLaunchesBlocksThatSynchronise) {
  ASSERT_TRUE(barrier_launches_run(1));  // the parent's contexts are made
  // The child's blocks on the forking thread alone, then on a pool of its own too.
  const auto child = [] {
    kivcu_hostrt::set_worker_threads(1);
    if (!barrier_launches_run(5)) return false;
    kivcu_hostrt::set_worker_threads(3);
    return barrier_launches_run(6);
  };
  fork_and_check(child, std::chrono::seconds(60), "its launches");
  EXPECT_TRUE(barrier_launches_run(7));
}

TEST_F(Fork, ChildOfAProcessLaunchingOnAnotherThread) {
#if defined(KIVCU_TEST_ASAN)
  // AddressSanitizer's allocator is not made safe for fork: a child forked while another thread
  // is inside it can wait for ever on its lock, before the runtime is reached. The plain and the
  // host-tsan builds run this test.
  GTEST_SKIP() << "AddressSanitizer's allocator can hang a child forked while another thread "
                  "allocates";
#endif
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread other([&] {
    for (int salt = 0; !stop.load(); ++salt) {
      if (!launches_run(salt)) failures.fetch_add(1);
    }
  });
  for (int k = 0; k < 4; ++k) fork_and_launch(100 + k);
  stop.store(true);
  other.join();
  EXPECT_EQ(failures.load(), 0);
}

// Other threads push and pop the primary context without pause: a push checks the context under
// the driver's lock of its contexts and reads the device count from the memory table there, so
// while a fork waits for the table's lock, one of them waits for it too, holding the contexts'.
// The child's context calls, which take that lock (cuCtxGetCurrent alone does not), must not wait
// for a thread the child does not have.
TEST_F(Fork, ChildOfAProcessUsingDriverContextsOnOtherThreads) {
  ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  CUcontext primary = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&primary, 0), CUDA_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    others.emplace_back([&] {
      while (!stop.load()) {
        CUcontext c = nullptr;
        if (cuCtxPushCurrent(primary) != CUDA_SUCCESS || cuCtxPopCurrent(&c) != CUDA_SUCCESS ||
            c != primary) {
          failures.fetch_add(1);
        }
      }
    });
  }
  const auto child = [primary] {
    CUcontext c = nullptr;
    CUdevice d = -1;
    return cuCtxPushCurrent(primary) == CUDA_SUCCESS && cuCtxGetCurrent(&c) == CUDA_SUCCESS &&
           c == primary && cuCtxGetDevice(&d) == CUDA_SUCCESS && d == 0 &&
           cuCtxPopCurrent(&c) == CUDA_SUCCESS && c == primary;
  };
  for (int k = 0; k < 16 && !HasFailure(); ++k) {
    fork_and_check(child, std::chrono::seconds(10), "its context calls");
  }
  stop.store(true);
  for (std::thread& t : others) t.join();
  EXPECT_EQ(cuDevicePrimaryCtxRelease(0), CUDA_SUCCESS);
  EXPECT_EQ(failures.load(), 0);
}

// No launch and no pool setting before the forks (not even the fixture's): the runtime's records
// alone must make fork wait for their locks.
TEST(ForkBeforeAnyLaunch, ChildOfAProcessAllocatingOnAnotherThread) {
#if defined(KIVCU_TEST_ASAN)
  // AddressSanitizer's allocator is not made safe for fork: a child forked while another thread
  // is inside it can wait for ever on its lock, before the runtime is reached. The plain and the
  // host-tsan builds run this test.
  GTEST_SKIP() << "AddressSanitizer's allocator can hang a child forked while another thread "
                  "allocates";
#endif
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread other([&] {
    while (!stop.load()) {
      void* p = nullptr;
      cudaStream_t s = nullptr;
      if (cudaMalloc(&p, 64) != cudaSuccess || cudaFree(p) != cudaSuccess) failures.fetch_add(1);
      if (cudaStreamCreate(&s) != cudaSuccess || cudaStreamDestroy(s) != cudaSuccess) {
        failures.fetch_add(1);
      }
    }
  });
  for (int k = 0; k < 8; ++k) fork_and_launch(200 + k);
  stop.store(true);
  other.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
