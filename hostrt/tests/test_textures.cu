// Texture and surface objects: what their creation checks, what the getters return, and what the
// fetches, reads and writes of kernels give for each kind of resource, read mode, filter and
// boundary mode. The address modes against the fetching definition are the conformance program
// texture_filtering's. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cuda_fp16.h>

#include <cstring>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;
using kivcu_test::run_in_kernel;

class Textures : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

// An array of the element type holding the values, row after row (height 0: one row).
template <class T>
cudaArray_t array_of(const std::vector<T>& v, std::size_t width, std::size_t height,
                     std::size_t depth = 0, unsigned flags = 0) {
  const cudaChannelFormatDesc d = cudaCreateChannelDesc<T>();
  cudaArray_t a = nullptr;
  EXPECT_EQ(cudaMalloc3DArray(&a, &d, make_cudaExtent(width, height, depth), flags), cudaSuccess);
  cudaMemcpy3DParms c = {};
  c.srcPtr = make_cudaPitchedPtr(const_cast<T*>(v.data()), width * sizeof(T), width,
                                 height == 0 ? 1 : height);
  c.dstArray = a;
  c.extent = make_cudaExtent(width, height == 0 ? 1 : height, depth == 0 ? 1 : depth);
  c.kind = cudaMemcpyHostToDevice;
  EXPECT_EQ(cudaMemcpy3D(&c), cudaSuccess);
  return a;
}

cudaResourceDesc array_resource(cudaArray_t a) {
  cudaResourceDesc r = {};
  r.resType = cudaResourceTypeArray;
  r.res.array.array = a;
  return r;
}

cudaTextureDesc texture_desc(cudaTextureFilterMode filter, cudaTextureReadMode read,
                             bool normalized = false,
                             cudaTextureAddressMode mode = cudaAddressModeClamp) {
  cudaTextureDesc t = {};
  t.addressMode[0] = t.addressMode[1] = t.addressMode[2] = mode;
  t.filterMode = filter;
  t.readMode = read;
  t.normalizedCoords = normalized ? 1 : 0;
  return t;
}

cudaTextureObject_t texture_of(const cudaResourceDesc& r, const cudaTextureDesc& t) {
  cudaTextureObject_t o = 0;
  EXPECT_EQ(cudaCreateTextureObject(&o, &r, &t, nullptr), cudaSuccess);
  return o;
}

