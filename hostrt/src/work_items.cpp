// The rest of how a participant runs work items (work_items.h), what is not on an item's path:
// the dynamic shared memory of a worker's blocks, and the abandoning of a launch whose item
// faulted or stopped (assert, __trap), with the report of where it stopped. The report's text is
// traps.cpp's, the fault's catching fault.cpp's.
#include <memory>

#include "work_items.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// The dynamic shared memory of the block a worker runs.
struct alignas(64) shared_area {
  unsigned char bytes[kSharedMemoryPerBlock];
};

}  // namespace

unsigned char* worker_shared_area() {
  thread_local std::unique_ptr<shared_area> area;
  if (!area) area = std::make_unique<shared_area>();
  return area->bytes;
}

// After a jump out of a faulting item: what run_item would have reset, and a block's
// cooperative contexts (the fault may have been taken on one of their stacks) dropped.
void item_runner::left_item() {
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

void item_runner::abandoned(const work_item_plan& plan) {
  left_item();
  if (plan.cooperative) cooperative_break();  // the others must not wait for this block
  const kernel_exit x = last_exit();
  // A failing assert stops its own block, as on a GPU, where every block that fails one prints
  // its line: the other blocks run on. Every other cause ends the launch.
  if (x.cause != cudaErrorAssert) launch_failures().abandon();
  launch_failures().record_sticky(x.cause);
  // Where a call stopped the kernel (assert, __trap), or a block's own context faulted, the
  // position is the thread's. A fault (or a division's trap) in the per-thread loop may come
  // before the loop's store of the position (the compiler sinks it), and a lockstep claim runs
  // many GPU threads on this one: the item's threads then run again one by one, each called through
  // the kernel's entry, so that the report names the thread that stops. What they write a second
  // time is of no account: the launch has failed. A cooperative launch's blocks wait for each other
  // at the grid barrier: none runs again. Outside forward every thread is called through the
  // kernel's entry: its position is known.
  const bool known = plan.cooperative || x.cause == cudaErrorHardwareStackError ||
                     (!x.claimed && (!x.signalled || x.cooperative ||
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

}  // namespace internal

namespace detail {
unsigned char* dynamic_shared_area() {
  // Set by the worker before the block's threads run, which then only read it.
  return tls.dynamic_shared != nullptr ? tls.dynamic_shared : internal::worker_shared_area();
}
}  // namespace detail
}  // namespace kivcu_hostrt
