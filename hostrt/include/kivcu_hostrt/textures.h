// Texture objects and the fetches of kernels (tex1Dfetch, tex1D, tex2D, tex3D, the layered and
// cubemap forms, the level-of-detail forms of each, tex2Dgather).
//
// A texture object is a handle to a record the runtime keeps: the resource (an array, a mipmapped
// array, linear or pitched memory) and how it is read. Its fetches compute what the CUDA
// Programming Guide's appendix on texture fetching defines (hostrt/src/textures.cpp has the
// details): a coordinate outside the texture is resolved by the address mode, never reported.
#ifndef KIVCU_HOSTRT_TEXTURES_H
#define KIVCU_HOSTRT_TEXTURES_H

#include "kivcu_hostrt/arrays.h"
#include "kivcu_hostrt/qualifiers.h"
#include "kivcu_hostrt/runtime.h"
#include "kivcu_hostrt/vector_types.h"

#define __TEXTURE_TYPES_H__
#define __CHANNEL_DESCRIPTOR_H__
#define __TEXTURE_INDIRECT_FUNCTIONS_H__

#define cudaTextureType1D 0x01
#define cudaTextureType2D 0x02
#define cudaTextureType3D 0x03
#define cudaTextureTypeCubemap 0x0C
#define cudaTextureType1DLayered 0xF1
#define cudaTextureType2DLayered 0xF2
#define cudaTextureTypeCubemapLayered 0xFC

enum cudaTextureAddressMode {
  cudaAddressModeWrap = 0,
  cudaAddressModeClamp = 1,
  cudaAddressModeMirror = 2,
  cudaAddressModeBorder = 3,
};
enum cudaTextureFilterMode {
  cudaFilterModePoint = 0,
  cudaFilterModeLinear = 1,
};
enum cudaTextureReadMode {
  cudaReadModeElementType = 0,
  cudaReadModeNormalizedFloat = 1,
};
/// sRGB, maxAnisotropy, disableTrilinearOptimization and seamlessCubemap are kept and change no
/// fetch.
struct cudaTextureDesc {
  cudaTextureAddressMode addressMode[3];
  cudaTextureFilterMode filterMode;
  cudaTextureReadMode readMode;
  int sRGB;
  float borderColor[4];
  int normalizedCoords;
  unsigned int maxAnisotropy;
  cudaTextureFilterMode mipmapFilterMode;
  float mipmapLevelBias;
  float minMipmapLevelClamp;
  float maxMipmapLevelClamp;
  int disableTrilinearOptimization;
  int seamlessCubemap;
};
typedef unsigned long long cudaTextureObject_t;

