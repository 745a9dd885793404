// Barriers and warp operations. A worker runs the threads of a block one after another on its own
// stack; the first thread that synchronises makes the block cooperative: from then on each thread
// is a context (the synchronising one keeps the worker's stack, thread i after it runs on the
// worker's (i - first)-th held context) and a thread that must wait switches to the next one that
// can run, in thread order. Threads that have returned count as exited, as on a GPU. The contexts
// themselves (stacks, the switch) are context.cpp's; this room decides which one runs.
//
// Two paths choose the next thread. The fast one holds while every running thread reaches the
// same barrier and no warp operation waits, in forward order: the threads then arrive in turn,
// starting after the one that completed the last barrier, so the next thread is the next one and
// nothing per thread is written. The slow one keeps a state per thread and scans for the next
// that can run; a warp operation leaves the fast path (the states are written then, from the
// turn), and a completed barrier takes it again. set_fast is the one place that decides.
//
// Outside the forward schedule (reverse, shuffle: see schedule.cpp) the threads take the order
// the schedule gives the block: in the per-thread loop (run_in_order), and at every switch, where
// the next thread is the first in that order that can run. So each stretch between barriers, and
// the lanes leaving a completed warp operation, start again from the order's first thread. The
// fast path and lockstep claims are off then, and the threads that exited before the block became
// cooperative are those before the first synchronising one in the order, not in thread order.
//
// Under racecheck in the ThreadSanitizer build every thread of a block has a context of its own
// from its start, thread 0 too (run_block_unordered): the worker only starts the block and waits
// for it, the switches order nothing for the sanitizer, and the barriers and warp operations
// release and acquire what a GPU orders by them. racecheck comes before the schedules: its blocks
// run their threads that way under any schedule, which then orders only the launch's blocks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "context_pool.h"
#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

enum class state : unsigned char { ready, at_barrier, at_warp, done };

// A lane's request at a warp operation, and its result.
struct warp_request {
  int op = 0;
  unsigned mask = 0;
  int arg = 0;
  int width = 32;
  unsigned long long value = 0;
  unsigned long long result = 0;
};

struct scheduler {
  // What the fast path reads, together.
  bool fast = false;
  bool fast_1d = false;  // fast, in a 1-D block: what a thread resumed by the fast path checks
  bool failed = false;   // every remaining thread waits for one that never comes
  int n = 0;
  int current = 0;
  int live = 0;  // threads not exited (started or not)
  int arrived = 0;
  int count = 0;         // predicates of the barrier being reached
  int result_count = 0;  // of the barrier passed last, and how many threads took part
  int result_n = 0;
  unsigned gen = 0;            // the barrier generation; threads waiting in an older one may go on
  context** ring = nullptr;    // per thread: its context
  const uint3* idx = nullptr;  // per thread: its threadIdx
  bool one_d = false;          // blockDim.y == blockDim.z == 1: threadIdx.x alone changes
  int turn = 0;                // fast path: the first thread to arrive at the barrier being reached
  // The slow path's states, per thread, and per warp.
  std::vector<state> st;
  std::vector<unsigned> gen_of;  // at_barrier: the generation it waits in
  std::vector<warp_request> req;
  std::vector<unsigned> warp_live;     // per warp: lanes not exited
  std::vector<unsigned> warp_waiting;  // per warp: lanes at a warp operation
  // Kept from block to block while the block's shape and the held contexts stay.
  std::vector<uint3> idx_of;
  dim3 idx_shape{0, 0, 0};
  std::vector<context*> ring_of;
  int ring_first = -1;
  unsigned ring_version = 0;
  context_store contexts;
  bool synccheck = false;  // read once per cooperative block
  // racecheck under ThreadSanitizer: the block's threads are fibers switched without order, and
  // these objects carry what orders them: the barrier (one per parity of its generation, so that
  // a thread that arrives at the next barrier first gives nothing to those still leaving this
  // one), each warp's operations, and the threads' ends (which the worker acquires).
  bool racecheck = false;
  char start_order = 0;  // released by the worker as it starts the block
  char barrier_order[2] = {};
  std::vector<char> warp_order;
  char end_order = 0;
  // Outside forward: the block's threads in the schedule's order, each one's place in it, and per
  // place, 64 to a word, whether it can run (neither waits nor has exited) and whether it waits at
  // the block barrier.
  bool ordered = false;
  unsigned long long order_serial = 0;  // the block (tls.block_serial) the order was made for
  std::vector<int> order;
  std::vector<int> place;
  std::vector<std::uint64_t> can_run;
  std::vector<std::uint64_t> at_barrier;
  // synccheck: where the threads of the barrier being reached called it. The first arrival names
  // the place; the first thread that called another one, and how many did, are kept.
  int site_line = 0;
  int strays = 0;
  int stray = -1;
  int stray_line = 0;
};

