// A block's threads as contexts: the first thread that synchronises makes the block cooperative
// (the synchronising one keeps the worker's stack, the ones after it each take a held context);
// each context runs thread after thread, from its entry to its exit; threads that have returned
// count as exited, as on a GPU. Which thread runs next is block_order.cpp's, what they wait for
// barrier.cpp's and warp.cpp's; the contexts themselves are context.h's, the ones a worker holds
// context_pool.h's.
//
// Under racecheck in the ThreadSanitizer build every thread of a block has a context of its own
// from its start, thread 0 too (run_block_unordered): the worker only starts the block and waits
// for it, the switches order nothing for the sanitizer, and the barriers and warp operations
// release and acquire what a GPU orders by them. racecheck comes before the schedules: its blocks
// run their threads that way under any schedule, which then orders only the launch's blocks.
#include <cstdio>
#include <exception>
#include <memory>

#include "block_engine.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

[[noreturn]] void thread_entry();

// The calling thread, which runs on the worker's stack, becomes the first context of its block of
// n threads; or, all_held (racecheck), no thread runs on the worker's stack: each has a held
// context, and the worker starts thread 0.
void enter(scheduler& s, int n, bool all_held) {
  const int cur =
      all_held
          ? 0
          : static_cast<int>(threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z));
  const int first = entry_place(s, n, cur, all_held);
  const int first_held = all_held ? 0 : first + 1;
  // A context for every thread not yet started. The launch reserved them, so only a change of the
  // pool between (another device's stack size) can leave this block unserved.
  if (!hold_contexts(s.contexts, n - first_held, context_stack_bytes(launch_stack_limit()),
                     &thread_entry)) {
    kernel_error(cudaErrorLaunchOutOfResources);
    throw block_stuck{};
  }
  detail::tls.cooperative = true;
  detail::tls.leave = true;
  self().claimable = false;
  start_run(s, cur, first, all_held);
  adopt_worker_stack(s.contexts);
  start_warps(s, cur, all_held);
  start_barrier(s);
  set_fast(s, true);
}

// The current thread has returned from the kernel: the next one runs. Returns on the worker's
// stack once every thread has exited (or the rest can never go on), and on a context when it is
// given its next thread.
void finish_thread(scheduler& s) {
  if (unordered(s)) order_release(&s.race.end_order);
  const int i = s.run.current;
  thread_exits(s);
  if (!s.run.fast) lane_exited(s, i);
  barrier_after_exit(s);
  if (s.run.fast && s.run.live != 0) {
    pass_turn(s);
  } else {
    switch_away(s);
  }
}

// A context runs thread after thread: once its thread has returned it waits, parked here, for
// the next block to give it one.
[[noreturn]] void thread_entry() {
  scheduler& s = sched();
  arrived(s.contexts, nullptr);
  resume_position(s, s.run.current);
  for (;;) {
    // racecheck: the thread comes after what the worker prepared for its block, and so after
    // the blocks the worker ran before (whose ends it took), which is all this fiber's own past.
    if (unordered(s)) order_acquire(&s.race.start_order);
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

// racecheck: the orders the block's threads gave, taken by the worker, whose next block (and the
// launching thread, once the launch ends) comes after them.
void end_unordered(scheduler& s) {
  acquire_exits(s);
  acquire_barrier_orders(s);
  acquire_warp_orders(s);
  s.contexts.switch_flags = 0;
  s.race.racecheck = false;
}

}  // namespace

scheduler& worker_scheduler() {
  if (t_sched == nullptr) {
    thread_local std::unique_ptr<scheduler> owned;
    owned = std::make_unique<scheduler>();
    t_sched = owned.get();
    watch_stacks(&owned->contexts);
  }
  return *t_sched;
}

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
  const int n = static_cast<int>(blockDim.x * blockDim.y * blockDim.z);
  if (n == 1) return false;
  enter(s, n, false);
  return true;
}

void prepare_block_scheduler() {
  worker_scheduler();
}

bool unordered_threads() {
  return kThreadSanitizer && check_on(check_racecheck);
}

void run_block_unordered() {
  scheduler& s = worker_scheduler();
  enter(s, static_cast<int>(blockDim.x * blockDim.y * blockDim.z), true);
  s.race.racecheck = true;
#if defined(KIVCU_HOSTRT_TSAN)
  s.contexts.switch_flags = __tsan_switch_to_fiber_no_sync;
#endif
  restart_contexts(s.contexts, s.run.n, &thread_entry);
  // Every thread starts after what the worker prepared: the launch's order, and the blocks this
  // worker ran before (whose __shared__ variables are the same memory), not another thread's.
  order_release(&s.race.start_order);
  jump(s.contexts, &s.contexts.main, s.run.ring[0]);
  // Back on the worker's stack: every thread has exited, or the rest can never go on.
  end_unordered(s);
  detail::tls.cooperative = false;
  if (s.run.failed) {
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
  if (worker != nullptr && tsan_fiber_current() != worker) tsan_fiber_switch(worker, 0);
#endif
}

void abandon_item() {
  if (!detail::tls.cooperative) return;
  scheduler& s = sched();
  if (s.race.racecheck) end_unordered(s);
  back_on_worker_stack(s.contexts);
  // The contexts still holding frames are dropped with them, back to the pool.
  give_back_contexts(s.contexts, true);
  detail::tls.cooperative = false;
}

}  // namespace internal

namespace detail {

void leave_loop() {
  if (!tls.cooperative) return;
  internal::scheduler& s = internal::sched();
  internal::finish_thread(s);
  // Back on the worker's stack: every thread has exited, or the rest can never go on.
  tls.cooperative = false;
  if (s.run.failed) {
    internal::give_back_contexts(s.contexts, true);
    internal::kernel_error(cudaErrorLaunchFailure);
  }
}

}  // namespace detail
}  // namespace kivcu_hostrt
