// Texture objects and the fetches of kernels, as the CUDA Programming Guide's appendix on texture
// fetching defines them.
//
// A coordinate becomes texel space (u = x * N for normalized coordinates, N the side's texels)
// and then texel indices: point filtering takes i = floor(u); linear filtering takes
// i = floor(u - 0.5) and i + 1 with the weight alpha = frac(u - 0.5), held as the Guide's 9-bit
// fixed point with 8 fractional bits: alpha rounded to the nearest multiple of 1/256, halves up
// (so that it may reach 1). Each index is then resolved by the side's address mode on its own:
// clamp to [0, N - 1]; wrap modulo N; mirror with period 2N (i and 2N - 1 - i agree); border
// gives the border colour for an index outside [0, N). Wrap and mirror serve normalized
// coordinates only, as on a GPU: with unnormalized ones they clamp. The filtered value is the
// Guide's sum, in float and in this order, x fastest:
//   1-D  (1 - a) T[i] + a T[i+1]
//   2-D  (1 - a)(1 - b) T[i,j] + a(1 - b) T[i+1,j] + (1 - a) b T[i,j+1] + a b T[i+1,j+1]
//   3-D  the eight terms the same way, k slowest
// where each weight is the product of the per-side weights (exact: 9 bits times 9 bits) and each
// term is rounded before it is added. Channels are read first: integers of 8 or 16 bits as
// normalized floats when the read mode (or the channel kind) says so, v / 255 or v / 65535
// unsigned, max(v / 127, -1) or max(v / 32767, -1) signed; halves as their float values; other
// integers as they are. A channel the format lacks reads 0.
//
// Layers and cube faces are not filtered across: the layer index is clamped to the layers, and a
// cube face (chosen by the direction's largest component, as the Guide's table gives it) is
// addressed with clamp. The Lod forms pick levels from level + mipmapLevelBias, clamped to
// [minMipmapLevelClamp, maxMipmapLevelClamp] and to the levels: the nearest level (halves up)
// with point mipmap filtering, the two around it weighted by the level's fraction (rounded as
// alpha) with linear.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "arrays.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

enum class channel_kind { sint, uint, flt, half };

// One level of the texture: where its texels are and how many.
struct texture_level {
  const char* data;
  std::size_t width, height, slices;  // slices: depth, layers or faces
  std::size_t pitch, slice;           // bytes between rows and between slices
};

constexpr int kMaxLevels = 32;

struct texture_record {
  cudaResourceDesc res;
  cudaTextureDesc tex;
  cudaResourceViewDesc view;
  bool has_view;
  std::atomic<bool> live;
  // What the fetches read.
  channel_kind kind;
  int bits;          // per channel
  int channels;      // 1, 2 or 4
  std::size_t elem;  // bytes per texel
  bool normalize;    // 8- and 16-bit integers read as normalized floats
  int dims;          // of one layer
  bool layered;
  bool cube;
  int levels;
  texture_level level[kMaxLevels];
};

struct texture_table {
  std::mutex mu;
  std::set<const texture_record*> live;
  std::vector<texture_record*> retired;  // of destroyed objects, for the next ones
};
// Never destroyed, and neither are the records: a handle stays a valid address for as long as the
// process runs, so that a fetch through a destroyed object reads zeros (or, once a new object has
// taken its record, the new object's texels: CUDA hands out handles again too), never freed
// memory.
texture_table& textures() {
  static texture_table* const t = new texture_table;
  return *t;
}

// The record of a live handle, or nullptr.
// A record for a new object: one a destroyed object left, if there is one.
texture_record* take_record() {
  auto& t = textures();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    if (!t.retired.empty()) {
      texture_record* r = t.retired.back();
      t.retired.pop_back();
      return r;
    }
  }
  return new texture_record();
}

void retire_record(texture_record* r) {
  auto& t = textures();
  std::lock_guard<std::mutex> lock(t.mu);
  t.retired.push_back(r);
}