// Reached through an initial-exec pointer: one load from the thread pointer per call.
thread_local KIVCU_HOSTRT_TLS scheduler* t_sched = nullptr;

scheduler& sched() {
  return *t_sched;
}

// Made once per worker, on its first work item, and released when the worker ends.
scheduler& worker_scheduler() {
  if (t_sched == nullptr) {
    thread_local std::unique_ptr<scheduler> owned;
    owned = std::make_unique<scheduler>();
    t_sched = owned.get();
    watch_stacks(&owned->contexts);
  }
  return *t_sched;
}

[[noreturn]] void thread_entry();

// The one switch point between the paths: the fast path serves the forward order only, and
// synccheck, which notes each barrier's place, takes the slow one (the fast one then carries
// nothing of it).
void set_fast(scheduler& s, bool all_at_one_barrier) {
  s.fast = all_at_one_barrier && !s.ordered && !s.synccheck;
  s.fast_1d = s.fast && s.one_d;
}

// ---- the order of a schedule other than forward ----------------------------------------------

std::uint64_t place_bit(int p) {
  return 1ULL << (p & 63);
}
// Thread i waits at the block barrier or at a warp operation. (A thread that exits is dropped
// from can_run when first_in_order comes to it: forward's exit path stays as it is.)
[[gnu::noinline]] void stop_in_order(scheduler& s, int i, bool at_barrier) {
  const int p = s.place[static_cast<std::size_t>(i)];
  s.can_run[static_cast<std::size_t>(p >> 6)] &= ~place_bit(p);
  if (at_barrier) s.at_barrier[static_cast<std::size_t>(p >> 6)] |= place_bit(p);
}
// Thread i's warp operation is complete.
[[gnu::noinline]] void wake_in_order(scheduler& s, int i) {
  const int p = s.place[static_cast<std::size_t>(i)];
  s.can_run[static_cast<std::size_t>(p >> 6)] |= place_bit(p);
}
[[gnu::noinline]] void release_barrier_in_order(scheduler& s) {
  for (std::size_t w = 0; w < s.can_run.size(); ++w) {
    s.can_run[w] |= s.at_barrier[w];
    s.at_barrier[w] = 0;
  }
}
// The first thread in the order that can run; -1 if none.
int first_in_order(scheduler& s) {
  for (std::size_t w = 0; w < s.can_run.size(); ++w) {
    while (s.can_run[w] != 0) {
      const int p = static_cast<int>(w * 64) + __builtin_ctzll(s.can_run[w]);
      const int i = s.order[static_cast<std::size_t>(p)];
      if (s.st[static_cast<std::size_t>(i)] != state::done) return i;
      s.can_run[w] &= ~place_bit(p);
    }
  }
  return -1;
}

// The block became cooperative at place `first` of the order: the threads before it have exited,
// the rest can run, on the held contexts in their order.
void enter_in_order(scheduler& s, int cur, int first) {
  const auto n = static_cast<std::size_t>(s.n);
  for (std::size_t j = 0; j < n; ++j) {
    s.st[static_cast<std::size_t>(s.order[j])] =
        j < static_cast<std::size_t>(first) ? state::done : state::ready;
  }
  const std::size_t words = (n + 63) / 64;
  s.can_run.assign(words, 0);
  s.at_barrier.assign(words, 0);
  for (int p = first; p < s.n; ++p) s.can_run[static_cast<std::size_t>(p >> 6)] |= place_bit(p);
  s.ring_of.resize(n);
  s.ring_of[static_cast<std::size_t>(cur)] = &s.contexts.main;
  for (std::size_t j = static_cast<std::size_t>(first) + 1; j < n; ++j) {
    s.ring_of[static_cast<std::size_t>(s.order[j])] =
        s.contexts.held[j - static_cast<std::size_t>(first) - 1];
  }
  s.ring_first = -1;  // not the forward ring
}

// Leaving the fast path: each thread's state, from the turn. The threads from the turn up to the
// current one (exited ones aside) have arrived at the barrier; the others can run. The fast path
// notes an exit in st alone: each warp's live lanes are counted again here.
void write_states(scheduler& s) {
  if (!s.fast) return;
  s.fast = false;
  s.fast_1d = false;
  for (std::size_t w = 0; w < s.warp_live.size(); ++w) {
    unsigned live = 0;
    const int lo = static_cast<int>(w) * 32;
    const int hi = lo + 32 < s.n ? lo + 32 : s.n;
    for (int i = lo; i < hi; ++i) {
      if (s.st[i] != state::done) live |= 1U << (i - lo);
    }
    s.warp_live[w] = live;
  }
  for (int i = s.turn, k = 0; k < s.n; ++k, i = i + 1 == s.n ? 0 : i + 1) {
    if (i == s.current) {
      for (; k < s.n; ++k, i = i + 1 == s.n ? 0 : i + 1) {
        if (s.st[i] != state::done) s.st[i] = state::ready;
      }
      break;
    }
    if (s.st[i] == state::done) continue;
    s.st[i] = state::at_barrier;
    s.gen_of[i] = s.gen;
  }
}

