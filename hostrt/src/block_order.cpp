// The order a cooperative block's threads run in, and the switch from one to the next. Thread i
// after the one that made the block cooperative runs on the worker's (i - first)-th held context
// (the ring); a thread that must wait switches to the next one that can run. The switch itself is
// context.h's and the held contexts are the pool's (context_pool.h); the permutations a schedule
// gives are schedule.cpp's; what a thread waits for is the barrier's (barrier.cpp) and the warp
// operations' (warp.cpp); making the block cooperative, and each thread's entry and exit, are
// block_threads.cpp's.
//
// Two paths choose the next thread. The fast one holds while every running thread reaches the
// same barrier and no warp operation waits, in forward order: the threads then arrive in turn,
// starting after the one that completed the last barrier, so the next thread is the next one and
// nothing per thread is written (pass_turn, block_engine.h). The slow one keeps a state per
// thread and scans for the next that can run; a warp operation leaves the fast path (the states
// are written then, from the turn), and a completed barrier takes it again. set_fast is the one
// place that decides.
//
// Outside the forward schedule (reverse, shuffle) the threads take the order the schedule gives
// the block: in the per-thread loop (run_in_order), and at every switch, where the next thread is
// the first in that order that can run. So each stretch between barriers, and the lanes leaving a
// completed warp operation, start again from the order's first thread. The fast path and lockstep
// claims are off then, and the threads that exited before the block became cooperative are those
// before the first synchronising one in the order, not in thread order.
#include <cstdint>
#include <cstring>
#include <vector>

#include "block_engine.h"
#include "kivcu_hostrt/split_block.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// ---- the order of a schedule other than forward ----------------------------------------------

std::uint64_t place_bit(int p) {
  return 1ULL << (p & 63);
}

// The first thread in the order that can run; -1 if none. (A thread that exits is dropped from
// can_run when this comes to it: forward's exit path stays as it is.)
int first_in_order(scheduler& s) {
  thread_run& r = s.run;
  for (std::size_t w = 0; w < r.can_run.size(); ++w) {
    while (r.can_run[w] != 0) {
      const int p = static_cast<int>(w * 64) + __builtin_ctzll(r.can_run[w]);
      const int i = r.order[static_cast<std::size_t>(p)];
      if (r.st[static_cast<std::size_t>(i)] != thread_status::done) return i;
      r.can_run[w] &= ~place_bit(p);
    }
  }
  return -1;
}

// The block became cooperative at place `first` of the order: the threads before it have exited,
// the rest can run, on the held contexts in their order.
void enter_in_order(scheduler& s, int cur, int first) {
  thread_run& r = s.run;
  const auto n = static_cast<std::size_t>(r.n);
  for (std::size_t j = 0; j < n; ++j) {
    r.st[static_cast<std::size_t>(r.order[j])] =
        j < static_cast<std::size_t>(first) ? thread_status::done : thread_status::ready;
  }
  const std::size_t words = (n + 63) / 64;
  r.can_run.assign(words, 0);
  r.at_barrier.assign(words, 0);
  for (int p = first; p < r.n; ++p) r.can_run[static_cast<std::size_t>(p >> 6)] |= place_bit(p);
  r.ring_of.resize(n);
  r.ring_of[static_cast<std::size_t>(cur)] = &s.contexts.main;
  for (std::size_t j = static_cast<std::size_t>(first) + 1; j < n; ++j) {
    r.ring_of[static_cast<std::size_t>(r.order[j])] =
        s.contexts.held[j - static_cast<std::size_t>(first) - 1];
  }
  r.ring_first = -1;  // not the forward ring
}

// ---- the slow path --------------------------------------------------------------------------

bool runnable(const thread_run& r, int i) {
  const thread_status t = r.st[i];
  return t == thread_status::ready || (t == thread_status::at_barrier && r.gen_of[i] != r.gen);
}

// The next thread after the current one, in thread order, that can run (outside forward: the
// first in the order); -1 if none.
int pick(scheduler& s) {
  if (s.run.ordered) return first_in_order(s);
  const thread_run& r = s.run;
  int i = r.current;
  for (int k = 0; k < r.n; ++k) {
    if (++i == r.n) i = 0;
    if (runnable(r, i)) return i;
  }
  return -1;
}

// synccheck: the threads that wait, for the report of a block that can never go on.
[[gnu::noinline, gnu::cold]] void report_waiting(const scheduler& s) {
  std::vector<uint3> at_barrier;
  std::vector<uint3> at_warp;
  for (int i = 0; i < s.run.n; ++i) {
    if (waits_at_barrier(s, i)) at_barrier.push_back(s.run.idx[i]);
    if (s.run.st[i] == thread_status::at_warp) at_warp.push_back(s.run.idx[i]);
  }
  report_stuck(at_barrier, at_warp);
}

}  // namespace

[[gnu::noinline]] void stop_in_order(scheduler& s, int i, bool at_barrier) {
  thread_run& r = s.run;
  const int p = r.place[static_cast<std::size_t>(i)];
  r.can_run[static_cast<std::size_t>(p >> 6)] &= ~place_bit(p);
  if (at_barrier) r.at_barrier[static_cast<std::size_t>(p >> 6)] |= place_bit(p);
}

[[gnu::noinline]] void wake_in_order(scheduler& s, int i) {
  thread_run& r = s.run;
  const int p = r.place[static_cast<std::size_t>(i)];
  r.can_run[static_cast<std::size_t>(p >> 6)] |= place_bit(p);
}

[[gnu::noinline]] void release_barrier_in_order(scheduler& s) {
  thread_run& r = s.run;
  for (std::size_t w = 0; w < r.can_run.size(); ++w) {
    r.can_run[w] |= r.at_barrier[w];
    r.at_barrier[w] = 0;
  }
}

