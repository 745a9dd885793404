// Barriers and warp operations. A worker runs the threads of a block one after another on its own
// stack; the first thread that synchronises makes the block cooperative: from then on each thread
// is a context (the synchronising one keeps the worker's stack, the threads not yet started get
// stacks of their own as they start) and a thread that must wait switches to the next one that
// can run, in thread order. Threads that have returned count as exited, as on a GPU. The contexts
// themselves (stacks, the switch) are context.cpp's; this room decides which one runs.
#include <cstdint>
#include <memory>
#include <vector>

#include "context.h"
#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

enum class state : unsigned char { pending, ready, at_barrier, at_warp, done };

struct slot {
  context* ctx = nullptr;
  state st = state::pending;
  unsigned gen = 0;  // at_barrier: the barrier generation it waits in
  uint3 idx{0, 0, 0};
  // The lane's request at a warp operation, and its result.
  int op = 0;
  unsigned mask = 0;
  int arg = 0;
  int width = 32;
  unsigned long long value = 0;
  unsigned long long result = 0;
};

struct deadlock {};  // thrown into the kernel on the worker's stack when no thread can go on

struct scheduler {
  bool failed = false;  // every remaining thread waits for one that never comes
  int n = 0;
  int current = 0;
  int live = 0;  // threads not exited (started or not)
  int arrived = 0;
  unsigned gen = 0;      // the barrier generation; threads waiting in an older one may go on
  int count = 0;         // predicates of the barrier being reached
  int result_count = 0;  // of the barrier passed last, and how many threads took part
  int result_n = 0;
  context_store contexts;
  std::vector<slot> slots;
  std::vector<unsigned> warp_live;     // per warp: lanes not exited
  std::vector<unsigned> warp_waiting;  // per warp: lanes at a warp operation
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

bool runnable(const scheduler& s, const slot& t) {
  return t.st == state::ready || t.st == state::pending ||
         (t.st == state::at_barrier && t.gen != s.gen);
}

// The next thread after the current one, in thread order, that can run; -1 if none.
int pick(const scheduler& s) {
  int i = s.current;
  for (int k = 0; k < s.n; ++k) {
    if (++i == s.n) i = 0;
    if (runnable(s, s.slots[i])) return i;
  }
  return -1;
}

// Leaves the current context for the next runnable thread (or, when none is left, for the
// worker's stack); returns when this context is resumed.
void switch_away(scheduler& s, bool exiting) {
  const int self_index = s.current;
  context* me = s.slots[self_index].ctx;
  const int next = pick(s);
  context* to = nullptr;
  if (next < 0) {
    if (s.live > 0) s.failed = true;
    to = &s.contexts.main;
  } else {
    slot& t = s.slots[next];
    if (t.st == state::pending) {
      t.ctx = start_context(s.contexts, &thread_entry);
      t.st = state::ready;
    }
    s.current = next;
    to = t.ctx;
  }
  if (exiting) s.slots[self_index].ctx = nullptr;
  if (to == me) return;
  jump(s.contexts, me, to, exiting);
  threadIdx = s.slots[s.current].idx;
}

unsigned lanes_below(int n) {
  return n >= 32 ? 0xFFFFFFFFU : (1U << n) - 1U;
}

// Every waiting thread may go on: they wait in this generation, which ends here.
void complete_barrier(scheduler& s) {
  s.result_count = s.count;
  s.result_n = s.arrived;
  s.count = 0;
  s.arrived = 0;
  ++s.gen;
}

int clamp_width(int width) {
  int w = 1;
  while (w < width && w < 32) w <<= 1;
  return width < 1 ? 32 : w;
}

// Every lane of the group has made its request: each lane's result, from the group's values.
void complete_warp(scheduler& s, int warp, unsigned group) {
  slot* lanes = &s.slots[static_cast<std::size_t>(warp) * 32];
  unsigned votes = 0;
  for (unsigned g = group; g != 0; g &= g - 1) {
    const int l = __builtin_ctz(g);
    if (lanes[l].value != 0) votes |= 1U << l;
  }
  for (unsigned g = group; g != 0; g &= g - 1) {
    const int l = __builtin_ctz(g);
    slot& me = lanes[l];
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
    if (me.st == state::at_warp) me.st = state::ready;
  }
  s.warp_waiting[warp] &= ~group;
}

// The lanes a waiting lane's operation needs: those of its mask still running. Lanes at the block
// barrier cannot come to a warp operation first; __activemask's (a sync over all lanes) counts
// them out, any other operation waits for them (and so is found unable to go on).
unsigned needed(const scheduler& s, int warp, const slot& me) {
  unsigned m = me.mask & s.warp_live[warp];
  if (me.op == detail::kSyncWarp && me.arg == 1) {
    const slot* lanes = &s.slots[static_cast<std::size_t>(warp) * 32];
    for (unsigned g = m; g != 0; g &= g - 1) {
      const int l = __builtin_ctz(g);
      if (lanes[l].st == state::at_barrier && lanes[l].gen == s.gen) m &= ~(1U << l);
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
      const slot& me = s.slots[static_cast<std::size_t>(warp) * 32 + l];
      const unsigned group = needed(s, warp, me) | (1U << l);
      if ((group & ~s.warp_waiting[warp]) == 0) {
        complete_warp(s, warp, group);
        progress = true;
        break;
      }
    }
  }
}

// The calling thread, which runs on the worker's stack, becomes the first context of its block.
void enter(scheduler& s) {
  const int cur =
      static_cast<int>(threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z));
  // A context for every thread not yet started. The launch reserved them, so only a change of the
  // pool between (another device's stack size) can leave this block unserved.
  if (!hold_contexts(s.contexts, s.n - 1 - cur, context_stack_bytes(launch_stack_limit()))) {
    kernel_error(cudaErrorLaunchOutOfResources);
    throw deadlock{};
  }
  detail::tls.cooperative = true;
  s.failed = false;
  detail::tls.leave = true;
  self().claimable = false;
  s.slots.assign(static_cast<std::size_t>(s.n), slot{});
  const unsigned bx = blockDim.x;
  const unsigned by = blockDim.y;
  for (int i = 0; i < s.n; ++i) {
    slot& t = s.slots[i];
    const auto u = static_cast<unsigned>(i);
    t.idx = uint3{u % bx, u / bx % by, u / (bx * by)};
    if (i < cur) t.st = state::done;
  }
  s.slots[cur].st = state::ready;
  s.slots[cur].ctx = &s.contexts.main;
  adopt_worker_stack(s.contexts);
  const int warps = (s.n + 31) / 32;
  s.warp_live.assign(static_cast<std::size_t>(warps), 0);
  s.warp_waiting.assign(static_cast<std::size_t>(warps), 0);
  for (int w = 0; w < warps; ++w) {
    const int lo = w * 32;
    const unsigned exist = lanes_below(s.n - lo);
    const unsigned exited = cur > lo ? lanes_below(cur - lo) : 0;
    s.warp_live[w] = exist & ~exited;
  }
  s.live = s.n - cur;
  s.current = cur;
  s.arrived = 0;
  s.count = 0;
}

