// Launches: the checks a launch configuration must pass (a launch that passes them is queued, see
// stream_queue.cpp), the lockstep offer to gridstride loops, and the device's synchronisation.
#include <cstdio>

#include "capture.h"
#include "internal.h"

namespace kivcu_hostrt {
namespace {
bool within(const extent& e, const int (&limit)[3]) {
  return e.x >= 1 && e.x <= limit[0] && e.y >= 1 && e.y <= limit[1] && e.z >= 1 && e.z <= limit[2];
}
}  // namespace

namespace detail {

bool claim_threads(int* t0, int* t1, std::size_t max_width, long long elements, long long rows) {
  internal::thread_state& me = internal::self();
  if (!me.claimed) {
    // A loop without stops runs on after this thread: the claim's caller runs its own share.
    if (!me.claimable || tls.no_stops || static_cast<int>(threadIdx.x) != me.claim_t0) {
      return false;
    }
    if (static_cast<std::size_t>(me.claim_t1 - me.claim_t0) > max_width) {
      // A range within one block runs whole or thread by thread; one that reaches into the
      // following blocks (merged work items) is cut to the states that fit, and the runtime runs
      // the rest after it.
      if (me.claim_t1 <= static_cast<int>(blockDim.x) || max_width == 0) return false;
      me.claim_t1 = me.claim_t0 + static_cast<int>(max_width);
    }
    me.claimed = true;
    tls.leave = true;  // the claim runs the range; the per-thread loop stops after this thread
    // Read before written: every worker claims, and a store each time would bounce the line.
    if (me.lockstep_seen != nullptr && !me.lockstep_seen->load(std::memory_order_relaxed)) {
      me.lockstep_seen->store(true, std::memory_order_relaxed);
    }
    if (me.first_alone) internal::first_claim(elements, rows, max_width);
  }
  *t0 = me.claim_t0;
  *t1 = me.claim_t1;
  return true;
}

void not_translated(const char* name) {
  std::fprintf(stderr,
               "kivcu_hostrt: %s was launched with <<<...>>> but compiled without the kernel "
               "translation (kivcu_gpu_sources or kivcu-c++): it ran once as a plain call\n",
               name);
  internal::count_call();
  internal::fail(cudaErrorInvalidDeviceFunction);
}

const char* running_kernel_name() {
  return tls.in_item && tls.kernel != nullptr ? tls.kernel->name : nullptr;
}

cudaError_t launch(const launch_config& cfg, const kernel_entry& kernel) {
  if (internal::kThreadSanitizer) internal::tsan_after_fork();
  internal::count_call();
  if (const cudaError_t sticky = internal::sticky_error(); sticky != cudaSuccess) return sticky;
  const auto refuse = [](cudaError_t e) {
    internal::fail(e);
    return e;
  };
  if (!within(cfg.grid, kMaxGridDim) || !within(cfg.block, kMaxBlockDim) ||
      cfg.block.x * cfg.block.y * cfg.block.z > kMaxThreadsPerBlock) {
    return refuse(cudaErrorInvalidConfiguration);
  }
  if (cfg.max_threads > 0 && cfg.block.x * cfg.block.y * cfg.block.z > cfg.max_threads) {
    return refuse(cudaErrorLaunchOutOfResources);  // beyond the kernel's __launch_bounds__
  }
  if (cfg.shared_bytes > kSharedMemoryPerBlock) return refuse(cudaErrorInvalidValue);
  if (internal::check_launch_stream(cfg.stream) != cudaSuccess) {
    return refuse(cudaErrorInvalidResourceHandle);
  }
  if (internal::self().in_kernel) return refuse(cudaErrorNotSupported);  // no dynamic parallelism
  // All blocks of a cooperative launch are resident at once: one per worker, the multiprocessors
  // the device reports, each holding one block.
  if (cfg.cooperative && cfg.grid.x * cfg.grid.y * cfg.grid.z > worker_threads()) {
    return refuse(cudaErrorCooperativeLaunchTooLarge);
  }
  // A launch into a capturing stream becomes a node of the capture's graph and runs with it.
  if (cudaError_t e; internal::captured_kernel(cfg, kernel, &e)) return e;
  // A kernel that uses released memory must fault, and a later allocation must not take it back.
  internal::seal_released();
  if (kernel.keep != nullptr && internal::queueing()) return internal::queue_launch(cfg, kernel);
  // Run before the call returns, after the work queued before it.
  internal::await_mark(internal::last_mark());
  const cudaError_t e = internal::run_on_pool(cfg, kernel);
  internal::stream_work_done(cfg.stream);
  if (internal::is_sticky(e)) internal::make_sticky(internal::self().device, e);
  if (e != cudaSuccess) internal::fail(e);
  return e;
}

}  // namespace detail
}  // namespace kivcu_hostrt

cudaError_t cudaDeviceSynchronize() {
  kivcu_hostrt::internal::count_call();
  if (const cudaError_t e = kivcu_hostrt::internal::capture_forbids_unsafe()) {
    return kivcu_hostrt::internal::fail(e);
  }
  const cudaError_t e = kivcu_hostrt::internal::settle();
  kivcu_hostrt::internal::await_device();
  return e;
}
