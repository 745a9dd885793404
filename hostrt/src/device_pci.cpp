// The emulated devices' identities and the choice among them: their PCI bus ids, what two of them
// share, cudaChooseDevice, cudaSetValidDevices' list and cudaInitDevice. The devices are alike
// and all work, so a choice is decided by order alone.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// The first device of cudaSetValidDevices' list (0 without one), read by each host thread as it
// starts using the runtime.
std::atomic<int> g_first_valid{0};

// A hexadecimal field of a bus id: at least one digit, then the separator (or the end).
bool hex_field(const char*& s, char separator, long* v) {
  if (!std::isxdigit(static_cast<unsigned char>(*s))) return false;
  char* end = nullptr;
  *v = std::strtol(s, &end, 16);
  if (*end != separator) return false;
  s = *end != '\0' ? end + 1 : end;
  return true;
}

}  // namespace

pci_location pci_location_of(int device) {
  return {device / 256, device % 256, 0};
}

int first_valid_device() {
  return g_first_valid.load(std::memory_order_relaxed);
}

}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;

namespace {
bool valid_device(int device) {
  return device >= 0 && device < kivcu_hostrt::device_count();
}
}  // namespace

cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device) {
  count_call();
  if (pciBusId == nullptr || len <= 0) return fail(cudaErrorInvalidValue);
  if (!valid_device(device)) return fail(cudaErrorInvalidDevice);
  const auto at = kivcu_hostrt::internal::pci_location_of(device);
  std::snprintf(pciBusId, static_cast<std::size_t>(len), "%04x:%02x:%02x.0", at.domain, at.bus,
                at.device);
  return cudaSuccess;
}

cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId) {
  namespace in = kivcu_hostrt::internal;
  count_call();
  if (device == nullptr || pciBusId == nullptr) return fail(cudaErrorInvalidValue);
  // domain:bus:device.function, domain:bus:device, or bus:device.function.
  long f[4] = {0, 0, 0, 0};
  const char* s = pciBusId;
  int colons = 0;
  for (const char* c = s; *c != '\0'; ++c) colons += *c == ':';
  bool ok = false;
  if (colons == 2) {
    ok = in::hex_field(s, ':', &f[0]) && in::hex_field(s, ':', &f[1]) &&
         (std::strchr(s, '.') != nullptr
              ? in::hex_field(s, '.', &f[2]) && in::hex_field(s, '\0', &f[3])
              : in::hex_field(s, '\0', &f[2]));
  } else if (colons == 1) {
    ok = in::hex_field(s, ':', &f[1]) && in::hex_field(s, '.', &f[2]) &&
         in::hex_field(s, '\0', &f[3]);
  }
  if (!ok) return fail(cudaErrorInvalidValue);
  for (int d = 0; d < kivcu_hostrt::device_count(); ++d) {
    const auto at = kivcu_hostrt::internal::pci_location_of(d);
    if (at.domain == f[0] && at.bus == f[1] && at.device == f[2] && f[3] == 0) {
      *device = d;
      return cudaSuccess;
    }
  }
  return fail(cudaErrorInvalidDevice);
}

cudaError_t cudaDeviceGetP2PAttribute(int* value, cudaDeviceP2PAttr attr, int srcDevice,
                                      int dstDevice) {
  count_call();
  if (value == nullptr) return fail(cudaErrorInvalidValue);
  if (!valid_device(srcDevice) || !valid_device(dstDevice) || srcDevice == dstDevice) {
    return fail(cudaErrorInvalidDevice);
  }
  switch (attr) {
    case cudaDevP2PAttrPerformanceRank:
    case cudaDevP2PAttrCudaArrayAccessSupported:
    case cudaDevP2PAttrOnlyPartialNativeAtomicSupported:
      *value = 0;
      return cudaSuccess;
    case cudaDevP2PAttrAccessSupported:
    case cudaDevP2PAttrNativeAtomicSupported:
      *value = 1;
      return cudaSuccess;
  }
  return fail(cudaErrorInvalidValue);
}

cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop) {
  count_call();
  if (device == nullptr || prop == nullptr) return fail(cudaErrorInvalidValue);
  *device = 0;
  return cudaSuccess;
}

cudaError_t cudaSetValidDevices(int* device_arr, int len) {
  count_call();
  if (len < 0 || len > kivcu_hostrt::device_count() || (len > 0 && device_arr == nullptr)) {
    return fail(cudaErrorInvalidValue);
  }
  for (int i = 0; i < len; ++i) {
    if (!valid_device(device_arr[i])) return fail(cudaErrorInvalidDevice);
  }
  const int first = len > 0 ? device_arr[0] : 0;
  kivcu_hostrt::internal::g_first_valid.store(first, std::memory_order_relaxed);
  auto& self = kivcu_hostrt::internal::self();
  if (!self.device_chosen) self.device = first;
  return cudaSuccess;
}

cudaError_t cudaInitDevice(int device, unsigned int deviceFlags, unsigned int flags) {
  count_call();
  if (!valid_device(device)) return fail(cudaErrorInvalidDevice);
  if ((flags & ~static_cast<unsigned>(cudaInitDeviceFlagsAreValid)) != 0) {
    return fail(cudaErrorInvalidValue);
  }
  if ((flags & cudaInitDeviceFlagsAreValid) == 0) return cudaSuccess;
  // The flags are set as cudaSetDeviceFlags sets them, on the device, which stays not current.
  auto& self = kivcu_hostrt::internal::self();
  const int current = self.device;
  self.device = device;
  const cudaError_t e = cudaSetDeviceFlags(deviceFlags);
  self.device = current;
  return e;
}
