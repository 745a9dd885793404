// CUDA arrays: channel formats, arrays of one, two or three dimensions (layered and cubemap ones
// among them), mipmapped arrays, and the copies into and out of arrays.
//
// An array is device memory the host runtime lays out itself: its elements packed row by row,
// rows packed into layers (or faces, or depth slices). Kernels reach it only through texture and
// surface objects (textures.h, surfaces.h). Its memory counts as device memory, and under
// initcheck a fresh array holds initcheck's marker as fresh device memory does. A copy checks
// the rectangle it touches against the array's extent (cudaErrorInvalidValue past it) and the
// other side as cudaMemcpy2D checks it.
#ifndef KIVCU_HOSTRT_ARRAYS_H
#define KIVCU_HOSTRT_ARRAYS_H

#include <cstddef>

#include "kivcu_hostrt/host_memory.h"
#include "kivcu_hostrt/runtime.h"

/// The kinds of channel, with CUDA's values. The array calls take the signed, unsigned and float
/// kinds with channels of 8, 16 or 32 bits (float: 16 or 32), and the normalized 8- and 16-bit
/// kinds; the others (block-compressed, NV12, 10-10-10-2) are cudaErrorInvalidChannelDescriptor.
enum cudaChannelFormatKind {
  cudaChannelFormatKindSigned = 0,
  cudaChannelFormatKindUnsigned = 1,
  cudaChannelFormatKindFloat = 2,
  cudaChannelFormatKindNone = 3,
  cudaChannelFormatKindNV12 = 4,
  cudaChannelFormatKindUnsignedNormalized8X1 = 5,
  cudaChannelFormatKindUnsignedNormalized8X2 = 6,
  cudaChannelFormatKindUnsignedNormalized8X4 = 7,
  cudaChannelFormatKindUnsignedNormalized16X1 = 8,
  cudaChannelFormatKindUnsignedNormalized16X2 = 9,
  cudaChannelFormatKindUnsignedNormalized16X4 = 10,
  cudaChannelFormatKindSignedNormalized8X1 = 11,
  cudaChannelFormatKindSignedNormalized8X2 = 12,
  cudaChannelFormatKindSignedNormalized8X4 = 13,
  cudaChannelFormatKindSignedNormalized16X1 = 14,
  cudaChannelFormatKindSignedNormalized16X2 = 15,
  cudaChannelFormatKindSignedNormalized16X4 = 16,
  cudaChannelFormatKindUnsignedBlockCompressed1 = 17,
  cudaChannelFormatKindUnsignedBlockCompressed1SRGB = 18,
  cudaChannelFormatKindUnsignedBlockCompressed2 = 19,
  cudaChannelFormatKindUnsignedBlockCompressed2SRGB = 20,
  cudaChannelFormatKindUnsignedBlockCompressed3 = 21,
  cudaChannelFormatKindUnsignedBlockCompressed3SRGB = 22,
  cudaChannelFormatKindUnsignedBlockCompressed4 = 23,
  cudaChannelFormatKindSignedBlockCompressed4 = 24,
  cudaChannelFormatKindUnsignedBlockCompressed5 = 25,
  cudaChannelFormatKindSignedBlockCompressed5 = 26,
  cudaChannelFormatKindUnsignedBlockCompressed6H = 27,
  cudaChannelFormatKindSignedBlockCompressed6H = 28,
  cudaChannelFormatKindUnsignedBlockCompressed7 = 29,
  cudaChannelFormatKindUnsignedBlockCompressed7SRGB = 30,
  cudaChannelFormatKindUnsignedNormalized1010102 = 31,
};

/// The bits of each channel (0: no such channel) and their kind.
struct cudaChannelFormatDesc {
  int x;
  int y;
  int z;
  int w;
  cudaChannelFormatKind f;
};

struct cudaArray;
typedef cudaArray* cudaArray_t;
typedef const cudaArray* cudaArray_const_t;
struct cudaMipmappedArray;
typedef cudaMipmappedArray* cudaMipmappedArray_t;
typedef const cudaMipmappedArray* cudaMipmappedArray_const_t;

/// Flags of cudaMallocArray, cudaMalloc3DArray and cudaMallocMipmappedArray. Sparse and deferred
/// arrays are cudaErrorNotSupported.
#define cudaArrayDefault 0x00
#define cudaArrayLayered 0x01
#define cudaArraySurfaceLoadStore 0x02
#define cudaArrayCubemap 0x04
#define cudaArrayTextureGather 0x08
#define cudaArraySparse 0x40
#define cudaArrayDeferredMapping 0x80

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f);
cudaError_t cudaGetChannelDesc(cudaChannelFormatDesc* desc, cudaArray_const_t array);