texture_record* live_texture(cudaTextureObject_t h) {
  auto* r = reinterpret_cast<texture_record*>(static_cast<std::uintptr_t>(h));
  auto& t = textures();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.live.count(r) != 0 ? r : nullptr;
}

// The channel's kind and bits of a descriptor: the plain and normalized kinds the arrays take.
bool channel_of(const cudaChannelFormatDesc& d, channel_kind* kind, int* bits, int* channels,
                bool* normalized_kind) {
  const int b[4] = {d.x, d.y, d.z, d.w};
  int n = 0;
  while (n < 4 && b[n] != 0) ++n;
  if (n == 0 || n == 3) return false;
  for (int i = 0; i < 4; ++i) {
    if ((i < n && b[i] != b[0]) || (i >= n && b[i] != 0)) return false;
  }
  *channels = n;
  *bits = b[0];
  *normalized_kind = false;
  switch (d.f) {
    case cudaChannelFormatKindSigned:
      *kind = channel_kind::sint;
      return b[0] == 8 || b[0] == 16 || b[0] == 32;
    case cudaChannelFormatKindUnsigned:
      *kind = channel_kind::uint;
      return b[0] == 8 || b[0] == 16 || b[0] == 32;
    case cudaChannelFormatKindFloat:
      *kind = b[0] == 16 ? channel_kind::half : channel_kind::flt;
      return b[0] == 16 || b[0] == 32;
    default:
      break;
  }
  const int k = static_cast<int>(d.f) - cudaChannelFormatKindUnsignedNormalized8X1;
  if (k < 0 ||
      k > cudaChannelFormatKindSignedNormalized16X4 - cudaChannelFormatKindUnsignedNormalized8X1) {
    return false;
  }
  *kind = k < 6 ? channel_kind::uint : channel_kind::sint;
  *normalized_kind = true;
  return b[0] == ((k / 3) % 2 == 0 ? 8 : 16) && n == (1 << (k % 3));
}

texture_level array_level(const cudaArray& a) {
  return texture_level{a.data, a.width, a.height, a.slices, a.row(), a.slice()};
}

// A half's bits as a float.
float half_value(std::uint16_t h) {
  const int sign = (h >> 15) & 1;
  const int exp = (h >> 10) & 0x1F;
  const int mant = h & 0x3FF;
  float v = 0.0F;
  if (exp == 0) {
    v = std::ldexp(static_cast<float>(mant), -24);
  } else if (exp == 31) {
    v = mant == 0 ? INFINITY : NAN;
  } else {
    v = std::ldexp(static_cast<float>(mant | 0x400), exp - 25);
  }
  return sign != 0 ? -v : v;
}

// The texel's channels as floats (f) and integers (i).
detail::texel read_texel(const texture_record& r, const char* p) {
  detail::texel t{};
  for (int c = 0; c < r.channels; ++c) {
    const char* q = p + static_cast<std::size_t>(c) * static_cast<std::size_t>(r.bits / 8);
    int iv = 0;
    float fv = 0.0F;
    switch (r.kind) {
      case channel_kind::flt:
        std::memcpy(&fv, q, 4);
        iv = static_cast<int>(fv);
        break;
      case channel_kind::half: {
        std::uint16_t h = 0;
        std::memcpy(&h, q, 2);
        fv = half_value(h);
        iv = static_cast<int>(fv);
        break;
      }
      case channel_kind::sint:
        if (r.bits == 8) {
          iv = *reinterpret_cast<const signed char*>(q);
        } else if (r.bits == 16) {
          std::int16_t s = 0;
          std::memcpy(&s, q, 2);
          iv = s;
        } else {
          std::memcpy(&iv, q, 4);
        }
        fv = !r.normalize
                 ? static_cast<float>(iv)
                 : std::max(static_cast<float>(iv) / (r.bits == 8 ? 127.0F : 32767.0F), -1.0F);
        break;
      case channel_kind::uint: {
        unsigned uv = 0;
        if (r.bits == 8) {
          uv = *reinterpret_cast<const unsigned char*>(q);
        } else if (r.bits == 16) {
          std::uint16_t s = 0;
          std::memcpy(&s, q, 2);
          uv = s;
        } else {
          std::memcpy(&uv, q, 4);
        }
        iv = static_cast<int>(uv);
        fv = !r.normalize ? static_cast<float>(uv)
                          : static_cast<float>(uv) / (r.bits == 8 ? 255.0F : 65535.0F);
        break;
      }
    }
    t.f[c] = fv;
    t.i[c] = iv;
  }
  return t;
}

