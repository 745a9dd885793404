// The record each worker keeps while it runs kernel code: what the per-thread loop of a launch
// (launch.h) and the calls of kernel code that look at their block (barrier.h, warp.h,
// shared_memory.h) share. Those calls and the loop are their headers'; this one holds the record.
#ifndef KIVCU_HOSTRT_WORKER_H
#define KIVCU_HOSTRT_WORKER_H

namespace kivcu_hostrt {
namespace detail {

struct kernel_entry;

/// What the per-thread loop of a launch and the kernel's synchronising calls share, per worker.
struct worker_tls {
  bool leave = false;        // the loop stops after the current thread: claimed, or cooperative
  bool cooperative = false;  // the block's threads have become switched contexts
  bool in_item = false;      // the worker runs a work item of a kernel
  bool whole_block = true;   // the item is its whole block (else barriers cannot be kept)
  bool no_stops = false;     // the loop does not stop after a thread (see run_row_without_stops)
  const kernel_entry* kernel = nullptr;
  unsigned char* dynamic_shared = nullptr;
  bool watch_shared = false;  // a shared-variable hook is set or initcheck is on (set_shared_hook)
  unsigned long long block_serial = 0;  // counts the blocks the worker has begun
};
inline thread_local KIVCU_HOSTRT_TLS worker_tls tls{};

}  // namespace detail
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_WORKER_H
