// synccheck's findings: what a GPU leaves undefined at barriers and warp operations, found as the
// block engine runs a block and reported in compute-sanitizer's words. The engine's rooms hand
// this one what they saw (barrier.cpp the places threads called a barrier from, warp.cpp a lane's
// request and a completed group, block_order.cpp the threads of a block that can never go on);
// writing a report whole and failing the launch is checks.cpp's (sync_hazard).
#include <cstdio>
#include <string>
#include <vector>

#include "block_engine.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

std::string thread_text(const uint3& t) {
  return "(" + std::to_string(t.x) + "," + std::to_string(t.y) + "," + std::to_string(t.z) + ")";
}

std::string thread_list(const std::vector<uint3>& threads, const char* where) {
  const auto count = static_cast<int>(threads.size());
  if (count == 0) return {};
  std::string first;
  for (int i = 0; i < count && i < 4; ++i) first += " " + thread_text(threads[i]);
  return "=========     " + std::to_string(count) + " thread" + (count == 1 ? "" : "s") +
         " waiting at " + where + ":" + first + (count > 4 ? " ...\n" : "\n");
}

std::string hex_mask(unsigned m) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", m);
  return b;
}

const char* warp_op_name(int op) {
  static const char* const names[] = {
      "__shfl_sync", "__shfl_up_sync", "__shfl_down_sync", "__shfl_xor_sync",  "__ballot_sync",
      "__any_sync",  "__all_sync",     "__syncwarp",       "__match_any_sync", "__match_all_sync"};
  return op >= 0 && op <= detail::kMatchAll ? names[op] : "a warp operation";
}

bool is_active_mask(const warp_request& r) {
  return r.op == detail::kSyncWarp && r.arg == 1;
}

// The threads of a completed barrier waited at different ones: on a GPU part of the block never
// reaches either (or both pass as one, which the programming model does not promise).
[[gnu::noinline, gnu::cold]] void report_divergent(const barrier_sites& b, int arrived,
                                                   const uint3* idx) {
  const auto threads = [](int n) { return std::to_string(n) + (n == 1 ? " thread" : " threads"); };
  const std::string place = "line " + std::to_string(b.line);
  const std::string stray = "line " + std::to_string(b.stray_line);
  sync_hazard(
      "Barrier error: threads of block " + thread_text(blockIdx) + " wait at different barriers",
      "=========     " + threads(arrived - b.strays) + " at " + place + "\n" +
          "=========     " + threads(b.strays) + " elsewhere, the first " +
          thread_text(idx[b.stray]) + " at " + stray + "\n");
}

}  // namespace

[[gnu::noinline, gnu::cold]] void note_barrier(barrier_sites& b, bool first, int thread, int line) {
  if (first) {
    b.line = line;
    b.strays = 0;
  }
  if (line == b.line) return;
  if (b.strays++ == 0) {
    b.stray = thread;
    b.stray_line = line;
  }
}

void check_barrier_sites(const barrier_sites& b, int arrived, const uint3* idx) {
  if (b.strays > 0) report_divergent(b, arrived, idx);
}

[[gnu::noinline, gnu::cold]] void report_stuck(const std::vector<uint3>& at_barrier,
                                               const std::vector<uint3>& at_warp) {
  sync_hazard("Barrier error: threads of block " + thread_text(blockIdx) +
                  " wait at a barrier or warp operation that the rest of the block never reaches",
              thread_list(at_barrier, "__syncthreads") + thread_list(at_warp, "a warp operation"));
}

// A warp operation against its rules: called by a lane outside its mask; or, once its group is
// complete, lanes that met at different operations (a GPU waits for the mask's lanes at the same
// one; warp.cpp groups only lanes of one mask), lanes of the mask that exited and so never arrived
// (__activemask, which meets every lane, excepted), or a shuffle reading a lane outside the group.
void check_request(int lane, const warp_request& me) {
  if ((me.mask >> lane & 1U) == 0) {
    sync_hazard(
        "Invalid arguments: a warp operation by a lane outside its mask " + hex_mask(me.mask),
        "=========     " + position_text(threadIdx, blockIdx) + "\n");
  }
}

[[gnu::noinline, gnu::cold]] void check_group(const warp_request* lanes, const uint3* idx,
                                              unsigned exist, unsigned group, int bad_lane,
                                              int bad_src) {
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
                  "=========     " + position_text(idx[l], blockIdx) + "\n");
      break;
    }
  }
  const unsigned gone = first.mask & exist & ~group;
  if (gone != 0 && !is_active_mask(first)) {
    sync_hazard("Invalid arguments: the mask " + hex_mask(first.mask) +
                    " of a warp operation names lanes that have exited (" + hex_mask(gone) + ")",
                "=========     " + position_text(idx[first_lane], blockIdx) + "\n");
  }
  if (bad_lane >= 0) {
    const warp_request& me = lanes[bad_lane];
    sync_hazard("Invalid arguments: a shuffle reads lane " + std::to_string(bad_src) +
                    ", outside its mask " + hex_mask(me.mask) + " or exited",
                "=========     " + position_text(idx[bad_lane], blockIdx) + "\n");
  }
}

}  // namespace internal
}  // namespace kivcu_hostrt