// The current thread has returned from the kernel.
void exit_current(scheduler& s) {
  const int i = s.current;
  s.slots[i].st = state::done;
  --s.live;
  const int warp = i / 32;
  s.warp_live[warp] &= ~(1U << (i % 32));
  if (s.warp_waiting[warp] != 0) check_warp(s, warp);
  if (s.arrived > 0 && s.arrived == s.live) complete_barrier(s);
}

// Makes the calling thread a context, or reports why it cannot be one.
bool cooperative(scheduler& s) {
  if (detail::tls.cooperative) return true;
  if (!detail::tls.whole_block) {
    // Only kernels that claimed lockstep ranges are cut below the block, and those promise to
    // synchronise nothing.
    throw deadlock{};
  }
  s.n = static_cast<int>(blockDim.x * blockDim.y * blockDim.z);
  if (s.n == 1) return false;
  enter(s);
  return true;
}

[[noreturn]] void thread_entry() {
  scheduler& s = sched();
  arrived(s.contexts, nullptr);
  threadIdx = s.slots[s.current].idx;
  try {
    detail::tls.kernel->run_thread(detail::tls.kernel->ctx);
  } catch (...) {
    kernel_error(cudaErrorLaunchFailure);
  }
  exit_current(s);
  switch_away(s, true);
  __builtin_unreachable();
}

void throw_if_failed(const scheduler& s) {
  if (s.failed) throw deadlock{};
}

}  // namespace

void abandon_item() {
  if (!detail::tls.cooperative) return;
  scheduler& s = sched();
  back_on_worker_stack(s.contexts);
  // The contexts still holding frames are dropped with them; their stacks are reused.
  for (auto& t : s.slots) {
    release_abandoned(s.contexts, t.ctx);
    t.ctx = nullptr;
  }
  release(s.contexts, s.contexts.zombie);
  s.contexts.zombie = nullptr;
  detail::tls.cooperative = false;
}

}  // namespace internal

namespace detail {

using internal::sched;
using internal::scheduler;

void leave_loop() {
  if (!tls.cooperative) return;
  scheduler& s = sched();
  internal::exit_current(s);
  if (s.live > 0) internal::switch_away(s, false);
  // Back on the worker's stack: every thread has exited, or the rest can never go on.
  const bool failed = s.failed;
  for (auto& t : s.slots) {
    internal::release_abandoned(s.contexts, t.ctx);  // frames only if the block failed
    t.ctx = nullptr;
  }
  tls.cooperative = false;
  if (failed) internal::kernel_error(cudaErrorLaunchFailure);
}

int block_sync(int kind, int predicate) {
  const int p = predicate != 0 ? 1 : 0;
  const auto result = [kind](int count, int n) {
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
  };
  if (!tls.in_item) return result(p, 1);
  scheduler& s = internal::worker_scheduler();
  if (!internal::cooperative(s)) return result(p, 1);
  internal::slot& me = s.slots[s.current];
  s.count += p;
  ++s.arrived;
  if (s.arrived == s.live) {
    internal::complete_barrier(s);
    return result(s.result_count, s.result_n);
  }
  me.st = internal::state::at_barrier;
  me.gen = s.gen;
  const int warp = s.current / 32;
  if (s.warp_waiting[warp] != 0) internal::check_warp(s, warp);
  internal::switch_away(s, false);
  internal::throw_if_failed(s);
  me.st = internal::state::ready;
  return result(s.result_count, s.result_n);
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
  const int warp = s.current / 32;
  const int lane = s.current % 32;
  internal::slot& me = s.slots[s.current];
  me.op = kind;
  me.mask = mask;
  me.arg = arg;
  me.width = width;
  me.value = value;
  s.warp_waiting[warp] |= 1U << lane;
  const unsigned group = internal::needed(s, warp, me) | (1U << lane);
  if ((group & ~s.warp_waiting[warp]) == 0) {
    internal::complete_warp(s, warp, group);
    return me.result;
  }
  me.st = internal::state::at_warp;
  internal::switch_away(s, false);
  internal::throw_if_failed(s);
  return me.result;
}

unsigned warp_active_mask() {
  // A synchronisation over every lane still running that is not held at the block barrier: the
  // lanes that arrive together are the active ones.
  return static_cast<unsigned>(warp_op(kSyncWarp, 0xFFFFFFFFU, 0, 1, 32));
}

}  // namespace detail
}  // namespace kivcu_hostrt