detail::texel border_texel(const texture_record& r) {
  detail::texel t{};
  for (int c = 0; c < r.channels; ++c) {
    t.f[c] = r.tex.borderColor[c];
    t.i[c] = static_cast<int>(r.tex.borderColor[c]);
  }
  return t;
}

// Index i of a side of n texels under the mode; false for border's outside.
bool resolve(long long i, long long n, cudaTextureAddressMode mode, bool normalized,
             long long* out) {
  if (mode == cudaAddressModeBorder) {
    *out = i;
    return i >= 0 && i < n;
  }
  if (!normalized || mode == cudaAddressModeClamp) {
    *out = std::min(std::max(i, 0LL), n - 1);
  } else if (mode == cudaAddressModeWrap) {
    *out = ((i % n) + n) % n;
  } else {
    const long long m = ((i % (2 * n)) + 2 * n) % (2 * n);
    *out = m < n ? m : 2 * n - 1 - m;
  }
  return true;
}

// Texel space for a coordinate, kept finite and within what the indices hold.
float texel_space(float x, std::size_t n, bool normalized) {
  float u = normalized ? x * static_cast<float>(n) : x;
  if (std::isnan(u)) u = 0.0F;
  return std::min(std::max(u, -1073741824.0F), 1073741824.0F);
}

// floor(u) of a coordinate within +-2^30 (texel_space keeps it there), without a call into the
// C library, which the baseline x86-64 build makes of std::floor.
long long floor_of(float u) {
  const auto t = static_cast<long long>(u);  // exact: |u| < 2^30
  return static_cast<float>(t) > u ? t - 1 : t;
}

// A weight in 9-bit fixed point with 8 fractional bits, rounded to nearest, halves up.
float fixed_weight(float frac) {
  return static_cast<float>(floor_of(frac * 256.0F + 0.5F)) / 256.0F;
}

// A side's index or indices and weights for the filter.
struct side_taps {
  long long i0;
  float a;  // weight of i0 + 1 (0 for point filtering)
};
side_taps taps(float u, bool linear) {
  if (!linear) return side_taps{floor_of(u), 0.0F};
  const float b = u - 0.5F;
  const long long i = floor_of(b);
  return side_taps{i, fixed_weight(b - static_cast<float>(i))};
}

// The texel at (i, j, k) of a level, the address modes resolving each index; slice is a layer or
// face, which addresses the slices itself (k unused then).
detail::texel texel_at(const texture_record& r, const texture_level& l, long long i, long long j,
                       long long k, long long slice) {
  const bool nc = r.tex.normalizedCoords != 0 || r.cube;
  const auto mode = [&](int side) {
    return r.cube ? cudaAddressModeClamp : r.tex.addressMode[side];
  };
  long long ri = 0;
  long long rj = 0;
  long long rk = 0;
  if (!resolve(i, static_cast<long long>(l.width), mode(0), nc, &ri)) return border_texel(r);
  if (r.dims >= 2 && !resolve(j, static_cast<long long>(l.height), mode(1), nc, &rj)) {
    return border_texel(r);
  }
  if (slice >= 0) {
    rk = slice;
  } else if (r.dims == 3 && !resolve(k, static_cast<long long>(l.slices), mode(2), nc, &rk)) {
    return border_texel(r);
  }
  const char* p = l.data + static_cast<std::size_t>(rk) * l.slice +
                  static_cast<std::size_t>(rj) * l.pitch + static_cast<std::size_t>(ri) * r.elem;
  return read_texel(r, p);
}