bool runnable(const scheduler& s, int i) {
  const state t = s.st[i];
  return t == state::ready || (t == state::at_barrier && s.gen_of[i] != s.gen);
}

// The slow path: the next thread after the current one, in thread order, that can run (outside
// forward: the first in the order); -1 if none.
int pick(scheduler& s) {
  if (s.ordered) return first_in_order(s);
  int i = s.current;
  for (int k = 0; k < s.n; ++k) {
    if (++i == s.n) i = 0;
    if (runnable(s, i)) return i;
  }
  return -1;
}

unsigned lanes_below(int n) {
  return n >= 32 ? 0xFFFFFFFFU : (1U << n) - 1U;
}

// ---- synccheck: what a GPU leaves undefined, reported -----------------------------------------

std::string thread_text(const uint3& t) {
  return "(" + std::to_string(t.x) + "," + std::to_string(t.y) + "," + std::to_string(t.z) + ")";
}

// racecheck: a report reads the thread's position, which the worker writes for its next block,
// and the thread may never run again (it waits for ever, or the launch is abandoned): the worker,
// which acquires the threads' ends, comes after the report.
void reported(scheduler& s) {
  if (kThreadSanitizer && s.racecheck) order_release(&s.end_order);
}

std::string thread_list(const scheduler& s, state st, const char* where) {
  int count = 0;
  std::string first;
  for (int i = 0; i < s.n; ++i) {
    if (s.st[i] != st || (st == state::at_barrier && s.gen_of[i] != s.gen)) continue;
    if (++count <= 4) first += " " + thread_text(s.idx[i]);
  }
  if (count == 0) return {};
  return "=========     " + std::to_string(count) + " thread" + (count == 1 ? "" : "s") +
         " waiting at " + where + ":" + first + (count > 4 ? " ...\n" : "\n");
}

[[gnu::noinline, gnu::cold]] void report_stuck(const scheduler& s) {
  sync_hazard("Barrier error: threads of block " + thread_text(blockIdx) +
                  " wait at a barrier or warp operation that the rest of the block never reaches",
              thread_list(s, state::at_barrier, "__syncthreads") +
                  thread_list(s, state::at_warp, "a warp operation"));
}

// A barrier's place, noted as each thread arrives.
[[gnu::noinline, gnu::cold]] void note_barrier(scheduler& s, int line) {
  if (s.arrived == 0) {
    s.site_line = line;
    s.strays = 0;
  }
  if (line == s.site_line) return;
  if (s.strays++ == 0) {
    s.stray = s.current;
    s.stray_line = line;
  }
}

// The threads of a completed barrier waited at different ones: on a GPU part of the block never
// reaches either (or both pass as one, which the programming model does not promise).
[[gnu::noinline, gnu::cold]] void report_divergent(const scheduler& s) {
  const auto threads = [](int n) { return std::to_string(n) + (n == 1 ? " thread" : " threads"); };
  const std::string place = "line " + std::to_string(s.site_line);
  const std::string stray = "line " + std::to_string(s.stray_line);
  sync_hazard(
      "Barrier error: threads of block " + thread_text(blockIdx) + " wait at different barriers",
      "=========     " + threads(s.result_n - s.strays) + " at " + place + "\n" +
          "=========     " + threads(s.strays) + " elsewhere, the first " +
          thread_text(s.idx[s.stray]) + " at " + stray + "\n");
}

std::string hex_mask(unsigned m) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", m);
  return b;
}

const char* warp_op_name(int op) {
  static const char* const names[] = {"__shfl_sync",     "__shfl_up_sync", "__shfl_down_sync",
                                      "__shfl_xor_sync", "__ballot_sync",  "__any_sync",
                                      "__all_sync",      "__syncwarp"};
  return op >= 0 && op <= detail::kSyncWarp ? names[op] : "a warp operation";
}

bool is_active_mask(const warp_request& r) {
  return r.op == detail::kSyncWarp && r.arg == 1;
}

