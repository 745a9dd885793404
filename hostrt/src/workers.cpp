// The pool's worker threads and their life: how many there are, their start and stop, how a
// worker waits for the next launch (watching for a moment, then asleep) and how the launching
// thread waits for the workers' end of one, and the fork handlers. What a worker runs for a launch
// is the run's (launch_run.cpp, through workers.h); the sharing of running claims between the
// participants is claim_sharing.cpp's.
#include "workers.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <new>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// The processors this process may run on.
int usable_cpus() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
#endif
  return hardware_threads();
}

// Waking a sleeping thread takes tens of microseconds, and on a virtual machine whose processor
// has halted often hundreds: more than a launch of a million elements takes on two cores, and
// the library's calls follow one another closer than that (a reduction's launches about 15 us
// apart). So a thread that would sleep on the pool watches for a moment first: a worker for the
// next launch, the launching thread for the workers' end of this one. The moment is short, so
// that an idle pool leaves the processors to others almost at once.
constexpr auto kWatch = std::chrono::microseconds(50);

// True as soon as ready() holds, false once kWatch has passed without it.
template <class Ready>
bool watch(const Ready& ready) {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (;;) {
    for (int k = 0; k < 32; ++k) {
      if (ready()) return true;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

// Of the thread that forks, between its fork handlers.
thread_local bool forked_in_kernel = false;
// Set in a forked child until its first launch (see tsan_after_fork).
std::atomic<bool> tsan_forked{false};

}  // namespace

worker_team::worker_team() : wanted_(env_int("KIVCUDA_HOST_THREADS", hardware_threads())) {}

void worker_team::set_threads(int n) {
  std::lock_guard<std::mutex> launch_lock(launch_mu_);
  stop();
  wanted_.store(n < 1 ? hardware_threads() : n);
}

void worker_team::start() {
  if (!workers_.empty()) return;
  unsigned long long current = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = false;
    current = generation_;
  }
  const int n = wanted_.load();
  // Only a small pool watches, and only one that has a processor for each of its threads. A
  // watching thread holds its processor: with more threads than processors it would hold one
  // that another thread of the pool or the caller needs, and on a busy machine a large pool's
  // watchers took the processors from its own late workers (measured at 15 workers under load:
  // a launch of a million elements took twice as long; at 2 workers 20 % less).
  constexpr int kWatchThreads = 4;
  watch_ = n <= kWatchThreads && n <= usable_cpus();
  // A new worker waits for the next launch, not the one before it was started.
  for (int k = 1; k < n; ++k) {
    workers_.emplace_back([this, k, current] { work(k, current); });
  }
}

void worker_team::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
}

void worker_team::announce() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    active_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
}

void worker_team::wait() {
  if (watch_) watch([this] { return active_.load(std::memory_order_acquire) == 0; });
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [this] { return active_ == 0; });
}

// A worker that sees the next launch while it watches starts on it without the pool's lock
// (the launch's plan and shares are written before the generation that announces it), and only
// the last worker of a launch takes the lock, to wake the launching thread: on a busy machine a
// holder of the lock that is descheduled would otherwise hold up every worker behind it.
void worker_team::work(int index, unsigned long long seen) {
  self().participant = index;
  for (;;) {
    if (watch_ && watch([&] { return generation_.load(std::memory_order_acquire) != seen; })) {
      seen = generation_.load(std::memory_order_acquire);
    } else {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
    }
    run_participant(index);
    if (active_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Under the lock: the launching thread either has not checked active_ yet, or waits.
      std::lock_guard<std::mutex> lock(mu_);
      done_.notify_all();
    }
  }
}

// fork() copies only the calling thread: a child would wait for ever on workers it does not
// have, and on locks that threads gone with the fork held. So the fork waits until no launch
// runs and no other thread holds the runtime's locks (taken in the order the runtime nests
// them), and the child starts from a pool without workers, which its first large launch
// starts anew. A fork from inside a kernel holds no lock, since its own launch holds them.
void worker_team::before_fork() {
  forked_in_kernel = self().in_kernel;
  if (forked_in_kernel) return;
  queue_before_fork();  // waits for the work queued; its lock taken last, below
  launch_mu_.lock();
  handles_mutex().lock();
  device_heap_mutex().lock();
  driver_contexts_mutex().lock();  // a driver call may read the device count under it
  memory().mu.lock();
  mu_.lock();
  queue_lock_for_fork();
}

void worker_team::after_fork_in_parent() {
  if (forked_in_kernel) return;
  queue_after_fork_in_parent();
  mu_.unlock();
  memory().mu.unlock();
  driver_contexts_mutex().unlock();
  device_heap_mutex().unlock();
  handles_mutex().unlock();
  launch_mu_.unlock();
}

void worker_team::after_fork_in_child() {
  if (forked_in_kernel) return;
  tsan_forked.store(kThreadSanitizer, std::memory_order_relaxed);
  // The threads are gone and cannot be joined: their records are kept unjoined for good (a few
  // bytes each), and the condition variables, which may count them as waiters, made anew.
  if (!workers_.empty()) {
    static auto* const gone = new std::vector<std::vector<std::thread>>;
    gone->push_back(std::move(workers_));
  }
  workers_.clear();
  new (&wake_) std::condition_variable;
  new (&done_) std::condition_variable;
  quit_ = false;
  active_ = 0;
  queue_after_fork_in_child();
  mu_.unlock();
  memory().mu.unlock();
  driver_contexts_mutex().unlock();
  device_heap_mutex().unlock();
  handles_mutex().unlock();
  launch_mu_.unlock();
}

// ThreadSanitizer stops watching a child forked from a threaded process (the pool's workers and
// the contexts' fibers count as threads): it ignores the accesses and orders of the forking
// thread and of every thread and fiber made in the child (tried: two fibers made in such a child
// that write one word unordered give no report; in a child of a process without threads they do).
// The contexts' fibers, which the pool
// keeps across launches, were made in the parent and are still watched; in the child nothing
// they acquire carries an order, and a block that synchronises reported races with the parent's
// blocks and with the worker's writes for the block (its records, read where a static __shared__
// variable is declared). At the child's first launch every context gets a fiber made anew, which
// the sanitizer ignores as it does the rest of the child: its kernels are not checked for races.
// Kept out of the fork handler, which does no more than the pool's own records need.
void tsan_after_fork() {
  if (tsan_forked.load(std::memory_order_relaxed) && tsan_forked.exchange(false)) {
    forget_parent_fibers();
  }
}

worker_team& team() {
  static worker_team* const t = [] {
    survive_fork();
    return new worker_team;
  }();
  return *t;
}

void survive_fork() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { team().before_fork(); }, [] { team().after_fork_in_parent(); },
                   [] { team().after_fork_in_child(); });
  });
}

namespace {
// The handlers are in place before main, so that no thread can fork while another is still
// building one of the runtime's records on its first use and has not yet reached them: such a
// child would wait for ever on the record's unfinished initialisation. The handlers take the
// records' locks, and so wait for those records to be complete.
[[maybe_unused]] const bool g_fork_handlers = (survive_fork(), true);
}  // namespace

}  // namespace internal

void set_worker_threads(int n) {
  // A kernel's own launch holds the pool: resizing it from inside would wait for itself.
  if (in_kernel()) {
    internal::fail(cudaErrorNotSupported);
    return;
  }
  internal::await_mark(internal::last_mark());  // the launches queued run with the team they found
  internal::team().set_threads(n);
}
int worker_threads() {
  return internal::team().threads();
}

}  // namespace kivcu_hostrt