enum cudaResourceType {
  cudaResourceTypeArray = 0x00,
  cudaResourceTypeMipmappedArray = 0x01,
  cudaResourceTypeLinear = 0x02,
  cudaResourceTypePitch2D = 0x03,
};
enum cudaResourceViewFormat {
  cudaResViewFormatNone = 0x00,
  cudaResViewFormatUnsignedChar1 = 0x01,
  cudaResViewFormatUnsignedChar2 = 0x02,
  cudaResViewFormatUnsignedChar4 = 0x03,
  cudaResViewFormatSignedChar1 = 0x04,
  cudaResViewFormatSignedChar2 = 0x05,
  cudaResViewFormatSignedChar4 = 0x06,
  cudaResViewFormatUnsignedShort1 = 0x07,
  cudaResViewFormatUnsignedShort2 = 0x08,
  cudaResViewFormatUnsignedShort4 = 0x09,
  cudaResViewFormatSignedShort1 = 0x0a,
  cudaResViewFormatSignedShort2 = 0x0b,
  cudaResViewFormatSignedShort4 = 0x0c,
  cudaResViewFormatUnsignedInt1 = 0x0d,
  cudaResViewFormatUnsignedInt2 = 0x0e,
  cudaResViewFormatUnsignedInt4 = 0x0f,
  cudaResViewFormatSignedInt1 = 0x10,
  cudaResViewFormatSignedInt2 = 0x11,
  cudaResViewFormatSignedInt4 = 0x12,
  cudaResViewFormatHalf1 = 0x13,
  cudaResViewFormatHalf2 = 0x14,
  cudaResViewFormatHalf4 = 0x15,
  cudaResViewFormatFloat1 = 0x16,
  cudaResViewFormatFloat2 = 0x17,
  cudaResViewFormatFloat4 = 0x18,
  cudaResViewFormatUnsignedBlockCompressed1 = 0x19,
  cudaResViewFormatUnsignedBlockCompressed2 = 0x1a,
  cudaResViewFormatUnsignedBlockCompressed3 = 0x1b,
  cudaResViewFormatUnsignedBlockCompressed4 = 0x1c,
  cudaResViewFormatSignedBlockCompressed4 = 0x1d,
  cudaResViewFormatUnsignedBlockCompressed5 = 0x1e,
  cudaResViewFormatSignedBlockCompressed5 = 0x1f,
  cudaResViewFormatUnsignedBlockCompressed6H = 0x20,
  cudaResViewFormatSignedBlockCompressed6H = 0x21,
  cudaResViewFormatUnsignedBlockCompressed7 = 0x22,
};
struct cudaResourceDesc {
  cudaResourceType resType;
  union {
    struct {
      cudaArray_t array;
    } array;
    struct {
      cudaMipmappedArray_t mipmap;
    } mipmap;
    struct {
      void* devPtr;
      cudaChannelFormatDesc desc;
      std::size_t sizeInBytes;
    } linear;
    struct {
      void* devPtr;
      cudaChannelFormatDesc desc;
      std::size_t width;
      std::size_t height;
      std::size_t pitchInBytes;
    } pitch2D;
    struct {
      int reserved[32];
    } reserved;
  } res;
  unsigned int flags;
};
/// Kept and returned by cudaGetTextureObjectResourceViewDesc; fetches read the resource as it is.
struct cudaResourceViewDesc {
  cudaResourceViewFormat format;
  std::size_t width;
  std::size_t height;
  std::size_t depth;
  unsigned int firstMipmapLevel;
  unsigned int lastMipmapLevel;
  unsigned int firstLayer;
  unsigned int lastLayer;
  unsigned int reserved[16];
};

/// Linear filtering of channels read as integers (element reads of 8-, 16- or 32-bit integer
/// channels) is cudaErrorInvalidFilterSetting; normalized reads of 32-bit integer channels
/// cudaErrorInvalidNormSetting; an array or mipmapped array not live
/// cudaErrorInvalidResourceHandle; linear or pitched memory outside one live allocation, or a pitch
/// below the row, cudaErrorInvalidValue.
cudaError_t cudaCreateTextureObject(cudaTextureObject_t* pTexObject,
                                    const cudaResourceDesc* pResDesc,
                                    const cudaTextureDesc* pTexDesc,
                                    const cudaResourceViewDesc* pResViewDesc);
cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject);
cudaError_t cudaGetTextureObjectResourceDesc(cudaResourceDesc* pResDesc,
                                             cudaTextureObject_t texObject);
cudaError_t cudaGetTextureObjectTextureDesc(cudaTextureDesc* pTexDesc,
                                            cudaTextureObject_t texObject);
/// cudaErrorInvalidValue for an object made without a view.
cudaError_t cudaGetTextureObjectResourceViewDesc(cudaResourceViewDesc* pResViewDesc,
                                                 cudaTextureObject_t texObject);

