// Memory pools and stream-ordered allocation: cudaMallocAsync and cudaFreeAsync, the pools they
// take from (each device's default one, or pools of the program's own), and the pools'
// attributes. An allocation is device memory as cudaMalloc's is (counted, checked, released by
// cudaFree or cudaDeviceReset too). A pool keeps no memory for later: what is freed goes back at
// once, so a pool's reserved memory is the memory its allocations use, the release threshold is
// kept and reported but holds nothing back, and cudaMemPoolTrimTo has nothing to trim.
#ifndef KIVCU_HOSTRT_MEMORY_POOLS_H
#define KIVCU_HOSTRT_MEMORY_POOLS_H

#include <cstddef>

#include "kivcu_hostrt/host_memory.h"
#include "kivcu_hostrt/runtime.h"

struct CUmemPoolHandle_st;
typedef CUmemPoolHandle_st* cudaMemPool_t;

/// The pool attributes, with CUDA's values. The reuse flags are int, the others unsigned 64-bit
/// integers; the current figures are read-only, the high-water marks may only be set to 0 (which
/// sets them to the current figure).
enum cudaMemPoolAttr {
  cudaMemPoolReuseFollowEventDependencies = 0x1,
  cudaMemPoolReuseAllowOpportunistic = 0x2,
  cudaMemPoolReuseAllowInternalDependencies = 0x3,
  cudaMemPoolAttrReleaseThreshold = 0x4,
  cudaMemPoolAttrReservedMemCurrent = 0x5,
  cudaMemPoolAttrReservedMemHigh = 0x6,
  cudaMemPoolAttrUsedMemCurrent = 0x7,
  cudaMemPoolAttrUsedMemHigh = 0x8,
};

enum cudaMemAllocationType {
  cudaMemAllocationTypeInvalid = 0x0,
  cudaMemAllocationTypePinned = 0x1,
  cudaMemAllocationTypeManaged = 0x2,
  cudaMemAllocationTypeMax = 0x7FFFFFFF,
};

enum cudaMemAllocationHandleType {
  cudaMemHandleTypeNone = 0x0,
  cudaMemHandleTypePosixFileDescriptor = 0x1,
  cudaMemHandleTypeWin32 = 0x2,
  cudaMemHandleTypeWin32Kmt = 0x4,
  cudaMemHandleTypeFabric = 0x8,
};

/// What a pool is made of. Pinned memory of a device (device memory), pinned memory of the host
/// (page-locked memory), or managed memory; handles to share with other processes are
/// cudaErrorNotSupported.
struct cudaMemPoolProps {
  cudaMemAllocationType allocType;
  cudaMemAllocationHandleType handleTypes;
  cudaMemLocation location;
  void* win32SecurityAttributes;
  std::size_t maxSize;
  unsigned short usage;
  unsigned char reserved[54];
};

/// Allocates from the current pool of the stream's device. The memory may be used at once: the
/// stream's earlier work is done.
cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t hStream);
cudaError_t cudaMallocFromPoolAsync(void** ptr, std::size_t size, cudaMemPool_t memPool,
                                    cudaStream_t stream);
/// Frees after the work issued to the stream before it: memory of a pool, or of cudaMalloc.
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream);

cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device);
cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* memPool, int device);
/// The pool must be one of the device's (cudaErrorInvalidDevice otherwise).
cudaError_t cudaDeviceSetMemPool(int device, cudaMemPool_t memPool);
cudaError_t cudaMemPoolCreate(cudaMemPool_t* memPool, const cudaMemPoolProps* poolProps);
/// A device's default pool cannot be destroyed (cudaErrorInvalidValue). Memory still allocated
/// from a destroyed pool stays valid until it is freed; a device whose current pool it was goes
/// back to its default one.
cudaError_t cudaMemPoolDestroy(cudaMemPool_t memPool);
cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value);
cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value);
cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, std::size_t minBytesToKeep);

// The C++ overloads of CUDA's header.
inline cudaError_t cudaMallocAsync(void** __ptr, std::size_t __size, cudaMemPool_t __pool,
                                   cudaStream_t __stream) {
  return cudaMallocFromPoolAsync(__ptr, __size, __pool, __stream);
}
template <class _Tp>
inline cudaError_t cudaMallocAsync(_Tp** __ptr, std::size_t __size, cudaMemPool_t __pool,
                                   cudaStream_t __stream) {
  return cudaMallocFromPoolAsync(reinterpret_cast<void**>(__ptr), __size, __pool, __stream);
}
template <class _Tp>
inline cudaError_t cudaMallocAsync(_Tp** __ptr, std::size_t __size, cudaStream_t __stream) {
  return cudaMallocAsync(reinterpret_cast<void**>(__ptr), __size, __stream);
}
template <class _Tp>
inline cudaError_t cudaMallocFromPoolAsync(_Tp** __ptr, std::size_t __size, cudaMemPool_t __pool,
                                           cudaStream_t __stream) {
  return cudaMallocFromPoolAsync(reinterpret_cast<void**>(__ptr), __size, __pool, __stream);
}

#endif  // KIVCU_HOSTRT_MEMORY_POOLS_H