// Adds w * t channel by channel (each product rounded, then the sum).
void add_weighted(detail::texel* acc, float w, const detail::texel& t) {
  for (int c = 0; c < 4; ++c) {
    const float term = w * t.f[c];
    acc->f[c] = acc->f[c] + term;
  }
}

// The filtered texel at texel-space (u, v, s) of a level (s unused below 3-D; slice as texel_at).
detail::texel sample(const texture_record& r, const texture_level& l, float u, float v, float s,
                     long long slice) {
  const bool linear = r.tex.filterMode == cudaFilterModeLinear;
  const side_taps tx = taps(u, linear);
  const side_taps ty = r.dims >= 2 ? taps(v, linear) : side_taps{0, 0.0F};
  const side_taps tz = r.dims == 3 && slice < 0 ? taps(s, linear) : side_taps{0, 0.0F};
  if (!linear) return texel_at(r, l, tx.i0, ty.i0, tz.i0, slice);
  const int nx = 2;
  const int ny = r.dims >= 2 ? 2 : 1;
  const int nz = r.dims == 3 && slice < 0 ? 2 : 1;
  detail::texel acc{};
  for (int dz = 0; dz < nz; ++dz) {
    const float wz = nz == 1 ? 1.0F : (dz == 0 ? 1.0F - tz.a : tz.a);
    for (int dy = 0; dy < ny; ++dy) {
      const float wy = ny == 1 ? 1.0F : (dy == 0 ? 1.0F - ty.a : ty.a);
      for (int dx = 0; dx < nx; ++dx) {
        const float wx = dx == 0 ? 1.0F - tx.a : tx.a;
        // The weight as the Guide writes it: x's, times y's, times z's.
        float w = wx;
        if (ny == 2) w = w * wy;
        if (nz == 2) w = w * wz;
        add_weighted(&acc, w, texel_at(r, l, tx.i0 + dx, ty.i0 + dy, tz.i0 + dz, slice));
      }
    }
  }
  return acc;
}

// Where a fetch reads: coordinates (normalized or not), and the slice of a layer or cube face
// (-1: none, z addresses the depth).
struct fetch_place {
  float x, y, z;
  long long slice;
  bool normalized;
};

// The filtered texel of a level at the place.
detail::texel sample_at(const texture_record& r, int level, const fetch_place& p) {
  const texture_level& l = r.level[level];
  return sample(r, l, texel_space(p.x, l.width, p.normalized),
                texel_space(p.y, l.height, p.normalized), texel_space(p.z, l.slices, p.normalized),
                p.slice);
}

// The layer (of `per` slices each) a fetch names, clamped to the layers there are.
long long layer_slice(const texture_record& r, int layer, long long per) {
  const long long n = static_cast<long long>(r.level[0].slices) / per;
  return std::min(std::max(static_cast<long long>(layer), 0LL), n - 1);
}

// The face and its coordinates in [0, 1] for a direction, by the Guide's table.
void cube_face(float x, float y, float z, int* face, float* s, float* t) {
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  const float az = std::fabs(z);
  float m = 0.0F;
  float sc = 0.0F;
  float tc = 0.0F;
  if (ax >= ay && ax >= az) {
    m = ax;
    *face = x >= 0 ? 0 : 1;
    sc = x >= 0 ? -z : z;
    tc = -y;
  } else if (ay >= az) {
    m = ay;
    *face = y >= 0 ? 2 : 3;
    sc = x;
    tc = y >= 0 ? z : -z;
  } else {
    m = az;
    *face = z >= 0 ? 4 : 5;
    sc = z >= 0 ? x : -x;
    tc = -y;
  }
  if (m == 0.0F) m = 1.0F;
  *s = (sc / m + 1.0F) * 0.5F;
  *t = (tc / m + 1.0F) * 0.5F;
}