namespace kivcu_hostrt {
namespace detail {

/// What a fetch returns before it becomes the caller's type: each channel as a float (filtered,
/// or normalized, or the integer's value) and as the integer read (element reads of integers).
struct texel {
  float f[4];
  int i[4];
};
enum class fetch_kind {
  element,
  x1,
  x2,
  x3,
  layered1,
  layered2,
  cube,
  cube_layered,
  lod1,
  lod2,
  lod3,
  layered1_lod,
  layered2_lod,
  cube_lod,
  cube_layered_lod,
  gather
};
struct fetch_at {
  float x, y, z;
  int layer;
  float level;
  int comp;
};
/// The fetch, in hostrt/src/textures.cpp. A destroyed object fetches zeros (until a new object
/// takes its handle).
texel texture_fetch(cudaTextureObject_t t, fetch_kind kind, const fetch_at& at);

// The caller's type from a texel: scalars and vectors of char ... unsigned int and float.
template <class _Tp>
struct texel_as {
  static _Tp get(const texel& t, int c) {
    return std::is_floating_point<_Tp>::value ? static_cast<_Tp>(t.f[c]) : static_cast<_Tp>(t.i[c]);
  }
  static _Tp make(const texel& t) { return get(t, 0); }
};
#define KIVCU_TEXEL_VECTORS(s, v1, v2, v3, v4) \
  template <>                                  \
  struct texel_as<v1> {                        \
    static v1 make(const texel& t) {           \
      v1 r{};                                  \
      r.x = texel_as<s>::get(t, 0);            \
      return r;                                \
    }                                          \
  };                                           \
  template <>                                  \
  struct texel_as<v2> {                        \
    static v2 make(const texel& t) {           \
      v2 r{};                                  \
      r.x = texel_as<s>::get(t, 0);            \
      r.y = texel_as<s>::get(t, 1);            \
      return r;                                \
    }                                          \
  };                                           \
  template <>                                  \
  struct texel_as<v3> {                        \
    static v3 make(const texel& t) {           \
      v3 r{};                                  \
      r.x = texel_as<s>::get(t, 0);            \
      r.y = texel_as<s>::get(t, 1);            \
      r.z = texel_as<s>::get(t, 2);            \
      return r;                                \
    }                                          \
  };                                           \
  template <>                                  \
  struct texel_as<v4> {                        \
    static v4 make(const texel& t) {           \
      v4 r{};                                  \
      r.x = texel_as<s>::get(t, 0);            \
      r.y = texel_as<s>::get(t, 1);            \
      r.z = texel_as<s>::get(t, 2);            \
      r.w = texel_as<s>::get(t, 3);            \
      return r;                                \
    }                                          \
  };
KIVCU_TEXEL_VECTORS(signed char, char1, char2, char3, char4)
KIVCU_TEXEL_VECTORS(unsigned char, uchar1, uchar2, uchar3, uchar4)
KIVCU_TEXEL_VECTORS(short, short1, short2, short3, short4)
KIVCU_TEXEL_VECTORS(unsigned short, ushort1, ushort2, ushort3, ushort4)
KIVCU_TEXEL_VECTORS(int, int1, int2, int3, int4)
KIVCU_TEXEL_VECTORS(unsigned int, uint1, uint2, uint3, uint4)
KIVCU_TEXEL_VECTORS(float, float1, float2, float3, float4)
#undef KIVCU_TEXEL_VECTORS

template <class _Tp>
_Tp fetch_as(cudaTextureObject_t t, fetch_kind kind, const fetch_at& at) {
  return texel_as<_Tp>::make(texture_fetch(t, kind, at));
}

}  // namespace detail
}  // namespace kivcu_hostrt

