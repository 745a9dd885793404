// Cooperative launches: how one runs (every block at once, each on a participant of its own, for
// the whole launch, so that a block waiting at the barrier holds its worker while the others
// come) and the grid barrier of grid_group::sync, which the blocks of a launch made with
// cudaLaunchCooperativeKernel pass together. The run of the blocks on the participants is
// launch_run.cpp's (run_at_once), the launch's failures launch_errors.h's.
#include <condition_variable>

#include "internal.h"
#include "launch_errors.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// One launch runs at a time (the pool's launch lock), so one barrier serves.
struct grid_barrier {
  std::mutex mu;
  std::condition_variable cv;
  bool active = false;
  bool broken = false;  // a block faulted or threw: it will never come
  long long blocks = 0;
  long long arrived = 0;   // at the current generation's barrier
  long long finished = 0;  // blocks that ended: they count as arrived at every later barrier
  unsigned long long generation = 0;

  // Completes the generation if every block that has not finished is there.
  void release_if_complete() {
    if (arrived + finished >= blocks && arrived > 0) {
      arrived = 0;
      ++generation;
      cv.notify_all();
    }
  }
};

grid_barrier& barrier() {
  static grid_barrier* const b = new grid_barrier;  // never destroyed, like the pool's team
  return *b;
}

void cooperative_begin(long long blocks) {
  grid_barrier& b = barrier();
  std::lock_guard<std::mutex> lock(b.mu);
  b.active = true;
  b.broken = false;
  b.blocks = blocks;
  b.arrived = 0;
  b.finished = 0;
}

void cooperative_end() {
  grid_barrier& b = barrier();
  std::lock_guard<std::mutex> lock(b.mu);
  b.active = false;
}

}  // namespace

// Every block at once, block q on participant q: the launch lock reserves the workers for the
// whole launch, so that a block waiting at the grid barrier waits only for blocks that run. No
// block is run by the launching thread alone first, since it could wait there for the others.
cudaError_t run_cooperative(const work_item_plan& plan, const detail::kernel_entry& kernel,
                            int nworkers, std::size_t stack_limit) {
  if (plan.blocks > nworkers) return cudaErrorCooperativeLaunchTooLarge;
  const long long threads = static_cast<long long>(plan.block_x) * plan.block_y * plan.block_z;
  const long long on_contexts = plan.unordered ? threads : threads - 1;
  if (on_contexts > 0 && !reserve_contexts(static_cast<int>(on_contexts), stack_limit)) {
    return cudaErrorLaunchOutOfResources;
  }
  cooperative_begin(plan.items());
  run_at_once(plan, kernel);
  give_back_worker_contexts();
  cooperative_end();
  return launch_failures().take();
}

void cooperative_block_finished() {
  grid_barrier& b = barrier();
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.active) return;
  ++b.finished;
  b.release_if_complete();
}

void cooperative_break() {
  grid_barrier& b = barrier();
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.active) return;
  b.broken = true;
  b.cv.notify_all();
}

}  // namespace internal

namespace detail {

bool in_cooperative_launch() {
  if (!in_kernel()) return false;
  internal::grid_barrier& b = internal::barrier();
  std::lock_guard<std::mutex> lock(b.mu);
  return b.active;
}

bool grid_sync() {
  if (!in_cooperative_launch()) return false;
  // The block's threads arrive first, so that one of them may stand for the block at the grid
  // barrier; the others wait at the block's second barrier meanwhile.
  __syncthreads();
  if (threadIdx.x == 0 && threadIdx.y == 0 && threadIdx.z == 0) {
    internal::grid_barrier& b = internal::barrier();
    std::unique_lock<std::mutex> lock(b.mu);
    const unsigned long long gen = b.generation;
    ++b.arrived;
    b.release_if_complete();
    b.cv.wait(lock, [&] { return b.generation != gen || b.broken; });
  }
  __syncthreads();
  return true;
}

}  // namespace detail
}  // namespace kivcu_hostrt
