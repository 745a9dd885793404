// The worker pool, and how a launch is cut into work items for it.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// The dynamic shared memory of the block a worker runs.
struct alignas(64) shared_area {
  unsigned char bytes[kSharedMemoryPerBlock];
};

unsigned char* worker_shared_area() {
  thread_local std::unique_ptr<shared_area> area;
  if (!area) area = std::make_unique<shared_area>();
  return area->bytes;
}

// The processors this process may run on.
int usable_cpus() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
#endif
  return hardware_threads();
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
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

class pool {
 public:
  pool() : wanted_(env_int("KIVCUDA_HOST_THREADS", hardware_threads())) {}
  ~pool() { stop(); }
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  void set_threads(int n) {
    std::lock_guard<std::mutex> launch_lock(launch_mu_);
    stop();
    wanted_.store(n < 1 ? hardware_threads() : n);
  }
  int threads() const { return wanted_.load(); }
  std::size_t stack_limit() const { return stack_limit_; }
  int device() const { return device_.load(std::memory_order_relaxed); }

  void record(cudaError_t e) {
    int expected = cudaSuccess;
    error_.compare_exchange_strong(expected, e);
  }
  // A failure that leaves the device unusable until cudaDeviceReset, as on a GPU. It is the
  // launch's error whatever was recorded before it.
  void record_sticky(cudaError_t e) {
    int expected = cudaSuccess;
    sticky_.compare_exchange_strong(expected, e);
  }
  const char* kernel_name() const { return kernel_.name != nullptr ? kernel_.name : "(kernel)"; }

  // Runs the launch over every work item; returns the first failure, if any. The worker count
  // and the lockstep setting are read once, under the launch lock.
  cudaError_t run(const detail::launch_config& cfg, const detail::kernel_entry& kernel) {
    std::lock_guard<std::mutex> launch_lock(launch_mu_);
    device_.store(self().device, std::memory_order_relaxed);
    work_item_plan plan{};
    plan.grid_x = static_cast<unsigned>(cfg.grid.x);
    plan.grid_y = static_cast<unsigned>(cfg.grid.y);
    plan.grid_z = static_cast<unsigned>(cfg.grid.z);
    plan.block_x = static_cast<unsigned>(cfg.block.x);
    plan.block_y = static_cast<unsigned>(cfg.block.y);
    plan.block_z = static_cast<unsigned>(cfg.block.z);
    plan.blocks = cfg.grid.x * cfg.grid.y * cfg.grid.z;
    plan.cooperative = cfg.cooperative;
    plan.unordered = unordered_threads();
    plan.order = launch_schedule(plan.blocks);
    // A cooperative launch's blocks wait for each other: each runs whole, on its own participant.
    // A claim runs its threads side by side, in thread order: not under another schedule. Under
    // racecheck every thread runs on its own: none is claimed by another.
    plan.lockstep = !plan.cooperative && !plan.unordered && lockstep_enabled() &&
                    plan.block_y == 1 && plan.block_z == 1 &&
                    plan.order.order == schedule_order::forward;
    plan.shared_bytes = cfg.shared_bytes;
    plan.poison_shared = cfg.shared_bytes > 0 && check_on(check_initcheck);
    stack_limit_ = device_limit(self().device, cudaLimitStackSize);
    self().participant = 0;
    const int nworkers = wanted_.load();
    if (plan.cooperative) return run_cooperative(plan, kernel, nworkers);
    // Only a kernel known to run its threads in lockstep is cut below the block: any other may
    // synchronise its block, which must then run whole on one worker.
    const bool claims = plan.lockstep && kernel.lockstep_seen->load();
    // Merged claims: each participant's share of a row is one run, as long as the participant
    // count allows, where items one block wide would cut it into many passes over the rows. A
    // participant that finishes early takes a share of a running claim (see take_splits), which
    // keeps them balanced.
    plan.merge = claims && plan.grid_y == 1 && plan.grid_z == 1;
    plan_chunks(&plan, nworkers, claims);
    // A block that synchronises runs its threads on contexts: they must exist before any thread
    // runs, as a launch that cannot be served must not run at all.
    const long long threads = cfg.block.x * cfg.block.y * cfg.block.z;
    const long long on_contexts = plan.unordered ? threads : threads - 1;
    if (!claims && on_contexts > 0 &&
        !reserve_contexts(static_cast<int>(on_contexts), stack_limit_)) {
      return cudaErrorLaunchOutOfResources;
    }
    kernel_ = kernel;
    const long long n = plan.items();
    if (nworkers <= 1 || n == 1) {
      const auto all = [&] {
        const work_item_plan local = plan;  // not aliased by the position stores of run_item
        run_items(local, 0, n);
      };
      if (!guarded(all)) abandoned(plan);
      give_back_worker_contexts();
      return take_error();
    }
    // Waking the workers costs more than a small launch takes: the launching thread runs the
    // items alone until they are done or the time spent shows that they are not small, and only
    // then wakes the pool for the rest. The clock is read after items 1, 2, 4, 8, ..., so a
    // launch of many tiny items reads it a few times, and a large one runs at most about twice
    // the threshold alone. A gridstride loop that tells its length at the first claim wakes the
    // pool before that claim runs when it is long (see first_claim): its first item alone, one
    // thread range across every row of the buffer, would take far longer than the threshold.
    constexpr auto kAlone = std::chrono::microseconds(20);
    const auto t0 = std::chrono::steady_clock::now();
    long long first = 0;
    alone_plan_ = &plan;
    released_ = false;
    whole_shares_ = false;
    const auto alone = [&] {
      const work_item_plan local = plan;
      thread_state& me = self();
      long long i = 0;  // in a register, not through the capture
      for (long long check = 1; i < n; check *= 2) {
        const long long last = std::min(check, n);
        me.first_alone = i == 0;
        run_items(local, i, last);
        me.first_alone = false;
        i = last;
        if (released_ || i == n || std::chrono::steady_clock::now() - t0 >= kAlone) break;
      }
      first = i;
    };
    const bool ran = guarded(alone);
    alone_plan_ = nullptr;
    if (!ran) abandoned(plan);  // a memory fault: the rest of the launch is not run at all
    if (released_) {
      released_ = false;
      if (ran) drain_guarded(0);
      wait_for_workers();
      give_back_worker_contexts();
      return take_error();
    }
    if (!ran || first == n) {
      give_back_worker_contexts();
      return take_error();
    }
    start();
    const int parts = static_cast<int>(workers_.size()) + 1;
    run_shares(plan, [&](int q) { return first + (n - first) * q / parts; });
    return take_error();
  }

