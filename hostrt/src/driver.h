// What the driver API's rooms share: the few calls each makes into another, and the way a driver
// call runs a runtime call. Private to hostrt/src.
//
//   driver_api.cpp      errors, cuInit and the version, devices, streams, events; the module,
//                       link and launch calls refused
//   driver_memory.cpp   allocations, copies, sets, pointer attributes
//   driver_contexts.cpp the contexts: primary ones, the per-thread stack, cuCtx*
//
// Each call is the runtime's call on the same devices, memory, streams and events, with the
// runtime's code turned into the driver's (the same number wherever both have one), and neither
// the runtime's last error nor its record of the calling thread's use changed by it. What the
// driver keeps beyond the runtime is the contexts.
#ifndef KIVCU_HOSTRT_DRIVER_H
#define KIVCU_HOSTRT_DRIVER_H

#include <cuda.h>

#include <cstdint>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {

// ---- driver_api.cpp -------------------------------------------------------------------------
/// The driver's code for a runtime's code.
CUresult to_driver(cudaError_t e);
/// What every call after cuInit begins with: CUDA_ERROR_NOT_INITIALIZED before cuInit, unless
/// the runtime has been used (which initialises the driver too).
CUresult ready();

// ---- driver_contexts.cpp --------------------------------------------------------------------
/// ready(), then a current context that is not destroyed, which becomes the runtime's current
/// device: what the calls that act on the current context begin with.
CUresult in_context();
/// The primary context of a device (a valid index).
CUcontext primary_context(int device);

// ---- what every room uses -------------------------------------------------------------------
inline bool valid_device(CUdevice dev) {
  return dev >= 0 && dev < device_count();
}

inline void* address(CUdeviceptr p) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(p));
}

/// Runs a runtime call for the driver: the thread's last error and its use of the runtime stay as
/// they were, since a driver call is neither.
template <class F>
CUresult through(F&& f) {
  thread_state& s = self();
  const cudaError_t last = s.last_error;
  const bool used = s.runtime_used;
  const cudaError_t e = f();
  s.last_error = last;
  s.runtime_used = used;
  return to_driver(e);
}

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_DRIVER_H