namespace kivcu_hostrt {
namespace detail {
// The channels of a scalar or vector type: their count, bits and kind.
template <class _Tp>
struct channel_of {
  static constexpr int n = 0;
  static constexpr int bits = 0;
  static constexpr cudaChannelFormatKind kind = cudaChannelFormatKindNone;
};
template <class _Tp, int _Np, cudaChannelFormatKind _Kp>
struct channel_is {
  static constexpr int n = _Np;
  static constexpr int bits = static_cast<int>(sizeof(_Tp) * 8);
  static constexpr cudaChannelFormatKind kind = _Kp;
};
template <class _Tp, int _Np>
struct channel_int : channel_is<_Tp, _Np,
                                std::is_signed<_Tp>::value ? cudaChannelFormatKindSigned
                                                           : cudaChannelFormatKindUnsigned> {};
#define KIVCU_CHANNELS(scalar, v1, v2, v3, v4)           \
  template <>                                            \
  struct channel_of<scalar> : channel_int<scalar, 1> {}; \
  template <>                                            \
  struct channel_of<v1> : channel_int<scalar, 1> {};     \
  template <>                                            \
  struct channel_of<v2> : channel_int<scalar, 2> {};     \
  template <>                                            \
  struct channel_of<v3> : channel_int<scalar, 3> {};     \
  template <>                                            \
  struct channel_of<v4> : channel_int<scalar, 4> {};
KIVCU_CHANNELS(signed char, char1, char2, char3, char4)
KIVCU_CHANNELS(unsigned char, uchar1, uchar2, uchar3, uchar4)
KIVCU_CHANNELS(short, short1, short2, short3, short4)
KIVCU_CHANNELS(unsigned short, ushort1, ushort2, ushort3, ushort4)
KIVCU_CHANNELS(int, int1, int2, int3, int4)
KIVCU_CHANNELS(unsigned int, uint1, uint2, uint3, uint4)
#undef KIVCU_CHANNELS
// Plain char has the signedness of the platform's char, as CUDA's descriptor gives it.
template <>
struct channel_of<char> : channel_int<char, 1> {};
template <>
struct channel_of<float> : channel_is<float, 1, cudaChannelFormatKindFloat> {};
template <>
struct channel_of<float1> : channel_is<float, 1, cudaChannelFormatKindFloat> {};
template <>
struct channel_of<float2> : channel_is<float, 2, cudaChannelFormatKindFloat> {};
template <>
struct channel_of<float3> : channel_is<float, 3, cudaChannelFormatKindFloat> {};
template <>
struct channel_of<float4> : channel_is<float, 4, cudaChannelFormatKindFloat> {};
}  // namespace detail
}  // namespace kivcu_hostrt

struct __half;
struct __half2;

/// The descriptor of a scalar or vector type (char ... float4, __half, __half2); other types give
/// the kind None with no channels.
template <class _Tp>
cudaChannelFormatDesc cudaCreateChannelDesc() {
  using c = kivcu_hostrt::detail::channel_of<_Tp>;
  return cudaCreateChannelDesc(c::bits, c::n > 1 ? c::bits : 0, c::n > 2 ? c::bits : 0,
                               c::n > 3 ? c::bits : 0, c::kind);
}
template <>
inline cudaChannelFormatDesc cudaCreateChannelDesc<__half>() {
  return cudaCreateChannelDesc(16, 0, 0, 0, cudaChannelFormatKindFloat);
}
template <>
inline cudaChannelFormatDesc cudaCreateChannelDesc<__half2>() {
  return cudaCreateChannelDesc(16, 16, 0, 0, cudaChannelFormatKindFloat);
}
inline cudaChannelFormatDesc cudaCreateChannelDescHalf() {
  return cudaCreateChannelDesc(16, 0, 0, 0, cudaChannelFormatKindFloat);
}
inline cudaChannelFormatDesc cudaCreateChannelDescHalf2() {
  return cudaCreateChannelDesc(16, 16, 0, 0, cudaChannelFormatKindFloat);
}
inline cudaChannelFormatDesc cudaCreateChannelDescHalf4() {
  return cudaCreateChannelDesc(16, 16, 16, 16, cudaChannelFormatKindFloat);
}

