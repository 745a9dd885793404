// 3-D memory and CUDA arrays: allocations and their shapes, the copies of boxes and rectangles
// between pitched memory, host memory and arrays, and the checks of each call. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cstring>
#include <numeric>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

class Memory3D : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

TEST_F(Memory3D, FreshVolumesAndArraysHoldInitchecksMarker) {
  kivcu_hostrt::set_checks(kivcu_hostrt::check_memcheck | kivcu_hostrt::check_initcheck);
  cudaPitchedPtr p{};
  ASSERT_EQ(cudaMalloc3D(&p, make_cudaExtent(70, 3, 4)), cudaSuccess);
  EXPECT_EQ(p.pitch, 128U);
  EXPECT_EQ(p.xsize, 70U);
  EXPECT_EQ(p.ysize, 3U);
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), 128U * 3 * 4);
  std::vector<std::uint32_t> raw(128 * 3 * 4 / 4);
  ASSERT_EQ(cudaMemcpy(raw.data(), p.ptr, raw.size() * 4, cudaMemcpyDeviceToHost), cudaSuccess);
  for (const std::uint32_t w : raw) ASSERT_EQ(w, 0x7FFFFFFFU);
  EXPECT_EQ(cudaFree(p.ptr), cudaSuccess);
  EXPECT_EQ(cudaMalloc3D(nullptr, make_cudaExtent(1, 1, 1)), cudaErrorInvalidValue);
  // Arrays too, every level of a mipmapped one among them.
  const cudaChannelFormatDesc f = cudaCreateChannelDesc<float>();
  cudaArray_t a = nullptr;
  ASSERT_EQ(cudaMalloc3DArray(&a, &f, make_cudaExtent(5, 3, 2)), cudaSuccess);
  cudaMipmappedArray_t m = nullptr;
  ASSERT_EQ(cudaMallocMipmappedArray(&m, &f, make_cudaExtent(4, 4, 0), 3), cudaSuccess);
  cudaArray_t last = nullptr;
  ASSERT_EQ(cudaGetMipmappedArrayLevel(&last, m, 2), cudaSuccess);
  std::vector<std::uint32_t> words(30);
  cudaMemcpy3DParms c = {};
  c.srcArray = a;
  c.dstPtr = make_cudaPitchedPtr(words.data(), 20, 5, 3);
  c.extent = make_cudaExtent(5, 3, 2);
  c.kind = cudaMemcpyDeviceToHost;
  ASSERT_EQ(cudaMemcpy3D(&c), cudaSuccess);
  ASSERT_EQ(cudaMemcpy2DFromArray(words.data() + 29, 4, last, 0, 0, 4, 1, cudaMemcpyDeviceToHost),
            cudaSuccess);
  for (const std::uint32_t w : words) EXPECT_EQ(w, 0x7FFFFFFFU);
  EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
  EXPECT_EQ(cudaFreeMipmappedArray(m), cudaSuccess);
}