// The threads from the turn up to the current one (exited ones aside) have arrived at the
// barrier; the others can run. The fast path notes an exit in st alone: each warp's live lanes
// are counted again.
void write_states(scheduler& s) {
  thread_run& r = s.run;
  r.fast = false;
  r.fast_1d = false;
  count_live_lanes(s);
  for (int i = r.turn, k = 0; k < r.n; ++k, i = i + 1 == r.n ? 0 : i + 1) {
    if (i == r.current) {
      for (; k < r.n; ++k, i = i + 1 == r.n ? 0 : i + 1) {
        if (r.st[i] != thread_status::done) r.st[i] = thread_status::ready;
      }
      break;
    }
    if (r.st[i] == thread_status::done) continue;
    r.st[i] = thread_status::at_barrier;
    r.gen_of[i] = r.gen;
  }
}

void switch_away(scheduler& s) {
  thread_run& r = s.run;
  context* const me = r.ring[r.current];
  context* to = nullptr;
  if (r.live == 0) {
    to = &s.contexts.main;
  } else if (r.fast) {
    r.current = next_live(s);
    to = r.ring[r.current];
  } else {
    const int next = pick(s);
    if (next < 0) {
      r.failed = true;  // the slow path stays: the threads that resume see it
      if (r.synccheck) {
        report_waiting(s);
        reported(s);
      }
      to = &s.contexts.main;
    } else {
      r.current = next;
      to = r.ring[next];
    }
  }
  if (to == me) return;
  jump(s.contexts, me, to);
  resume_position(s, r.current);
}

// Out of line, so that the forward path's code stays as it is.
[[gnu::noinline]] void restart_in_order(scheduler& s) {
  switch_away(s);
}

int entry_place(scheduler& s, int n, int cur, bool all_held) {
  thread_run& r = s.run;
  r.n = n;
  // run_in_order runs this block; racecheck's blocks never are.
  r.ordered = !all_held && r.order_serial == detail::tls.block_serial;
  // The threads before the calling one have exited: in thread order, or in the schedule's.
  return r.ordered ? r.place[static_cast<std::size_t>(cur)] : cur;
}

void start_run(scheduler& s, int cur, int first, bool all_held) {
  thread_run& r = s.run;
  r.failed = false;
  const auto n = static_cast<std::size_t>(r.n);
  if (r.st.size() < n) {
    r.st.resize(n);
    r.gen_of.resize(n);
  }
  if (!r.ordered) {
    std::memset(r.st.data(), static_cast<int>(thread_status::done), static_cast<std::size_t>(cur));
    std::memset(r.st.data() + cur, static_cast<int>(thread_status::ready),
                n - static_cast<std::size_t>(cur));
  }
  const dim3 shape = blockDim;
  if (shape.x != r.idx_shape.x || shape.y != r.idx_shape.y || shape.z != r.idx_shape.z) {
    r.idx_of.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto u = static_cast<unsigned>(i);
      r.idx_of[i] = uint3{u % shape.x, u / shape.x % shape.y, u / (shape.x * shape.y)};
    }
    r.idx_shape = shape;
  }
  r.idx = r.idx_of.data();
  r.one_d = shape.y == 1 && shape.z == 1;
  threadIdx = r.idx[cur];  // resume_position writes x alone in 1-D: y and z start at 0 here
  const int ring_key = all_held ? -2 : cur;
  if (r.ordered) {
    enter_in_order(s, cur, first);
  } else if (r.ring_first != ring_key || r.ring_version != s.contexts.version ||
             r.ring_of.size() < n) {
    r.ring_of.assign(n, nullptr);
    if (!all_held) r.ring_of[static_cast<std::size_t>(cur)] = &s.contexts.main;
    const auto held0 = static_cast<std::size_t>(all_held ? 0 : first + 1);
    for (std::size_t i = held0; i < n; ++i) r.ring_of[i] = s.contexts.held[i - held0];
    r.ring_first = ring_key;
    r.ring_version = s.contexts.version;
  }
  r.ring = r.ring_of.data();
  r.live = r.n - first;
  r.synccheck = check_on(check_synccheck);
  r.current = cur;
  r.turn = cur;
}

void run_in_order(const work_item_plan& plan, long long block) {
  thread_run& r = worker_scheduler().run;
  const int n = static_cast<int>(plan.block_x * plan.block_y * plan.block_z);
  if (r.order.size() < static_cast<std::size_t>(n)) {
    r.order.resize(static_cast<std::size_t>(n));
    r.place.resize(static_cast<std::size_t>(n));
  }
  thread_order(plan.order, block, n, r.order.data());
  for (int j = 0; j < n; ++j) r.place[static_cast<std::size_t>(r.order[j])] = j;
  r.order_serial = detail::tls.block_serial;
  const detail::kernel_entry& k = *detail::tls.kernel;
  if (k.run_block != nullptr && detail::split_allowed()) {
    k.run_block(k.ctx, r.order.data());
    return;
  }
  const unsigned bx = plan.block_x;
  const unsigned by = plan.block_y;
  for (int j = 0; j < n; ++j) {
    const auto i = static_cast<unsigned>(r.order[static_cast<std::size_t>(j)]);
    threadIdx = uint3{i % bx, i / bx % by, i / (bx * by)};
    k.run_thread(k.ctx);
    if (detail::tls.leave) {
      // The thread made the block cooperative: the scheduler has run the rest.
      if (detail::tls.cooperative) detail::leave_loop();
      return;
    }
  }
}

}  // namespace internal
}  // namespace kivcu_hostrt