detail::texel lod_sample(const texture_record& r, const fetch_place& p, float level) {
  float l = level + r.tex.mipmapLevelBias;
  l = std::min(std::max(l, r.tex.minMipmapLevelClamp), r.tex.maxMipmapLevelClamp);
  l = std::min(std::max(l, 0.0F), static_cast<float>(r.levels - 1));
  if (std::isnan(l)) l = 0.0F;
  if (r.tex.mipmapFilterMode != cudaFilterModeLinear) {
    return sample_at(r, static_cast<int>(floor_of(l + 0.5F)), p);
  }
  const int l0 = static_cast<int>(floor_of(l));
  const float a = fixed_weight(l - static_cast<float>(l0));
  const detail::texel t0 = sample_at(r, l0, p);
  if (a == 0.0F || l0 + 1 >= r.levels) return t0;
  const detail::texel t1 = sample_at(r, l0 + 1, p);
  detail::texel acc{};
  add_weighted(&acc, 1.0F - a, t0);
  add_weighted(&acc, a, t1);
  return acc;
}

detail::texel gather(const texture_record& r, float x, float y, int comp) {
  const texture_level& l = r.level[0];
  const bool nc = r.tex.normalizedCoords != 0;
  const side_taps tx = taps(texel_space(x, l.width, nc), true);
  const side_taps ty = taps(texel_space(y, l.height, nc), true);
  const long long at[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  const int c = std::min(std::max(comp, 0), 3);
  detail::texel out{};
  for (int q = 0; q < 4; ++q) {
    const detail::texel t = texel_at(r, l, tx.i0 + at[q][0], ty.i0 + at[q][1], 0, -1);
    out.f[q] = t.f[c];
    out.i[q] = t.i[c];
  }
  return out;
}

// The record's levels and shape from its resource; the error creation gives if it has none.
cudaError_t resolve_resource(texture_record* r) {
  const cudaResourceDesc& d = r->res;
  const cudaChannelFormatDesc* desc = nullptr;
  r->layered = false;
  r->cube = false;
  r->levels = 1;
  switch (d.resType) {
    case cudaResourceTypeArray: {
      const cudaArray* a = d.res.array.array == nullptr ? nullptr : live_array(d.res.array.array);
      if (a == nullptr) return cudaErrorInvalidResourceHandle;
      desc = &a->desc;
      r->dims = a->dims;
      r->layered = (a->flags & cudaArrayLayered) != 0;
      r->cube = (a->flags & cudaArrayCubemap) != 0;
      r->level[0] = array_level(*a);
      break;
    }
    case cudaResourceTypeMipmappedArray: {
      const cudaMipmappedArray* m =
          d.res.mipmap.mipmap == nullptr ? nullptr : live_mipmapped_array(d.res.mipmap.mipmap);
      if (m == nullptr) return cudaErrorInvalidResourceHandle;
      desc = &m->desc;
      const cudaArray& a = *m->levels.front();
      r->dims = a.dims;
      r->layered = (a.flags & cudaArrayLayered) != 0;
      r->cube = (a.flags & cudaArrayCubemap) != 0;
      r->levels = std::min(kMaxLevels, static_cast<int>(m->levels.size()));
      for (int i = 0; i < r->levels; ++i) {
        r->level[i] = array_level(*m->levels[static_cast<std::size_t>(i)]);
      }
      break;
    }
    case cudaResourceTypeLinear:
    case cudaResourceTypePitch2D: {
      const bool linear = d.resType == cudaResourceTypeLinear;
      desc = linear ? &d.res.linear.desc : &d.res.pitch2D.desc;
      break;
    }
    default:
      return cudaErrorInvalidValue;
  }
  bool normalized_kind = false;
  if (!channel_of(*desc, &r->kind, &r->bits, &r->channels, &normalized_kind)) {
    return cudaErrorInvalidChannelDescriptor;
  }
  r->elem = static_cast<std::size_t>(r->bits / 8 * r->channels);
  if (d.resType == cudaResourceTypeLinear || d.resType == cudaResourceTypePitch2D) {
    const bool linear = d.resType == cudaResourceTypeLinear;
    const void* p = linear ? d.res.linear.devPtr : d.res.pitch2D.devPtr;
    const std::size_t width = linear ? d.res.linear.sizeInBytes / r->elem : d.res.pitch2D.width;
    const std::size_t height = linear ? 1 : d.res.pitch2D.height;
    const std::size_t pitch = linear ? width * r->elem : d.res.pitch2D.pitchInBytes;
    if (p == nullptr || width == 0 || height == 0 || pitch < width * r->elem) {
      return cudaErrorInvalidValue;
    }
    const std::size_t span = pitch * (height - 1) + width * r->elem;
    auto& m = memory();
    std::lock_guard<std::mutex> lock(m.mu);
    if (m.holding(p) == nullptr || !m.covers(p, span)) return cudaErrorInvalidValue;
    r->dims = linear ? 1 : 2;
    r->level[0] =
        texture_level{static_cast<const char*>(p), width, height, 1, pitch, pitch * height};
  }
  const bool integer = r->kind == channel_kind::sint || r->kind == channel_kind::uint;
  const bool element = r->tex.readMode == cudaReadModeElementType;
  if (integer && !normalized_kind && !element && r->bits == 32) {
    return cudaErrorInvalidNormSetting;
  }
  r->normalize = integer && (normalized_kind || !element);
  if (integer && !r->normalize && r->tex.filterMode == cudaFilterModeLinear) {
    return cudaErrorInvalidFilterSetting;
  }
  return cudaSuccess;
}

}  // namespace
}  // namespace internal

