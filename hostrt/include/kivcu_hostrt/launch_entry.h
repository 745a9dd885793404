// The launch entry of the host runtime: what a launch hands the runtime (its extents and
// configuration, the kernel's entry points) and the call that runs it. The loop behind a kernel's
// entry is thread_loop.h's, the launchers that build the entry launch.h's and
// translated_launch.h's; the runtime's side of the call is hostrt/src/launch.cpp's.
#ifndef KIVCU_HOSTRT_LAUNCH_ENTRY_H
#define KIVCU_HOSTRT_LAUNCH_ENTRY_H

#include <atomic>
#include <cstddef>

#include "kivcu_hostrt/runtime.h"

namespace kivcu_hostrt {

/// A launch extent: a count (one dimension) or a dim3. Counts are kept wide so that negative or
/// oversized requests are rejected, not wrapped.
struct extent {
  long long x;
  long long y;
  long long z;
  constexpr extent(long long n)  // NOLINT(google-explicit-constructor)
      : x(n), y(1), z(1) {}
  constexpr extent(const dim3& d)  // NOLINT(google-explicit-constructor)
      : x(d.x), y(d.y), z(d.z) {}
  /// A uint3 configures a launch as CUDA's dim3 constructor from it lets it.
  constexpr extent(const uint3& d)  // NOLINT(google-explicit-constructor)
      : x(d.x), y(d.y), z(d.z) {}
};

namespace detail {
/// Runs the threads of the current block with threadIdx.x in [x0, x1) (every y and z), one
/// after another; the runtime has set blockIdx, blockDim and gridDim.
using range_fn = void (*)(const void* ctx, int x0, int x1);
/// Runs the one thread whose position threadIdx holds.
using thread_fn = void (*)(const void* ctx);
/// Runs the current block's threads at once, in the order given (linear indices; nullptr: in
/// order): a kernel the translation cut at its barriers (split_block.h).
using block_fn = void (*)(const void* ctx, const int* order);

struct kernel_entry {
  range_fn run_range;
  thread_fn run_thread;
  const void* ctx;
  std::atomic<bool>* lockstep_seen;  // set once a launch of this kernel ran a lockstep claim
  const char* name;  // the kernel as the launch spells it ("k", "k<float, 4>", "(*fp)")
  /// For a launch queued to run after its call returns: copies the context and what it points to
  /// (the kernel's call and arguments, or its body with the parameters) into room, if it fits in
  /// its bytes, else onto the heap; sets *kept to the copy's context and returns the copy, which
  /// drop destroys (and frees, if it is not in room). Without them the launch runs before its
  /// call returns.
  void* (*keep)(const void* ctx, void* room, std::size_t bytes, const void** kept) = nullptr;
  void (*drop)(void* copy, void* room) = nullptr;
  /// A kernel split at its barriers: its whole block (in the schedules' order too).
  block_fn run_block = nullptr;
};

struct launch_config {
  extent grid;
  extent block;
  std::size_t shared_bytes;
  cudaStream_t stream;
  /// cudaLaunchCooperativeKernel: every block resident at once, grid_group::sync available.
  bool cooperative = false;
  /// The kernel's __launch_bounds__ (0: none): a larger block is cudaErrorLaunchOutOfResources.
  int max_threads = 0;
};

/// Queues the kernel's run over the grid on the launch's stream (or runs it, see
/// set_launch_mode). A rejected configuration runs nothing and becomes the last error; the error
/// is returned too.
cudaError_t launch(const launch_config& cfg, const kernel_entry& kernel);

/// The name of the kernel the calling worker runs (as its launch spells it), or nullptr outside a
/// kernel. Fault reports name the kernel with it.
const char* running_kernel_name();
}  // namespace detail
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_LAUNCH_ENTRY_H