// A warp operation against its rules: called by a lane outside its mask; or, once its group is
// complete, lanes that met at different operations or with different masks (a GPU waits for the
// mask's lanes at the same one), lanes of the mask that exited and so never arrived (__activemask,
// which meets every lane, excepted), or a shuffle reading a lane outside the group.
void check_request(int lane, const warp_request& me) {
  if ((me.mask >> lane & 1U) == 0) {
    sync_hazard(
        "Invalid arguments: a warp operation by a lane outside its mask " + hex_mask(me.mask),
        "=========     " + position_text(threadIdx, blockIdx) + "\n");
  }
}
[[gnu::noinline, gnu::cold]] void check_group(const scheduler& s, int warp, unsigned group,
                                              int bad_lane, int bad_src) {
  const std::size_t base = static_cast<std::size_t>(warp) * 32;
  const warp_request* lanes = &s.req[base];
  const int first_lane = __builtin_ctz(group);
  const warp_request& first = lanes[first_lane];
  int ref = -1;
  for (unsigned g = group; g != 0; g &= g - 1) {
    const int l = __builtin_ctz(g);
    const warp_request& r = lanes[l];
    if (is_active_mask(r)) continue;
    if (ref < 0) {
      ref = l;
    } else if (r.op != lanes[ref].op || r.mask != lanes[ref].mask) {
      sync_hazard("Invalid arguments: lanes " + std::to_string(ref) + " and " + std::to_string(l) +
                      " of a warp meet at different warp operations: " +
                      warp_op_name(lanes[ref].op) + " with mask " + hex_mask(lanes[ref].mask) +
                      ", " + warp_op_name(r.op) + " with mask " + hex_mask(r.mask),
                  "=========     " + position_text(s.idx[base + l], blockIdx) + "\n");
      break;
    }
  }
  const unsigned gone = first.mask & lanes_below(s.n - warp * 32) & ~group;
  if (gone != 0 && !is_active_mask(first)) {
    sync_hazard("Invalid arguments: the mask " + hex_mask(first.mask) +
                    " of a warp operation names lanes that have exited (" + hex_mask(gone) + ")",
                "=========     " + position_text(s.idx[base + first_lane], blockIdx) + "\n");
  }
  if (bad_lane >= 0) {
    const warp_request& me = lanes[bad_lane];
    sync_hazard("Invalid arguments: a shuffle reads lane " + std::to_string(bad_src) +
                    ", outside its mask " + hex_mask(me.mask) + " or exited",
                "=========     " + position_text(s.idx[base + bad_lane], blockIdx) + "\n");
  }
}

// The fast path: the next thread that has not exited. It can run: had every live thread arrived,
// the barrier would be complete.
int next_live(const scheduler& s) {
  int i = s.current + 1 == s.n ? 0 : s.current + 1;
  if (s.live != s.n) {
    while (s.st[i] == state::done) i = i + 1 == s.n ? 0 : i + 1;
  }
  return i;
}

// The position of thread i, which resumes. A 1-D block's threads differ in x alone, and i is x.
inline void resume_position(const scheduler& s, int i) {
  if (__builtin_expect(s.one_d, 1)) {
    threadIdx.x = static_cast<unsigned>(i);
  } else {
    threadIdx = s.idx[i];
  }
}

// The fast path's move to the next thread, from one that arrived at the barrier or exited while
// another is live; returns once this context is resumed, by a thread that made it the current one:
// whether the fast path still holds.
[[gnu::always_inline]] inline bool pass_turn(scheduler& s) {
  const int me = s.current;
  s.current = next_live(s);
  jump(s.contexts, s.ring[me], s.ring[s.current]);
  if (__builtin_expect(s.fast_1d, 1)) {
    threadIdx.x = static_cast<unsigned>(s.current);
    return true;
  }
  resume_position(s, s.current);
  return s.fast;
}

// Leaves the current context for the next thread that can run (or, when none is left, for the
// worker's stack); returns when this context is resumed.
void switch_away(scheduler& s) {
  context* const me = s.ring[s.current];
  context* to = nullptr;
  if (s.live == 0) {
    to = &s.contexts.main;
  } else if (s.fast) {
    s.current = next_live(s);
    to = s.ring[s.current];
  } else {
    const int next = pick(s);
    if (next < 0) {
      s.failed = true;  // the slow path stays: the threads that resume see it
      if (s.synccheck) {
        report_stuck(s);
        reported(s);
      }
      to = &s.contexts.main;
    } else {
      s.current = next;
      to = s.ring[next];
    }
  }
  if (to == me) return;
  jump(s.contexts, me, to);
  resume_position(s, s.current);
}

// The thread that completed a barrier or a warp operation hands the block to the first thread
// in the order. Out of line, so that the forward path's code stays as it is.
[[gnu::noinline]] void restart_in_order(scheduler& s) {
  switch_away(s);
}

// Every waiting thread may go on: they wait in this generation, which ends here. Every live
// thread arrived, so none waits at a warp operation: the fast path holds again from here.
void complete_barrier(scheduler& s) {
  s.result_count = s.count;
  s.result_n = s.arrived;
  if (s.synccheck && s.strays > 0) report_divergent(s);
  s.count = 0;
  s.arrived = 0;
  ++s.gen;
  s.turn = s.current;
  if (s.ordered) release_barrier_in_order(s);
  set_fast(s, true);
}

int clamp_width(int width) {
  int w = 1;
  while (w < width && w < 32) w <<= 1;
  return width < 1 ? 32 : w;
}