 private:
  // Participant q runs items [share(q), share(q + 1)), then helps with the others'.
  template <class Share>
  void run_shares(const work_item_plan& plan, const Share& share) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      plan_ = plan;
      active_ = static_cast<int>(workers_.size());
      const int parts = static_cast<int>(workers_.size()) + 1;
      for (int q = 0; q <= parts; ++q) share_[q] = share(q);
      for (int q = 0; q < parts; ++q) cursor_[q].store(share_[q]);
      sharing_.store(plan.lockstep && plan.grid_y == 1 && plan.grid_z == 1,
                     std::memory_order_relaxed);
      clear_splits(parts);
      ++generation_;
    }
    wake_.notify_all();
    drain_guarded(0);
    wait_for_workers();
  }

  // Every block at once, block q on participant q: the launch lock reserves the workers for the
  // whole launch, so that a block waiting at the grid barrier waits only for blocks that run. No
  // block is run by the launching thread alone first, since it could wait there for the others.
  cudaError_t run_cooperative(work_item_plan& plan, const detail::kernel_entry& kernel,
                              int nworkers) {
    if (plan.blocks > nworkers) return cudaErrorCooperativeLaunchTooLarge;
    plan.merge = false;
    plan_chunks(&plan, nworkers, false);
    kernel_ = kernel;
    const long long n = plan.items();
    const long long threads = static_cast<long long>(plan.block_x) * plan.block_y * plan.block_z;
    const long long on_contexts = plan.unordered ? threads : threads - 1;
    if (on_contexts > 0 && !reserve_contexts(static_cast<int>(on_contexts), stack_limit_)) {
      return cudaErrorLaunchOutOfResources;
    }
    cooperative_begin(n);
    if (n == 1) {
      const auto all = [&] {
        const work_item_plan local = plan;
        run_items(local, 0, 1);
      };
      if (!guarded(all)) abandoned(plan);
    } else {
      start();
      run_shares(plan, [n](int q) { return q < n ? static_cast<long long>(q) : n; });
    }
    give_back_worker_contexts();
    cooperative_end();
    return take_error();
  }

 public:
  // fork() copies only the calling thread: a child would wait for ever on workers it does not
  // have, and on locks that threads gone with the fork held. So the fork waits until no launch
  // runs and no other thread holds the runtime's locks (taken in the order the runtime nests
  // them), and the child starts from a pool without workers, which its first large launch
  // starts anew. A fork from inside a kernel holds no lock, since its own launch holds them.
  void before_fork() {
    forked_in_kernel_ = self().in_kernel;
    if (forked_in_kernel_) return;
    launch_mu_.lock();
    handles_mutex().lock();
    device_heap_mutex().lock();
    memory().mu.lock();
    mu_.lock();
  }
  void after_fork_in_parent() {
    if (forked_in_kernel_) return;
    mu_.unlock();
    memory().mu.unlock();
    device_heap_mutex().unlock();
    handles_mutex().unlock();
    launch_mu_.unlock();
  }
  void after_fork_in_child() {
    if (forked_in_kernel_) return;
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
    mu_.unlock();
    memory().mu.unlock();
    device_heap_mutex().unlock();
    handles_mutex().unlock();
    launch_mu_.unlock();
  }

  void first_claim(long long elements, long long rows, std::size_t max_width) {
    // A pass over 64 rows costs more than the balance that taking halves of a share buys.
    constexpr long long kManyRows = 64;
    // 2^18 elements take well over the alone phase's 20 us on one thread, whatever a step does.
    constexpr long long kLargeLoop = 1LL << 18;
    whole_shares_ = rows >= kManyRows;
    if (elements >= kLargeLoop) release(max_width);
  }

  // On the launching thread, inside the claim of the launch's first item (thread 0 of block 0 on),
  // run alone: wakes the pool for the whole launch, each participant on its share, the launching
  // thread's share starting with this item. A merged claim is widened to the launching thread's
  // whole share as far as max_width allows, so that it runs as one claim, not as a first item
  // (one thread range across every row) and the rest.
  void release(std::size_t max_width) {
    thread_state& me = self();
    me.first_alone = false;
    const work_item_plan& plan = *alone_plan_;
    start();
    {
      std::lock_guard<std::mutex> lock(mu_);
      plan_ = plan;
      active_ = static_cast<int>(workers_.size());
      const long long n = plan.items();
      const int parts = static_cast<int>(workers_.size()) + 1;
      for (int q = 0; q <= parts; ++q) share_[q] = n * q / parts;
      long long own = 1;  // items of the launching thread's share this claim runs
      if (plan.merge && me.claim_t0 == 0) {
        const long long bx = plan.block_x;
        const long long reach = static_cast<long long>(
            std::min<std::size_t>(max_width, std::numeric_limits<int>::max()));
        // The last item that starts within reach of thread 0.
        const long long fits = reach / bx * plan.chunks_per_block + reach % bx / plan.chunk;
        own = std::max<long long>(1, std::min(share_[1], fits));
        me.claim_t1 = static_cast<int>(first_thread(plan, own));
      }
      // Items before own are this claim's, also when the first shares are empty (few items).
      cursor_[0].store(own);
      for (int q = 1; q < parts; ++q) cursor_[q].store(std::max(share_[q], own));
      sharing_.store(plan.grid_y == 1 && plan.grid_z == 1, std::memory_order_relaxed);
      clear_splits(parts);
      ++generation_;
    }
    released_ = true;
    wake_.notify_all();
  }

 private:
  void start() {
    if (!workers_.empty()) return;
    // Called inside the launch's first item as well: what the C library allocates for the new
    // threads is the runtime's own, not kernel code's, and must not come from the device heap.
    struct outside_item {
      bool was = detail::tls.in_item;
      outside_item() { detail::tls.in_item = false; }
      ~outside_item() { detail::tls.in_item = was; }
    } outside;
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
    cursor_ = std::make_unique<std::atomic<long long>[]>(static_cast<std::size_t>(n));
    splits_ = std::make_unique<detail::claim_split[]>(static_cast<std::size_t>(n));
    rooms_ = std::make_unique<std::unique_ptr<unsigned char[]>[]>(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
      // Pages the system maps when a split first copies into them.
      rooms_[k] = std::unique_ptr<unsigned char[]>(new unsigned char[detail::kSplitRoomBytes]);
      splits_[k].room = rooms_[k].get();
    }
    share_ = std::make_unique<long long[]>(static_cast<std::size_t>(n) + 1);
    // A new worker waits for the next launch, not the one before it was started.
    for (int k = 1; k < n; ++k) {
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

  // A worker that sees the next launch while it watches starts on it without the pool's lock
  // (the launch's plan and shares are written before the generation that announces it), and only
  // the last worker of a launch takes the lock, to wake the launching thread: on a busy machine a
  // holder of the lock that is descheduled would otherwise hold up every worker behind it.
  void worker(int index, unsigned long long seen) {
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
      drain_guarded(index);
      if (active_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Under the lock: the launching thread either has not checked active_ yet, or waits.
        std::lock_guard<std::mutex> lock(mu_);
        done_.notify_all();
      }
    }
  }

  // Participant p (0 the launching thread, 1... the workers) starts on the p-th contiguous share
  // of the items, so that the same worker takes the same part of a buffer launch after launch (as
  // a statically scheduled parallel loop does) and finds it in its own caches; once its share is
  // done it helps with the others' (from their next unclaimed item), and then with their running
  // claims (take_splits).
  void drain(int p) {
    const int parts = static_cast<int>(workers_.size()) + 1;
    for (int k = 0; k < parts; ++k) {
      const int q = (p + k) % parts;
      const long long end = share_[q + 1];
      if (plan_.merge) {
        // Merged items. A claim of a loop of many rows is a pass over all of them, so a
        // participant then takes what is left of its own share as one claim (one run per row, as
        // a statically scheduled loop reads its share); otherwise a claim is one run of memory,
        // and it takes half of what is left each time, so that a worker that started late still
        // finds items to help with. A participant that has finished takes half of what is left
        // of another share.
        for (long long i = cursor_[q].load(); i < end;) {
          if (failed_by_fault()) return;
          const long long take =
              k == 0 && whole_shares_ ? end - i : std::max<long long>(1, (end - i) / 2);
          if (cursor_[q].compare_exchange_weak(i, i + take)) {
            run_items(plan_, i, i + take);
            i = cursor_[q].load();
          }
        }
        continue;
      }
      if (plan_.order.order != schedule_order::forward) {
        for (long long i = cursor_[q].fetch_add(1); i < end; i = cursor_[q].fetch_add(1)) {
          if (failed_by_fault()) return;
          run_item_in_order(plan_, i);
        }
        continue;
      }
      for (long long i = cursor_[q].fetch_add(1); i < end; i = cursor_[q].fetch_add(1)) {
        // After a fault on another participant the items left are skipped.
        if (failed_by_fault()) return;
        run_item(plan_, i);
      }
    }
    if (sharing_.load(std::memory_order_relaxed)) take_splits(p);
  }

 public:
  detail::claim_split* offer_split(void (*take)(detail::claim_split*), long long first,
                                   long long stride, int N) {
    const int p = self().participant;
    if (p < 0 || !sharing_.load(std::memory_order_relaxed)) return nullptr;
    detail::claim_split& s = splits_[p];
    s.take = take;
    s.first = first;
    s.stride = stride;
    s.elements = N;
    s.left.store(0, std::memory_order_relaxed);
    s.state.store(detail::claim_split::offered, std::memory_order_release);
    return &s;
  }

  // Before a launch's participants start: no offer is left from a claim that an exception or a
  // fault ended before it could withdraw (nobody runs then: the last launch waited for all of its
  // participants).
  void clear_splits(int parts) {
    for (int q = 0; q < parts; ++q) {
      splits_[q].state.store(detail::claim_split::idle, std::memory_order_relaxed);
      splits_[q].outstanding.store(0, std::memory_order_relaxed);
    }
  }

  void withdraw_split(detail::claim_split* s) {
    for (int e = s->state.load(std::memory_order_acquire);;) {
      if (e == detail::claim_split::giving || e == detail::claim_split::handed) {
        cpu_relax();  // a taker copies what it was handed
        e = s->state.load(std::memory_order_acquire);
      } else if (s->state.compare_exchange_weak(e, detail::claim_split::idle,
                                                std::memory_order_acq_rel)) {
        break;
      }
    }
    // Every handed-over thread finishes before the claim returns, as if the claim had run it. A
    // taker that faulted never finishes: the launch is abandoned then.
    for (int spins = 0; s->outstanding.load(std::memory_order_acquire) != 0; ++spins) {
      if (failed_by_fault()) return;
      if (spins < 1024) {
        cpu_relax();
      } else {
        std::this_thread::yield();
      }
    }
  }

 private:
  // After its items, a participant asks the running claim with the most elements left for its
  // last threads, and runs them, until no claim is offered. A claim answers at its next
  // group of rows, which may take long with costly steps; the asker yields its processor while it
  // waits, and gives up after a while (the claim's thread descheduled on a busy machine), and so
  // it does with the others.
  void take_splits(int p) {
    using split = detail::claim_split;
    // Less than this is not worth it: with less left (a million-element sum at 15 workers) the
    // claims waited for what they had handed over longer than the balance gained (0.7 against
    // 0.18 ms a launch).
    constexpr long long kLeastLeft = 1 << 18;
    constexpr auto kPatience = std::chrono::milliseconds(5);
    const int parts = static_cast<int>(workers_.size()) + 1;
    for (;;) {
      if (failed_by_fault()) return;
      // Only claims offered now: waiting for one that is being answered would keep this
      // participant reading the lines that the claims write.
      split* best = nullptr;
      long long most = kLeastLeft;
      for (int q = 0; q < parts; ++q) {
        if (q == p) continue;
        split& s = splits_[q];
        if (s.state.load(std::memory_order_relaxed) != split::offered) continue;
        const long long left = s.left.load(std::memory_order_relaxed);
        if (left > most) {
          most = left;
          best = &s;
        }
      }
      if (best == nullptr) return;
      int e = split::offered;
      if (!best->state.compare_exchange_strong(e, split::asked, std::memory_order_acq_rel)) {
        continue;
      }
      const auto until = std::chrono::steady_clock::now() + kPatience;
      for (int spins = 1;; ++spins) {
        e = best->state.load(std::memory_order_acquire);
        if (e != split::asked && e != split::giving) break;
        if (failed_by_fault()) return;  // the claim may have been abandoned
        if (e == split::asked && spins % 64 == 0 && std::chrono::steady_clock::now() >= until) {
          if (best->state.compare_exchange_strong(e, split::offered, std::memory_order_acq_rel)) {
            return;
          }
          continue;
        }
        if (spins < 1024) {
          cpu_relax();
        } else {
          std::this_thread::yield();
        }
      }
      if (e != split::handed) continue;  // refused, or the claim ended
      const long long bx = plan_.block_x;
      const long long g = best->first + best->k0;
      const int x0 = static_cast<int>(g % bx);
      const int count = best->k1 - best->k0;
      run_threads(plan_, g / bx, x0, static_cast<int>(std::min<long long>(bx, x0 + count)),
                  x0 + count, runner::split, best);
      best->outstanding.fetch_sub(1, std::memory_order_release);
    }
  }

  // One guard per participant and launch, not per work item, so that its cost does not grow with
  // the grid. A memory fault abandons the rest of this participant's items, and the others skip
  // the items left (see drain): the launch is abandoned, as a GPU abandons it.
  void drain_guarded(int p) {
    const auto body = [&] { drain(p); };
    if (!guarded(body)) abandoned(plan_);
    give_back_worker_contexts();
  }

  // After a jump out of a faulting item: what run_item would have reset, and a block's
  // cooperative contexts (the fault may have been taken on one of their stacks) dropped.
  void left_item() {
    abandon_item();
    detail::tls.in_item = false;
    detail::tls.leave = false;
    detail::tls.no_stops = false;
    thread_state& me = self();
    me.claimed = false;
    me.claimable = false;
    me.in_kernel = false;
    me.first_alone = false;
  }
  void abandoned(const work_item_plan& plan) {
    left_item();
    if (plan.cooperative) cooperative_break();  // the others must not wait for this block
    const kernel_exit x = last_exit();
    abandoning_.store(true, std::memory_order_relaxed);
    record_sticky(x.cause);
    // Where a call stopped the kernel (assert, __trap), or a block's own context faulted, the
    // position is the thread's. A fault in the per-thread loop may come before the loop's store of
    // the position (the compiler sinks it), and a lockstep claim runs many GPU threads on this
    // one: the item's threads then run again one by one, each called through the kernel's entry,
    // so that the report names the thread that stops. What they write a second time is of no
    // account: the launch has failed.
    // A cooperative launch's blocks wait for each other at the grid barrier: none runs again.
    // Outside forward every thread is called through the kernel's entry: its position is known.
    const bool known = plan.cooperative || x.cause == cudaErrorHardwareStackError ||
                       (!x.claimed && (x.cause != cudaErrorIllegalAddress || x.cooperative ||
                                       plan.order.order != schedule_order::forward));
    if (known || (x.cause == cudaErrorIllegalAddress && !check_on(check_memcheck))) {
      report_exit(x, kernel_name(), true);
      return;
    }
    work_item_plan one = plan;
    one.lockstep = false;
    one.merge = false;
    const long long bx = plan.block_x;
    const long long base =
        (x.block.x + static_cast<long long>(plan.grid_x) *
                         (x.block.y + static_cast<long long>(plan.grid_y) * x.block.z)) *
        bx;
    const auto again = [&] {
      for (long long g = base + x.claim_t0; g < base + x.claim_t1;) {
        const int t0 = static_cast<int>(g % bx);
        const int t1 = static_cast<int>(std::min(bx, t0 + (base + x.claim_t1 - g)));
        run_threads(one, g / bx, t0, t1, t1, runner::each);
        g += t1 - t0;
      }
    };
    if (guarded(again)) {  // no thread stopped again
      report_exit(x, kernel_name(), false);
      return;
    }
    left_item();
    report_exit(last_exit(), kernel_name(), true);
  }

  // Runs threads [x0, x1) of the block (every y and z) as the per-thread loop does, each through
  // the kernel's entry, which the compiler cannot see into: the position is stored before it.
  void run_each(int x0, int x1) {
    const detail::kernel_entry& k = kernel_;
    for (unsigned z = 0; z < blockDim.z; ++z) {
      for (unsigned y = 0; y < blockDim.y; ++y) {
        for (int t = x0; t < x1; ++t) {
          threadIdx = uint3{static_cast<unsigned>(t), y, z};
          k.run_thread(k.ctx);
          if (detail::tls.leave) {
            if (detail::tls.cooperative) detail::leave_loop();
            return;
          }
        }
      }
    }
  }

  // Inlined into its callers (the guarded loops): a call per work item shows on small launches.
  [[gnu::always_inline]] inline void run_item(const work_item_plan& plan, long long item) {
    const long long block = item / plan.chunks_per_block;
    const int chunk = static_cast<int>(item % plan.chunks_per_block);
    const int x0 = chunk * plan.chunk;
    const int x1 = std::min(static_cast<int>(plan.block_x), x0 + plan.chunk);
    run_threads(plan, block, x0, x1, x1);
  }

  // The global x position of item i's first thread (one row of blocks).
  static long long first_thread(const work_item_plan& plan, long long i) {
    return i / plan.chunks_per_block * plan.block_x + i % plan.chunks_per_block * plan.chunk;
  }

  // Runs items [i0, i1). Merged, they are one range of consecutive global threads, offered to its
  // first thread as one claim that may reach into the following blocks; what the claim leaves
  // (a kernel that did not claim, or a claim cut to the states that fit) runs from where it
  // stopped, block by block.
  // Outside the forward schedule item i, a whole block (claims are off), is the block in place i
  // of the schedule's order: both the participants' shares and the order within each follow it.
  // The loops over items choose once between this and run_item, so forward pays nothing per item.
  [[gnu::noinline]] void run_item_in_order(const work_item_plan& plan, long long item) {
    const int bx = static_cast<int>(plan.block_x);
    run_threads(plan, scheduled_block(plan.order, item), 0, bx, bx, runner::in_order);
  }

  [[gnu::always_inline]] inline void run_items(const work_item_plan& plan, long long i0,
                                               long long i1) {
    if (plan.order.order != schedule_order::forward) {
      for (long long i = i0; i < i1; ++i) run_item_in_order(plan, i);
      return;
    }
    if (!plan.merge) {
      for (long long i = i0; i < i1; ++i) run_item(plan, i);
      return;
    }
    const long long bx = plan.block_x;
    const long long g1 = first_thread(plan, i1);
    for (long long g = first_thread(plan, i0); g < g1;) {
      const long long block = g / bx;
      const int x0 = static_cast<int>(g % bx);
      // Thread positions of a claim are ints.
      const long long reach = std::min<long long>(g1 - g, std::numeric_limits<int>::max() - x0);
      const int x1 = static_cast<int>(std::min<long long>(bx, x0 + reach));
      g = block * bx + run_threads(plan, block, x0, x1, static_cast<int>(x0 + reach));
    }
  }

  // How run_threads runs threads: the kernel's per-thread loop, or each through the kernel's entry
  // (in thread order, or in the schedule's).
  // A split runs threads another claim handed over (see take_splits).
  enum class runner { range, each, in_order, split };

  // Runs threads [x0, x1) of the block, offering [x0, claim_end) as a lockstep claim; returns the
  // position after the last thread that ran.
  [[gnu::always_inline]] inline int run_threads(const work_item_plan& plan, long long block, int x0,
                                                int x1, int claim_end, runner how = runner::range,
                                                detail::claim_split* taken = nullptr) {
    thread_state& me = self();
    gridDim = dim3(plan.grid_x, plan.grid_y, plan.grid_z);
    blockDim = dim3(plan.block_x, plan.block_y, plan.block_z);
    if (plan.grid_y == 1 && plan.grid_z == 1) {
      blockIdx = uint3{static_cast<unsigned>(block), 0, 0};
    } else {
      const long long gxy = static_cast<long long>(plan.grid_x) * plan.grid_y;
      blockIdx = uint3{static_cast<unsigned>(block % plan.grid_x),
                       static_cast<unsigned>(block / plan.grid_x % plan.grid_y),
                       static_cast<unsigned>(block / gxy)};
    }
    detail::tls.leave = false;
    detail::tls.no_stops = false;
    if (plan.shared_bytes > 0) {
      detail::tls.dynamic_shared = worker_shared_area();
      if (plan.poison_shared && x0 == 0) poison_fill(detail::tls.dynamic_shared, plan.shared_bytes);
    } else {
      detail::tls.dynamic_shared = nullptr;
    }
    me.in_kernel = true;
    me.claimed = how == runner::split;
    me.claimable = plan.lockstep && how != runner::split;
    me.claim_t0 = x0;
    me.claim_t1 = claim_end;
    me.lockstep_seen = kernel_.lockstep_seen;
    detail::tls.in_item = true;
    detail::tls.cooperative = false;
    detail::tls.whole_block =
        x0 == 0 && x1 == static_cast<int>(plan.block_x) && how != runner::split;
    detail::tls.kernel = &kernel_;
    detail::tls.watch_shared = watching_shared();
    if (x0 == 0 && how != runner::split) ++detail::tls.block_serial;
    try {
      if (how == runner::split) {
        taken->take(taken);
      } else if (how == runner::each) {
        run_each(x0, x1);
      } else if (plan.unordered && detail::tls.whole_block) {
        // racecheck's unordered fibers run the block's threads under any schedule, which then
        // orders only the launch's blocks.
        run_block_unordered();
      } else if (how == runner::in_order) {
        run_in_order(plan, block);
      } else {
        kernel_.run_range(kernel_.ctx, x0, x1);
      }
    } catch (const block_stuck&) {
      abandon_item();
      record(cudaErrorLaunchFailure);
      if (plan.cooperative) cooperative_break();
    } catch (const std::exception& e) {
      // An exception escaping a kernel is what a GPU reports as a failed launch.
      report_exception(kernel_name(), e.what());
      abandon_item();
      record(cudaErrorLaunchFailure);
      if (plan.cooperative) cooperative_break();
    } catch (...) {
      report_exception(kernel_name(), nullptr);
      abandon_item();
      record(cudaErrorLaunchFailure);
      if (plan.cooperative) cooperative_break();
    }
    if (plan.cooperative) cooperative_block_finished();
    detail::tls.in_item = false;
    detail::tls.leave = false;
    detail::tls.no_stops = false;
    const int end = me.claimed ? me.claim_t1 : x1;
    me.claimed = false;
    me.claimable = false;
    me.in_kernel = false;
    return end;
  }

  cudaError_t take_error() {
    abandoning_.store(false, std::memory_order_relaxed);
    const auto first = static_cast<cudaError_t>(error_.exchange(cudaSuccess));
    const auto lasting = static_cast<cudaError_t>(sticky_.exchange(cudaSuccess));
    return lasting != cudaSuccess ? lasting : first;
  }

  void wait_for_workers() {
    if (watch_) watch([this] { return active_.load(std::memory_order_acquire) == 0; });
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return active_ == 0; });
    sharing_.store(false, std::memory_order_relaxed);
  }

  bool failed_by_fault() const { return abandoning_.load(std::memory_order_relaxed); }

  std::mutex launch_mu_;  // one launch at a time
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  std::atomic<int> wanted_;  // read by launches and worker_threads() while set_threads writes it
  bool quit_ = false;
  std::atomic<int> device_{0};  // of the launch running: its kernels read their device's limits
  // Of the thread that forks, between its fork handlers.
  static thread_local bool forked_in_kernel_;
  // Both written under mu_; also read without it by a watching thread.
  std::atomic<unsigned long long> generation_{0};
  std::atomic<int> active_{0};
  bool watch_ = false;  // set when the workers are started, before they run
  work_item_plan plan_{};
  detail::kernel_entry kernel_{};
  std::size_t stack_limit_ = 0;  // cudaLimitStackSize of the launch's device
  std::atomic<int> error_{cudaSuccess};
  std::atomic<int> sticky_{cudaSuccess};
  std::atomic<bool> abandoning_{false};  // a participant left its items: the others stop too
  std::unique_ptr<std::atomic<long long>[]> cursor_;  // next item of each participant's share
  // Each participant's offer of its running claim, and the room for what it hands over; whether
  // the launch's claims may be shared (its participants run).
  std::unique_ptr<detail::claim_split[]> splits_;
  std::unique_ptr<std::unique_ptr<unsigned char[]>[]> rooms_;
  std::atomic<bool> sharing_{false};
  std::unique_ptr<long long[]> share_;  // where each participant's share starts, and the end
  // The launching thread's alone phase: its plan, and whether a claim woke the pool (release).
  const work_item_plan* alone_plan_ = nullptr;
  bool released_ = false;
  bool whole_shares_ = false;  // set by the launch's first claim, before the workers are woken
};

