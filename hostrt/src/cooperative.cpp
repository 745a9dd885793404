// Cooperative launches: the grid barrier of grid_group::sync, which the blocks of a launch made
// with cudaLaunchCooperativeKernel pass together. Every block of such a launch runs on a worker
// of its own for the whole launch (see pool.cpp), so a block waiting at the barrier holds its
// worker while the others come.
#include <condition_variable>

#include "internal.h"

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
  static grid_barrier* const b = new grid_barrier;  // never destroyed, like the pool
  return *b;
}

}  // namespace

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