// Every lane of the group has made its request: each lane's result, from the group's values.
void complete_warp(scheduler& s, int warp, unsigned group) {
  const std::size_t base = static_cast<std::size_t>(warp) * 32;
  warp_request* lanes = &s.req[base];
  int bad_src = -1;  // synccheck: the first lane that reads a lane outside the group
  int bad_lane = -1;
  unsigned votes = 0;
  for (unsigned g = group; g != 0; g &= g - 1) {
    const int l = __builtin_ctz(g);
    if (lanes[l].value != 0) votes |= 1U << l;
  }
  for (unsigned g = group; g != 0; g &= g - 1) {
    const int l = __builtin_ctz(g);
    warp_request& me = lanes[l];
    const int width = clamp_width(me.width);
    const int seg = l & ~(width - 1);
    const int pos = l & (width - 1);
    int src = l;
    switch (me.op) {
      case detail::kShflIdx:
        src = seg + (me.arg & (width - 1));
        break;
      case detail::kShflUp:
        src = pos >= me.arg ? l - me.arg : l;
        break;
      case detail::kShflDown:
        src = pos + me.arg < width ? l + me.arg : l;
        break;
      case detail::kShflXor:
        src = l ^ me.arg;
        if (src < 0 || src >= seg + width) src = l;  // a later segment: the own value
        break;
      default:
        break;
    }
    if (s.synccheck && me.op <= detail::kShflXor && src != l &&
        (src < 0 || src >= 32 || ((group >> src) & 1U) == 0) && bad_src < 0) {
      bad_src = src;
      bad_lane = l;
    }
    switch (me.op) {
      case detail::kBallot:
        me.result = votes;
        break;
      case detail::kAny:
        me.result = votes != 0;
        break;
      case detail::kAll:
        me.result = votes == group;
        break;
      case detail::kSyncWarp:
        me.result = group;  // __activemask reads the lanes that took part
        break;
      default:
        me.result =
            src >= 0 && src < 32 && ((group >> src) & 1U) != 0 ? lanes[src].value : me.value;
        break;
    }
    if (s.st[base + l] == state::at_warp) {
      s.st[base + l] = state::ready;
      if (s.ordered) wake_in_order(s, static_cast<int>(base) + l);
    }
  }
  s.warp_waiting[warp] &= ~group;
  if (s.synccheck) {
    check_group(s, warp, group, bad_lane, bad_src);
    reported(s);
  }
}

// The lanes a waiting lane's operation needs: those of its mask still running. Lanes at the block
// barrier cannot come to a warp operation first; __activemask's (a sync over all lanes) counts
// them out, any other operation waits for them (and so is found unable to go on).
unsigned needed(const scheduler& s, int warp, const warp_request& me) {
  unsigned m = me.mask & s.warp_live[warp];
  if (me.op == detail::kSyncWarp && me.arg == 1) {
    const std::size_t base = static_cast<std::size_t>(warp) * 32;
    for (unsigned g = m; g != 0; g &= g - 1) {
      const int l = __builtin_ctz(g);
      if (s.st[base + l] == state::at_barrier && s.gen_of[base + l] == s.gen) m &= ~(1U << l);
    }
  }
  return m;
}

// Completes every group of the warp whose lanes have all arrived.
void check_warp(scheduler& s, int warp) {
  for (bool progress = true; progress;) {
    progress = false;
    for (unsigned w = s.warp_waiting[warp]; w != 0; w &= w - 1) {
      const int l = __builtin_ctz(w);
      const warp_request& me = s.req[static_cast<std::size_t>(warp) * 32 + l];
      const unsigned group = needed(s, warp, me) | (1U << l);
      if ((group & ~s.warp_waiting[warp]) == 0) {
        complete_warp(s, warp, group);
        progress = true;
        break;
      }
    }
  }
}

