// The block engine: how a worker runs a block whose threads synchronise, each thread a context
// (context.h) switched in turn. This header holds the record the worker keeps of that block, in
// one part per room, and the calls the rooms make into each other; the calls a barrier's or a
// thread's path takes are inline here. A room writes its own part only; it reads the thread
// order's part (`run`), and the other parts not at all. Private to hostrt/src.
//
//   block_threads.cpp  a block becoming cooperative, each thread's entry and exit, racecheck's
//                      unordered blocks, an item abandoned
//   block_order.cpp    the order the threads run in: forward's ring and its fast path, a
//                      schedule's order outside forward, the switch to the next thread
//   barrier.cpp        the block barrier: arrival, its fast path, completion, the predicates
//   warp.cpp           warp operations: the lanes' requests, their groups, their results; the
//                      operations of a tile over several warps
//   synccheck.cpp      synccheck's findings about barriers and warp operations, and their texts
//
// context.cpp makes, switches and recycles the contexts; schedule.cpp makes the permutations a
// schedule gives a launch's blocks and a block's threads.
#ifndef KIVCU_HOSTRT_BLOCK_ENGINE_H
#define KIVCU_HOSTRT_BLOCK_ENGINE_H

#include <cstdint>
#include <vector>

#include "context_pool.h"
#include "internal.h"

