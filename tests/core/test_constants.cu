// Library constants, the error trap and grid-stride coverage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "kivcu_test.h"

namespace {

using kivcu_test::bits;

TEST(Constants, BitPatternsAndPrinting) {
  EXPECT_EQ(kivcuda::kivcu_defnblocks, 256);
  EXPECT_EQ(kivcuda::kivcu_defnthreads, 512);
  EXPECT_EQ(kivcuda::kivcu_defcputhreads, 8);
  EXPECT_EQ(bits(kivcuda::nan), 0x7FF8000000000000ULL);
  EXPECT_EQ(bits(kivcuda::fnan), 0x7FC00000U);
  EXPECT_EQ(bits(kivcuda::inf), 0x7FF0000000000000ULL);
  EXPECT_EQ(bits(kivcuda::finf), 0x7F800000U);
  EXPECT_EQ(bits(kivcuda::pi), 0x400921FB54442D19ULL);
  EXPECT_EQ(bits(kivcuda::pif), 0x40490FDBU);

  char buf[64];
  std::snprintf(buf, sizeof buf, "%1.16f", kivcuda::pi);
  EXPECT_STREQ(buf, "3.1415926535897936");
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(kivcuda::pif));
  EXPECT_STREQ(buf, "3.14159274");

  const volatile double n = kivcuda::nan;
  const volatile float nf = kivcuda::fnan;
  EXPECT_FALSE(n == n);
  EXPECT_FALSE(nf == nf);
  EXPECT_GT(kivcuda::inf, 1.7976931348623157e308);
  EXPECT_GT(kivcuda::finf, 3.4028235e38F);
}

// What a kernel reads for each constant, as raw bits.
struct constant_bits {
  unsigned long long d[3];
  unsigned int f[3];
  int i[3];
};

KIVCU_GLOBAL void read_constants_kf(constant_bits* out) {
  const double d[3] = {kivcuda::nan, kivcuda::inf, kivcuda::pi};
  const float f[3] = {kivcuda::fnan, kivcuda::finf, kivcuda::pif};
  for (int k = 0; k < 3; ++k) {
    memcpy(&out->d[k], &d[k], sizeof(double));
    memcpy(&out->f[k], &f[k], sizeof(float));
  }
  out->i[0] = kivcuda::kivcu_defnblocks;
  out->i[1] = kivcuda::kivcu_defnthreads;
  out->i[2] = kivcuda::kivcu_defcputhreads;
}

TEST(Constants, KernelSeesTheHostBits) {
  KIVCU_REQUIRE_DEVICE();
  constant_bits* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, sizeof(constant_bits)), cudaSuccess);
  KIVCU_LAUNCH(read_constants_kf, 1, 1)(d);
  constant_bits h{};
  ASSERT_EQ(cudaMemcpy(&h, d, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(d);
  EXPECT_EQ(h.d[0], bits(kivcuda::nan));
  EXPECT_EQ(h.d[1], bits(kivcuda::inf));
  EXPECT_EQ(h.d[2], bits(kivcuda::pi));
  EXPECT_EQ(h.f[0], bits(kivcuda::fnan));
  EXPECT_EQ(h.f[1], bits(kivcuda::finf));
  EXPECT_EQ(h.f[2], bits(kivcuda::pif));
  EXPECT_EQ(h.i[0], 256);
  EXPECT_EQ(h.i[1], 512);
  EXPECT_EQ(h.i[2], 8);
}

TEST(ErrorTrap, ReportsOnceThenClears) {
  KIVCU_REQUIRE_DEVICE();  // without a driver the runtime's initialisation error never clears
  cudaGetLastError();
  EXPECT_EQ(kivcu_test::capture_stdout([] { EXPECT_EQ(kivcuda::cuda_errortrap("dbg1"), 0); }), "");

  const cudaError_t e = cudaSetDevice(-1);  // fails on every backend
  ASSERT_NE(e, cudaSuccess);
  const std::string text = cudaGetErrorString(e);
  std::string out;
  out = kivcu_test::capture_stdout(
      [] { EXPECT_EQ(kivcuda::cuda_errortrap("curarray_push cuda error:"), 1); });
  EXPECT_EQ(out, "curarray_push cuda error: :" + text + "\n");
  out = kivcu_test::capture_stdout([] { EXPECT_EQ(kivcuda::cuda_errortrap("dbg2"), 0); });
  EXPECT_EQ(out, "");
}

// Every element visited exactly once, whatever the grid.
KIVCU_GLOBAL void count_visits_kf(int* visits, int n) {
  const int I = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int S = static_cast<int>(blockDim.x * gridDim.x);
  for (int i = I; i < n; i += S) visits[i] += 1;
}

struct count_op {
  int* visits;
  KIVCU_HD int init(int) const { return 0; }
  KIVCU_HD void step(int& s, int i) const {
    visits[i] += 1;
    ++s;
  }
  KIVCU_HD void finish(int&, int) const {}
};

KIVCU_GLOBAL void count_visits_gridstride_kf(int* visits, int n) {
  kivcuda::gridstride(n, count_op{visits});
}

struct count_each_op {
  int* visits;
  KIVCU_HD void operator()(int i) const { visits[i] += 1; }
};

KIVCU_GLOBAL void count_visits_each_kf(int* visits, int n) {
  kivcuda::gridstride_each(n, count_each_op{visits});
}

class GridStride : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(GridStride, CoversEveryElementOnce) {
  KIVCU_REQUIRE_DEVICE();
  const int n = 1000;
  const auto [nblocks, nthreads] = GetParam();
  for (auto* kernel : {count_visits_kf, count_visits_gridstride_kf, count_visits_each_kf}) {
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(d, 0, n * sizeof(int)), cudaSuccess);
    KIVCU_LAUNCH(kernel, nblocks, nthreads)(d, n);
    std::vector<int> h(n);
    ASSERT_EQ(cudaMemcpy(h.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d);
    for (int i = 0; i < n; ++i) ASSERT_EQ(h[i], 1) << "element " << i;
  }
}

// More threads than elements, fewer, one thread, a grid that does not divide n.
INSTANTIATE_TEST_SUITE_P(Grids, GridStride,
                         testing::Values(std::pair{1, 1}, std::pair{3, 7}, std::pair{10, 100},
                                         std::pair{8, 1024}, std::pair{300, 64}));

}  // namespace