// The calling thread, which runs on the worker's stack, becomes the first context of its block;
// or, all_held (racecheck), no thread runs on the worker's stack: each has a held context, and
// the worker starts thread 0.
void enter(scheduler& s, bool all_held) {
  const int cur =
      all_held
          ? 0
          : static_cast<int>(threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z));
  // run_in_order runs this block; racecheck's blocks never are.
  s.ordered = !all_held && s.order_serial == detail::tls.block_serial;
  // The threads before the calling one have exited: in thread order, or in the schedule's.
  const int first = s.ordered ? s.place[static_cast<std::size_t>(cur)] : cur;
  const int first_held = all_held ? 0 : first + 1;
  // A context for every thread not yet started. The launch reserved them, so only a change of the
  // pool between (another device's stack size) can leave this block unserved.
  if (!hold_contexts(s.contexts, s.n - first_held, context_stack_bytes(launch_stack_limit()),
                     &thread_entry)) {
    kernel_error(cudaErrorLaunchOutOfResources);
    throw block_stuck{};
  }
  detail::tls.cooperative = true;
  s.failed = false;
  detail::tls.leave = true;
  self().claimable = false;
  const auto n = static_cast<std::size_t>(s.n);
  if (s.st.size() < n) {
    s.st.resize(n);
    s.gen_of.resize(n);
    s.req.resize(n);
  }
  if (!s.ordered) {
    std::memset(s.st.data(), static_cast<int>(state::done), static_cast<std::size_t>(cur));
    std::memset(s.st.data() + cur, static_cast<int>(state::ready),
                n - static_cast<std::size_t>(cur));
  }
  const dim3 shape = blockDim;
  if (shape.x != s.idx_shape.x || shape.y != s.idx_shape.y || shape.z != s.idx_shape.z) {
    s.idx_of.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto u = static_cast<unsigned>(i);
      s.idx_of[i] = uint3{u % shape.x, u / shape.x % shape.y, u / (shape.x * shape.y)};
    }
    s.idx_shape = shape;
  }
  s.idx = s.idx_of.data();
  s.one_d = shape.y == 1 && shape.z == 1;
  threadIdx = s.idx[cur];  // resume_position writes x alone in 1-D: y and z start at 0 here
  const int ring_key = all_held ? -2 : cur;
  if (s.ordered) {
    enter_in_order(s, cur, first);
  } else if (s.ring_first != ring_key || s.ring_version != s.contexts.version ||
             s.ring_of.size() < n) {
    s.ring_of.assign(n, nullptr);
    if (!all_held) s.ring_of[static_cast<std::size_t>(cur)] = &s.contexts.main;
    const auto held0 = static_cast<std::size_t>(first_held);
    for (std::size_t i = held0; i < n; ++i) s.ring_of[i] = s.contexts.held[i - held0];
    s.ring_first = ring_key;
    s.ring_version = s.contexts.version;
  }
  s.ring = s.ring_of.data();
  adopt_worker_stack(s.contexts);
  const int warps = (s.n + 31) / 32;
  s.warp_live.assign(static_cast<std::size_t>(warps), 0);
  s.warp_waiting.assign(static_cast<std::size_t>(warps), 0);
  if (s.ordered) {
    for (int i = 0; i < s.n; ++i) {
      if (s.st[static_cast<std::size_t>(i)] != state::done) s.warp_live[i / 32] |= 1U << (i % 32);
    }
  } else {
    for (int w = 0; w < warps; ++w) {
      const int lo = w * 32;
      const unsigned exist = lanes_below(s.n - lo);
      const unsigned exited = cur > lo ? lanes_below(cur - lo) : 0;
      s.warp_live[w] = exist & ~exited;
    }
  }
  s.live = s.n - first;
  s.synccheck = check_on(check_synccheck);
  s.current = cur;
  s.turn = cur;
  s.arrived = 0;
  s.count = 0;
  set_fast(s, true);
}

// The current thread has returned from the kernel: the next one runs. Returns on the worker's
// stack once every thread has exited (or the rest can never go on), and on a context when it is
// given its next thread.
void finish_thread(scheduler& s) {
  if (kThreadSanitizer && s.racecheck) order_release(&s.end_order);
  const int i = s.current;
  s.st[i] = state::done;
  --s.live;
  if (!s.fast) {  // the fast path has no warp operation waiting, and leaves warp_live alone
    const int warp = i / 32;
    s.warp_live[warp] &= ~(1U << (i % 32));
    if (s.warp_waiting[warp] != 0) check_warp(s, warp);
  }
  if (s.arrived > 0 && s.arrived == s.live) complete_barrier(s);
  if (s.fast && s.live != 0) {
    pass_turn(s);
  } else {
    switch_away(s);
  }
}

// Makes the calling thread a context, or reports why it cannot be one.
bool cooperative(scheduler& s) {
  if (detail::tls.cooperative) return true;
  if (detail::tls.no_stops) {
    std::fprintf(stderr,
                 "kivcu_hostrt: %s reached a barrier or warp operation through an operator or a "
                 "constructor, in a body the kernel translation found to call no function: its "
                 "threads ran without stops, and the launch fails\n",
                 detail::tls.kernel->name);
    throw block_stuck{};
  }
  if (!detail::tls.whole_block) {
    // Only kernels that claimed lockstep ranges are cut below the block, and those promise to
    // synchronise nothing.
    throw block_stuck{};
  }
  s.n = static_cast<int>(blockDim.x * blockDim.y * blockDim.z);
  if (s.n == 1) return false;
  enter(s, false);
  return true;
}

// A context runs thread after thread: once its thread has returned it waits, parked here, for
// the next block to give it one.
[[noreturn]] void thread_entry() {
  scheduler& s = sched();
  arrived(s.contexts, nullptr);
  resume_position(s, s.current);
  for (;;) {
    // racecheck: the thread comes after what the worker prepared for its block, and so after
    // the blocks the worker ran before (whose ends it took), which is all this fiber's own past.
    if (kThreadSanitizer && s.racecheck) order_acquire(&s.start_order);
    try {
      detail::tls.kernel->run_thread(detail::tls.kernel->ctx);
    } catch (const std::exception& e) {
      report_exception(launched_kernel_name(), e.what());
      kernel_error(cudaErrorLaunchFailure);
    } catch (...) {
      report_exception(launched_kernel_name(), nullptr);
      kernel_error(cudaErrorLaunchFailure);
    }
    finish_thread(s);
  }
}