thread_local bool pool::forked_in_kernel_ = false;

// Never destroyed, like the memory table: a kernel may be launched from a static object's
// destructor at exit. The workers wait on the pool's condition variable until the process ends.
pool& workers() {
  static pool* const p = [] {
    survive_fork();
    return new pool;
  }();
  return *p;
}

}  // namespace

void survive_fork() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { workers().before_fork(); }, [] { workers().after_fork_in_parent(); },
                   [] { workers().after_fork_in_child(); });
  });
}

namespace {
// The handlers are in place before main, so that no thread can fork while another is still
// building one of the runtime's records on its first use and has not yet reached them: such a
// child would wait for ever on the record's unfinished initialisation. The handlers take the
// records' locks, and so wait for those records to be complete.
[[maybe_unused]] const bool g_fork_handlers = (survive_fork(), true);
}  // namespace

// Splits each block into ranges of consecutive threads; a range is one work item, which one
// lockstep gridstride call advances row by row. Long ranges read long runs of memory per row;
// many ranges keep every worker busy to the end. The range is chosen among the block and its
// halvings (halving while above 32 threads) by an estimate of the busiest worker's time: the
// threads it runs when it takes whole items in turn, each row of an item costing as much again as
// 48 more threads (starting a run of memory on a new page). On a tie the longer range wins.
// Items that are merged (see run_items) are cut to eight threads instead.
void plan_chunks(work_item_plan* p, int nworkers, bool may_split) {
  const long long blocks = p->blocks;
  const int threads = static_cast<int>(p->block_x);
  p->chunk = threads;
  if (may_split && p->merge) {
    // Merged items read long runs whatever their size, so they are cut to one group of eight
    // threads (a vector of the lockstep loop): the shares of the participants, whole items, are
    // then equal to within eight threads, and a small launch's first item, run before the pool
    // is woken, is a small part of it.
    p->chunk = std::min(threads, 8);
  } else if (may_split && nworkers > 1) {
    constexpr double kRowCost = 48.0;
    const auto cost = [&](int chunk) {
      const long long items = blocks * ((threads + chunk - 1) / chunk);
      const long long busiest = (items + nworkers - 1) / nworkers * chunk;
      return static_cast<double>(busiest) * (chunk + kRowCost) / chunk;
    };
    for (int c = threads; c > 32;) {
      c = (c + 1) / 2;
      if (cost(c) < cost(p->chunk)) p->chunk = c;
    }
  }
  p->chunks_per_block = (threads + p->chunk - 1) / p->chunk;
}

}  // namespace internal