/// width elements by height rows (0: a 1-D array). Flags: SurfaceLoadStore, TextureGather.
cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc,
                            std::size_t width, std::size_t height = 0, unsigned int flags = 0);
/// extent in elements (height and depth 0 for fewer dimensions). Layered: depth is the number of
/// layers, of one or two dimensions; Cubemap: width == height and depth 6 (layered: a multiple
/// of 6, the faces of each cube together).
cudaError_t cudaMalloc3DArray(cudaArray_t* array, const cudaChannelFormatDesc* desc,
                              cudaExtent extent, unsigned int flags = 0);
cudaError_t cudaFreeArray(cudaArray_t array);
/// The array's descriptor, extent (as it was allocated) and flags; each pointer may be null.
cudaError_t cudaArrayGetInfo(cudaChannelFormatDesc* desc, cudaExtent* extent, unsigned int* flags,
                             cudaArray_t array);

/// numLevels levels (0: as many as halving the largest side to 1 takes), level l of
/// max(1, side >> l) along each side the extent has; layers and faces stay.
cudaError_t cudaMallocMipmappedArray(cudaMipmappedArray_t* mipmappedArray,
                                     const cudaChannelFormatDesc* desc, cudaExtent extent,
                                     unsigned int numLevels, unsigned int flags = 0);
/// The array of one level, which the mipmapped array owns (cudaFreeArray refuses it).
cudaError_t cudaGetMipmappedArrayLevel(cudaArray_t* levelArray,
                                       cudaMipmappedArray_const_t mipmappedArray,
                                       unsigned int level);
cudaError_t cudaFreeMipmappedArray(cudaMipmappedArray_t mipmappedArray);

/// Copies of a rectangle: wOffset and width in bytes, hOffset and height in rows, in the array's
/// first layer. The kinds name the array as device memory.
cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset,
                                const void* src, std::size_t spitch, std::size_t width,
                                std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DFromArray(void* dst, std::size_t dpitch, cudaArray_const_t src,
                                  std::size_t wOffset, std::size_t hOffset, std::size_t width,
                                  std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DArrayToArray(cudaArray_t dst, std::size_t wOffsetDst,
                                     std::size_t hOffsetDst, cudaArray_const_t src,
                                     std::size_t wOffsetSrc, std::size_t hOffsetSrc,
                                     std::size_t width, std::size_t height,
                                     cudaMemcpyKind kind = cudaMemcpyDeviceToDevice);
cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset,
                                     const void* src, std::size_t spitch, std::size_t width,
                                     std::size_t height, cudaMemcpyKind kind,
                                     cudaStream_t stream = nullptr);
cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, std::size_t dpitch, cudaArray_const_t src,
                                       std::size_t wOffset, std::size_t hOffset, std::size_t width,
                                       std::size_t height, cudaMemcpyKind kind,
                                       cudaStream_t stream = nullptr);
/// The older copies of count bytes from (wOffset, hOffset) on, row after row of the array,
/// deprecated as CUDA 13 marks them.
[[deprecated]] cudaError_t cudaMemcpyToArray(cudaArray_t dst, std::size_t wOffset,
                                             std::size_t hOffset, const void* src,
                                             std::size_t count, cudaMemcpyKind kind);
[[deprecated]] cudaError_t cudaMemcpyFromArray(void* dst, cudaArray_const_t src,
                                               std::size_t wOffset, std::size_t hOffset,
                                               std::size_t count, cudaMemcpyKind kind);
[[deprecated]] cudaError_t cudaMemcpyArrayToArray(cudaArray_t dst, std::size_t wOffsetDst,
                                                  std::size_t hOffsetDst, cudaArray_const_t src,
                                                  std::size_t wOffsetSrc, std::size_t hOffsetSrc,
                                                  std::size_t count,
                                                  cudaMemcpyKind kind = cudaMemcpyDeviceToDevice);
[[deprecated]] cudaError_t cudaMemcpyToArrayAsync(cudaArray_t dst, std::size_t wOffset,
                                                  std::size_t hOffset, const void* src,
                                                  std::size_t count, cudaMemcpyKind kind,
                                                  cudaStream_t stream = nullptr);
[[deprecated]] cudaError_t cudaMemcpyFromArrayAsync(void* dst, cudaArray_const_t src,
                                                    std::size_t wOffset, std::size_t hOffset,
                                                    std::size_t count, cudaMemcpyKind kind,
                                                    cudaStream_t stream = nullptr);

#endif  // KIVCU_HOSTRT_ARRAYS_H