TEST_F(Textures, CreationChecksTheResourceAndTheModes) {
  const cudaArray_t u8 = array_of(std::vector<unsigned char>(16, 1), 4, 4);
  const cudaArray_t s16 = array_of(std::vector<short>(4, 1), 4, 0);
  const cudaArray_t i32 = array_of(std::vector<int>(4, 1), 4, 0);
  const cudaArray_t f32 = array_of(std::vector<float>(4, 1), 4, 0);
  cudaArray_t dead = array_of(std::vector<float>(4, 1), 4, 0);
  ASSERT_EQ(cudaFreeArray(dead), cudaSuccess);
  float* mem = nullptr;
  ASSERT_EQ(cudaMalloc(&mem, 64 * sizeof(float)), cudaSuccess);
  cudaResourceDesc lin = {};
  lin.resType = cudaResourceTypeLinear;
  lin.res.linear.devPtr = mem;
  lin.res.linear.desc = cudaCreateChannelDesc<float>();
  lin.res.linear.sizeInBytes = 64 * sizeof(float);
  cudaResourceDesc past = lin;
  past.res.linear.sizeInBytes = 65 * sizeof(float);
  cudaResourceDesc pitched = {};
  pitched.resType = cudaResourceTypePitch2D;
  pitched.res.pitch2D.devPtr = mem;
  pitched.res.pitch2D.desc = cudaCreateChannelDesc<float>();
  pitched.res.pitch2D.width = 8;
  pitched.res.pitch2D.height = 8;
  pitched.res.pitch2D.pitchInBytes = 32;
  cudaResourceDesc narrow = pitched;
  narrow.res.pitch2D.pitchInBytes = 28;
  float host[4] = {};
  cudaResourceDesc host_memory = lin;
  host_memory.res.linear.devPtr = host;
  host_memory.res.linear.sizeInBytes = sizeof host;
  const auto point = texture_desc(cudaFilterModePoint, cudaReadModeElementType);
  const auto linear = texture_desc(cudaFilterModeLinear, cudaReadModeElementType);
  const auto norm_linear = texture_desc(cudaFilterModeLinear, cudaReadModeNormalizedFloat);
  auto bad_mode = point;
  const unsigned four = 4;  // no address mode: stored as its bits
  std::memcpy(&bad_mode.addressMode[1], &four, sizeof four);
  struct row {
    const char* what;
    cudaResourceDesc res;
    cudaTextureDesc tex;
    cudaError_t want;
  };
  const row rows[] = {
      {"8-bit element, point", array_resource(u8), point, cudaSuccess},
      {"8-bit normalized, linear", array_resource(u8), norm_linear, cudaSuccess},
      {"16-bit normalized, linear", array_resource(s16), norm_linear, cudaSuccess},
      {"float, linear", array_resource(f32), linear, cudaSuccess},
      {"8-bit element, linear", array_resource(u8), linear, cudaErrorInvalidFilterSetting},
      {"16-bit element, linear", array_resource(s16), linear, cudaErrorInvalidFilterSetting},
      {"32-bit element, linear", array_resource(i32), linear, cudaErrorInvalidFilterSetting},
      {"32-bit normalized", array_resource(i32), norm_linear, cudaErrorInvalidNormSetting},
      {"freed array", array_resource(dead), point, cudaErrorInvalidResourceHandle},
      {"no array", array_resource(nullptr), point, cudaErrorInvalidResourceHandle},
      {"address mode", array_resource(f32), bad_mode, cudaErrorInvalidValue},
      {"linear memory", lin, point, cudaSuccess},
      {"linear memory past its allocation", past, point, cudaErrorInvalidValue},
      {"linear host memory", host_memory, point, cudaErrorInvalidValue},
      {"pitched memory", pitched, linear, cudaSuccess},
      {"pitch below the row", narrow, point, cudaErrorInvalidValue},
  };
  for (const row& r : rows) {
    cudaTextureObject_t t = 0;
    EXPECT_EQ(cudaCreateTextureObject(&t, &r.res, &r.tex, nullptr), r.want) << r.what;
    if (r.want == cudaSuccess) {
      EXPECT_NE(t, 0U) << r.what;
      EXPECT_EQ(cudaDestroyTextureObject(t), cudaSuccess);
    } else {
      EXPECT_EQ(cudaGetLastError(), r.want) << r.what;
    }
  }
  cudaTextureObject_t t = 0;
  const cudaResourceDesc f32_res = array_resource(f32);
  EXPECT_EQ(cudaCreateTextureObject(nullptr, &f32_res, &point, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaCreateTextureObject(&t, nullptr, &point, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaCreateTextureObject(&t, &f32_res, nullptr, nullptr), cudaErrorInvalidValue);
  for (cudaArray_t a : {u8, s16, i32, f32}) EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
  EXPECT_EQ(cudaFree(mem), cudaSuccess);
}

TEST_F(Textures, GettersReturnWhatTheObjectWasMadeWith) {
  const cudaArray_t a = array_of(std::vector<float>(8, 1), 8, 0);
  const cudaResourceDesc r = array_resource(a);
  cudaTextureDesc t =
      texture_desc(cudaFilterModeLinear, cudaReadModeElementType, true, cudaAddressModeMirror);
  t.borderColor[2] = 0.5F;
  t.maxMipmapLevelClamp = 3.0F;
  cudaResourceViewDesc v = {};
  v.format = cudaResViewFormatFloat1;
  v.width = 8;
  cudaTextureObject_t with_view = 0;
  cudaTextureObject_t without = 0;
  ASSERT_EQ(cudaCreateTextureObject(&with_view, &r, &t, &v), cudaSuccess);
  ASSERT_EQ(cudaCreateTextureObject(&without, &r, &t, nullptr), cudaSuccess);
  EXPECT_NE(with_view, without);
  cudaResourceDesc gr = {};
  cudaTextureDesc gt = {};
  cudaResourceViewDesc gv = {};
  ASSERT_EQ(cudaGetTextureObjectResourceDesc(&gr, with_view), cudaSuccess);
  ASSERT_EQ(cudaGetTextureObjectTextureDesc(&gt, with_view), cudaSuccess);
  ASSERT_EQ(cudaGetTextureObjectResourceViewDesc(&gv, with_view), cudaSuccess);
  EXPECT_EQ(std::memcmp(&gr, &r, sizeof r), 0);
  EXPECT_EQ(std::memcmp(&gt, &t, sizeof t), 0);
  EXPECT_EQ(std::memcmp(&gv, &v, sizeof v), 0);
  EXPECT_EQ(cudaGetTextureObjectResourceViewDesc(&gv, without), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDestroyTextureObject(without), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(without), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetTextureObjectTextureDesc(&gt, without), cudaErrorInvalidValue);
  cudaGetLastError();
  // A destroyed object fetches zeros.
  const auto got = run_in_kernel<float>(std::vector<float>{0.5F},
                                        [=](float x) { return tex1D<float>(without, x); });
  EXPECT_EQ(got, std::vector<float>{0.0F});
  EXPECT_EQ(cudaDestroyTextureObject(with_view), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(0), cudaSuccess);
  // The records of destroyed objects serve the next ones: creating and destroying holds no more.
  cudaTextureObject_t again = 0;
  ASSERT_EQ(cudaCreateTextureObject(&again, &r, &t, nullptr), cudaSuccess);
  EXPECT_TRUE(again == with_view || again == without);
  EXPECT_EQ(cudaDestroyTextureObject(again), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
}

// Element reads give the integers as stored; normalized reads v / 255, v / 65535,
// max(v / 127, -1); halves read as floats; a channel the format lacks reads 0.
TEST_F(Textures, ReadModesOfEachChannelKind) {
  const cudaArray_t u8 = array_of(std::vector<uchar4>{make_uchar4(0, 51, 255, 7)}, 1, 0);
  const cudaArray_t s8 = array_of(std::vector<signed char>{-128, -64, 127, 0}, 4, 0);
  const cudaArray_t u16 = array_of(std::vector<unsigned short>{65535, 0, 13107, 1}, 4, 0);
  const cudaArray_t s16 = array_of(std::vector<short>{-300, 32767, 0, 0}, 4, 0);
  std::vector<__half> hv = {__float2half(1.5F), __float2half(-2.25F), __float2half(65504.0F),
                            __float2half(0.0F)};
  const cudaArray_t h16 = array_of(hv, 4, 0);
  const auto point_e = texture_desc(cudaFilterModePoint, cudaReadModeElementType);
  const auto point_n = texture_desc(cudaFilterModePoint, cudaReadModeNormalizedFloat);
  const cudaTextureObject_t tu8e = texture_of(array_resource(u8), point_e);
  const cudaTextureObject_t tu8n = texture_of(array_resource(u8), point_n);
  const cudaTextureObject_t ts8 = texture_of(array_resource(s8), point_n);
  const cudaTextureObject_t tu16 = texture_of(array_resource(u16), point_n);
  const cudaTextureObject_t ts16 = texture_of(array_resource(s16), point_e);
  const cudaTextureObject_t th16 = texture_of(array_resource(h16), point_e);
  const auto raw = run_in_kernel<uchar4>(std::vector<float>{0.5F},
                                         [=](float x) { return tex1D<uchar4>(tu8e, x); });
  ASSERT_EQ(raw.size(), 1U);
  EXPECT_EQ(raw[0].y, 51);
  EXPECT_EQ(raw[0].z, 255);
  const auto n4 = run_in_kernel<float4>(std::vector<float>{0.5F},
                                        [=](float x) { return tex1D<float4>(tu8n, x); });
  ASSERT_EQ(n4.size(), 1U);
  EXPECT_EQ(n4[0].x, 0.0F);
  EXPECT_EQ(n4[0].y, 51.0F / 255.0F);
  EXPECT_EQ(n4[0].z, 1.0F);
  EXPECT_EQ(n4[0].w, 7.0F / 255.0F);
  const std::vector<float> at = {0.5F, 1.5F, 2.5F, 3.5F};
  auto fetch_all = [&](cudaTextureObject_t t) {
    return run_in_kernel<float4>(at, [=](float x) { return tex1D<float4>(t, x); });
  };
  const auto vs8 = fetch_all(ts8);
  const auto vu16 = fetch_all(tu16);
  const auto vh16 = fetch_all(th16);
  ASSERT_EQ(vs8.size(), 4U);
  const float want_s8[4] = {-1.0F, -64.0F / 127.0F, 1.0F, 0.0F};
  const float want_u16[4] = {1.0F, 0.0F, 0.2F, 1.0F / 65535.0F};
  const float want_h16[4] = {1.5F, -2.25F, 65504.0F, 0.0F};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(vs8[k].x, want_s8[k]) << k;
    EXPECT_EQ(vu16[k].x, want_u16[k]) << k;
    EXPECT_EQ(vh16[k].x, want_h16[k]) << k;
    EXPECT_EQ(vh16[k].y, 0.0F);  // one channel: the others read 0
    EXPECT_EQ(vh16[k].w, 0.0F);
  }
  const auto vs16 = run_in_kernel<int>(std::vector<float>{0.5F, 1.5F}, [=](float x) {
    return static_cast<int>(tex1D<short>(ts16, x));
  });
  EXPECT_EQ(vs16, (std::vector<int>{-300, 32767}));
  for (auto t : {tu8e, tu8n, ts8, tu16, ts16, th16})
    EXPECT_EQ(cudaDestroyTextureObject(t), cudaSuccess);
  for (auto a : {u8, s8, u16, s16, h16}) EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
}

// The weight is frac(u - 0.5) in steps of 1/256, rounded to the nearest: 128.25 / 256 gives
// 128 / 256, 128.75 / 256 gives 129 / 256. Halves filter as floats.
TEST_F(Textures, LinearWeightsHaveEightFractionalBits) {
  const cudaArray_t f = array_of(std::vector<float>{0.0F, 256.0F, 0.0F}, 3, 0);
  const cudaArray_t h =
      array_of(std::vector<__half>{__float2half(0.0F), __float2half(256.0F)}, 2, 0);
  const auto lin = texture_desc(cudaFilterModeLinear, cudaReadModeElementType);
  const cudaTextureObject_t tf = texture_of(array_resource(f), lin);
  const cudaTextureObject_t th = texture_of(array_resource(h), lin);
  const std::vector<float> xs = {1.0F, 1.0F + 1.0F / 1024, 1.0F + 3.0F / 1024, 1.5F, 0.25F, 2.0F};
  const auto got = run_in_kernel<float2>(
      xs, [=](float x) { return make_float2(tex1D<float>(tf, x), tex1D<float>(th, x)); });
  const float want[] = {128.0F, 128.0F, 129.0F, 256.0F, 0.0F, 128.0F};
  ASSERT_EQ(got.size(), xs.size());
  for (std::size_t k = 0; k < xs.size(); ++k) EXPECT_EQ(got[k].x, want[k]) << xs[k];
  EXPECT_EQ(got[2].y, 129.0F);
  EXPECT_EQ(got[5].y, 256.0F);  // clamped: both texels the last
  EXPECT_EQ(cudaDestroyTextureObject(tf), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(th), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(f), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(h), cudaSuccess);
}

// tex1Dfetch of linear memory, tex2D of pitched memory, tex3D, the layered forms (the layer
// clamped), texCubemap's faces, tex2DLod's levels and tex2Dgather's four texels.
TEST_F(Textures, EachFetchReadsItsResource) {
  int* mem = nullptr;
  ASSERT_EQ(cudaMalloc(&mem, 64 * sizeof(int)), cudaSuccess);
  std::vector<int> iv(64);
  for (int k = 0; k < 64; ++k) iv[k] = k * k - 100;
  ASSERT_EQ(cudaMemcpy(mem, iv.data(), 64 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  cudaResourceDesc lin = {};
  lin.resType = cudaResourceTypeLinear;
  lin.res.linear.devPtr = mem;
  lin.res.linear.desc = cudaCreateChannelDesc<int>();
  lin.res.linear.sizeInBytes = 60 * sizeof(int);
  const auto point = texture_desc(cudaFilterModePoint, cudaReadModeElementType);
  const cudaTextureObject_t tl = texture_of(lin, point);
  const auto fetched = run_in_kernel<int>(std::vector<int>{0, 7, 59, 60, -1},
                                          [=](int i) { return tex1Dfetch<int>(tl, i); });
  EXPECT_EQ(fetched, (std::vector<int>{-100, -51, 3381, 0, 0}));

  // Pitched: 3 rows of 5 floats, 32 bytes apart, in the same allocation.
  cudaResourceDesc pitched = {};
  pitched.resType = cudaResourceTypePitch2D;
  pitched.res.pitch2D.devPtr = mem;
  pitched.res.pitch2D.desc = cudaCreateChannelDesc<int>();
  pitched.res.pitch2D.width = 5;
  pitched.res.pitch2D.height = 3;
  pitched.res.pitch2D.pitchInBytes = 32;
  const cudaTextureObject_t tp = texture_of(pitched, point);
  const auto p2 = run_in_kernel<int>(std::vector<float>{0.5F, 4.5F, 9.0F},
                                     [=](float y) { return tex2D<int>(tp, 4.5F, y); });
  EXPECT_EQ(p2, (std::vector<int>{iv[4], iv[8 * 2 + 4], iv[8 * 2 + 4]}));

  // 3-D: 3 x 2 x 2, value 100 k + 10 j + i; linear at the centre of all eight is their mean.
  std::vector<float> v3(12);
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 3; ++i) v3[(k * 2 + j) * 3 + i] = 100.0F * k + 10.0F * j + i;
    }
  }
  const cudaArray_t a3 = array_of(v3, 3, 2, 2);
  const cudaTextureObject_t t3 = texture_of(array_resource(a3), point);
  const cudaTextureObject_t t3l =
      texture_of(array_resource(a3), texture_desc(cudaFilterModeLinear, cudaReadModeElementType));
  const auto g3 = run_in_kernel<float2>(std::vector<float>{0.5F, 1.5F}, [=](float z) {
    return make_float2(tex3D<float>(t3, 2.5F, 1.5F, z), tex3D<float>(t3l, 1.0F, 1.0F, 1.0F));
  });
  ASSERT_EQ(g3.size(), 2U);
  EXPECT_EQ(g3[0].x, 12.0F);
  EXPECT_EQ(g3[1].x, 112.0F);
  EXPECT_EQ(g3[0].y, 55.5F);

  // Layered: 1-D layers of 2 floats, 2-D layers of 2 x 2.
  const cudaArray_t l1 = array_of(std::vector<float>{1, 2, 3, 4, 5, 6}, 2, 0, 3, cudaArrayLayered);
  const cudaArray_t l2 =
      array_of(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}, 2, 2, 2, cudaArrayLayered);
  const cudaTextureObject_t tl1 = texture_of(array_resource(l1), point);
  const cudaTextureObject_t tl2 = texture_of(array_resource(l2), point);
  const auto gl = run_in_kernel<float2>(std::vector<int>{0, 1, 2, 9, -3}, [=](int layer) {
    return make_float2(tex1DLayered<float>(tl1, 1.5F, layer),
                       tex2DLayered<float>(tl2, 0.5F, 1.5F, layer));
  });
  ASSERT_EQ(gl.size(), 5U);
  const float want_l1[] = {2, 4, 6, 6, 2};
  const float want_l2[] = {3, 7, 7, 7, 3};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(gl[k].x, want_l1[k]) << k;
    EXPECT_EQ(gl[k].y, want_l2[k]) << k;
  }

  // Cubemap of 4 x 4 faces, texel (i, j) of face f 100 f + 4 j + i. Each axis's direction reads
  // its face's texel (2, 2); (1, -0.5, -0.5) reads face 0 at s = 0.75, t = 0.75: texel (3, 3).
  std::vector<float> cube(16 * 6);
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 16; ++k) cube[f * 16 + k] = 100.0F * f + k;
  }
  const cudaArray_t ac = array_of(cube, 4, 4, 6, cudaArrayCubemap);
  const cudaTextureObject_t tc = texture_of(array_resource(ac), point);
  const std::vector<float4> dirs = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0},        {0, -1, 0, 0},
                                    {0, 0, 1, 0}, {0, 0, -1, 0}, {1, -0.5F, -0.5F, 0}};
  const auto gc =
      run_in_kernel<float>(dirs, [=](float4 d) { return texCubemap<float>(tc, d.x, d.y, d.z); });
  EXPECT_EQ(gc, (std::vector<float>{10, 110, 210, 310, 410, 510, 15}));

  // Mipmaps: 8 x 8, level l all l + 1.
  const cudaChannelFormatDesc fd = cudaCreateChannelDesc<float>();
  cudaMipmappedArray_t mm = nullptr;
  ASSERT_EQ(cudaMallocMipmappedArray(&mm, &fd, make_cudaExtent(8, 8, 0), 4), cudaSuccess);
  for (unsigned l = 0; l < 4; ++l) {
    cudaArray_t level = nullptr;
    ASSERT_EQ(cudaGetMipmappedArrayLevel(&level, mm, l), cudaSuccess);
    const std::size_t side = 8U >> l;
    std::vector<float> fill(side * side, static_cast<float>(l + 1));
    ASSERT_EQ(cudaMemcpy2DToArray(level, 0, 0, fill.data(), side * 4, side * 4, side,
                                  cudaMemcpyHostToDevice),
              cudaSuccess);
  }
  cudaResourceDesc mr = {};
  mr.resType = cudaResourceTypeMipmappedArray;
  mr.res.mipmap.mipmap = mm;
  auto mip = texture_desc(cudaFilterModePoint, cudaReadModeElementType, true);
  mip.maxMipmapLevelClamp = 2.0F;
  const cudaTextureObject_t tm_point = texture_of(mr, mip);
  mip.mipmapFilterMode = cudaFilterModeLinear;
  const cudaTextureObject_t tm_linear = texture_of(mr, mip);
  const auto gm =
      run_in_kernel<float2>(std::vector<float>{0.0F, 1.4F, 1.6F, 1.5F, 7.0F, -1.0F}, [=](float l) {
        return make_float2(tex2DLod<float>(tm_point, 0.3F, 0.6F, l),
                           tex2DLod<float>(tm_linear, 0.3F, 0.6F, l));
      });
  const float want_point[] = {1, 2, 3, 3, 3, 1};
  const float want_linear[] = {1, 2.3984375F, 2.6015625F, 2.5F, 3, 1};
  ASSERT_EQ(gm.size(), 6U);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(gm[k].x, want_point[k]) << k;
    EXPECT_EQ(gm[k].y, want_linear[k]) << k;
  }

  // Gather at (2, 2) of a 4 x 4 uchar4 array: texels (1, 2), (2, 2), (2, 1), (1, 1).
  std::vector<uchar4> g(16);
  for (int k = 0; k < 16; ++k) {
    g[k] = make_uchar4(static_cast<unsigned char>(k), 0, static_cast<unsigned char>(200 + k), 0);
  }
  const cudaArray_t ag = array_of(g, 4, 4, 0, cudaArrayTextureGather);
  const cudaTextureObject_t tg = texture_of(array_resource(ag), point);
  const auto gg = run_in_kernel<uchar4>(
      std::vector<int>{0, 2}, [=](int c) { return tex2Dgather<uchar4>(tg, 2.0F, 2.0F, c); });
  ASSERT_EQ(gg.size(), 2U);
  EXPECT_EQ(gg[0].x, 9);
  EXPECT_EQ(gg[0].y, 10);
  EXPECT_EQ(gg[0].z, 6);
  EXPECT_EQ(gg[0].w, 5);
  EXPECT_EQ(gg[1].x, 209);
  EXPECT_EQ(gg[1].w, 205);

  for (auto t : {tl, tp, t3, t3l, tl1, tl2, tc, tm_point, tm_linear, tg}) {
    EXPECT_EQ(cudaDestroyTextureObject(t), cudaSuccess);
  }
  for (auto a : {a3, l1, l2, ac, ag}) EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
  EXPECT_EQ(cudaFreeMipmappedArray(mm), cudaSuccess);
  EXPECT_EQ(cudaFree(mem), cudaSuccess);
}