namespace detail {
unsigned char* dynamic_shared_area() {
  // Set by the worker before the block's threads run, which then only read it.
  return tls.dynamic_shared != nullptr ? tls.dynamic_shared : internal::worker_shared_area();
}
}  // namespace detail

namespace internal {

cudaError_t run_on_pool(const detail::launch_config& cfg, const detail::kernel_entry& kernel) {
  return workers().run(cfg, kernel);
}

int launch_device() {
  return workers().device();
}

void kernel_error(cudaError_t e) {
  workers().record(e);
}

void kernel_fault(cudaError_t e) {
  workers().record_sticky(e);
}

const char* launched_kernel_name() {
  return workers().kernel_name();
}
}  // namespace internal

namespace detail {
claim_split* offer_split(void (*take)(claim_split*), long long first, long long stride, int N) {
  return internal::workers().offer_split(take, first, stride, N);
}

int split_at(claim_split* s, long long row, int width) {
  int e = claim_split::asked;
  if (!s->state.compare_exchange_strong(e, claim_split::giving, std::memory_order_acq_rel)) {
    return width;  // the question was taken back
  }
  // Half of the threads, whole groups of eight, and only with enough rows left to pay for the
  // copies; otherwise the claim runs to its end alone.
  constexpr int kLeastThreads = 64;
  constexpr long long kLeastRows = 32;
  const int give = width / 2 / 8 * 8;
  if (give < kLeastThreads || (s->elements - row) / s->stride < kLeastRows) {
    s->state.store(claim_split::idle, std::memory_order_release);
    return width;
  }
  const int keep = width - give;
  s->k0 = keep;
  s->k1 = width;
  s->row = row + keep;
  s->outstanding.fetch_add(1, std::memory_order_relaxed);
  return keep;
}

void split_given(claim_split* s) {
  s->state.store(claim_split::handed, std::memory_order_release);
}

void split_taken(claim_split* s) {
  s->state.store(claim_split::offered, std::memory_order_release);
}

void withdraw_split(claim_split* s) {
  internal::workers().withdraw_split(s);
}
}  // namespace detail

namespace internal {

void first_claim(long long elements, long long rows, std::size_t max_width) {
  workers().first_claim(elements, rows, max_width);
}

std::size_t launch_stack_limit() {
  return workers().stack_limit();
}

}  // namespace internal

void set_worker_threads(int n) {
  // A kernel's own launch holds the pool: resizing it from inside would wait for itself.
  if (in_kernel()) {
    internal::fail(cudaErrorNotSupported);
    return;
  }
  internal::workers().set_threads(n);
}
int worker_threads() {
  return internal::workers().threads();
}

}  // namespace kivcu_hostrt
