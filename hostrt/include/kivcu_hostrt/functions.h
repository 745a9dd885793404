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

namespace kivcu_hostrt {
namespace detail {
inline const void* function_address(const void* f) {
  return f;
}
template <class _Rp, class... _Pp>
const void* function_address(_Rp (*f)(_Pp...)) {
  return reinterpret_cast<const void*>(f);
}
/// Makes e the calling thread's last error and returns the one it replaces.
cudaError_t exchange_last_error(cudaError_t e);
/// The block size that fills a multiprocessor (at most blockSizeLimit, if not 0) and the grid
/// that fills the device with it; an error if func is null.
cudaError_t max_potential_block_size(int* minGridSize, int* blockSize, const void* func,
                                     std::size_t dynamicSMemSize, int blockSizeLimit);
/// The message and the error of cudaLaunchKernel given a kernel's address alone.
cudaError_t launch_untyped(const void* func);

template <class... _Pp, std::size_t... _Ip>
void launch_from_pointers(void (*func)(_Pp...), dim3 grid, dim3 block, void** args,
                          std::size_t shared, cudaStream_t stream, std::index_sequence<_Ip...>) {
  launcher(func, func, "cudaLaunchKernel", grid, block, shared,
           stream)(*static_cast<std::decay_t<_Pp>*>(args[_Ip])...);
}
}  // namespace detail
}  // namespace kivcu_hostrt

template <class _Tp>
inline cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, _Tp* func) {
  return cudaFuncGetAttributes(attr, kivcu_hostrt::detail::function_address(func));
}
template <class _Tp>
inline cudaError_t cudaFuncSetAttribute(_Tp* func, cudaFuncAttribute attr, int value) {
  return cudaFuncSetAttribute(kivcu_hostrt::detail::function_address(func), attr, value);
}
template <class _Tp>
inline cudaError_t cudaFuncSetCacheConfig(_Tp* func, cudaFuncCache cacheConfig) {
  return cudaFuncSetCacheConfig(kivcu_hostrt::detail::function_address(func), cacheConfig);
}
template <class _Tp>
inline cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, _Tp func,
                                                                 int blockSize,
                                                                 std::size_t dynamicSMemSize) {
  return cudaOccupancyMaxActiveBlocksPerMultiprocessor(
      numBlocks, kivcu_hostrt::detail::function_address(func), blockSize, dynamicSMemSize);
}
template <class _Tp>
inline cudaError_t cudaOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, _Tp func,
                                                      std::size_t dynamicSMemSize = 0,
                                                      int blockSizeLimit = 0) {
  return kivcu_hostrt::detail::max_potential_block_size(
      minGridSize, blockSize, kivcu_hostrt::detail::function_address(func), dynamicSMemSize,
      blockSizeLimit);
}

/// args[i] points to the i-th argument, of the kernel's i-th parameter type. The launch is the
/// one KIVCU_LAUNCH makes; its error is returned and recorded as the last error.
template <class... _Pp>
cudaError_t cudaLaunchKernel(void (*func)(_Pp...), dim3 gridDim, dim3 blockDim, void** args,
                             std::size_t sharedMem = 0, cudaStream_t stream = nullptr) {
  if (func == nullptr) return kivcu_hostrt::detail::launch_untyped(nullptr);
  if (sizeof...(_Pp) != 0 && args == nullptr) {
    kivcu_hostrt::detail::exchange_last_error(cudaErrorInvalidValue);
    return cudaErrorInvalidValue;
  }
  const cudaError_t before = kivcu_hostrt::detail::exchange_last_error(cudaSuccess);
  kivcu_hostrt::detail::launch_from_pointers(func, gridDim, blockDim, args, sharedMem, stream,
                                             std::index_sequence_for<_Pp...>{});
  const cudaError_t e = kivcu_hostrt::detail::exchange_last_error(cudaSuccess);
  kivcu_hostrt::detail::exchange_last_error(e != cudaSuccess ? e : before);
  return e;
}
/// A kernel passed as a plain address (`(void*)kernel`) has lost its parameter types, which the
/// host backend needs to pass the arguments: cudaErrorInvalidDeviceFunction, with a line on
/// standard error that says to pass the kernel itself.
cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                             std::size_t sharedMem, cudaStream_t stream);

#endif  // KIVCU_HOSTRT_FUNCTIONS_H