// racecheck: a thread passing the barrier comes after what every thread did before it, the
// threads that have exited (which count as arrived) too.
void pass_barrier(scheduler& s, const char* order) {
  order_acquire(order);
  if (s.live != s.n) order_acquire(&s.end_order);
}

// racecheck: the orders the block's threads gave, taken by the worker, whose next block (and the
// launching thread, once the launch ends) comes after them.
void take_block_orders(scheduler& s) {
  order_acquire(&s.end_order);
  order_acquire(&s.barrier_order[0]);
  order_acquire(&s.barrier_order[1]);
  for (const char& w : s.warp_order) order_acquire(&w);
}

void end_unordered(scheduler& s) {
  take_block_orders(s);
  s.contexts.switch_flags = 0;
  s.racecheck = false;
}

}  // namespace

void run_in_order(const work_item_plan& plan, long long block) {
  scheduler& s = worker_scheduler();
  const int n = static_cast<int>(plan.block_x * plan.block_y * plan.block_z);
  if (s.order.size() < static_cast<std::size_t>(n)) {
    s.order.resize(static_cast<std::size_t>(n));
    s.place.resize(static_cast<std::size_t>(n));
  }
  thread_order(plan.order, block, n, s.order.data());
  for (int j = 0; j < n; ++j) s.place[static_cast<std::size_t>(s.order[j])] = j;
  s.order_serial = detail::tls.block_serial;
  const detail::kernel_entry& k = *detail::tls.kernel;
  const unsigned bx = plan.block_x;
  const unsigned by = plan.block_y;
  for (int j = 0; j < n; ++j) {
    const auto i = static_cast<unsigned>(s.order[static_cast<std::size_t>(j)]);
    threadIdx = uint3{i % bx, i / bx % by, i / (bx * by)};
    k.run_thread(k.ctx);
    if (detail::tls.leave) {
      // The thread made the block cooperative: the scheduler has run the rest.
      if (detail::tls.cooperative) detail::leave_loop();
      return;
    }
  }
}

void prepare_block_scheduler() {
  worker_scheduler();
}

bool unordered_threads() {
  return kThreadSanitizer && check_on(check_racecheck);
}

void run_block_unordered() {
  scheduler& s = worker_scheduler();
  s.n = static_cast<int>(blockDim.x * blockDim.y * blockDim.z);
  enter(s, true);
  s.warp_order.resize(static_cast<std::size_t>((s.n + 31) / 32));
  s.racecheck = true;
#if defined(KIVCU_HOSTRT_TSAN)
  s.contexts.switch_flags = __tsan_switch_to_fiber_no_sync;
#endif
  restart_contexts(s.contexts, s.n, &thread_entry);
  // Every thread starts after what the worker prepared: the launch's order, and the blocks this
  // worker ran before (whose __shared__ variables are the same memory), not another thread's.
  order_release(&s.start_order);
  jump(s.contexts, &s.contexts.main, s.ring[0]);
  // Back on the worker's stack: every thread has exited, or the rest can never go on.
  end_unordered(s);
  detail::tls.cooperative = false;
  if (s.failed) {
    give_back_contexts(s.contexts, true);
    kernel_error(cudaErrorLaunchFailure);
  }
}

void back_to_worker_fiber() {
#if defined(KIVCU_HOSTRT_TSAN)
  scheduler* const s = t_sched;
  if (s == nullptr || !detail::tls.cooperative) return;
  void* const worker = s->contexts.main.tsan;
  // With an order: what the thread did before it stopped comes before what the worker does next.
  if (worker != nullptr && __tsan_get_current_fiber() != worker) {
    __tsan_switch_to_fiber(worker, 0);
  }
#endif
}

void abandon_item() {
  if (!detail::tls.cooperative) return;
  scheduler& s = sched();
  if (s.racecheck) end_unordered(s);
  back_on_worker_stack(s.contexts);
  // The contexts still holding frames are dropped with them, back to the pool.
  give_back_contexts(s.contexts, true);
  detail::tls.cooperative = false;
}

}  // namespace internal

namespace detail {

using internal::sched;
using internal::scheduler;

void leave_loop() {
  if (!tls.cooperative) return;
  scheduler& s = sched();
  internal::finish_thread(s);
  // Back on the worker's stack: every thread has exited, or the rest can never go on.
  tls.cooperative = false;
  if (s.failed) {
    internal::give_back_contexts(s.contexts, true);
    internal::kernel_error(cudaErrorLaunchFailure);
  }
}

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
}  // namespace

