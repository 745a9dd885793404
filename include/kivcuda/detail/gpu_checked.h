// Checked runtime calls for the modules that drive the GPU (cuarray, curarray, the buffer
// operations). A runtime call whose failure decides what is released or reported must have its
// result looked at; these helpers make the checked form the short one, so that no module keeps a
// private copy and none forgets the check. Host only.
#ifndef KIVCUDA_DETAIL_GPU_CHECKED_H
#define KIVCUDA_DETAIL_GPU_CHECKED_H

#include <cstddef>
#include <cstdio>

#include "kivcuda/kivcu_common.h"

namespace kivcuda {
namespace detail {

/// cudaMalloc that leaves *p null when it fails, whatever the runtime stored, so that a later
/// release of *p is always safe.
template <class P>
bool gpu_alloc(P** p, std::size_t bytes) {
  if (cudaMalloc(p, bytes) == cudaSuccess) return true;
  *p = nullptr;
  return false;
}

/// Copies host to GPU; true on success. A failure stays pending for the caller's trap.
inline bool to_gpu(void* dst, const void* src, std::size_t bytes) {
  return cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice) == cudaSuccess;
}

/// Copies GPU to host; true on success. A failure stays pending for the caller's trap.
inline bool to_host(void* dst, const void* src, std::size_t bytes) {
  return cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost) == cudaSuccess;
}

/// Makes `device` current for the calling thread and, when the scope ends, the GPU that was
/// current before, so that a caller working on another GPU gets its own back.
class device_scope {
 public:
  explicit device_scope(int device) : known_(cudaGetDevice(&previous_) == cudaSuccess) {
    cudaSetDevice(device);
  }
  ~device_scope() {
    if (known_) cudaSetDevice(previous_);
  }
  device_scope(const device_scope&) = delete;
  device_scope& operator=(const device_scope&) = delete;

 private:
  int previous_ = 0;
  bool known_;
};

/// Reads and clears the calling thread's last runtime error and prints the GPU wrapper's message
/// for it, "kivcu::<wrapper> error: <text>". Returns true if there was one. (cuda_errortrap is
/// the same for labels of the public trap format.)
inline bool report_pending(const char* wrapper) {
  const cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return false;
  std::printf("kivcu::%s error: %s\n", wrapper, cudaGetErrorString(err));
  return true;
}

}  // namespace detail
}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_GPU_CHECKED_H
