// Kernels as objects of the runtime: their attributes, the occupancy calls that size grids from
// them, and cudaLaunchKernel, whose arguments come as an array of pointers.
//
// The figures follow the device the runtime reports (cudaDeviceProp): a multiprocessor (a worker
// thread) holds one block of up to 1024 threads at a time, so the largest block fills it and a
// grid of multiProcessorCount blocks fills the device; that is also how many blocks a cooperative
// launch can hold at once.
#ifndef KIVCU_HOSTRT_FUNCTIONS_H
#define KIVCU_HOSTRT_FUNCTIONS_H

#include <cstddef>
#include <type_traits>
#include <utility>

#include "kivcu_hostrt/launch.h"
#include "kivcu_hostrt/registration.h"
#include "kivcu_hostrt/runtime.h"

/// What cudaFuncGetAttributes reports. Registers, local and static shared memory of a kernel are
/// not known on the host backend and are 0; the virtual architecture is the reported compute
/// capability.
struct cudaFuncAttributes {
  std::size_t sharedSizeBytes;
  std::size_t constSizeBytes;
  std::size_t localSizeBytes;
  int maxThreadsPerBlock;
  int numRegs;
  int ptxVersion;
  int binaryVersion;
  int cacheModeCA;
  int maxDynamicSharedSizeBytes;
  int preferredShmemCarveout;
  int clusterDimMustBeSet;
  int requiredClusterWidth;
  int requiredClusterHeight;
  int requiredClusterDepth;
  int clusterSchedulingPolicyPreference;
  int nonPortableClusterSizeAllowed;
  int reserved[16];
};

/// Of these, cudaFuncSetAttribute takes the dynamic shared memory size (up to the 48 KiB a block
/// can have) and the carveout (-1 or a percentage); the cluster attributes need compute
/// capability 9.0 and are cudaErrorInvalidValue.
enum cudaFuncAttribute {
  cudaFuncAttributeMaxDynamicSharedMemorySize = 8,
  cudaFuncAttributePreferredSharedMemoryCarveout = 9,
  cudaFuncAttributeClusterDimMustBeSet = 10,
  cudaFuncAttributeRequiredClusterWidth = 11,
  cudaFuncAttributeRequiredClusterHeight = 12,
  cudaFuncAttributeRequiredClusterDepth = 13,
  cudaFuncAttributeNonPortableClusterSizeAllowed = 14,
  cudaFuncAttributeClusterSchedulingPolicyPreference = 15,
  cudaFuncAttributeMax
};

/// A preference between shared memory and L1 cache; kept, with no effect on the host's caches.
enum cudaFuncCache {
  cudaFuncCachePreferNone = 0,
  cudaFuncCachePreferShared = 1,
  cudaFuncCachePreferL1 = 2,
  cudaFuncCachePreferEqual = 3,
};

/// A kernel is named by its address (a null one is cudaErrorInvalidDeviceFunction); the templates
/// take the kernel itself, as CUDA's C++ overloads do.
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func);
cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value);
cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig);
/// Blocks of blockSize threads with dynamicSMemSize bytes of dynamic shared memory that one
/// multiprocessor holds at once: 1, or 0 for a block the device cannot run.
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func,
                                                          int blockSize,
                                                          std::size_t dynamicSMemSize);
/// The same with a flag: cudaOccupancyDefault or cudaOccupancyDisableCachingOverride (no caches to
/// tell apart on the host); another is cudaErrorInvalidValue.
#define cudaOccupancyDefault 0x00
#define cudaOccupancyDisableCachingOverride 0x01
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func,
                                                                   int blockSize,
                                                                   std::size_t dynamicSMemSize,
                                                                   unsigned int flags);

namespace kivcu_hostrt {
namespace detail {
inline const void* function_address(const void* f) {
  return f;
}
template <class _Rp, class... _Pp>
const void* function_address(_Rp (*f)(_Pp...)) {
  return reinterpret_cast<const void*>(f);
}
/// The block size that fills a multiprocessor (at most blockSizeLimit, if not 0) and the grid
/// that fills the device with it; an error if func is null.
cudaError_t max_potential_block_size(int* minGridSize, int* blockSize, const void* func,
                                     std::size_t dynamicSMemSize, int blockSizeLimit);
}  // namespace detail
}  // namespace kivcu_hostrt