// Every level of a mipmapped array, slice z of level l holding 100 l + z everywhere.
cudaMipmappedArray_t mipmap_of(cudaExtent extent, unsigned levels, unsigned flags) {
  const cudaChannelFormatDesc f = cudaCreateChannelDesc<float>();
  cudaMipmappedArray_t m = nullptr;
  EXPECT_EQ(cudaMallocMipmappedArray(&m, &f, extent, levels, flags), cudaSuccess);
  for (unsigned l = 0; l < levels; ++l) {
    cudaArray_t a = nullptr;
    EXPECT_EQ(cudaGetMipmappedArrayLevel(&a, m, l), cudaSuccess);
    cudaExtent e{};
    EXPECT_EQ(cudaArrayGetInfo(nullptr, &e, nullptr, a), cudaSuccess);
    const std::size_t h = e.height == 0 ? 1 : e.height;
    const std::size_t d = e.depth == 0 ? 1 : e.depth;
    std::vector<float> v(e.width * h * d);
    for (std::size_t k = 0; k < v.size(); ++k) {
      v[k] = static_cast<float>(100 * l + k / (e.width * h));
    }
    cudaMemcpy3DParms c = {};
    c.srcPtr = make_cudaPitchedPtr(v.data(), e.width * sizeof(float), e.width, h);
    c.dstArray = a;
    c.extent = make_cudaExtent(e.width, h, d);
    c.kind = cudaMemcpyHostToDevice;
    EXPECT_EQ(cudaMemcpy3D(&c), cudaSuccess);
  }
  return m;
}

