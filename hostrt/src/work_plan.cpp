// How a launch is cut into work items (work_item_plan): its grid and blocks, the schedule and
// the checks it runs under, whether its blocks are cut below the block for lockstep claims and
// into how many items. Who runs the items, and when, is the run's (launch_run.cpp).
#include <algorithm>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// Splits each block into ranges of consecutive threads; a range is one work item, which one
// lockstep gridstride call advances row by row. Long ranges read long runs of memory per row;
// many ranges keep every worker busy to the end. The range is chosen among the block and its
// halvings (halving while above 32 threads) by an estimate of the busiest worker's time: the
// threads it runs when it takes whole items in turn, each row of an item costing as much again as
// 48 more threads (starting a run of memory on a new page). On a tie the longer range wins.
// Items that are merged (see run_items) are cut to eight threads instead.
void plan_chunks(work_item_plan* p, int nworkers, bool may_split) {
  const long long blocks = p->blocks;
  const int threads = static_cast<int>(p->block_x);
  p->chunk = threads;
  if (may_split && p->merge) {
    // Merged items read long runs whatever their size, so they are cut to one group of eight
    // threads (a vector of the lockstep loop): the shares of the participants, whole items, are
    // then equal to within eight threads, and a small launch's first item, run before the pool
    // is woken, is a small part of it.
    p->chunk = std::min(threads, 8);
  } else if (may_split && nworkers > 1) {
    constexpr double kRowCost = 48.0;
    const auto cost = [&](int chunk) {
      const long long items = blocks * ((threads + chunk - 1) / chunk);
      const long long busiest = (items + nworkers - 1) / nworkers * chunk;
      return static_cast<double>(busiest) * (chunk + kRowCost) / chunk;
    };
    for (int c = threads; c > 32;) {
      c = (c + 1) / 2;
      if (cost(c) < cost(p->chunk)) p->chunk = c;
    }
  }
  p->chunks_per_block = (threads + p->chunk - 1) / p->chunk;
}

}  // namespace

work_item_plan plan_launch(const detail::launch_config& cfg, int nworkers,
                           const std::atomic<bool>& lockstep_seen) {
  work_item_plan plan{};
  plan.grid_x = static_cast<unsigned>(cfg.grid.x);
  plan.grid_y = static_cast<unsigned>(cfg.grid.y);
  plan.grid_z = static_cast<unsigned>(cfg.grid.z);
  plan.block_x = static_cast<unsigned>(cfg.block.x);
  plan.block_y = static_cast<unsigned>(cfg.block.y);
  plan.block_z = static_cast<unsigned>(cfg.block.z);
  plan.blocks = cfg.grid.x * cfg.grid.y * cfg.grid.z;
  plan.cooperative = cfg.cooperative;
  plan.unordered = unordered_threads();
  plan.order = launch_schedule(plan.blocks);
  // A cooperative launch's blocks wait for each other: each runs whole, on its own participant.
  // A claim runs its threads side by side, in thread order: not under another schedule. Under
  // racecheck every thread runs on its own: none is claimed by another.
  plan.lockstep = !plan.cooperative && !plan.unordered && lockstep_enabled() && plan.block_y == 1 &&
                  plan.block_z == 1 && plan.order.order == schedule_order::forward;
  plan.shared_bytes = cfg.shared_bytes;
  plan.poison_shared = cfg.shared_bytes > 0 && check_on(check_initcheck);
  // Only a kernel known to run its threads in lockstep is cut below the block: any other may
  // synchronise its block, which must then run whole on one worker.
  plan.claims = plan.lockstep && lockstep_seen.load();
  // Merged claims: each participant's share of a row is one run, as long as the participant
  // count allows, where items one block wide would cut it into many passes over the rows. A
  // participant that finishes early takes a share of a running claim (see take_splits), which
  // keeps them balanced.
  plan.merge = plan.claims && plan.grid_y == 1 && plan.grid_z == 1;
  plan_chunks(&plan, nworkers, plan.claims);
  return plan;
}

}  // namespace internal
}  // namespace kivcu_hostrt