namespace {
// A thread arrives at the block barrier, with its predicate (0 for __syncthreads) and the call's
// line; returns once the barrier is complete, false if the thread is its block's only one (or
// runs outside a kernel). Every case: the first arrival of a block, the slow path, the last
// arrival, racecheck.
[[gnu::noinline]] bool arrive_any(int p, int line) {
  if (__builtin_expect(!tls.cooperative, 0)) {  // a cooperative block runs in an item
    if (!tls.in_item || !internal::cooperative(internal::worker_scheduler())) return false;
  }
  scheduler& s = *internal::t_sched;
  // racecheck's tests fold away outside the ThreadSanitizer build.
  char* const order = &s.barrier_order[s.gen & 1];
  if (internal::kThreadSanitizer && s.racecheck) internal::order_release(order);
  if (__builtin_expect(!s.fast, 0) && s.synccheck) internal::note_barrier(s, line);
  s.count += p;
  if (++s.arrived == s.live) {
    internal::complete_barrier(s);
    if (s.ordered) internal::restart_in_order(s);  // the next stretch starts at the order's first
    if (internal::kThreadSanitizer && s.racecheck) internal::pass_barrier(s, order);
    return true;
  }
  const int me = s.current;
  if (__builtin_expect(s.fast, 1)) {
    internal::pass_turn(s);
  } else {
    s.st[me] = internal::state::at_barrier;
    s.gen_of[me] = s.gen;
    if (s.ordered) internal::stop_in_order(s, me, true);
    const int warp = me / 32;
    if (s.warp_waiting[warp] != 0) internal::check_warp(s, warp);
    internal::switch_away(s);
  }
  if (__builtin_expect(!s.fast, 0)) {  // a failure keeps the slow path
    if (s.failed) throw internal::block_stuck{};
    s.st[me] = internal::state::ready;
  }
  if (internal::kThreadSanitizer && s.racecheck) internal::pass_barrier(s, order);
  return true;
}

// A thread resumed by the fast path found it left (a warp operation, or a failure).
[[gnu::noinline, gnu::cold]] void resumed_off_fast_path(scheduler& s) {
  if (s.failed) throw internal::block_stuck{};
  s.st[s.current] = internal::state::ready;
}

// The common case inline, everything else in arrive_any: the block is cooperative, on the fast
// path (no racecheck), and the thread is not the barrier's last. The line is only passed on, so
// that it is not kept across the switch.
template <bool Counted>
[[gnu::always_inline]] inline bool arrive(int p, int line) {
  if (__builtin_expect(tls.cooperative, 1)) {
    scheduler& s = *internal::t_sched;
    const bool plain = s.fast && !(internal::kThreadSanitizer && s.racecheck);
    if (__builtin_expect(plain && s.arrived + 1 != s.live, 1)) {
      ++s.arrived;
      if (Counted) s.count += p;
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
  return sync_result(kind, s.result_count, s.result_n);
}

void block_barrier(int line) {
  arrive<false>(0, line);
}

unsigned long long warp_op(int kind, unsigned mask, unsigned long long value, int arg, int width) {
  if (!tls.in_item || !internal::cooperative(internal::worker_scheduler())) {
    // A warp of one lane.
    switch (kind) {
      case kBallot:
        return value != 0 && (mask & 1U) != 0 ? 1U : 0U;
      case kAny:
      case kAll:
        return value != 0;
      case kSyncWarp:
        return 1U;
      default:
        return value;
    }
  }
  scheduler& s = sched();
  internal::write_states(s);
  const int warp = s.current / 32;
  char* const order = internal::kThreadSanitizer && s.racecheck
                          ? &s.warp_order[static_cast<std::size_t>(warp)]
                          : nullptr;
  if (order != nullptr) internal::order_release(order);
  const int lane = s.current % 32;
  internal::warp_request& me = s.req[s.current];
  me.op = kind;
  me.mask = mask;
  me.arg = arg;
  me.width = width;
  me.value = value;
  if (s.synccheck) {
    internal::check_request(lane, me);
    internal::reported(s);
  }
  s.warp_waiting[warp] |= 1U << lane;
  const unsigned group = internal::needed(s, warp, me) | (1U << lane);
  if ((group & ~s.warp_waiting[warp]) == 0) {
    internal::complete_warp(s, warp, group);
    if (order != nullptr) internal::order_acquire(order);
    if (s.ordered) internal::restart_in_order(s);  // the group leaves from the order's first
    return me.result;
  }
  s.st[s.current] = internal::state::at_warp;
  if (s.ordered) internal::stop_in_order(s, s.current, false);
  internal::switch_away(s);
  if (s.failed) throw internal::block_stuck{};
  if (order != nullptr) internal::order_acquire(order);
  return me.result;
}

unsigned warp_active_mask() {
  // A synchronisation over every lane still running that is not held at the block barrier: the
  // lanes that arrive together are the active ones.
  return static_cast<unsigned>(warp_op(kSyncWarp, 0xFFFFFFFFU, 0, 1, 32));
}

}  // namespace detail
}  // namespace kivcu_hostrt