template <class _Tp>
inline cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, _Tp* func) {
  kivcu_hostrt::detail::note_kernel(func);
  return cudaFuncGetAttributes(attr, kivcu_hostrt::detail::function_address(func));
}
template <class _Tp>
inline cudaError_t cudaFuncSetAttribute(_Tp* func, cudaFuncAttribute attr, int value) {
  kivcu_hostrt::detail::note_kernel(func);
  return cudaFuncSetAttribute(kivcu_hostrt::detail::function_address(func), attr, value);
}
template <class _Tp>
inline cudaError_t cudaFuncSetCacheConfig(_Tp* func, cudaFuncCache cacheConfig) {
  kivcu_hostrt::detail::note_kernel(func);
  return cudaFuncSetCacheConfig(kivcu_hostrt::detail::function_address(func), cacheConfig);
}
template <class _Tp>
inline cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, _Tp func,
                                                                 int blockSize,
                                                                 std::size_t dynamicSMemSize) {
  kivcu_hostrt::detail::note_kernel(func);
  return cudaOccupancyMaxActiveBlocksPerMultiprocessor(
      numBlocks, kivcu_hostrt::detail::function_address(func), blockSize, dynamicSMemSize);
}
template <class _Tp>
inline cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
    int* numBlocks, _Tp func, int blockSize, std::size_t dynamicSMemSize, unsigned int flags) {
  kivcu_hostrt::detail::note_kernel(func);
  return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
      numBlocks, kivcu_hostrt::detail::function_address(func), blockSize, dynamicSMemSize, flags);
}
template <class _Tp>
inline cudaError_t cudaOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, _Tp func,
                                                      std::size_t dynamicSMemSize = 0,
                                                      int blockSizeLimit = 0) {
  kivcu_hostrt::detail::note_kernel(func);
  return kivcu_hostrt::detail::max_potential_block_size(
      minGridSize, blockSize, kivcu_hostrt::detail::function_address(func), dynamicSMemSize,
      blockSizeLimit);
}

/// Dynamic shared memory a block of blockSize threads may have when numBlocks of them are resident
/// on a multiprocessor at once: 48 KiB for one block the kernel may run, else 0.
cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(std::size_t* dynamicSmemSize,
                                                      const void* func, int numBlocks,
                                                      int blockSize);
template <class _Tp>
inline cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(std::size_t* dynamicSmemSize, _Tp func,
                                                             int numBlocks, int blockSize) {
  kivcu_hostrt::detail::note_kernel(func);
  return cudaOccupancyAvailableDynamicSMemPerBlock(
      dynamicSmemSize, kivcu_hostrt::detail::function_address(func), numBlocks, blockSize);
}

/// args[i] points to the i-th argument, of the kernel's i-th parameter type; the arguments are
/// copied before the call returns. func is a kernel registered at that address (see
/// registration.h), or one named with its type, which registers it: another address is
/// cudaErrorInvalidDeviceFunction. The launch's error is returned and, if not cudaSuccess,
/// recorded as the last error.
cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                             std::size_t sharedMem = 0, cudaStream_t stream = nullptr);
template <class... _Pp>
cudaError_t cudaLaunchKernel(void (*func)(_Pp...), dim3 gridDim, dim3 blockDim, void** args,
                             std::size_t sharedMem = 0, cudaStream_t stream = nullptr) {
  kivcu_hostrt::detail::note_kernel(func);
  return cudaLaunchKernel(reinterpret_cast<const void*>(func), gridDim, blockDim, args, sharedMem,
                          stream);
}
/// Every block resident at once, so that its threads may wait for the whole grid
/// (cooperative_groups::grid_group::sync). The grid may hold at most as many blocks as the device
/// has multiprocessors (one block each, as cudaOccupancyMaxActiveBlocksPerMultiprocessor
/// reports): more is cudaErrorCooperativeLaunchTooLarge. The untyped form is registration.h's.
template <class... _Pp>
cudaError_t cudaLaunchCooperativeKernel(void (*func)(_Pp...), dim3 gridDim, dim3 blockDim,
                                        void** args, std::size_t sharedMem = 0,
                                        cudaStream_t stream = nullptr) {
  kivcu_hostrt::detail::note_kernel(func);
  return cudaLaunchCooperativeKernel(reinterpret_cast<const void*>(func), gridDim, blockDim, args,
                                     sharedMem, stream);
}

#endif  // KIVCU_HOSTRT_FUNCTIONS_H
