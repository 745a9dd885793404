// Copies between the memory of two devices (cudaMemcpyPeer). Each side must be device memory of
// the device named for it; the copy itself is cudaMemcpy's (or cudaMemcpyAsync's, in the stream's
// order), which checks the ranges and counts the call.
#include "internal.h"

namespace {

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;

// cudaSuccess if both devices are there and each pointer of a copy of some bytes lies in device
// memory of its device.
cudaError_t check_sides(void* dst, int dstDevice, const void* src, int srcDevice,
                        std::size_t count) {
  const int n = kivcu_hostrt::device_count();
  if (dstDevice < 0 || dstDevice >= n || srcDevice < 0 || srcDevice >= n) {
    return cudaErrorInvalidDevice;
  }
  if (count == 0) return cudaSuccess;
  auto& m = kivcu_hostrt::internal::memory();
  std::lock_guard<std::mutex> lock(m.mu);
  const auto on = [&](const void* p, int device) {
    const kivcu_hostrt::internal::allocation* a = m.holding(p);
    return a != nullptr && a->kind == kivcu_hostrt::internal::memory_kind::device &&
           a->device == device;
  };
  return on(dst, dstDevice) && on(src, srcDevice) ? cudaSuccess : cudaErrorInvalidValue;
}

}  // namespace

cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice,
                           std::size_t count) {
  if (const cudaError_t e = check_sides(dst, dstDevice, src, srcDevice, count)) {
    count_call();
    return fail(e);
  }
  return cudaMemcpy(dst, src, count, cudaMemcpyDeviceToDevice);
}

cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice,
                                std::size_t count, cudaStream_t stream) {
  if (const cudaError_t e = check_sides(dst, dstDevice, src, srcDevice, count)) {
    count_call();
    return fail(e);
  }
  return cudaMemcpyAsync(dst, src, count, cudaMemcpyDeviceToDevice, stream);
}
