// The worker pool, and how a launch is cut into work items for it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

class pool {
 public:
  pool() : wanted_(env_int("KIVCUDA_HOST_THREADS", hardware_threads())) {}
  ~pool() { stop(); }
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  void set_threads(int n) {
    std::lock_guard<std::mutex> launch_lock(launch_mu_);
    stop();
    wanted_ = n < 1 ? hardware_threads() : n;
  }
  int threads() const { return wanted_; }

  // Runs fn over every work item; returns the first failure, if any.
  cudaError_t run(const work_item_plan& plan, detail::thread_fn fn, const void* ctx) {
    std::lock_guard<std::mutex> launch_lock(launch_mu_);
    const long long n = plan.items();
    if (wanted_ <= 1 || n == 1) {
      for (long long i = 0; i < n; ++i) run_item(plan, i, fn, ctx);
      return take_error();
    }
    // Waking the workers costs more than a small launch takes: the launching thread runs the
    // items alone until they are done or the time spent shows that they are not small, and only
    // then wakes the pool for the rest. The clock is read after items 1, 2, 4, 8, ..., so a
    // launch of many tiny items reads it a few times, and a large one runs at most about twice
    // the threshold alone.
    constexpr auto kAlone = std::chrono::microseconds(20);
    const auto t0 = std::chrono::steady_clock::now();
    long long first = 0;
    for (long long check = 1; first < n;) {
      run_item(plan, first, fn, ctx);
      if (++first == check) {
        if (std::chrono::steady_clock::now() - t0 >= kAlone) break;
        check *= 2;
      }
    }
    if (first == n) return take_error();
    start();
    {
      std::lock_guard<std::mutex> lock(mu_);
      plan_ = plan;
      fn_ = fn;
      ctx_ = ctx;
      active_ = static_cast<int>(workers_.size());
      const long long left = n - first;
      const int parts = static_cast<int>(workers_.size()) + 1;
      for (int q = 0; q <= parts; ++q) share_[q] = first + left * q / parts;
      for (int q = 0; q < parts; ++q) cursor_[q].store(share_[q]);
      ++generation_;
    }
    wake_.notify_all();
    drain(0);
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return active_ == 0; });
    return take_error();
  }

 private:
  void start() {
    if (!workers_.empty()) return;
    unsigned long long current = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = false;
      current = generation_;
    }
    cursor_ = std::make_unique<std::atomic<long long>[]>(static_cast<std::size_t>(wanted_));
    share_ = std::make_unique<long long[]>(static_cast<std::size_t>(wanted_) + 1);
    // A new worker waits for the next launch, not the one before it was started.
    for (int k = 1; k < wanted_; ++k) {
      workers_.emplace_back([this, k, current] { worker(k, current); });
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  void worker(int index, unsigned long long seen) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
      }
      drain(index);
      std::lock_guard<std::mutex> lock(mu_);
      if (--active_ == 0) done_.notify_all();
    }
  }

  // Participant p (0 the launching thread, 1... the workers) starts on the p-th contiguous share
  // of the items, so that the same worker takes the same part of a buffer launch after launch (as
  // a statically scheduled parallel loop does) and finds it in its own caches; once its share is
  // done it helps with the others' (one item at a time, from their next unclaimed one).
  void drain(int p) {
    const int parts = static_cast<int>(workers_.size()) + 1;
    for (int k = 0; k < parts; ++k) {
      const int q = (p + k) % parts;
      const long long end = share_[q + 1];
      for (long long i = cursor_[q].fetch_add(1); i < end; i = cursor_[q].fetch_add(1)) {
        run_item(plan_, i, fn_, ctx_);
      }
    }
  }

  void run_item(const work_item_plan& plan, long long item, detail::thread_fn fn, const void* ctx) {
    const long long block = item / plan.chunks_per_block;
    const int chunk = static_cast<int>(item % plan.chunks_per_block);
    const int t0 = chunk * plan.chunk;
    const int t1 = std::min(plan.threads, t0 + plan.chunk);
    thread_state& me = self();
    gridDim = dim3(static_cast<unsigned>(plan.blocks), 1, 1);
    blockDim = dim3(static_cast<unsigned>(plan.threads), 1, 1);
    blockIdx = uint3{static_cast<unsigned>(block), 0, 0};
    me.in_kernel = true;
    try {
      me.claimed = false;
      me.claimable = lockstep_enabled();
      me.claim_t0 = t0;
      me.claim_t1 = t1;
      threadIdx = uint3{static_cast<unsigned>(t0), 0, 0};
      fn(ctx);
      me.claimable = false;
      if (!me.claimed) {
        for (int t = t0 + 1; t < t1; ++t) {
          threadIdx = uint3{static_cast<unsigned>(t), 0, 0};
          fn(ctx);
        }
      }
    } catch (...) {
      // An exception escaping a kernel is what a GPU reports as a failed launch.
      int expected = cudaSuccess;
      error_.compare_exchange_strong(expected, cudaErrorLaunchFailure);
    }
    me.claimed = false;
    me.claimable = false;
    me.in_kernel = false;
  }

  cudaError_t take_error() { return static_cast<cudaError_t>(error_.exchange(cudaSuccess)); }

  std::mutex launch_mu_;  // one launch at a time
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  int wanted_;
  bool quit_ = false;
  unsigned long long generation_ = 0;
  int active_ = 0;
  work_item_plan plan_{};
  detail::thread_fn fn_ = nullptr;
  const void* ctx_ = nullptr;
  std::atomic<int> error_{cudaSuccess};
  std::unique_ptr<std::atomic<long long>[]> cursor_;  // next item of each participant's share
  std::unique_ptr<long long[]> share_;  // where each participant's share starts, and the end
};

// Never destroyed, like the memory table: a kernel may be launched from a static object's
// destructor at exit. The workers wait on the pool's condition variable until the process ends.
pool& workers() {
  static pool* const p = new pool;
  return *p;
}

}  // namespace

// Splits each block into ranges of consecutive threads; a range is one work item, which one
// lockstep gridstride call advances row by row. Long ranges read long runs of memory per row;
// many ranges keep every worker busy to the end. The range is chosen among the block and its
// halvings (halving while above 32 threads) by an estimate of the busiest worker's time: the
// threads it runs when it takes whole items in turn, each row of an item costing as much again as
// 48 more threads (starting a run of memory on a new page). On a tie the longer range wins.
work_item_plan plan_for(long long blocks, int threads, int nworkers) {
  work_item_plan p{blocks, threads, threads, 1};
  if (nworkers > 1) {
    constexpr double kRowCost = 48.0;
    const auto cost = [&](int chunk) {
      const long long items = blocks * ((threads + chunk - 1) / chunk);
      const long long busiest = (items + nworkers - 1) / nworkers * chunk;
      return static_cast<double>(busiest) * (chunk + kRowCost) / chunk;
    };
    for (int c = threads; c > 32;) {
      c = (c + 1) / 2;
      if (cost(c) < cost(p.chunk)) p.chunk = c;
    }
  }
  p.chunks_per_block = (threads + p.chunk - 1) / p.chunk;
  return p;
}

cudaError_t run_on_pool(const work_item_plan& plan, detail::thread_fn fn, const void* ctx) {
  return workers().run(plan, fn, ctx);
}

int pool_threads() {
  return workers().threads();
}

}  // namespace internal

void set_worker_threads(int n) {
  internal::workers().set_threads(n);
}
int worker_threads() {
  return internal::workers().threads();
}

}  // namespace kivcu_hostrt
