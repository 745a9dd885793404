// Page-locked and registered host memory, pitched 2-D memory, and the hints CUDA programs give
// about managed memory: the calls of the host runtime beside cudaMalloc and cudaMemcpy.
//
// Page-locked memory (cudaHostAlloc, as cudaMallocHost) and registered memory (cudaHostRegister)
// are reached by kernels at their host address, which cudaHostGetDevicePointer returns: such a
// pointer is accepted as a kernel argument and by the library's buffer operations. A 2-D copy or
// set checks the whole span it touches as cudaMemcpy and cudaMemset check their range. The hints
// (cudaMemAdvise, cudaMemPrefetchAsync, cudaStreamAttachMemAsync) are checked as CUDA checks them
// and change nothing: managed memory is the host's memory, wherever it is used.
#ifndef KIVCU_HOSTRT_HOST_MEMORY_H
#define KIVCU_HOSTRT_HOST_MEMORY_H

#include <cstddef>

#include "kivcu_hostrt/runtime.h"

/// Flags of cudaHostAlloc; every combination gives the same memory here.
#define cudaHostAllocDefault 0x00
#define cudaHostAllocPortable 0x01
#define cudaHostAllocMapped 0x02
#define cudaHostAllocWriteCombined 0x04
/// Flags of cudaHostRegister. I/O memory and read-only registration are cudaErrorNotSupported.
#define cudaHostRegisterDefault 0x00
#define cudaHostRegisterPortable 0x01
#define cudaHostRegisterMapped 0x02
#define cudaHostRegisterIoMemory 0x04
#define cudaHostRegisterReadOnly 0x08
/// cudaStreamAttachMemAsync: memory for one stream's use only.
#define cudaMemAttachSingle 0x04
/// Device numbers of cudaMemAdvise's older callers: the host, and no device.
#define cudaCpuDeviceId (static_cast<int>(-1))
#define cudaInvalidDeviceId (static_cast<int>(-2))

cudaError_t cudaHostAlloc(void** pHost, std::size_t size, unsigned int flags);
template <class _Tp>
inline cudaError_t cudaHostAlloc(_Tp** pHost, std::size_t size, unsigned int flags) {
  return cudaHostAlloc(reinterpret_cast<void**>(pHost), size, flags);
}
/// The address a kernel uses for page-locked or registered memory: the host address itself.
/// flags must be 0; other memory is cudaErrorInvalidValue.
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);
/// The flags cudaHostAlloc was given for the allocation holding pHost (cudaMallocHost's are
/// cudaHostAllocDefault), with cudaHostAllocMapped: every page-locked allocation is mapped.
/// Other memory, registered memory among it, is cudaErrorInvalidValue.
cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost);
/// Makes [ptr, ptr + size) of host memory registered memory until cudaHostUnregister(ptr). A range
/// that overlaps one registered or page-locked is cudaErrorHostMemoryAlreadyRegistered, device
/// memory cudaErrorInvalidValue; cudaHostUnregister of anything but a registered range's first
/// byte is cudaErrorHostMemoryNotRegistered.
cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags);
cudaError_t cudaHostUnregister(void* ptr);

/// Rows of width bytes, each starting a pitch apart; the pitch is width rounded up to 64 bytes
/// (a cache line, the unit the host's memory is read in).
cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width,
                            std::size_t height);
template <class _Tp>
inline cudaError_t cudaMallocPitch(_Tp** devPtr, std::size_t* pitch, std::size_t width,
                                   std::size_t height) {
  return cudaMallocPitch(reinterpret_cast<void**>(devPtr), pitch, width, height);
}
/// height rows of width bytes; a width beyond either pitch is cudaErrorInvalidPitchValue.
cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                         std::size_t width, std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                              std::size_t width, std::size_t height, cudaMemcpyKind kind,
                              cudaStream_t stream = nullptr);
cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width,
                         std::size_t height);
cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width,
                              std::size_t height, cudaStream_t stream = nullptr);

/// A pitched allocation, a position and an extent in 3-D memory, with CUDA's layout, and their
/// make_ functions (<driver_functions.h>). The 3-D calls that take them are not there.
struct cudaPitchedPtr {
  void* ptr;
  std::size_t pitch;
  std::size_t xsize;
  std::size_t ysize;
};
struct cudaPos {
  std::size_t x;
  std::size_t y;
  std::size_t z;
};
struct cudaExtent {
  std::size_t width;
  std::size_t height;
  std::size_t depth;
};
inline cudaPitchedPtr make_cudaPitchedPtr(void* __d, std::size_t __p, std::size_t __xsz,
                                          std::size_t __ysz) {
  return cudaPitchedPtr{__d, __p, __xsz, __ysz};
}
inline cudaPos make_cudaPos(std::size_t __x, std::size_t __y, std::size_t __z) {
  return cudaPos{__x, __y, __z};
}
inline cudaExtent make_cudaExtent(std::size_t __w, std::size_t __h, std::size_t __d) {
  return cudaExtent{__w, __h, __d};
}

/// Where memory is meant to be: a device (id its number) or the host.
enum cudaMemLocationType {
  cudaMemLocationTypeInvalid = 0,
  cudaMemLocationTypeNone = 0,
  cudaMemLocationTypeDevice = 1,
  cudaMemLocationTypeHost = 2,
  cudaMemLocationTypeHostNuma = 3,
  cudaMemLocationTypeHostNumaCurrent = 4,
};
struct cudaMemLocation {
  cudaMemLocationType type;
  int id;
};
enum cudaMemoryAdvise {
  cudaMemAdviseSetReadMostly = 1,
  cudaMemAdviseUnsetReadMostly = 2,
  cudaMemAdviseSetPreferredLocation = 3,
  cudaMemAdviseUnsetPreferredLocation = 4,
  cudaMemAdviseSetAccessedBy = 5,
  cudaMemAdviseUnsetAccessedBy = 6,
};
/// The range must lie in one managed allocation (or a __managed__ variable); a location of
/// another type than device or host, or a device that does not exist, is an error.
cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, cudaMemLocation location,
                                 unsigned int flags, cudaStream_t stream = nullptr);
cudaError_t cudaMemAdvise(const void* devPtr, std::size_t count, cudaMemoryAdvise advice,
                          cudaMemLocation location);
/// length 0 means the whole allocation, otherwise it must be the allocation's size.
cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr, std::size_t length = 0,
                                     unsigned int flags = cudaMemAttachSingle);

#endif  // KIVCU_HOSTRT_HOST_MEMORY_H