namespace detail {

texel texture_fetch(cudaTextureObject_t t, fetch_kind kind, const fetch_at& at) {
  namespace in = internal;
  const auto* r = reinterpret_cast<const in::texture_record*>(static_cast<std::uintptr_t>(t));
  if (r == nullptr || !r->live.load(std::memory_order_acquire)) return texel{};
  const bool nc = r->tex.normalizedCoords != 0;
  in::fetch_place p{at.x, at.y, at.z, r->layered || r->cube ? 0 : -1, nc};
  bool lod = false;
  switch (kind) {
    case fetch_kind::element: {
      const in::texture_level& l = r->level[0];
      if (at.layer < 0 || static_cast<std::size_t>(at.layer) >= l.width) return texel{};
      return in::read_texel(*r, l.data + static_cast<std::size_t>(at.layer) * r->elem);
    }
    case fetch_kind::gather:
      return in::gather(*r, at.x, at.y, at.comp);
    case fetch_kind::x1:
    case fetch_kind::x2:
    case fetch_kind::x3:
      break;
    case fetch_kind::lod1:
    case fetch_kind::lod2:
    case fetch_kind::lod3:
      lod = true;
      break;
    case fetch_kind::layered1_lod:
    case fetch_kind::layered2_lod:
      lod = true;
      [[fallthrough]];
    case fetch_kind::layered1:
    case fetch_kind::layered2:
      p = in::fetch_place{at.x, at.y, 0.0F, in::layer_slice(*r, at.layer, 1), nc};
      break;
    case fetch_kind::cube_lod:
    case fetch_kind::cube_layered_lod:
      lod = true;
      [[fallthrough]];
    case fetch_kind::cube:
    case fetch_kind::cube_layered: {
      int face = 0;
      float s = 0.0F;
      float tt = 0.0F;
      in::cube_face(at.x, at.y, at.z, &face, &s, &tt);
      const bool layers = kind == fetch_kind::cube_layered || kind == fetch_kind::cube_layered_lod;
      const long long cube = layers ? in::layer_slice(*r, at.layer, 6) : 0;
      p = in::fetch_place{s, tt, 0.0F, cube * 6 + face, true};
      break;
    }
  }
  return lod ? in::lod_sample(*r, p, at.level) : in::sample_at(*r, 0, p);
}

}  // namespace detail
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;

