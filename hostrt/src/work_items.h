// How a participant runs work items of a launch on the calling thread: the block's position and
// the item's records set, the kernel's per-thread loop (or each thread through its entry, or the
// threads a shared claim handed over) run, and an exception caught as the launch's failure; and
// a faulted item, reported where it stopped (work_items.cpp). Which items a participant runs is
// the run's (launch_run.cpp), the launch's failures are launch_errors.h's. Inline: every item of
// a launch passes through here.
#ifndef KIVCU_HOSTRT_WORK_ITEMS_H
#define KIVCU_HOSTRT_WORK_ITEMS_H

#include <algorithm>
#include <exception>
#include <limits>

#include "internal.h"
#include "launch_errors.h"

namespace kivcu_hostrt {
namespace internal {

/// The dynamic shared memory of the block the calling worker runs (its own for its life).
unsigned char* worker_shared_area();

// The item the calling participant runs outside the forward order (after_stopped).
inline thread_local long long t_item_now = 0;

class item_runner {
 public:
  /// The kernel of the launch whose items run next (with the launch lock held, none running).
  void set_kernel(const detail::kernel_entry& kernel) { kernel_ = kernel; }
  const char* kernel_name() const { return kernel_.name != nullptr ? kernel_.name : "(kernel)"; }

  /// After a jump out of a faulting item (guarded): the launch is abandoned, the item's records
  /// reset, and the stop reported where it happened (see work_items.cpp).
  void abandoned(const work_item_plan& plan);
  /// After a block stopped on a failing assert (the launch runs on): the first item after that
  /// block's, in the order the calling participant runs them.
  long long after_stopped(const work_item_plan& plan) const {
    if (plan.order.order != schedule_order::forward) return t_item_now + 1;
    const kernel_exit& x = last_exit();
    const long long block =
        x.block.x + static_cast<long long>(plan.grid_x) *
                        (x.block.y + static_cast<long long>(plan.grid_y) * x.block.z);
    return (block + 1) * plan.chunks_per_block;
  }

  /// The threads [k0, k1) that a claim handed over, from their global position on.
  void run_handed(const work_item_plan& plan, detail::claim_split* s) {
    const long long bx = plan.block_x;
    const long long g = s->first + s->k0;
    const int x0 = static_cast<int>(g % bx);
    const int count = s->k1 - s->k0;
    run_threads(plan, g / bx, x0, static_cast<int>(std::min<long long>(bx, x0 + count)), x0 + count,
                runner::split, s);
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
    t_item_now = item;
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

 private:
  void left_item();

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
      // An extern __shared__ array still points into the area (dynamic_shared_area). racecheck:
      // made by the worker before the block, not by the first of its threads to declare the
      // array (a thread-local's first use), which the others, unordered, would race with.
      if (plan.unordered) worker_shared_area();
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
      launch_failures().record(cudaErrorLaunchFailure);
      if (plan.cooperative) cooperative_break();
    } catch (const std::exception& e) {
      // An exception escaping a kernel is what a GPU reports as a failed launch.
      report_exception(kernel_name(), e.what());
      abandon_item();
      launch_failures().record(cudaErrorLaunchFailure);
      if (plan.cooperative) cooperative_break();
    } catch (...) {
      report_exception(kernel_name(), nullptr);
      abandon_item();
      launch_failures().record(cudaErrorLaunchFailure);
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

  detail::kernel_entry kernel_{};
};

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_WORK_ITEMS_H
