// 3-D memory: pitched allocations of depth slices, and the copies and sets of a box in them or in
// CUDA arrays.
//
// A pitched 3-D allocation is cudaMallocPitch's rows (width rounded up to 64 bytes) for height
// times depth rows, slice z starting at z * pitch * height. A copy or set checks the whole span
// it touches (from the box's first byte to its last) as cudaMemcpy2D checks a rectangle's, and
// each side's pitch against its width; then it works row by row.
#ifndef KIVCU_HOSTRT_MEMORY_3D_H
#define KIVCU_HOSTRT_MEMORY_3D_H

#include "kivcu_hostrt/arrays.h"
#include "kivcu_hostrt/host_memory.h"
#include "kivcu_hostrt/runtime.h"

/// A copy between pitched memory and arrays. Positions are in each side's elements, bytes for
/// memory; extent.width is in the array's elements when an array takes part, else in bytes.
/// Exactly one of each side's array and pointer is set.
struct cudaMemcpy3DParms {
  cudaArray_t srcArray;
  cudaPos srcPos;
  cudaPitchedPtr srcPtr;
  cudaArray_t dstArray;
  cudaPos dstPos;
  cudaPitchedPtr dstPtr;
  cudaExtent extent;
  cudaMemcpyKind kind;
};
/// The same between two devices: each side device memory or an array of the device named for it
/// (cudaErrorInvalidValue otherwise).
struct cudaMemcpy3DPeerParms {
  cudaArray_t srcArray;
  cudaPos srcPos;
  cudaPitchedPtr srcPtr;
  int srcDevice;
  cudaArray_t dstArray;
  cudaPos dstPos;
  cudaPitchedPtr dstPtr;
  int dstDevice;
  cudaExtent extent;
};

/// extent.width bytes by height rows by depth slices; xsize is the width, ysize the height.
cudaError_t cudaMalloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent);
cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p);
cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream = nullptr);
cudaError_t cudaMemcpy3DPeer(const cudaMemcpy3DPeerParms* p);
cudaError_t cudaMemcpy3DPeerAsync(const cudaMemcpy3DPeerParms* p, cudaStream_t stream = nullptr);
/// extent.width bytes of each of height rows of each of depth slices, rows pitch apart and
/// slices pitch * ysize apart.
cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent);
cudaError_t cudaMemset3DAsync(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent,
                              cudaStream_t stream = nullptr);

#endif  // KIVCU_HOSTRT_MEMORY_3D_H
