// A launch's run over the pool's participants (the launching thread and the workers): the
// launching thread's alone phase, which a long first claim ends early, each participant's share
// of the work items and the cursors through them, and the launch's end. How a participant runs
// an item, and abandons a launch that faulted, is work_items.h's; the threads themselves are the
// team's (workers.h), the sharing of running claims claim_sharing.cpp's, the plan of the items
// work_plan.cpp's, the launch's failures launch_errors.h's, a cooperative launch's setting up
// cooperative.cpp's.
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>

#include "claim_sharing.h"
#include "debugger.h"
#include "internal.h"
#include "launch_errors.h"
#include "work_items.h"
#include "workers.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// The end of the merged claim the calling participant runs (drain_guarded).
thread_local long long t_claim_end = 0;

class launch_run {
 public:
  launch_run() : team_(team()) {}
  launch_run(const launch_run&) = delete;
  launch_run& operator=(const launch_run&) = delete;

  std::size_t stack_limit() const { return stack_limit_; }
  int device() const { return device_.load(std::memory_order_relaxed); }
  const char* kernel_name() const { return items_.kernel_name(); }

  // Runs the launch over every work item; returns the first failure, if any. The worker count
  // and the lockstep setting are read once, under the launch lock.
  cudaError_t run(const detail::launch_config& cfg, const detail::kernel_entry& kernel) {
    std::lock_guard<std::mutex> launch_lock(team_.launch_mutex());
    const debug_launch_scope for_debuggers(cfg, kernel, self().device);
    device_.store(self().device, std::memory_order_relaxed);
    const int nworkers = team_.threads();
    work_item_plan plan = plan_launch(cfg, nworkers, *kernel.lockstep_seen);
    stack_limit_ = device_limit(self().device, cudaLimitStackSize);
    self().participant = 0;
    if (plan.cooperative) return run_cooperative(plan, kernel, nworkers, stack_limit_);
    // A block that synchronises runs its threads on contexts: they must exist before any thread
    // runs, as a launch that cannot be served must not run at all.
    const long long threads = cfg.block.x * cfg.block.y * cfg.block.z;
    const long long on_contexts = plan.unordered ? threads : threads - 1;
    if (!plan.claims && on_contexts > 0 &&
        !reserve_contexts(static_cast<int>(on_contexts), stack_limit_)) {
      return cudaErrorLaunchOutOfResources;
    }
    items_.set_kernel(kernel);
    const long long n = plan.items();
    if (nworkers <= 1 || n == 1) {
      run_rest(plan, 0, n);
      give_back_worker_contexts();
      return launch_failures().take();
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
        items_.run_items(local, i, last);
        me.first_alone = false;
        i = last;
        if (released_ || i == n || std::chrono::steady_clock::now() - t0 >= kAlone) break;
      }
      first = i;
    };
    const bool ran = guarded(alone);
    alone_plan_ = nullptr;
    // A memory fault: the rest of the launch is not run at all. A block that stopped on a failing
    // assert stops alone: the items after it run on (in the shares, or here).
    bool go_on = ran;
    if (!ran) {
      items_.abandoned(plan);
      go_on = !launch_failures().abandoned();
    }
    if (released_) {
      released_ = false;
      if (go_on) drain_guarded(0);
      wait_for_workers();
      give_back_worker_contexts();
      return launch_failures().take();
    }
    if (!ran && go_on) first = items_.after_stopped(plan);
    if (!go_on || first >= n) {
      give_back_worker_contexts();
      return launch_failures().take();
    }
    start_workers();
    const int parts = team_.participants();
    run_shares(plan, [&](int q) { return first + (n - first) * q / parts; });
    return launch_failures().take();
  }

  // A cooperative launch's items, every one at once (see cooperative.cpp): item q on participant
  // q, none run by the launching thread alone first, since it could wait there for the others.
  void run_at_once(const work_item_plan& plan, const detail::kernel_entry& kernel) {
    items_.set_kernel(kernel);
    const long long n = plan.items();
    if (n == 1) {
      const auto all = [&] {
        const work_item_plan local = plan;
        items_.run_items(local, 0, 1);
      };
      if (!guarded(all)) items_.abandoned(plan);
    } else {
      start_workers();
      run_shares(plan, [n](int q) { return q < n ? static_cast<long long>(q) : n; });
    }
  }

  void first_claim(long long elements, long long rows, std::size_t max_width) {
    // A pass over 64 rows costs more than the balance that taking halves of a share buys.
    constexpr long long kManyRows = 64;
    // 2^18 elements take well over the alone phase's 20 us on one thread, whatever a step does.
    constexpr long long kLargeLoop = 1LL << 18;
    whole_shares_ = rows >= kManyRows;
    if (elements >= kLargeLoop) release(max_width);
  }

  // One guard per participant and launch, not per work item, so that its cost does not grow with
  // the grid. A memory fault abandons the rest of this participant's items, and the others skip
  // the items left (see drain): the launch is abandoned, as a GPU abandons it.
  // A block that stops on a failing assert stops alone, as on a GPU: the participant goes on with
  // the rest of its claim and then with the items left.
  void drain_guarded(int p) {
    const auto body = [&] { drain(p); };
    t_claim_end = 0;
    while (!guarded(body)) {
      items_.abandoned(plan_);
      if (launch_failures().abandoned()) break;
      const long long end = t_claim_end;
      if (plan_.merge && end > 0) run_rest(plan_, items_.after_stopped(plan_), end);
      t_claim_end = 0;
    }
    give_back_worker_contexts();
  }

  // Items [i0, i1) under the guard, on after a block that stopped on a failing assert.
  void run_rest(const work_item_plan& plan, long long i0, long long i1) {
    while (i0 < i1) {
      const auto body = [&] {
        const work_item_plan local = plan;  // not aliased by the position stores of run_item
        items_.run_items(local, i0, i1);
      };
      if (guarded(body)) return;
      items_.abandoned(plan);
      if (launch_failures().abandoned()) return;
      i0 = items_.after_stopped(plan);
    }
  }

  void run_handed(detail::claim_split* s) { items_.run_handed(plan_, s); }

 private:
  // Participant q runs items [share(q), share(q + 1)), then helps with the others'. The launch's
  // items and shares are written before the team announces them.
  template <class Share>
  void run_shares(const work_item_plan& plan, const Share& share) {
    plan_ = plan;
    const int parts = team_.participants();
    for (int q = 0; q <= parts; ++q) share_[q] = share(q);
    for (int q = 0; q < parts; ++q) cursor_[q].store(share_[q]);
    open_claim_sharing(parts, plan.lockstep && plan.grid_y == 1 && plan.grid_z == 1);
    team_.announce();
    drain_guarded(0);
    wait_for_workers();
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
    start_workers();
    plan_ = plan;
    const long long n = plan.items();
    const int parts = team_.participants();
    for (int q = 0; q <= parts; ++q) share_[q] = n * q / parts;
    long long own = 1;  // items of the launching thread's share this claim runs
    if (plan.merge && me.claim_t0 == 0) {
      const long long bx = plan.block_x;
      const long long reach =
          static_cast<long long>(std::min<std::size_t>(max_width, std::numeric_limits<int>::max()));
      // The last item that starts within reach of thread 0.
      const long long fits = reach / bx * plan.chunks_per_block + reach % bx / plan.chunk;
      own = std::max<long long>(1, std::min(share_[1], fits));
      me.claim_t1 = static_cast<int>(item_runner::first_thread(plan, own));
    }
    // Items before own are this claim's, also when the first shares are empty (few items).
    cursor_[0].store(own);
    for (int q = 1; q < parts; ++q) cursor_[q].store(std::max(share_[q], own));
    open_claim_sharing(parts, plan.grid_y == 1 && plan.grid_z == 1);
    released_ = true;
    team_.announce();
  }

  // Starts the team, with room for each participant's cursor, share and offer.
  void start_workers() {
    if (team_.started()) return;
    // Called inside the launch's first item as well: what the C library allocates for the new
    // threads and their records is the runtime's own, not kernel code's, and must not come from
    // the device heap.
    struct outside_item {
      bool was = detail::tls.in_item;
      outside_item() { detail::tls.in_item = false; }
      ~outside_item() { detail::tls.in_item = was; }
    } outside;
    const int n = team_.threads();
    cursor_ = std::make_unique<std::atomic<long long>[]>(static_cast<std::size_t>(n));
    size_claim_sharing(n);
    share_ = std::make_unique<long long[]>(static_cast<std::size_t>(n) + 1);
    team_.start();
  }

  void wait_for_workers() {
    team_.wait();
    close_claim_sharing();
  }

  // Participant p (0 the launching thread, 1... the workers) starts on the p-th contiguous share
  // of the items, so that the same worker takes the same part of a buffer launch after launch (as
  // a statically scheduled parallel loop does) and finds it in its own caches; once its share is
  // done it helps with the others' (from their next unclaimed item), and then with their running
  // claims (take_splits).
  void drain(int p) {
    const int parts = team_.participants();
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
          if (launch_failures().abandoned()) return;
          const long long take =
              k == 0 && whole_shares_ ? end - i : std::max<long long>(1, (end - i) / 2);
          if (cursor_[q].compare_exchange_weak(i, i + take)) {
            t_claim_end = i + take;
            items_.run_items(plan_, i, i + take);
            i = cursor_[q].load();
          }
        }
        continue;
      }
      if (plan_.order.order != schedule_order::forward) {
        for (long long i = cursor_[q].fetch_add(1); i < end; i = cursor_[q].fetch_add(1)) {
          if (launch_failures().abandoned()) return;
          items_.run_item_in_order(plan_, i);
        }
        continue;
      }
      for (long long i = cursor_[q].fetch_add(1); i < end; i = cursor_[q].fetch_add(1)) {
        // After a fault on another participant the items left are skipped.
        if (launch_failures().abandoned()) return;
        items_.run_item(plan_, i);
      }
    }
    take_splits(p);
  }

  worker_team& team_;
  std::atomic<int> device_{0};   // of the launch running: its kernels read their device's limits
  std::size_t stack_limit_ = 0;  // cudaLimitStackSize of the launch's device
  // What the participants run: written before the team announces the launch.
  work_item_plan plan_{};
  item_runner items_;                                 // and the launch's kernel
  std::unique_ptr<std::atomic<long long>[]> cursor_;  // next item of each participant's share
  std::unique_ptr<long long[]> share_;  // where each participant's share starts, and the end
  // The launching thread's alone phase: its plan, and whether a claim woke the pool (release).
  const work_item_plan* alone_plan_ = nullptr;
  bool released_ = false;
  bool whole_shares_ = false;  // set by the launch's first claim, before the workers are woken
};

// Never destroyed, like the team it runs on.
launch_run& launches() {
  static launch_run* const r = new launch_run;
  return *r;
}

}  // namespace

void run_participant(int index) {
  launches().drain_guarded(index);
}

void run_handed(detail::claim_split* s) {
  launches().run_handed(s);
}

void run_at_once(const work_item_plan& plan, const detail::kernel_entry& kernel) {
  launches().run_at_once(plan, kernel);
}

cudaError_t run_on_pool(const detail::launch_config& cfg, const detail::kernel_entry& kernel) {
  return launches().run(cfg, kernel);
}

int launch_device() {
  return launches().device();
}

const char* launched_kernel_name() {
  return launches().kernel_name();
}

void first_claim(long long elements, long long rows, std::size_t max_width) {
  launches().first_claim(elements, rows, max_width);
}

std::size_t launch_stack_limit() {
  return launches().stack_limit();
}

}  // namespace internal

}  // namespace kivcu_hostrt
