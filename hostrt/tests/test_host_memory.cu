// Page-locked and registered host memory reached by kernels, pitched 2-D memory, and the checks
// of the managed-memory hints. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cstring>
#include <numeric>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

class HostMemory : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

KIVCU_GLOBAL void twice_kf(const int* in, int* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) out[i] = 2 * in[i];
}

// Zero-copy: a kernel reads and writes page-locked memory through the pointer
// cudaHostGetDevicePointer gives, whatever the flags of cudaHostAlloc.
TEST_F(HostMemory, MappedPageLockedMemoryIsReachedByKernels) {
  for (unsigned flags :
       {cudaHostAllocDefault, cudaHostAllocMapped,
        cudaHostAllocMapped | cudaHostAllocPortable | cudaHostAllocWriteCombined}) {
    int* h = nullptr;
    ASSERT_EQ(cudaHostAlloc(&h, 100 * sizeof(int), flags), cudaSuccess);
    std::iota(h, h + 100, 0);
    int* d = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(reinterpret_cast<void**>(&d), h + 10, 0), cudaSuccess);
    EXPECT_EQ(d, h + 10);  // one address for host and kernels
    KIVCU_LAUNCH(twice_kf, 1, 128)(h, h, 100);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(h[99], 198);
    cudaPointerAttributes a{};
    ASSERT_EQ(cudaPointerGetAttributes(&a, h), cudaSuccess);
    EXPECT_EQ(a.type, cudaMemoryTypeHost);
    EXPECT_EQ(cudaFree(h), cudaErrorInvalidValue);  // released with cudaFreeHost only
    EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
  }
  void* p = nullptr;
  EXPECT_EQ(cudaHostAlloc(&p, 64, 0x10), cudaErrorInvalidValue);
  int plain = 0;
  void* dp = nullptr;
  EXPECT_EQ(cudaHostGetDevicePointer(&dp, &plain, 0), cudaErrorInvalidValue);  // pageable
  EXPECT_EQ(dp, nullptr);
  cudaGetLastError();
}

