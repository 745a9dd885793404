// Surface objects and the reads and writes of kernels (surf1D/2D/3Dread and write).
//
// A surface object reaches an array made with cudaArraySurfaceLoadStore. x is in bytes, y and z
// in rows and slices. An access that does not lie inside the array follows the boundary mode:
// cudaBoundaryModeZero reads zeros and drops writes, cudaBoundaryModeClamp moves it to the
// nearest place inside (x to [0, row - size], y and z to their sides), cudaBoundaryModeTrap (the
// default) abandons the kernel as an out-of-bounds access does: its launch fails with
// cudaErrorIllegalAddress, sticky, and memcheck reports the address.
#ifndef KIVCU_HOSTRT_SURFACES_H
#define KIVCU_HOSTRT_SURFACES_H

#include "kivcu_hostrt/qualifiers.h"
#include "kivcu_hostrt/runtime.h"
#include "kivcu_hostrt/textures.h"

#define __SURFACE_TYPES_H__
#define __SURFACE_INDIRECT_FUNCTIONS_H__

#define cudaSurfaceType1D 0x01
#define cudaSurfaceType2D 0x02
#define cudaSurfaceType3D 0x03
#define cudaSurfaceTypeCubemap 0x0C
#define cudaSurfaceType1DLayered 0xF1
#define cudaSurfaceType2DLayered 0xF2
#define cudaSurfaceTypeCubemapLayered 0xFC

enum cudaSurfaceBoundaryMode {
  cudaBoundaryModeZero = 0,
  cudaBoundaryModeClamp = 1,
  cudaBoundaryModeTrap = 2,
};
enum cudaSurfaceFormatMode {
  cudaFormatModeForced = 0,
  cudaFormatModeAuto = 1,
};
typedef unsigned long long cudaSurfaceObject_t;

/// The resource must be a live array (cudaErrorInvalidResourceHandle otherwise) made with
/// cudaArraySurfaceLoadStore (cudaErrorInvalidValue otherwise).
cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* pSurfObject,
                                    const cudaResourceDesc* pResDesc);
cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject);
cudaError_t cudaGetSurfaceObjectResourceDesc(cudaResourceDesc* pResDesc,
                                             cudaSurfaceObject_t surfObject);

namespace kivcu_hostrt {
namespace detail {
/// Reads (write false) or writes bytes bytes at (x bytes, y, z) of the surface, in
/// hostrt/src/surfaces.cpp. A destroyed object reads zeros and drops writes (until a new object
/// takes its handle).
void surface_access(cudaSurfaceObject_t s, void* data, std::size_t bytes, int x, int y, int z,
                    cudaSurfaceBoundaryMode mode, bool write);
}  // namespace detail
}  // namespace kivcu_hostrt

template <class _Tp>
inline void surf1Dwrite(_Tp data, cudaSurfaceObject_t surfObject, int x,
                        cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap) {
  kivcu_hostrt::detail::surface_access(surfObject, &data, sizeof(_Tp), x, 0, 0, boundaryMode, true);
}
template <class _Tp>
inline void surf2Dwrite(_Tp data, cudaSurfaceObject_t surfObject, int x, int y,
                        cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap) {
  kivcu_hostrt::detail::surface_access(surfObject, &data, sizeof(_Tp), x, y, 0, boundaryMode, true);
}
template <class _Tp>
inline void surf3Dwrite(_Tp data, cudaSurfaceObject_t surfObject, int x, int y, int z,
                        cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap) {
  kivcu_hostrt::detail::surface_access(surfObject, &data, sizeof(_Tp), x, y, z, boundaryMode, true);
}
template <class _Tp>
inline void surf1Dread(_Tp* ptr, cudaSurfaceObject_t surfObject, int x,
                       cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap) {
  kivcu_hostrt::detail::surface_access(surfObject, ptr, sizeof(_Tp), x, 0, 0, boundaryMode, false);
}
template <class _Tp>
inline void surf2Dread(_Tp* ptr, cudaSurfaceObject_t surfObject, int x, int y,
                       cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap) {
  kivcu_hostrt::detail::surface_access(surfObject, ptr, sizeof(_Tp), x, y, 0, boundaryMode, false);
}
template <class _Tp>
inline void surf3Dread(_Tp* ptr, cudaSurfaceObject_t surfObject, int x, int y, int z,
                       cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap) {
  kivcu_hostrt::detail::surface_access(surfObject, ptr, sizeof(_Tp), x, y, z, boundaryMode, false);
}
template <class _Tp>
inline _Tp surf1Dread(cudaSurfaceObject_t surfObject, int x,
                      cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap) {
  _Tp v{};
  surf1Dread(&v, surfObject, x, boundaryMode);
  return v;
}
template <class _Tp>
inline _Tp surf2Dread(cudaSurfaceObject_t surfObject, int x, int y,
                      cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap) {
  _Tp v{};
  surf2Dread(&v, surfObject, x, y, boundaryMode);
  return v;
}
template <class _Tp>
inline _Tp surf3Dread(cudaSurfaceObject_t surfObject, int x, int y, int z,
                      cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap) {
  _Tp v{};
  surf3Dread(&v, surfObject, x, y, z, boundaryMode);
  return v;
}

#endif  // KIVCU_HOSTRT_SURFACES_H
