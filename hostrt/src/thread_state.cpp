// Per host thread: the last error, the current device, and the position of the emulated GPU
// thread it is running.
#include "internal.h"

namespace kivcu_hostrt {
namespace internal {

thread_state& self() {
  thread_local thread_state s;
  return s;
}

cudaError_t fail(cudaError_t e) {
  thread_state& s = self();
  if (s.in_kernel) {
    kernel_error(e);
  } else {
    s.last_error = e;
  }
  return e;
}

}  // namespace internal

bool in_kernel() {
  return internal::self().in_kernel;
}

}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::self;

cudaError_t cudaGetLastError() {
  count_call();
  const cudaError_t e = self().last_error;
  self().last_error = cudaSuccess;
  // A sticky error is not cleared by reading it: the device stays unusable until reset.
  return e != cudaSuccess ? e : kivcu_hostrt::internal::peek_sticky(self().device);
}

cudaError_t cudaPeekAtLastError() {
  count_call();
  const cudaError_t e = self().last_error;
  return e != cudaSuccess ? e : kivcu_hostrt::internal::peek_sticky(self().device);
}

cudaError_t cudaGetDevice(int* device) {
  count_call();
  if (device == nullptr) return fail(cudaErrorInvalidValue);
  *device = self().device;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  count_call();
  if (device < 0 || device >= kivcu_hostrt::device_count()) return fail(cudaErrorInvalidDevice);
  self().device = device;
  self().device_chosen = true;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
  count_call();
  if (count == nullptr) return fail(cudaErrorInvalidValue);
  *count = kivcu_hostrt::device_count();
  return cudaSuccess;
}