namespace kivcu_hostrt {
namespace internal {

enum class thread_status : unsigned char { ready, at_barrier, at_warp, done };

// barrier.cpp's: the barrier being reached. First in the scheduler, so that it and the head of
// the thread order's part, which the fast path reads with it, lie within 64 bytes.
struct barrier_record {
  int arrived = 0;
  int count = 0;         // predicates of the barrier being reached
  int result_count = 0;  // of the barrier passed last, and how many threads took part
  int result_n = 0;
  // racecheck: one order per parity of the generation, so that a thread that arrives at the next
  // barrier first gives nothing to those still leaving this one.
  char order[2] = {};
};

// block_order.cpp's: which thread runs and what each one waits for.
struct thread_run {
  // What the fast path reads, together.
  context** ring = nullptr;    // per thread: its context
  const uint3* idx = nullptr;  // per thread: its threadIdx
  bool fast = false;
  bool fast_1d = false;  // fast, in a 1-D block: what a thread resumed by the fast path checks
  bool failed = false;   // every remaining thread waits for one that never comes
  bool one_d = false;    // blockDim.y == blockDim.z == 1: threadIdx.x alone changes
  int n = 0;
  int current = 0;
  int live = 0;            // threads not exited (started or not)
  unsigned gen = 0;        // the barrier generation; threads waiting in an older one may go on
  int turn = 0;            // fast path: the first thread to arrive at the barrier being reached
  bool synccheck = false;  // read once per cooperative block
  // The slow path's states, per thread.
  std::vector<thread_status> st;
  std::vector<unsigned> gen_of;  // at_barrier: the generation it waits in
  // Kept from block to block while the block's shape and the held contexts stay.
  std::vector<uint3> idx_of;
  dim3 idx_shape{0, 0, 0};
  std::vector<context*> ring_of;
  int ring_first = -1;
  unsigned ring_version = 0;
  // Outside forward: the block's threads in the schedule's order, each one's place in it, and per
  // place, 64 to a word, whether it can run (neither waits nor has exited) and whether it waits at
  // the block barrier.
  bool ordered = false;
  unsigned long long order_serial = 0;  // the block (tls.block_serial) the order was made for
  std::vector<int> order;
  std::vector<int> place;
  std::vector<std::uint64_t> can_run;
  std::vector<std::uint64_t> at_barrier;
};

// A lane's request at a warp operation, and its result.
struct warp_request {
  int op = 0;
  unsigned mask = 0;
  int arg = 0;
  int width = 32;
  unsigned long long value = 0;
  unsigned long long result = 0;
};

// warp.cpp's: the lanes' requests, per thread, and per warp.
struct warp_record {
  std::vector<warp_request> req;
  std::vector<unsigned> live;     // per warp: lanes not exited
  std::vector<unsigned> waiting;  // per warp: lanes at a warp operation
  int tile_waiting = 0;           // lanes at a tile's operation (a group over several warps)
  std::vector<char> order;        // racecheck: each warp's operations
};

// synccheck.cpp's: where the threads of the barrier being reached called it. The first arrival
// names the place; the first thread that called another one, and how many did, are kept.
struct barrier_sites {
  int line = 0;
  int strays = 0;
  int stray = -1;
  int stray_line = 0;
};

// block_threads.cpp's: racecheck under ThreadSanitizer, where the block's threads are fibers
// switched without order, and what orders the worker's start of the block and the threads' ends
// (which the worker acquires).
struct unordered_block {
  bool racecheck = false;
  char start_order = 0;  // released by the worker as it starts the block
  char end_order = 0;
};

struct scheduler {
  barrier_record bar;
  thread_run run;
  warp_record warps;
  barrier_sites sites;
  unordered_block race;
  context_store contexts;  // block_threads.cpp holds them; the thread order switches between them
};

// Reached through an initial-exec pointer: one load from the thread pointer per call.
inline thread_local KIVCU_HOSTRT_TLS scheduler* t_sched = nullptr;

inline scheduler& sched() {
  return *t_sched;
}

// ---- block_threads.cpp ------------------------------------------------------------------------
/// The calling worker's scheduler, made on its first work item and released when it ends.
scheduler& worker_scheduler();
/// Makes the calling thread a context, or reports why it cannot be one (false: its block is one
/// thread, and nothing waits).
bool cooperative(scheduler& s);
/// racecheck's tests fold away outside the ThreadSanitizer build.
inline bool unordered(const scheduler& s) {
  return kThreadSanitizer && s.race.racecheck;
}
/// racecheck: a report reads the thread's position, which the worker writes for its next block,
/// and the thread may never run again (it waits for ever, or the launch is abandoned): the worker,
/// which acquires the threads' ends, comes after the report.
inline void reported(scheduler& s) {
  if (unordered(s)) order_release(&s.race.end_order);
}
/// racecheck: what the threads that have exited did comes before.
inline void acquire_exits(scheduler& s) {
  order_acquire(&s.race.end_order);
}

// ---- block_order.cpp --------------------------------------------------------------------------
/// The one switch point between the paths: the fast path serves the forward order only, and
/// synccheck, which notes each barrier's place, takes the slow one (the fast one then carries
/// nothing of it).
inline void set_fast(scheduler& s, bool all_at_one_barrier) {
  s.run.fast = all_at_one_barrier && !s.run.ordered && !s.run.synccheck;
  s.run.fast_1d = s.run.fast && s.run.one_d;
}

/// The block of n threads becomes cooperative at thread cur (all_held: racecheck, thread 0 on a
/// held context): whether the schedule's order runs it (run_in_order), and the place in the order
/// of the first thread not exited (cur's).
int entry_place(scheduler& s, int n, int cur, bool all_held);
/// The threads before place `first` have exited; the rest run, cur on the worker's stack (unless
/// all_held) and each other one on a held context.
void start_run(scheduler& s, int cur, int first, bool all_held);

// The fast path: the next thread that has not exited. It can run: had every live thread arrived,
// the barrier would be complete.
inline int next_live(const scheduler& s) {
  const thread_run& r = s.run;
  int i = r.current + 1 == r.n ? 0 : r.current + 1;
  if (r.live != r.n) {
    while (r.st[i] == thread_status::done) i = i + 1 == r.n ? 0 : i + 1;
  }
  return i;
}

// The position of thread i, which resumes. A 1-D block's threads differ in x alone, and i is x.
inline void resume_position(const scheduler& s, int i) {
  if (__builtin_expect(s.run.one_d, 1)) {
    threadIdx.x = static_cast<unsigned>(i);
  } else {
    threadIdx = s.run.idx[i];
  }
}

// The fast path's move to the next thread, from one that arrived at the barrier or exited while
// another is live; returns once this context is resumed, by a thread that made it the current one:
// whether the fast path still holds.
[[gnu::always_inline]] inline bool pass_turn(scheduler& s) {
  thread_run& r = s.run;
  const int me = r.current;
  r.current = next_live(s);
  jump(s.contexts, r.ring[me], r.ring[r.current]);
  if (__builtin_expect(r.fast_1d, 1)) {
    threadIdx.x = static_cast<unsigned>(r.current);
    return true;
  }
  resume_position(s, r.current);
  return r.fast;
}

/// Leaves the current context for the next thread that can run (or, when none is left, for the
/// worker's stack); returns when this context is resumed.
void switch_away(scheduler& s);
/// The thread that completed a barrier or a warp operation hands the block to the first thread in
/// the order (outside forward).
void restart_in_order(scheduler& s);
/// Thread i waits at the block barrier or at a warp operation (outside forward).
void stop_in_order(scheduler& s, int i, bool at_barrier);
/// Thread i's warp operation is complete (outside forward).
void wake_in_order(scheduler& s, int i);
void release_barrier_in_order(scheduler& s);
/// Leaving the fast path (a warp operation): each thread's state, written from the turn.
void write_states(scheduler& s);
inline void leave_fast_path(scheduler& s) {
  if (s.run.fast) write_states(s);
}

inline bool exited(const scheduler& s, int i) {
  return s.run.st[static_cast<std::size_t>(i)] == thread_status::done;
}
/// Thread i waits at the block barrier being reached.
inline bool waits_at_barrier(const scheduler& s, int i) {
  return s.run.st[i] == thread_status::at_barrier && s.run.gen_of[i] == s.run.gen;
}
/// The current thread exits.
inline void thread_exits(scheduler& s) {
  s.run.st[s.run.current] = thread_status::done;
  --s.run.live;
}
/// The current thread waits at the block barrier (slow path).
inline void wait_at_barrier(scheduler& s) {
  thread_run& r = s.run;
  const int me = r.current;
  r.st[me] = thread_status::at_barrier;
  r.gen_of[me] = r.gen;
  if (r.ordered) stop_in_order(s, me, true);
}
/// The current thread waits at a warp operation.
inline void wait_at_warp(scheduler& s) {
  s.run.st[s.run.current] = thread_status::at_warp;
  if (s.run.ordered) stop_in_order(s, s.run.current, false);
}
/// Thread i, resumed on the slow path, runs.
inline void running_again(scheduler& s, int i) {
  s.run.st[i] = thread_status::ready;
}
/// Thread i's warp operation is complete: if it waits for it, it can run.
inline void wake_from_warp(scheduler& s, int i) {
  if (s.run.st[i] == thread_status::at_warp) {
    s.run.st[i] = thread_status::ready;
    if (s.run.ordered) wake_in_order(s, i);
  }
}
/// Every thread waiting at the barrier may go on: they wait in this generation, which ends here.
/// Every live thread arrived, so none waits at a warp operation: the fast path holds again.
inline void release_barrier_waiters(scheduler& s) {
  ++s.run.gen;
  s.run.turn = s.run.current;
  if (s.run.ordered) release_barrier_in_order(s);
  set_fast(s, true);
}

// ---- barrier.cpp ------------------------------------------------------------------------------
/// The barrier is complete: its result is kept and every waiting thread may go on.
void complete_barrier(scheduler& s);
inline void start_barrier(scheduler& s) {
  s.bar.arrived = 0;
  s.bar.count = 0;
}
/// The current thread has exited: if every live thread has arrived, the barrier is complete.
inline void barrier_after_exit(scheduler& s) {
  if (s.bar.arrived > 0 && s.bar.arrived == s.run.live) complete_barrier(s);
}
/// racecheck: the orders the barriers gave, taken by the worker.
void acquire_barrier_orders(scheduler& s);

// ---- warp.cpp ---------------------------------------------------------------------------------
inline unsigned lanes_below(int n) {
  return n >= 32 ? 0xFFFFFFFFU : (1U << n) - 1U;
}
/// Completes every group of the warp whose lanes have all arrived.
void check_warp(scheduler& s, int warp);
/// Thread i stops (at the block barrier): a group of its warp that waited for it may be complete.
inline void lane_stopped(scheduler& s, int i) {
  const int warp = i / 32;
  if (s.warps.waiting[warp] != 0) check_warp(s, warp);
}
/// Thread i exits (slow path: the fast path has no warp operation waiting, and leaves the live
/// lanes alone).
inline void lane_exited(scheduler& s, int i) {
  const int warp = i / 32;
  s.warps.live[warp] &= ~(1U << (i % 32));
  if (s.warps.waiting[warp] != 0 || s.warps.tile_waiting != 0) check_warp(s, warp);
}
/// The warps of a block entered at thread cur; all_held: racecheck, with an order per warp.
void start_warps(scheduler& s, int cur, bool all_held);
/// Each warp's live lanes counted again from the threads' states (the fast path notes an exit in
/// the states alone).
void count_live_lanes(scheduler& s);
/// racecheck: the orders the warps' operations gave, taken by the worker.
void acquire_warp_orders(scheduler& s);

// ---- synccheck.cpp ----------------------------------------------------------------------------
/// A barrier's place, noted as each thread arrives (first: the barrier's first arrival).
[[gnu::cold]] void note_barrier(barrier_sites& b, bool first, int thread, int line);
/// A completed barrier of `arrived` threads: reports threads that waited at different barriers.
void check_barrier_sites(const barrier_sites& b, int arrived, const uint3* idx);
/// No thread of the block can go on: reports those waiting, in thread order.
[[gnu::cold]] void report_stuck(const std::vector<uint3>& at_barrier,
                                const std::vector<uint3>& at_warp);
/// A lane's request against its own mask.
void check_request(int lane, const warp_request& me);
/// A completed group of a warp (lanes: its 32 requests, idx their positions, exist the lanes the
/// warp has) against the rules; bad_lane reads bad_src, outside the group (-1 if none does).
[[gnu::cold]] void check_group(const warp_request* lanes, const uint3* idx, unsigned exist,
                               unsigned group, int bad_lane, int bad_src);

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_BLOCK_ENGINE_H