// Registered memory is accepted where page-locked memory is: a kernel argument, cudaMemset,
// the library's buffer operations, cudaPointerGetAttributes; once unregistered it is plain host
// memory again, which a launch refuses.
TEST_F(HostMemory, RegisteredMemoryIsAcceptedUntilUnregistered) {
  std::vector<int> v(1000);
  std::iota(v.begin(), v.end(), 1);
  ASSERT_EQ(cudaHostRegister(v.data(), v.size() * sizeof(int), cudaHostRegisterMapped),
            cudaSuccess);
  int* d = nullptr;
  ASSERT_EQ(cudaHostGetDevicePointer(reinterpret_cast<void**>(&d), v.data(), 0), cudaSuccess);
  KIVCU_LAUNCH(twice_kf, 8, 128)(d, d, 1000);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(v[999], 2000);
  std::vector<float> f(100, 0.5F);
  ASSERT_EQ(cudaHostRegister(f.data(), f.size() * sizeof(float), 0), cudaSuccess);
  EXPECT_EQ(kivcuda::dbuff_sum(f.data(), 100), 50.0F);  // a buffer operation takes it
  EXPECT_EQ(cudaHostUnregister(f.data()), cudaSuccess);
  EXPECT_EQ(cudaMemset(v.data() + 500, 0, 500 * sizeof(int)), cudaSuccess);
  EXPECT_EQ(v[999], 0);
  EXPECT_EQ(cudaMemset(v.data() + 500, 0, 501 * sizeof(int)), cudaErrorInvalidValue);
  cudaPointerAttributes a{};
  ASSERT_EQ(cudaPointerGetAttributes(&a, v.data() + 7), cudaSuccess);
  EXPECT_EQ(a.type, cudaMemoryTypeHost);
  EXPECT_EQ(a.devicePointer, v.data() + 7);

  // Overlaps, other memory and flags.
  EXPECT_EQ(cudaHostRegister(v.data() + 999, 8, 0), cudaErrorHostMemoryAlreadyRegistered);
  int* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, 64), cudaSuccess);
  EXPECT_EQ(cudaHostRegister(pinned, 64, 0), cudaErrorHostMemoryAlreadyRegistered);
  int* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 64), cudaSuccess);
  EXPECT_EQ(cudaHostRegister(dev, 64, 0), cudaErrorInvalidValue);
  int other[4] = {};
  EXPECT_EQ(cudaHostRegister(other, sizeof other, cudaHostRegisterReadOnly), cudaErrorNotSupported);
  EXPECT_EQ(cudaHostRegister(other, 0, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaHostRegister(nullptr, 4, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaHostUnregister(v.data() + 1), cudaErrorHostMemoryNotRegistered);  // interior
  EXPECT_EQ(cudaHostUnregister(v.data()), cudaSuccess);
  EXPECT_EQ(cudaHostUnregister(v.data()), cudaErrorHostMemoryNotRegistered);
  EXPECT_EQ(cudaGetLastError(), cudaErrorHostMemoryNotRegistered);
  testing::internal::CaptureStderr();
  KIVCU_LAUNCH(twice_kf, 8, 128)(v.data(), v.data(), 1000);
  const std::string refused = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_NE(refused.find("is host memory"), std::string::npos) << refused;
  cudaFreeHost(pinned);
  cudaFree(dev);
  cudaGetLastError();
}

TEST_F(HostMemory, PitchedRowsCopyAndSetOnlyTheirWidth) {
  constexpr std::size_t kW = 5 * sizeof(float);  // bytes of a row
  constexpr std::size_t kH = 3;
  float* d = nullptr;
  std::size_t pitch = 0;
  ASSERT_EQ(cudaMallocPitch(&d, &pitch, kW, kH), cudaSuccess);
  EXPECT_EQ(pitch, 64U);
  EXPECT_TRUE(kivcu_hostrt::in_one_allocation(d, pitch * kH));
  ASSERT_EQ(cudaMemset2D(d, pitch, 0xff, pitch, kH), cudaSuccess);  // padding too
  float host[kH][5];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 5; ++c) host[r][c] = static_cast<float>(10 * r + c);
  }
  ASSERT_EQ(cudaMemcpy2D(d, pitch, host, kW, kW, kH, cudaMemcpyHostToDevice), cudaSuccess);
  std::vector<unsigned char> raw(pitch * kH);
  ASSERT_EQ(cudaMemcpy(raw.data(), d, raw.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  float row2[5];
  std::memcpy(row2, raw.data() + 2 * pitch, kW);
  EXPECT_EQ(row2[4], 24.0F);
  EXPECT_EQ(raw[kW], 0xff);  // the padding after a row is left alone
  EXPECT_EQ(raw[pitch - 1], 0xff);

  // Column 1..3 of every row, asynchronously, into a packed array.
  float cols[kH][3] = {};
  ASSERT_EQ(cudaMemcpy2DAsync(cols, 3 * sizeof(float), d + 1, pitch, 3 * sizeof(float), kH,
                              cudaMemcpyDeviceToHost, nullptr),
            cudaSuccess);
  EXPECT_EQ(cols[1][0], 11.0F);
  EXPECT_EQ(cols[2][2], 23.0F);
  ASSERT_EQ(cudaMemset2D(d, pitch, 0, sizeof(float), kH), cudaSuccess);  // column 0
  ASSERT_EQ(cudaMemcpy2D(host, kW, d, pitch, kW, kH, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(host[2][0], 0.0F);
  EXPECT_EQ(host[2][1], 21.0F);

  struct bad_case {
    std::size_t dpitch, spitch, width, height;
    cudaMemcpyKind kind;
    cudaError_t want;
  };
  const bad_case cases[] = {
      {pitch, kW, kW + 1, kH, cudaMemcpyHostToDevice, cudaErrorInvalidPitchValue},
      {kW - 1, kW, kW, kH, cudaMemcpyHostToDevice, cudaErrorInvalidPitchValue},
      {pitch, kW, kW, kH + 1, cudaMemcpyHostToDevice, cudaErrorInvalidValue},  // past the end
      {pitch, kW, kW, kH, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},      // wrong direction
      {pitch, kW, kW, kH, static_cast<cudaMemcpyKind>(7), cudaErrorInvalidMemcpyDirection},
      {pitch, kW, kW, 0, cudaMemcpyHostToDevice, cudaSuccess},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cudaMemcpy2D(d, c.dpitch, host, c.spitch, c.width, c.height, c.kind), c.want)
        << c.dpitch << " " << c.width << " " << c.height;
  }
  EXPECT_EQ(cudaMemset2D(d, pitch, 0, pitch + 1, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset2D(d, pitch, 0, kW, kH + 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset2D(host, kW, 0, kW, kH), cudaErrorInvalidValue);  // host memory
  int stray = 0;
  EXPECT_EQ(cudaMemcpy2DAsync(d, pitch, host, kW, kW, kH, cudaMemcpyHostToDevice,
                              reinterpret_cast<cudaStream_t>(&stray)),
            cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaMallocPitch(&d, nullptr, kW, kH), cudaErrorInvalidValue);
  void* huge = nullptr;
  EXPECT_EQ(cudaMallocPitch(&huge, &pitch, SIZE_MAX / 2, 4), cudaErrorMemoryAllocation);
  cudaFree(d);
  cudaGetLastError();
}

__managed__ int g_managed_counter[4];

// The hints are checked as CUDA checks them and change nothing.
TEST_F(HostMemory, ManagedHintsAreCheckedWithoutEffect) {
  kivcu_hostrt::set_device_count(2);
  int* m = nullptr;
  ASSERT_EQ(cudaMallocManaged(&m, 64 * sizeof(int)), cudaSuccess);
  m[5] = 42;
  int* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 64), cudaSuccess);
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  const cudaMemLocation dev1{cudaMemLocationTypeDevice, 1};
  const cudaMemLocation host{cudaMemLocationTypeHost, 0};
  struct prefetch_case {
    const void* p;
    std::size_t n;
    cudaMemLocation where;
    cudaError_t want;
  };
  const prefetch_case cases[] = {
      {m, 64 * sizeof(int), dev1, cudaSuccess},
      {m + 8, 8, host, cudaSuccess},
      {m, 64 * sizeof(int) + 1, host, cudaErrorInvalidValue},  // past the allocation
      {dev, 64, dev1, cudaErrorInvalidValue},                  // not managed
      {m, 16, {cudaMemLocationTypeDevice, 2}, cudaErrorInvalidDevice},
      {m, 16, {cudaMemLocationTypeInvalid, 0}, cudaErrorInvalidValue},
      {g_managed_counter, sizeof g_managed_counter, dev1, cudaSuccess},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cudaMemPrefetchAsync(c.p, c.n, c.where, 0, s), c.want) << c.n;
    EXPECT_EQ(cudaMemAdvise(c.p, c.n, cudaMemAdviseSetPreferredLocation, c.where), c.want) << c.n;
  }
  EXPECT_EQ(cudaMemPrefetchAsync(m, 16, host, 1, s), cudaErrorInvalidValue);  // flags
  EXPECT_EQ(cudaMemAdvise(m, 16, static_cast<cudaMemoryAdvise>(7), host), cudaErrorInvalidValue);
  // Read-mostly names no location.
  EXPECT_EQ(cudaMemAdvise(m, 16, cudaMemAdviseSetReadMostly, {cudaMemLocationTypeInvalid, 0}),
            cudaSuccess);
  EXPECT_EQ(cudaStreamAttachMemAsync(s, m), cudaSuccess);
  EXPECT_EQ(cudaStreamAttachMemAsync(s, m, 64 * sizeof(int), cudaMemAttachGlobal), cudaSuccess);
  EXPECT_EQ(cudaStreamAttachMemAsync(s, m, 8), cudaErrorInvalidValue);     // not the whole
  EXPECT_EQ(cudaStreamAttachMemAsync(nullptr, m), cudaErrorInvalidValue);  // single, no stream
  EXPECT_EQ(cudaStreamAttachMemAsync(s, dev), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamAttachMemAsync(s, m, 0, 0x8), cudaErrorInvalidValue);
  EXPECT_EQ(m[5], 42);  // nothing moved
  cudaStreamDestroy(s);
  cudaFree(m);
  cudaFree(dev);
  cudaGetLastError();
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
