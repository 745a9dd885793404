// What the registry (registry.cpp) tells the rooms that take a kernel's or a variable's address:
// the kernels' attributes and occupancy (functions.cpp), the driver's cuLaunchKernel
// (driver_api.cpp) and cudaDeviceReset (memory.cpp). Private to hostrt/src.
#ifndef KIVCU_HOSTRT_REGISTRY_H
#define KIVCU_HOSTRT_REGISTRY_H

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {

/// The kernel registered at address, or nullptr.
const detail::kernel_record* kernel_at(const void* address);
/// The kernel whose record is at function (a CUfunction of cudaGetFuncBySymbol's), or nullptr.
const detail::kernel_record* kernel_of(const void* function);
/// Launches the kernel registered at func with config (and its bounds) and the arguments args
/// points to: cudaErrorInvalidDeviceFunction for an address that is none.
cudaError_t launch_registered(const void* func, const detail::launch_config& config, void** args);
/// Every registered variable gets its initial value back, as when a GPU reloads the module.
void restore_symbols();

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_REGISTRY_H