// The level-of-detail forms of every shape and the layered cubemap: the level, the layer and
// the face each choose their slice.
TEST_F(Textures, LevelOfDetailAndLayeredCubemapFetches) {
  auto desc = texture_desc(cudaFilterModePoint, cudaReadModeElementType, true);
  desc.maxMipmapLevelClamp = 8.0F;
  const auto texture_over = [&](cudaMipmappedArray_t m) {
    cudaResourceDesc r = {};
    r.resType = cudaResourceTypeMipmappedArray;
    r.res.mipmap.mipmap = m;
    return texture_of(r, desc);
  };
  const cudaMipmappedArray_t m1 = mipmap_of(make_cudaExtent(8, 0, 0), 3, 0);
  const cudaMipmappedArray_t m3 = mipmap_of(make_cudaExtent(4, 4, 4), 3, 0);
  const cudaMipmappedArray_t ml1 = mipmap_of(make_cudaExtent(8, 0, 3), 2, cudaArrayLayered);
  const cudaMipmappedArray_t ml2 = mipmap_of(make_cudaExtent(8, 8, 3), 2, cudaArrayLayered);
  const cudaMipmappedArray_t mc = mipmap_of(make_cudaExtent(4, 4, 6), 2, cudaArrayCubemap);
  const cudaMipmappedArray_t mcl =
      mipmap_of(make_cudaExtent(4, 4, 12), 2, cudaArrayCubemap | cudaArrayLayered);
  const cudaTextureObject_t t1 = texture_over(m1);
  const cudaTextureObject_t t3 = texture_over(m3);
  const cudaTextureObject_t tl1 = texture_over(ml1);
  const cudaTextureObject_t tl2 = texture_over(ml2);
  const cudaTextureObject_t tc = texture_over(mc);
  const cudaTextureObject_t tcl = texture_over(mcl);
  struct fetched {
    float lod1, lod3, layered1, layered2, cube, cube_layered, cube_layered_lod;
  };
  const auto got = run_in_kernel<fetched>(std::vector<float>{0.0F, 1.0F, 2.0F}, [=](float l) {
    return fetched{tex1DLod<float>(t1, 0.4F, l),
                   tex3DLod<float>(t3, 0.4F, 0.4F, 0.9F, l),
                   tex1DLayeredLod<float>(tl1, 0.4F, 2, l),
                   tex2DLayeredLod<float>(tl2, 0.4F, 0.4F, 1, l),
                   texCubemapLod<float>(tc, 0.0F, -1.0F, 0.2F, l),
                   texCubemapLayered<float>(tcl, 0.0F, 0.0F, -1.0F, 1),
                   texCubemapLayeredLod<float>(tcl, 1.0F, 0.0F, 0.0F, 5, l)};
  });
  ASSERT_EQ(got.size(), 3U);
  // Levels past the last read the last; 3-D slices halve with the level (z 0.9: the last).
  const float lod1[] = {0, 100, 200};
  const float lod3[] = {3, 101, 200};
  const float layers1[] = {2, 102, 102};
  const float layers2[] = {1, 101, 101};
  const float cube[] = {3, 103, 103};      // -y: face 3
  const float cube_lod[] = {6, 106, 106};  // layer 5 clamped to 1, +x: face 0 of slice 6
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(got[k].lod1, lod1[k]) << k;
    EXPECT_EQ(got[k].lod3, lod3[k]) << k;
    EXPECT_EQ(got[k].layered1, layers1[k]) << k;
    EXPECT_EQ(got[k].layered2, layers2[k]) << k;
    EXPECT_EQ(got[k].cube, cube[k]) << k;
    EXPECT_EQ(got[k].cube_layered, 11.0F) << k;  // layer 1, -z: face 5, slice 11
    EXPECT_EQ(got[k].cube_layered_lod, cube_lod[k]) << k;
  }
  for (auto t : {t1, t3, tl1, tl2, tc, tcl}) EXPECT_EQ(cudaDestroyTextureObject(t), cudaSuccess);
  for (auto m : {m1, m3, ml1, ml2, mc, mcl}) EXPECT_EQ(cudaFreeMipmappedArray(m), cudaSuccess);
}

