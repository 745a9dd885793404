// The limits of cudaDeviceSetLimit, one set per emulated device. The runtime's other rooms read
// them through device_limit: the block engine sizes the context stacks from cudaLimitStackSize,
// the device heap takes its size from cudaLimitMallocHeapSize. The values are plain atomics, so
// that a launch reads them without a lock.
#include <atomic>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

constexpr int kLimits = cudaLimitPersistingL2CacheSize + 1;
// CUDA's local memory per thread: a larger stack could not be asked of a GPU either.
constexpr std::size_t kMaxStackBytes = 512 * 1024;
// CUDA's largest nesting of device-side launches that may synchronise.
constexpr std::size_t kMaxSyncDepth = 24;
constexpr std::size_t kMaxL2FetchGranularity = 128;

// CUDA's defaults.
constexpr std::size_t kDefaults[kLimits] = {
    1024,             // cudaLimitStackSize
    1024 * 1024,      // cudaLimitPrintfFifoSize
    8 * 1024 * 1024,  // cudaLimitMallocHeapSize
    2,                // cudaLimitDevRuntimeSyncDepth
    2048,             // cudaLimitDevRuntimePendingLaunchCount
    0,                // cudaLimitMaxL2FetchGranularity: the host has no such fetch
    0,                // cudaLimitPersistingL2CacheSize: nor a persisting part of a cache
};

struct device_limits {
  std::atomic<std::size_t> value[kLimits];
  std::atomic<bool> frozen[kLimits];
};

// Never destroyed, and filled before any thread can see it. A device's record is its defaults
// until it is written.
device_limits* table() {
  static device_limits* const t = [] {
    auto* d = new device_limits[kMaxDevices];
    for (int dev = 0; dev < kMaxDevices; ++dev) {
      for (int l = 0; l < kLimits; ++l) {
        d[dev].value[l].store(kDefaults[l], std::memory_order_relaxed);
        d[dev].frozen[l].store(false, std::memory_order_relaxed);
      }
    }
    return d;
  }();
  return t;
}

bool known(cudaLimit limit) {
  return static_cast<int>(limit) >= 0 && static_cast<int>(limit) < kLimits;
}

// The value stored for a request, or an error: the checks CUDA makes, and its clamping of hints.
cudaError_t admit(cudaLimit limit, std::size_t* value) {
  switch (limit) {
    case cudaLimitStackSize:
      return *value <= kMaxStackBytes ? cudaSuccess : cudaErrorInvalidValue;
    case cudaLimitMallocHeapSize:
      return *value <= physical_memory() ? cudaSuccess : cudaErrorMemoryAllocation;
    case cudaLimitDevRuntimeSyncDepth:
      return *value <= kMaxSyncDepth ? cudaSuccess : cudaErrorInvalidValue;
    case cudaLimitMaxL2FetchGranularity:
      if (*value > kMaxL2FetchGranularity) *value = kMaxL2FetchGranularity;
      return cudaSuccess;
    case cudaLimitPersistingL2CacheSize:
      *value = 0;
      return cudaSuccess;
    case cudaLimitPrintfFifoSize:
    case cudaLimitDevRuntimePendingLaunchCount:
      return cudaSuccess;
  }
  return cudaErrorUnsupportedLimit;
}

}  // namespace

std::size_t device_limit(int device, cudaLimit limit) {
  if (device < 0 || device >= kMaxDevices || !known(limit)) return 0;
  return table()[device].value[limit].load(std::memory_order_relaxed);
}

void freeze_limit(int device, cudaLimit limit) {
  if (device < 0 || device >= kMaxDevices || !known(limit)) return;
  table()[device].frozen[limit].store(true, std::memory_order_relaxed);
}

void reset_limits(int device) {
  if (device < 0 || device >= kMaxDevices) return;
  for (int l = 0; l < kLimits; ++l) {
    table()[device].value[l].store(kDefaults[l], std::memory_order_relaxed);
    table()[device].frozen[l].store(false, std::memory_order_relaxed);
  }
}

}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;

cudaError_t cudaDeviceSetLimit(cudaLimit limit, std::size_t value) {
  count_call();
  if (const cudaError_t e = kivcu_hostrt::internal::settle()) return e;
  if (!kivcu_hostrt::internal::known(limit)) return fail(cudaErrorUnsupportedLimit);
  const int dev = kivcu_hostrt::internal::self().device;
  auto& d = kivcu_hostrt::internal::table()[dev];
  if (d.frozen[limit].load(std::memory_order_relaxed)) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = kivcu_hostrt::internal::admit(limit, &value)) return fail(e);
  d.value[limit].store(value, std::memory_order_relaxed);
  return cudaSuccess;
}

cudaError_t cudaDeviceGetLimit(std::size_t* pValue, cudaLimit limit) {
  count_call();
  if (pValue == nullptr) return fail(cudaErrorInvalidValue);
  if (!kivcu_hostrt::internal::known(limit)) return fail(cudaErrorUnsupportedLimit);
  *pValue = kivcu_hostrt::internal::device_limit(kivcu_hostrt::internal::self().device, limit);
  return cudaSuccess;
}
