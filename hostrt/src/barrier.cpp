// The block barrier (__syncthreads and its counting, and, or forms): a thread's arrival, with its
// fast path inline, the barrier's completion and the predicates' result. The first arrival makes
// the block cooperative (block_threads.cpp); a thread that must wait leaves for the next one
// through the thread order (block_order.cpp), whose fast path serves while every running thread
// reaches this one barrier; a warp operation a stopping lane completes is warp.cpp's, and where the
// threads called the barrier is synccheck's (synccheck.cpp).
#include "block_engine.h"

namespace kivcu_hostrt {
namespace internal {

void complete_barrier(scheduler& s) {
  // racecheck: the threads that exited before the barrier completed count as arrived, and what
  // they did comes before what every thread does after it. The completing thread takes their
  // order now and hands it on with the barrier's own; a thread that exits later, while the others
  // are still on their way out of the barrier, orders nothing of theirs.
  if (unordered(s) && s.run.live != s.run.n) {
    acquire_exits(s);
    order_release(&s.bar.order[s.run.gen & 1]);
  }
  s.bar.result_count = s.bar.count;
  s.bar.result_n = s.bar.arrived;
  if (s.run.synccheck) check_barrier_sites(s.sites, s.bar.arrived, s.run.idx);
  s.bar.count = 0;
  s.bar.arrived = 0;
  release_barrier_waiters(s);
}

void acquire_barrier_orders(scheduler& s) {
  order_acquire(&s.bar.order[0]);
  order_acquire(&s.bar.order[1]);
}

namespace {

// racecheck: a thread passing the barrier comes after what every thread did before it, the
// threads that had exited when it completed (which count as arrived) too: complete_barrier put
// their order into the barrier's.
void pass_barrier(const char* order) {
  order_acquire(order);
}

}  // namespace
}  // namespace internal

namespace detail {

using internal::scheduler;

namespace {

inline int sync_result(int kind, int count, int n) {
  switch (kind) {
    case kSyncCount:
      return count;
    case kSyncAnd:
      return count == n ? 1 : 0;
    case kSyncOr:
      return count != 0 ? 1 : 0;
    default:
      return 0;
  }
}

// A thread arrives at the block barrier, with its predicate (0 for __syncthreads) and the call's
// line; returns once the barrier is complete, false if the thread is its block's only one (or
// runs outside a kernel). Every case: the first arrival of a block, the slow path, the last
// arrival, racecheck.
[[gnu::noinline]] bool arrive_any(int p, int line) {
  if (__builtin_expect(!tls.cooperative, 0)) {  // a cooperative block runs in an item
    if (!tls.in_item || !internal::cooperative(internal::worker_scheduler())) return false;
  }
  scheduler& s = *internal::t_sched;
  char* const order = &s.bar.order[s.run.gen & 1];
  if (internal::unordered(s)) internal::order_release(order);
  if (__builtin_expect(!s.run.fast, 0) && s.run.synccheck) {
    internal::note_barrier(s.sites, s.bar.arrived == 0, s.run.current, line);
  }
  s.bar.count += p;
  if (++s.bar.arrived == s.run.live) {
    internal::complete_barrier(s);
    if (s.run.ordered)
      internal::restart_in_order(s);  // the next stretch starts at the order's first
    if (internal::unordered(s)) internal::pass_barrier(order);
    return true;
  }
  const int me = s.run.current;
  if (__builtin_expect(s.run.fast, 1)) {
    internal::pass_turn(s);
  } else {
    internal::wait_at_barrier(s);
    internal::lane_stopped(s, me);
    internal::switch_away(s);
  }
  if (__builtin_expect(!s.run.fast, 0)) {  // a failure keeps the slow path
    if (s.run.failed) throw internal::block_stuck{};
    internal::running_again(s, me);
  }
  if (internal::unordered(s)) internal::pass_barrier(order);
  return true;
}

// A thread resumed by the fast path found it left (a warp operation, or a failure).
[[gnu::noinline, gnu::cold]] void resumed_off_fast_path(scheduler& s) {
  if (s.run.failed) throw internal::block_stuck{};
  internal::running_again(s, s.run.current);
}

// The common case inline, everything else in arrive_any: the block is cooperative, on the fast
// path (no racecheck), and the thread is not the barrier's last. The line is only passed on, so
// that it is not kept across the switch.
template <bool Counted>
[[gnu::always_inline]] inline bool arrive(int p, int line) {
  if (__builtin_expect(tls.cooperative, 1)) {
    scheduler& s = *internal::t_sched;
    const bool plain = s.run.fast && !internal::unordered(s);
    if (__builtin_expect(plain && s.bar.arrived + 1 != s.run.live, 1)) {
      ++s.bar.arrived;
      if (Counted) s.bar.count += p;
      if (__builtin_expect(!internal::pass_turn(s), 0)) resumed_off_fast_path(s);
      return true;
    }
  }
  return arrive_any(p, line);
}

}  // namespace

int block_sync(int kind, int predicate, int line) {
  const int p = predicate != 0 ? 1 : 0;
  if (!arrive<true>(p, line)) return sync_result(kind, p, 1);
  const scheduler& s = *internal::t_sched;
  return sync_result(kind, s.bar.result_count, s.bar.result_n);
}

void block_barrier(int line) {
  arrive<false>(0, line);
}

}  // namespace detail
}  // namespace kivcu_hostrt
