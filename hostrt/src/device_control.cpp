// What a program sets for a device as a whole: its flags, its cache and shared-memory
// configuration, peer access between the emulated devices, and the profiler's range. Each is kept
// per device and forgotten by cudaDeviceReset (which also resets the device's memory pools).
#include <algorithm>
#include <set>
#include <utility>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// Device settings are held in arrays of atomics indexed by device number, so reading or writing
// one takes no lock, while peer access is a set of pairs behind a mutex with its size mirrored in
// an atomic. The setters validate their argument first and then write the slot of the calling
// thread's current device, self().device. Peer queries from the launcher come in through
// peer_enabled, and reset_device_control puts a device back to its defaults.
std::atomic<unsigned> g_flags[kMaxDevices];
// cudaDeviceSetCacheConfig's preference: reported back only.
std::atomic<int> g_cache_config[kMaxDevices];

// Pairs (device, peer): kernels of device reach peer's memory. The count lets the launcher's
// pointer check skip the lock while no access is enabled.
struct peer_table {
  // Guards enabled; count is also stored only with this held, so the two cannot drift apart.
  std::mutex mu;
  // The pairs are ordered: device 0 enabling peer 1 inserts {0, 1} and leaves {1, 0} absent.
  std::set<std::pair<int, int>> enabled;
  std::atomic<int> count{0};
};
peer_table& peers() {
  static peer_table* const t = new peer_table;  // never destroyed, as the memory table
  return *t;
}

// Only returns the code; recording it as the thread's error is left to the caller's fail().
cudaError_t check_device(int d) {
  return d >= 0 && d < device_count() ? cudaSuccess : cudaErrorInvalidDevice;
}

}  // namespace

// The acquire load pairs with the release stores made after each change of the set. A device
// paired with itself gives false, since enabling refuses that pair.
bool peer_enabled(int device, int peer) {
  auto& t = peers();
  if (t.count.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> lock(t.mu);
  return t.enabled.count({device, peer}) != 0;
}

// The range check covers only the two arrays, which a bad index would overrun. Pairs go in both
// directions: with {0, 1}, {1, 2} and {2, 0} enabled, resetting device 1 leaves only {2, 0}.
void reset_device_control(int device) {
  if (device >= 0 && device < kMaxDevices) {
    g_flags[device].store(0);
    g_cache_config[device].store(cudaFuncCachePreferNone);
  }
  reset_memory_pools(device);
  auto& t = peers();
  std::lock_guard<std::mutex> lock(t.mu);
  for (auto it = t.enabled.begin(); it != t.enabled.end();) {
    // erase returns the following element; stepping on from an erased iterator would be undefined.
    it = it->first == device || it->second == device ? t.enabled.erase(it) : std::next(it);
  }
  t.count.store(static_cast<int>(t.enabled.size()), std::memory_order_release);
}

}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::self;
using kivcu_hostrt::internal::sticky_error;

cudaError_t cudaSetDeviceFlags(unsigned int flags) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  const unsigned schedule = flags & cudaDeviceScheduleMask;
  // The schedule is a single choice, not a set of bits: Spin | Yield (1 | 2 = 3) lies within the
  // mask but matches none of the four values, so it is refused.
  const bool one_schedule =
      schedule == cudaDeviceScheduleAuto || schedule == cudaDeviceScheduleSpin ||
      schedule == cudaDeviceScheduleYield || schedule == cudaDeviceScheduleBlockingSync;
  if ((flags & ~static_cast<unsigned>(cudaDeviceMask)) != 0 || !one_schedule) {
    return fail(cudaErrorInvalidValue);
  }
  kivcu_hostrt::internal::g_flags[self().device].store(flags);
  return cudaSuccess;
}

// Unlike the setter, this does not return a sticky error. The map-host bit is added on the way
// out, not stored, so a device just reset reads as cudaDeviceMapHost alone.
cudaError_t cudaGetDeviceFlags(unsigned int* flags) {
  count_call();
  if (flags == nullptr) return fail(cudaErrorInvalidValue);
  *flags = kivcu_hostrt::internal::g_flags[self().device].load() | cudaDeviceMapHost;
  return cudaSuccess;
}

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual) {
    return fail(cudaErrorInvalidValue);
  }
  kivcu_hostrt::internal::g_cache_config[self().device].store(cacheConfig);
  return cudaSuccess;
}

cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* pCacheConfig) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (pCacheConfig == nullptr) return fail(cudaErrorInvalidValue);
  *pCacheConfig =
      static_cast<cudaFuncCache>(kivcu_hostrt::internal::g_cache_config[self().device].load());
  return cudaSuccess;
}

// A valid value is accepted and dropped: after setting the eight-byte size, the getter still
// answers four bytes.
cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (config < cudaSharedMemBankSizeDefault || config > cudaSharedMemBankSizeEightByte) {
    return fail(cudaErrorInvalidValue);
  }
  return cudaSuccess;  // the banks are four bytes wide, as on every device CUDA 13 builds for
}

cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* pConfig) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (pConfig == nullptr) return fail(cudaErrorInvalidValue);
  *pConfig = cudaSharedMemBankSizeFourByte;
  return cudaSuccess;
}

// Says whether access could be enabled, from the two indices alone; the peer table is not
// consulted.
cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
  count_call();
  if (canAccessPeer == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = kivcu_hostrt::internal::check_device(device)) return fail(e);
  if (const cudaError_t e = kivcu_hostrt::internal::check_device(peerDevice)) return fail(e);
  *canAccessPeer = device != peerDevice ? 1 : 0;
  return cudaSuccess;
}

cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  const int dev = self().device;
  if (kivcu_hostrt::internal::check_device(peerDevice) != cudaSuccess || peerDevice == dev) {
    return fail(cudaErrorInvalidDevice);
  }
  if (flags != 0) return fail(cudaErrorInvalidValue);
  auto& t = kivcu_hostrt::internal::peers();
  std::lock_guard<std::mutex> lock(t.mu);
  // When the pair already exists, emplace inserts nothing, so returning here leaves count correct.
  if (!t.enabled.emplace(dev, peerDevice).second) return fail(cudaErrorPeerAccessAlreadyEnabled);
  t.count.store(static_cast<int>(t.enabled.size()), std::memory_order_release);
  return cudaSuccess;
}

cudaError_t cudaDeviceDisablePeerAccess(int peerDevice) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  const int dev = self().device;
  if (kivcu_hostrt::internal::check_device(peerDevice) != cudaSuccess || peerDevice == dev) {
    return fail(cudaErrorInvalidDevice);
  }
  auto& t = kivcu_hostrt::internal::peers();
  std::lock_guard<std::mutex> lock(t.mu);
  // Only this device's own direction is removed; the peer's access back, if enabled, stays.
  if (t.enabled.erase({dev, peerDevice}) == 0) return fail(cudaErrorPeerAccessNotEnabled);
  t.count.store(static_cast<int>(t.enabled.size()), std::memory_order_release);
  return cudaSuccess;
}

// There is no profiler state to change, so start and stop may come in any order or number.
cudaError_t cudaProfilerStart() {
  count_call();
  return sticky_error();
}

cudaError_t cudaProfilerStop() {
  count_call();
  return sticky_error();
}