class Surfaces : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

KIVCU_GLOBAL void surface_edges_kf(cudaSurfaceObject_t s1, cudaSurfaceObject_t s3, int* out) {
  surf1Dwrite(41, s1, 4 * 2);
  surf1Dwrite(99, s1, 4 * 9, cudaBoundaryModeZero);  // dropped
  surf1Dwrite(77, s1, -4, cudaBoundaryModeClamp);    // to element 0
  out[0] = surf1Dread<int>(s1, 4 * 2);
  out[1] = surf1Dread<int>(s1, 4 * 6, cudaBoundaryModeZero);
  out[2] = surf1Dread<int>(s1, 4 * 7, cudaBoundaryModeClamp);  // the last element
  surf3Dwrite(make_short2(-1, 2), s3, 4 * 1, 1, 2);
  short2 v{};
  surf3Dread(&v, s3, 4 * 1, 1, 2);
  out[3] = v.x * 1000 + v.y;
  out[4] = surf3Dread<short2>(s3, 4 * 1, 7, 9, cudaBoundaryModeClamp).y;  // (1, 1, 2) too
}

KIVCU_GLOBAL void surface_trap_kf(cudaSurfaceObject_t s) {
  surf1Dwrite(1, s, 4 * 6);
}

TEST_F(Surfaces, ReadsAndWritesFollowTheBoundaryMode) {
  const cudaChannelFormatDesc i1 = cudaCreateChannelDesc<int>();
  const cudaChannelFormatDesc s2 = cudaCreateChannelDesc<short2>();
  cudaArray_t a1 = nullptr;
  cudaArray_t a3 = nullptr;
  ASSERT_EQ(cudaMallocArray(&a1, &i1, 6, 0, cudaArraySurfaceLoadStore), cudaSuccess);
  ASSERT_EQ(cudaMalloc3DArray(&a3, &s2, make_cudaExtent(3, 2, 3), cudaArraySurfaceLoadStore),
            cudaSuccess);
  const int init[6] = {10, 11, 12, 13, 14, 15};
  ASSERT_EQ(
      cudaMemcpy2DToArray(a1, 0, 0, init, sizeof init, sizeof init, 1, cudaMemcpyHostToDevice),
      cudaSuccess);
  cudaSurfaceObject_t s1 = 0;
  cudaSurfaceObject_t s3 = 0;
  const cudaResourceDesc r1 = array_resource(a1);
  const cudaResourceDesc r3 = array_resource(a3);
  ASSERT_EQ(cudaCreateSurfaceObject(&s1, &r1), cudaSuccess);
  ASSERT_EQ(cudaCreateSurfaceObject(&s3, &r3), cudaSuccess);
  cudaResourceDesc got = {};
  ASSERT_EQ(cudaGetSurfaceObjectResourceDesc(&got, s3), cudaSuccess);
  EXPECT_EQ(got.res.array.array, a3);
  int* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 5 * sizeof(int)), cudaSuccess);
  KIVCU_LAUNCH(surface_edges_kf, 1, 1)(s1, s3, out);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  int h[5] = {};
  ASSERT_EQ(cudaMemcpy(h, out, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(h[0], 41);
  EXPECT_EQ(h[1], 0);
  EXPECT_EQ(h[2], 15);
  EXPECT_EQ(h[3], -998);
  EXPECT_EQ(h[4], 2);
  int back[6] = {};
  ASSERT_EQ(
      cudaMemcpy2DFromArray(back, sizeof back, a1, 0, 0, sizeof back, 1, cudaMemcpyDeviceToHost),
      cudaSuccess);
  const int want[6] = {77, 11, 41, 13, 14, 15};
  EXPECT_EQ(std::memcmp(back, want, sizeof back), 0);

  // Creation: an array without cudaArraySurfaceLoadStore, another resource, a freed array.
  cudaArray_t plain = nullptr;
  ASSERT_EQ(cudaMallocArray(&plain, &i1, 4), cudaSuccess);
  const cudaResourceDesc rp = array_resource(plain);
  cudaSurfaceObject_t s = 0;
  EXPECT_EQ(cudaCreateSurfaceObject(&s, &rp), cudaErrorInvalidValue);
  cudaResourceDesc lin = {};
  lin.resType = cudaResourceTypeLinear;
  lin.res.linear.devPtr = out;
  lin.res.linear.desc = i1;
  lin.res.linear.sizeInBytes = 4;
  EXPECT_EQ(cudaCreateSurfaceObject(&s, &lin), cudaErrorInvalidValue);
  ASSERT_EQ(cudaFreeArray(plain), cudaSuccess);
  EXPECT_EQ(cudaCreateSurfaceObject(&s, &rp), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaCreateSurfaceObject(nullptr, &r1), cudaErrorInvalidValue);

  EXPECT_EQ(cudaDestroySurfaceObject(s3), cudaSuccess);
  EXPECT_EQ(cudaDestroySurfaceObject(s3), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetSurfaceObjectResourceDesc(&got, s3), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeArray(a3), cudaSuccess);
  EXPECT_EQ(cudaFree(out), cudaSuccess);

  // Trap, the default: the launch fails as an out-of-bounds access does, sticky until reset.
  KIVCU_LAUNCH(surface_trap_kf, 1, 1)(s1);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), 0U);
  EXPECT_EQ(cudaFreeArray(a1), cudaErrorInvalidResourceHandle);  // the reset released it
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