// A set of a box touches the box's bytes only; a copy of a box at an offset between two pitched
// layouts moves exactly that box.
TEST_F(Memory3D, SetAndCopyTouchOnlyTheBox) {
  cudaPitchedPtr p{};
  ASSERT_EQ(cudaMalloc3D(&p, make_cudaExtent(40, 5, 3)), cudaSuccess);
  ASSERT_EQ(cudaMemset3D(p, 0x11, make_cudaExtent(p.pitch, 5, 3)), cudaSuccess);
  ASSERT_EQ(cudaMemset3DAsync(p, 0x22, make_cudaExtent(10, 2, 2), nullptr), cudaSuccess);
  std::vector<unsigned char> all(p.pitch * 5 * 3);
  ASSERT_EQ(cudaMemcpy(all.data(), p.ptr, all.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  for (std::size_t z = 0; z < 3; ++z) {
    for (std::size_t y = 0; y < 5; ++y) {
      for (std::size_t x = 0; x < p.pitch; ++x) {
        const bool in = x < 10 && y < 2 && z < 2;
        ASSERT_EQ(all[(z * 5 + y) * p.pitch + x], in ? 0x22 : 0x11) << x << " " << y << " " << z;
      }
    }
  }
  // Host (pitch 7, 4 rows a slice) box 3 x 2 x 2 at (1, 1, 0) to the device at (5, 2, 1).
  std::vector<unsigned char> h(7 * 4 * 2);
  std::iota(h.begin(), h.end(), 100);
  cudaMemcpy3DParms c = {};
  c.srcPtr = make_cudaPitchedPtr(h.data(), 7, 7, 4);
  c.srcPos = make_cudaPos(1, 1, 0);
  c.dstPtr = p;
  c.dstPos = make_cudaPos(5, 2, 1);
  c.extent = make_cudaExtent(3, 2, 2);
  c.kind = cudaMemcpyHostToDevice;
  ASSERT_EQ(cudaMemcpy3D(&c), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(all.data(), p.ptr, all.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  for (std::size_t z = 0; z < 3; ++z) {
    for (std::size_t y = 0; y < 5; ++y) {
      for (std::size_t x = 0; x < 40; ++x) {
        int want = x < 10 && y < 2 && z < 2 ? 0x22 : 0x11;
        if (x >= 5 && x < 8 && y >= 2 && y < 4 && z >= 1) {
          want = h[((z - 1) * 4 + (y - 2 + 1)) * 7 + (x - 5 + 1)];
        }
        ASSERT_EQ(all[(z * 5 + y) * p.pitch + x], want) << x << " " << y << " " << z;
      }
    }
  }
  // The peer form between two devices' memory, on a stream; each side must be its device's.
  kivcu_hostrt::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  cudaPitchedPtr other{};
  ASSERT_EQ(cudaMalloc3D(&other, make_cudaExtent(7, 4, 2)), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  cudaMemcpy3DPeerParms q = {};
  q.srcPtr = p;
  q.srcDevice = 0;
  q.dstPtr = other;
  q.dstDevice = 1;
  q.extent = make_cudaExtent(7, 4, 2);
  ASSERT_EQ(cudaMemcpy3DPeerAsync(&q, nullptr), cudaSuccess);
  std::vector<unsigned char> back(other.pitch * 4 * 2);
  ASSERT_EQ(cudaMemcpy(back.data(), other.ptr, back.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  for (std::size_t z = 0; z < 2; ++z) {
    for (std::size_t y = 0; y < 4; ++y) {
      for (std::size_t x = 0; x < 7; ++x) {
        ASSERT_EQ(back[(z * 4 + y) * other.pitch + x], all[(z * 5 + y) * p.pitch + x]);
      }
    }
  }
  q.dstDevice = 0;  // other is device 1's
  EXPECT_EQ(cudaMemcpy3DPeer(&q), cudaErrorInvalidValue);
  q.dstDevice = 1;
  q.dstPtr = make_cudaPitchedPtr(h.data(), 7, 7, 4);  // host memory
  EXPECT_EQ(cudaMemcpy3DPeer(&q), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(other.ptr), cudaSuccess);
  EXPECT_EQ(cudaFree(p.ptr), cudaSuccess);
}

TEST_F(Memory3D, CopiesAndSetsAreCheckedAsTheOtherCopies) {
  cudaPitchedPtr p{};
  ASSERT_EQ(cudaMalloc3D(&p, make_cudaExtent(64, 4, 2)), cudaSuccess);
  std::vector<char> h(64 * 4 * 2);
  const cudaPitchedPtr hp = make_cudaPitchedPtr(h.data(), 64, 64, 4);
  cudaStream_t dead = nullptr;
  ASSERT_EQ(cudaStreamCreate(&dead), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(dead), cudaSuccess);
  cudaArray_t freed = nullptr;
  const cudaChannelFormatDesc f1 = cudaCreateChannelDesc<float>();
  ASSERT_EQ(cudaMallocArray(&freed, &f1, 4), cudaSuccess);
  ASSERT_EQ(cudaFreeArray(freed), cudaSuccess);
  struct row {
    const char* what;
    cudaPitchedPtr src, dst;
    cudaPos src_pos, dst_pos;
    cudaExtent extent;
    int kind;
    cudaArray_t dst_array;
    cudaError_t want;
  };
  const row rows[] = {
      {"fits", hp, p, {}, {}, make_cudaExtent(64, 4, 2), 1, nullptr, cudaSuccess},
      {"direction",
       hp,
       p,
       {},
       {},
       make_cudaExtent(1, 1, 1),
       7,
       nullptr,
       cudaErrorInvalidMemcpyDirection},
      {"wrong direction",
       hp,
       p,
       {},
       {},
       make_cudaExtent(1, 1, 1),
       2,
       nullptr,
       cudaErrorInvalidValue},
      {"row past the pitch",
       hp,
       p,
       {},
       make_cudaPos(1, 0, 0),
       make_cudaExtent(64, 1, 1),
       1,
       nullptr,
       cudaErrorInvalidPitchValue},
      {"rows past a slice",
       hp,
       p,
       {},
       make_cudaPos(0, 1, 0),
       make_cudaExtent(8, 4, 2),
       1,
       nullptr,
       cudaErrorInvalidValue},
      {"slices past the allocation",
       hp,
       p,
       {},
       make_cudaPos(0, 0, 1),
       make_cudaExtent(8, 4, 2),
       1,
       nullptr,
       cudaErrorInvalidValue},
      {"no source", {}, p, {}, {}, make_cudaExtent(1, 1, 1), 1, nullptr, cudaErrorInvalidValue},
      {"unknown array",
       hp,
       p,
       {},
       {},
       make_cudaExtent(1, 1, 1),
       1,
       reinterpret_cast<cudaArray_t>(&h),
       cudaErrorInvalidResourceHandle},
      {"freed array",
       hp,
       {},
       {},
       {},
       make_cudaExtent(1, 1, 1),
       1,
       freed,
       cudaErrorInvalidResourceHandle},
      {"empty",
       hp,
       p,
       {},
       make_cudaPos(9999, 0, 0),
       make_cudaExtent(0, 4, 2),
       1,
       nullptr,
       cudaSuccess},
  };
  for (const row& r : rows) {
    cudaMemcpy3DParms c = {};
    c.srcPtr = r.src;
    c.srcPos = r.src_pos;
    c.dstPtr = r.dst;
    c.dstPos = r.dst_pos;
    c.dstArray = r.dst_array;
    c.extent = r.extent;
    c.kind = static_cast<cudaMemcpyKind>(r.kind);
    EXPECT_EQ(cudaMemcpy3D(&c), r.want) << r.what;
    EXPECT_EQ(cudaGetLastError(), r.want) << r.what;
  }
  EXPECT_EQ(cudaMemcpy3D(nullptr), cudaErrorInvalidValue);
  cudaArray_t live = nullptr;
  ASSERT_EQ(cudaMallocArray(&live, &f1, 4), cudaSuccess);
  cudaMemcpy3DParms both = {};
  both.srcPtr = hp;
  both.dstPtr = p;
  both.dstArray = live;  // an array and memory on one side
  both.extent = make_cudaExtent(1, 1, 1);
  both.kind = cudaMemcpyHostToDevice;
  EXPECT_EQ(cudaMemcpy3D(&both), cudaErrorInvalidValue);
  both.dstPtr = cudaPitchedPtr{};
  EXPECT_EQ(cudaMemcpy3D(&both), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(live), cudaSuccess);
  cudaMemcpy3DParms ok = {};
  ok.srcPtr = hp;
  ok.dstPtr = p;
  ok.extent = make_cudaExtent(1, 1, 1);
  ok.kind = cudaMemcpyHostToDevice;
  EXPECT_EQ(cudaMemcpy3DAsync(&ok, dead), cudaErrorInvalidResourceHandle);
  cudaMemcpy3DPeerParms q = {};
  q.srcPtr = hp;
  q.dstPtr = p;
  q.extent = make_cudaExtent(1, 1, 1);
  q.dstDevice = 1;  // one device only
  EXPECT_EQ(cudaMemcpy3DPeer(&q), cudaErrorInvalidDevice);
  // Sets: the width within the pitch, the rows within a slice, the box within the allocation.
  EXPECT_EQ(cudaMemset3D(p, 0, make_cudaExtent(65, 1, 1)), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset3D(p, 0, make_cudaExtent(8, 5, 2)), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset3D(p, 0, make_cudaExtent(8, 4, 3)), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset3D(hp, 0, make_cudaExtent(8, 1, 1)), cudaErrorInvalidValue);  // host memory
  EXPECT_EQ(cudaMemset3DAsync(p, 0, make_cudaExtent(8, 1, 1), dead),
            cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaMemset3D(p, 0, make_cudaExtent(64, 4, 2)), cudaSuccess);
  EXPECT_EQ(cudaFree(p.ptr), cudaSuccess);
}

// The shapes arrays take, with what cudaArrayGetInfo says of them, and those they refuse.
TEST_F(Memory3D, ArraysHaveTheShapesTheirFlagsAsk) {
  const cudaChannelFormatDesc f = cudaCreateChannelDesc<float>();
  const cudaChannelFormatDesc u4 = cudaCreateChannelDesc<uchar4>();
  const cudaChannelFormatDesc three =
      cudaCreateChannelDesc(8, 8, 8, 0, cudaChannelFormatKindUnsigned);
  const cudaChannelFormatDesc odd = cudaCreateChannelDesc(8, 16, 0, 0, cudaChannelFormatKindSigned);
  const cudaChannelFormatDesc bc =
      cudaCreateChannelDesc(8, 8, 8, 8, cudaChannelFormatKindUnsignedBlockCompressed1);
  const cudaChannelFormatDesc un8 =
      cudaCreateChannelDesc(8, 8, 0, 0, cudaChannelFormatKindUnsignedNormalized8X2);
  struct row {
    const cudaChannelFormatDesc* desc;
    cudaExtent extent;
    unsigned flags;
    cudaError_t want;
    std::size_t bytes;
  };
  const row rows[] = {
      {&f, make_cudaExtent(10, 0, 0), 0, cudaSuccess, 40},
      {&u4, make_cudaExtent(10, 3, 0), cudaArraySurfaceLoadStore, cudaSuccess, 120},
      {&f, make_cudaExtent(4, 3, 2), 0, cudaSuccess, 96},
      {&f, make_cudaExtent(4, 0, 5), cudaArrayLayered, cudaSuccess, 80},
      {&f, make_cudaExtent(4, 3, 5), cudaArrayLayered, cudaSuccess, 240},
      {&f, make_cudaExtent(4, 4, 6), cudaArrayCubemap, cudaSuccess, 384},
      {&f, make_cudaExtent(4, 4, 12), cudaArrayCubemap | cudaArrayLayered, cudaSuccess, 768},
      {&un8, make_cudaExtent(4, 4, 0), cudaArrayTextureGather, cudaSuccess, 32},
      {&f, make_cudaExtent(0, 3, 0), 0, cudaErrorInvalidValue, 0},
      {&f, make_cudaExtent(4, 0, 3), 0, cudaErrorInvalidValue, 0},
      {&f, make_cudaExtent(4, 3, 0), cudaArrayLayered, cudaErrorInvalidValue, 0},
      {&f, make_cudaExtent(4, 5, 6), cudaArrayCubemap, cudaErrorInvalidValue, 0},
      {&f, make_cudaExtent(4, 4, 12), cudaArrayCubemap, cudaErrorInvalidValue, 0},
      {&f, make_cudaExtent(4, 4, 2), cudaArrayTextureGather, cudaErrorInvalidValue, 0},
      {&f, make_cudaExtent(4, 4, 0), 0x100, cudaErrorInvalidValue, 0},
      {&f, make_cudaExtent(4, 4, 0), cudaArraySparse, cudaErrorNotSupported, 0},
      {&three, make_cudaExtent(4, 0, 0), 0, cudaErrorInvalidChannelDescriptor, 0},
      {&odd, make_cudaExtent(4, 0, 0), 0, cudaErrorInvalidChannelDescriptor, 0},
      {&bc, make_cudaExtent(4, 4, 0), 0, cudaErrorInvalidChannelDescriptor, 0},
      {nullptr, make_cudaExtent(4, 0, 0), 0, cudaErrorInvalidValue, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.extent.width << "x" << r.extent.height << "x"
                                      << r.extent.depth << " flags " << r.flags);
    cudaArray_t a = nullptr;
    ASSERT_EQ(cudaMalloc3DArray(&a, r.desc, r.extent, r.flags), r.want);
    if (r.want != cudaSuccess) continue;
    EXPECT_EQ(kivcu_hostrt::live_bytes(0), r.bytes);
    cudaChannelFormatDesc d{};
    cudaExtent e{};
    unsigned flags = 99;
    ASSERT_EQ(cudaArrayGetInfo(&d, &e, &flags, a), cudaSuccess);
    EXPECT_EQ(std::memcmp(&d, r.desc, sizeof d), 0);
    EXPECT_EQ(e.width, r.extent.width);
    EXPECT_EQ(e.height, r.extent.height);
    EXPECT_EQ(e.depth, r.extent.depth);
    EXPECT_EQ(flags, r.flags);
    cudaChannelFormatDesc g{};
    EXPECT_EQ(cudaGetChannelDesc(&g, a), cudaSuccess);
    EXPECT_EQ(g.f, r.desc->f);
    EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(a), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaArrayGetInfo(&d, &e, &flags, a), cudaErrorInvalidResourceHandle);
  }
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), 0U);
  cudaArray_t a = nullptr;
  EXPECT_EQ(cudaMallocArray(&a, &f, 4, 4, cudaArrayLayered), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeArray(nullptr), cudaSuccess);
}

TEST_F(Memory3D, ChannelDescriptorsOfTypes) {
  struct row {
    cudaChannelFormatDesc got;
    int x, y, z, w;
    cudaChannelFormatKind f;
  };
  const row rows[] = {
      {cudaCreateChannelDesc<float>(), 32, 0, 0, 0, cudaChannelFormatKindFloat},
      {cudaCreateChannelDesc<float2>(), 32, 32, 0, 0, cudaChannelFormatKindFloat},
      {cudaCreateChannelDesc<uchar4>(), 8, 8, 8, 8, cudaChannelFormatKindUnsigned},
      {cudaCreateChannelDesc<signed char>(), 8, 0, 0, 0, cudaChannelFormatKindSigned},
      {cudaCreateChannelDesc<short2>(), 16, 16, 0, 0, cudaChannelFormatKindSigned},
      {cudaCreateChannelDesc<uint1>(), 32, 0, 0, 0, cudaChannelFormatKindUnsigned},
      {cudaCreateChannelDesc<int4>(), 32, 32, 32, 32, cudaChannelFormatKindSigned},
      {cudaCreateChannelDesc<__half>(), 16, 0, 0, 0, cudaChannelFormatKindFloat},
      {cudaCreateChannelDescHalf4(), 16, 16, 16, 16, cudaChannelFormatKindFloat},
      {cudaCreateChannelDesc<double>(), 0, 0, 0, 0, cudaChannelFormatKindNone},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.got.x, r.x);
    EXPECT_EQ(r.got.y, r.y);
    EXPECT_EQ(r.got.z, r.z);
    EXPECT_EQ(r.got.w, r.w);
    EXPECT_EQ(r.got.f, r.f);
  }
}

// The older run copies are deprecated, in CUDA 13 as here; they are tested all the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Rectangles into and out of an array (offsets in bytes and rows), between arrays, the older
// run copies through the array's rows, and 3-D copies with arrays (positions in elements).
TEST_F(Memory3D, CopiesIntoAndOutOfArrays) {
  const cudaChannelFormatDesc s1 = cudaCreateChannelDesc<short>();
  cudaArray_t a = nullptr;
  cudaArray_t b = nullptr;
  ASSERT_EQ(cudaMallocArray(&a, &s1, 8, 4), cudaSuccess);
  ASSERT_EQ(cudaMallocArray(&b, &s1, 8, 4), cudaSuccess);
  std::vector<short> h(8 * 4);
  std::iota(h.begin(), h.end(), 1);
  ASSERT_EQ(cudaMemcpy2DToArray(a, 0, 0, h.data(), 16, 16, 4, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpy2DArrayToArray(b, 0, 0, a, 0, 0, 16, 4), cudaSuccess);
  // Rows 1 and 2, elements 2 to 4 of b, into a host rectangle of pitch 10 bytes.
  std::vector<short> r(5 * 2, -1);
  ASSERT_EQ(cudaMemcpy2DFromArrayAsync(r.data(), 10, b, 4, 1, 6, 2, cudaMemcpyDeviceToHost),
            cudaSuccess);
  const std::vector<short> want_r = {11, 12, 13, -1, -1, 19, 20, 21, -1, -1};
  EXPECT_EQ(r, want_r);
  // Runs: 5 elements from element 6 of row 1 on cross into row 2.
  std::vector<short> run(5);
  ASSERT_EQ(cudaMemcpyFromArray(run.data(), a, 12, 1, 10, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(run, (std::vector<short>{15, 16, 17, 18, 19}));
  const short five[5] = {-5, -4, -3, -2, -1};
  ASSERT_EQ(cudaMemcpyToArrayAsync(a, 14, 2, five, 10, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpyArrayToArray(b, 0, 0, a, 0, 0, 64), cudaSuccess);
  ASSERT_EQ(cudaMemcpyFromArrayAsync(h.data(), b, 0, 0, 64, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(h[22], 23);
  EXPECT_EQ(h[23], -5);
  EXPECT_EQ(h[27], -1);
  EXPECT_EQ(h[28], 29);
  ASSERT_EQ(cudaMemcpyToArray(a, 0, 0, h.data(), 64, cudaMemcpyHostToDevice), cudaSuccess);
  // 3-D: a 3 x 2 box of elements at (5, 2) of the array into device memory at (1, 1).
  cudaPitchedPtr p{};
  ASSERT_EQ(cudaMalloc3D(&p, make_cudaExtent(16, 3, 1)), cudaSuccess);
  ASSERT_EQ(cudaMemset3D(p, 0, make_cudaExtent(16, 3, 1)), cudaSuccess);
  cudaMemcpy3DParms c = {};
  c.srcArray = a;
  c.srcPos = make_cudaPos(5, 2, 0);
  c.dstPtr = p;
  c.dstPos = make_cudaPos(2, 1, 0);  // memory's positions are in bytes: element 1
  c.extent = make_cudaExtent(3, 2, 1);
  c.kind = cudaMemcpyDeviceToDevice;
  ASSERT_EQ(cudaMemcpy3D(&c), cudaSuccess);
  std::vector<short> got(p.pitch / 2 * 3);
  ASSERT_EQ(cudaMemcpy(got.data(), p.ptr, got.size() * 2, cudaMemcpyDeviceToHost), cudaSuccess);
  const std::size_t row = p.pitch / 2;
  EXPECT_EQ(got[row + 1], h[2 * 8 + 5]);
  EXPECT_EQ(got[row * 2 + 3], h[3 * 8 + 7]);
  EXPECT_EQ(got[0], 0);

  // The checks: boxes past the array, pitches below the width, dead arrays, directions.
  EXPECT_EQ(cudaMemcpy2DToArray(a, 2, 0, h.data(), 16, 16, 1, cudaMemcpyHostToDevice),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy2DToArray(a, 0, 1, h.data(), 16, 16, 4, cudaMemcpyHostToDevice),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy2DToArray(a, 0, 0, h.data(), 8, 16, 1, cudaMemcpyHostToDevice),
            cudaErrorInvalidPitchValue);
  EXPECT_EQ(cudaMemcpy2DToArray(a, 0, 0, h.data(), 16, 16, 1, cudaMemcpyDeviceToDevice),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy2DFromArray(h.data(), 16, a, 0, 0, 16, 1, static_cast<cudaMemcpyKind>(7)),
            cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaMemcpyToArray(a, 0, 0, h.data(), 65, cudaMemcpyHostToDevice),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpyFromArray(h.data(), a, 16, 0, 2, cudaMemcpyDeviceToHost),
            cudaErrorInvalidValue);
  c.srcPos = make_cudaPos(6, 0, 0);
  EXPECT_EQ(cudaMemcpy3D(&c), cudaErrorInvalidValue);
  ASSERT_EQ(cudaFreeArray(b), cudaSuccess);
  EXPECT_EQ(cudaMemcpy2DArrayToArray(a, 0, 0, b, 0, 0, 2, 1), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaMemcpy2DToArray(nullptr, 0, 0, h.data(), 16, 16, 1, cudaMemcpyHostToDevice),
            cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
  EXPECT_EQ(cudaFree(p.ptr), cudaSuccess);
}

#pragma GCC diagnostic pop

TEST_F(Memory3D, MipmappedArraysHaveLevelsOfHalvingSides) {
  const cudaChannelFormatDesc f = cudaCreateChannelDesc<float>();
  cudaMipmappedArray_t m = nullptr;
  ASSERT_EQ(cudaMallocMipmappedArray(&m, &f, make_cudaExtent(12, 5, 0), 0), cudaSuccess);
  const std::size_t sides[][2] = {{12, 5}, {6, 2}, {3, 1}, {1, 1}};
  for (unsigned l = 0; l < 4; ++l) {
    cudaArray_t a = nullptr;
    ASSERT_EQ(cudaGetMipmappedArrayLevel(&a, m, l), cudaSuccess);
    cudaExtent e{};
    ASSERT_EQ(cudaArrayGetInfo(nullptr, &e, nullptr, a), cudaSuccess);
    EXPECT_EQ(e.width, sides[l][0]);
    EXPECT_EQ(e.height, sides[l][1]);
    EXPECT_EQ(cudaFreeArray(a), cudaErrorInvalidResourceHandle);  // the mipmapped array's
  }
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), (60U + 12 + 3 + 1) * 4);
  cudaArray_t a = nullptr;
  EXPECT_EQ(cudaGetMipmappedArrayLevel(&a, m, 4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeMipmappedArray(m), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), 0U);
  EXPECT_EQ(cudaGetMipmappedArrayLevel(&a, m, 0), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaFreeMipmappedArray(m), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaMallocMipmappedArray(&m, &f, make_cudaExtent(12, 5, 0), 5), cudaErrorInvalidValue);
  // Layers keep their number.
  ASSERT_EQ(cudaMallocMipmappedArray(&m, &f, make_cudaExtent(4, 4, 3), 2, cudaArrayLayered),
            cudaSuccess);
  ASSERT_EQ(cudaGetMipmappedArrayLevel(&a, m, 1), cudaSuccess);
  cudaExtent e{};
  ASSERT_EQ(cudaArrayGetInfo(nullptr, &e, nullptr, a), cudaSuccess);
  EXPECT_EQ(e.width, 2U);
  EXPECT_EQ(e.depth, 3U);
  EXPECT_EQ(cudaFreeMipmappedArray(m), cudaSuccess);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