/// Element x of linear memory (or of a texture's first row); outside it, zeros.
template <class _Tp>
inline _Tp tex1Dfetch(cudaTextureObject_t texObject, int x) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::element,
                                             {0.0F, 0.0F, 0.0F, x, 0.0F, 0});
}
template <class _Tp>
inline _Tp tex1D(cudaTextureObject_t texObject, float x) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::x1,
                                             {x, 0.0F, 0.0F, 0, 0.0F, 0});
}
template <class _Tp>
inline _Tp tex2D(cudaTextureObject_t texObject, float x, float y) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::x2,
                                             {x, y, 0.0F, 0, 0.0F, 0});
}
template <class _Tp>
inline _Tp tex3D(cudaTextureObject_t texObject, float x, float y, float z) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::x3,
                                             {x, y, z, 0, 0.0F, 0});
}
template <class _Tp>
inline _Tp tex1DLayered(cudaTextureObject_t texObject, float x, int layer) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::layered1,
                                             {x, 0.0F, 0.0F, layer, 0.0F, 0});
}
template <class _Tp>
inline _Tp tex2DLayered(cudaTextureObject_t texObject, float x, float y, int layer) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::layered2,
                                             {x, y, 0.0F, layer, 0.0F, 0});
}
template <class _Tp>
inline _Tp texCubemap(cudaTextureObject_t texObject, float x, float y, float z) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::cube,
                                             {x, y, z, 0, 0.0F, 0});
}
template <class _Tp>
inline _Tp tex2DLod(cudaTextureObject_t texObject, float x, float y, float level) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::lod2,
                                             {x, y, 0.0F, 0, level, 0});
}
template <class _Tp>
inline _Tp texCubemapLayered(cudaTextureObject_t texObject, float x, float y, float z, int layer) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(
      texObject, kivcu_hostrt::detail::fetch_kind::cube_layered, {x, y, z, layer, 0.0F, 0});
}
/// The level-of-detail forms: the level (plus mipmapLevelBias) is clamped to the texture's
/// clamps and levels, then read as mipmapFilterMode says.
template <class _Tp>
inline _Tp tex1DLod(cudaTextureObject_t texObject, float x, float level) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::lod1,
                                             {x, 0.0F, 0.0F, 0, level, 0});
}
template <class _Tp>
inline _Tp tex3DLod(cudaTextureObject_t texObject, float x, float y, float z, float level) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::lod3,
                                             {x, y, z, 0, level, 0});
}
template <class _Tp>
inline _Tp tex1DLayeredLod(cudaTextureObject_t texObject, float x, int layer, float level) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(
      texObject, kivcu_hostrt::detail::fetch_kind::layered1_lod, {x, 0.0F, 0.0F, layer, level, 0});
}
template <class _Tp>
inline _Tp tex2DLayeredLod(cudaTextureObject_t texObject, float x, float y, int layer,
                           float level) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(
      texObject, kivcu_hostrt::detail::fetch_kind::layered2_lod, {x, y, 0.0F, layer, level, 0});
}
template <class _Tp>
inline _Tp texCubemapLod(cudaTextureObject_t texObject, float x, float y, float z, float level) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::cube_lod,
                                             {x, y, z, 0, level, 0});
}
template <class _Tp>
inline _Tp texCubemapLayeredLod(cudaTextureObject_t texObject, float x, float y, float z, int layer,
                                float level) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(
      texObject, kivcu_hostrt::detail::fetch_kind::cube_layered_lod, {x, y, z, layer, level, 0});
}
/// Channel comp (0 to 3) of the four texels linear filtering at (x, y) would weigh: (i, j + 1),
/// (i + 1, j + 1), (i + 1, j), (i, j) as x, y, z, w.
template <class _Tp>
inline _Tp tex2Dgather(cudaTextureObject_t texObject, float x, float y, int comp = 0) {
  return kivcu_hostrt::detail::fetch_as<_Tp>(texObject, kivcu_hostrt::detail::fetch_kind::gather,
                                             {x, y, 0.0F, 0, 0.0F, comp});
}

/// The forms that store the result.
template <class _Tp>
inline void tex1Dfetch(_Tp* retVal, cudaTextureObject_t texObject, int x) {
  *retVal = tex1Dfetch<_Tp>(texObject, x);
}
template <class _Tp>
inline void tex1D(_Tp* retVal, cudaTextureObject_t texObject, float x) {
  *retVal = tex1D<_Tp>(texObject, x);
}
template <class _Tp>
inline void tex2D(_Tp* retVal, cudaTextureObject_t texObject, float x, float y) {
  *retVal = tex2D<_Tp>(texObject, x, y);
}
template <class _Tp>
inline void tex3D(_Tp* retVal, cudaTextureObject_t texObject, float x, float y, float z) {
  *retVal = tex3D<_Tp>(texObject, x, y, z);
}
template <class _Tp>
inline void tex1DLayered(_Tp* retVal, cudaTextureObject_t texObject, float x, int layer) {
  *retVal = tex1DLayered<_Tp>(texObject, x, layer);
}
template <class _Tp>
inline void tex2DLayered(_Tp* retVal, cudaTextureObject_t texObject, float x, float y, int layer) {
  *retVal = tex2DLayered<_Tp>(texObject, x, y, layer);
}
template <class _Tp>
inline void texCubemap(_Tp* retVal, cudaTextureObject_t texObject, float x, float y, float z) {
  *retVal = texCubemap<_Tp>(texObject, x, y, z);
}
template <class _Tp>
inline void tex2DLod(_Tp* retVal, cudaTextureObject_t texObject, float x, float y, float level) {
  *retVal = tex2DLod<_Tp>(texObject, x, y, level);
}
template <class _Tp>
inline void tex2Dgather(_Tp* retVal, cudaTextureObject_t texObject, float x, float y,
                        int comp = 0) {
  *retVal = tex2Dgather<_Tp>(texObject, x, y, comp);
}

#endif  // KIVCU_HOSTRT_TEXTURES_H
