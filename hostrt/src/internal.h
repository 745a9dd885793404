// What the rooms of the host runtime share: the records each one keeps and the few calls the
// others make into it. Private to hostrt/src.
//
//   errors.cpp        the error table: code, name and text of every error
//   thread_state.cpp  the calling thread's last error, current device and kernel position
//   settings.cpp      settings read from the environment, test hooks (fault injection, counters)
//   memory.cpp        the device memory table and the memory calls
//   pool.cpp          the worker pool and how a launch is cut into work items
//   block.cpp         barriers and warp operations: a block's threads as switched contexts
//   launch.cpp        launch checks, the lockstep offer, synchronisation
//   stream.cpp        streams and events: live handles, event times
//   device.cpp        device properties and attributes, memory information
//   symbols.cpp       copies into and out of __constant__ and __device__ variables
#ifndef KIVCU_HOSTRT_INTERNAL_H
#define KIVCU_HOSTRT_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "kivcu_hostrt/runtime.h"

namespace kivcu_hostrt {
namespace internal {

// ---- settings.cpp ---------------------------------------------------------------------------
/// An integer setting from the environment in [1, 4096], or fallback when unset or malformed.
int env_int(const char* name, int fallback);
int hardware_threads();
bool lockstep_enabled();

/// Counts one runtime call (see api_calls).
void count_call();
/// True if the armed cudaMalloc (or cudaMemcpy) injection fires with this call.
bool malloc_fault_injected();
bool memcpy_fault_injected();

// ---- thread_state.cpp -----------------------------------------------------------------------
/// What the runtime keeps per host thread.
struct thread_state {
  cudaError_t last_error = cudaSuccess;
  int device = 0;
  bool in_kernel = false;
  // The lockstep offer of the current work item (see detail::claim_threads).
  bool claimable = false;
  bool claimed = false;
  int claim_t0 = 0;
  int claim_t1 = 0;
  std::atomic<bool>* lockstep_seen = nullptr;  // the running kernel's record of claims
};
thread_state& self();

/// Records e as the calling thread's last error and returns it. Inside a kernel the error belongs
/// to the launch: it is recorded for the host thread that launched it.
cudaError_t fail(cudaError_t e);

// ---- memory.cpp -----------------------------------------------------------------------------
struct allocation {
  std::size_t size;
  int device;
};

/// Device memory bookkeeping. Allocations are keyed by their first byte.
struct memory_table {
  std::mutex mu;
  std::map<std::uintptr_t, allocation> live;
  std::vector<std::size_t> bytes;  // per device
  std::vector<std::size_t> count;  // per device
  int devices;

  memory_table();
  /// True if [p, p + n) lies inside one live allocation. Caller holds mu.
  bool covers(const void* p, std::size_t n) const;
};
memory_table& memory();

// ---- pool.cpp -------------------------------------------------------------------------------
/// How a launch is cut into work items: each block whole, or (for kernels that run their threads
/// in lockstep, one-dimensional blocks) into ranges of `chunk` consecutive threads.
struct work_item_plan {
  unsigned grid_x, grid_y, grid_z;
  unsigned block_x, block_y, block_z;
  long long blocks;  // grid_x * grid_y * grid_z
  int chunk;         // threads of x per work item
  int chunks_per_block;
  bool lockstep;  // read once per launch
  std::size_t shared_bytes;
  long long items() const { return blocks * chunks_per_block; }
};
/// Cuts `threads` threads per block into ranges when `may_split`.
void plan_chunks(work_item_plan* p, int nworkers, bool may_split);

/// Runs the launch on the pool; returns the first failure, if any. The configuration is valid.
cudaError_t run_on_pool(const detail::launch_config& cfg, const detail::kernel_entry& kernel);
/// Records e as the failure of the launch that the calling worker is running.
void kernel_error(cudaError_t e);

// ---- block.cpp ------------------------------------------------------------------------------
/// Called when an item ends by an exception: its remaining contexts are dropped.
void abandon_item();

// ---- stream.cpp -----------------------------------------------------------------------------
/// cudaSuccess for the default stream (0) and every live stream, else
/// cudaErrorInvalidResourceHandle. Records nothing.
cudaError_t check_stream(cudaStream_t stream);

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_INTERNAL_H