cudaError_t cudaCreateTextureObject(cudaTextureObject_t* pTexObject,
                                    const cudaResourceDesc* pResDesc,
                                    const cudaTextureDesc* pTexDesc,
                                    const cudaResourceViewDesc* pResViewDesc) {
  namespace in = kivcu_hostrt::internal;
  count_call();
  if (pTexObject == nullptr || pResDesc == nullptr || pTexDesc == nullptr) {
    return fail(cudaErrorInvalidValue);
  }
  // The modes as stored: a value outside an enumeration is refused without reading it as one.
  const auto stored = [](const auto& e) {
    unsigned v = 0;
    std::memcpy(&v, &e, sizeof v);
    return v;
  };
  for (const auto& m : pTexDesc->addressMode) {
    if (stored(m) > cudaAddressModeBorder) return fail(cudaErrorInvalidValue);
  }
  if (stored(pTexDesc->filterMode) > cudaFilterModeLinear ||
      stored(pTexDesc->mipmapFilterMode) > cudaFilterModeLinear ||
      stored(pTexDesc->readMode) > cudaReadModeNormalizedFloat) {
    return fail(cudaErrorInvalidValue);
  }
  in::texture_record* r = in::take_record();
  r->res = *pResDesc;
  r->tex = *pTexDesc;
  r->has_view = pResViewDesc != nullptr;
  if (r->has_view) r->view = *pResViewDesc;
  if (const cudaError_t e = in::resolve_resource(r)) {
    in::retire_record(r);
    return fail(e);
  }
  r->live.store(true, std::memory_order_release);
  auto& t = in::textures();
  std::lock_guard<std::mutex> lock(t.mu);
  t.live.insert(r);
  *pTexObject = static_cast<cudaTextureObject_t>(reinterpret_cast<std::uintptr_t>(r));
  return cudaSuccess;
}

cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject) {
  namespace in = kivcu_hostrt::internal;
  count_call();
  if (texObject == 0) return cudaSuccess;
  auto& t = in::textures();
  std::lock_guard<std::mutex> lock(t.mu);
  auto* r = reinterpret_cast<in::texture_record*>(static_cast<std::uintptr_t>(texObject));
  if (t.live.erase(r) == 0) return fail(cudaErrorInvalidValue);
  r->live.store(false, std::memory_order_release);
  t.retired.push_back(r);
  return cudaSuccess;
}

cudaError_t cudaGetTextureObjectResourceDesc(cudaResourceDesc* pResDesc,
                                             cudaTextureObject_t texObject) {
  count_call();
  const auto* r = kivcu_hostrt::internal::live_texture(texObject);
  if (r == nullptr || pResDesc == nullptr) return fail(cudaErrorInvalidValue);
  *pResDesc = r->res;
  return cudaSuccess;
}

cudaError_t cudaGetTextureObjectTextureDesc(cudaTextureDesc* pTexDesc,
                                            cudaTextureObject_t texObject) {
  count_call();
  const auto* r = kivcu_hostrt::internal::live_texture(texObject);
  if (r == nullptr || pTexDesc == nullptr) return fail(cudaErrorInvalidValue);
  *pTexDesc = r->tex;
  return cudaSuccess;
}

cudaError_t cudaGetTextureObjectResourceViewDesc(cudaResourceViewDesc* pResViewDesc,
                                                 cudaTextureObject_t texObject) {
  count_call();
  const auto* r = kivcu_hostrt::internal::live_texture(texObject);
  if (r == nullptr || pResViewDesc == nullptr || !r->has_view) {
    return fail(cudaErrorInvalidValue);
  }
  *pResViewDesc = r->view;
  return cudaSuccess;
}
