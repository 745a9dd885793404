// The buffer operations look at their buffer before launching: host memory the GPU cannot reach,
// and (host backend) a buffer shorter than N elements or already released, get the wrapper's
// message and the neutral result, and nothing runs. Managed and page-locked memory are accepted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kivcu_test.h"

namespace {

constexpr int kN = 2000;

// One call of each operation on (buf, N); returns what it gives back, and fills the buffer with
// 7 where it writes.
struct op_case {
  const char* name;  // as the wrapper's message names it
  std::function<float(float*, int)> call;
};

const op_case kOps[] = {
    {"dbuff_sum", [](float* b, int n) { return kivcuda::dbuff_sum(b, n); }},
    {"dbuff_minmax",
     [](float* b, int n) {
       float mn = -1.0F;
       float mx = -1.0F;
       kivcuda::dbuff_minmax(b, n, &mn, &mx);
       return mn + 10.0F * mx;
     }},
    {"dbuff_setall",
     [](float* b, int n) {
       kivcuda::dbuff_setall(b, n, 7.0F, 4, 32);
       return 0.0F;
     }},
    {"dbuff_rand_dpr32",
     [](float* b, int n) {
       int seed = 15;
       kivcuda::dbuff_rand_dpr32(b, n, &seed, 4, 32);
       return static_cast<float>(seed);  // the seed stays as it was when nothing runs
     }},
    {"dbuff_rand_dpr32",
     [](float* b, int n) {
       int seed = 15;
       kivcuda::dbuff_rand_dpr32n(b, n, &seed, 4, 32);
       return static_cast<float>(seed);
     }},
};

// What a refused call gives: the neutral result, or the untouched seed of the fills.
float refused_result(const op_case& op) {
  return std::string(op.name) == "dbuff_rand_dpr32" ? 15.0F : 0.0F;
}

TEST(BufferChecks, HostMemoryIsRefusedBeforeAnyLaunch) {
  KIVCU_REQUIRE_DEVICE();
  for (const auto& op : kOps) {
    std::vector<float> host(kN, 1.0F);  // the sum would be 2000 if it ran
    float got = -1.0F;
    const std::string out = kivcu_test::capture_stdout([&] { got = op.call(host.data(), kN); });
    EXPECT_EQ(out, std::string("kivcu::") + op.name +
                       " error: buffer is host memory, which the GPU cannot reach\n");
    EXPECT_EQ(got, refused_result(op)) << op.name;
    EXPECT_EQ(host, std::vector<float>(kN, 1.0F)) << op.name;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << op.name;
  }
}

TEST(BufferChecks, ManagedAndPageLockedMemoryAreAccepted) {
  KIVCU_REQUIRE_DEVICE();
  float* managed = nullptr;
  float* pinned = nullptr;
  ASSERT_EQ(cudaMallocManaged(&managed, kN * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&pinned, kN * sizeof(float)), cudaSuccess);
  for (float* b : {managed, pinned}) {
    for (int i = 0; i < kN; ++i) b[i] = 1.0F;
    std::string out = kivcu_test::capture_stdout([&] {
      EXPECT_EQ(kivcuda::dbuff_sum(b, kN), 2000.0F);
      kivcuda::dbuff_setall(b, kN, 7.0F, 4, 32);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(b[kN - 1], 7.0F);
  }
  cudaFree(managed);
  cudaFreeHost(pinned);
}

#if defined(KIVCUDA_BACKEND_HOST)
// The host runtime knows every allocation's extent: a buffer shorter than N, or released, is
// refused too. (On a GPU the first overruns the allocation and the second faults.)
TEST(BufferChecks, ShortAndReleasedBuffersAreRefused) {
  const std::size_t before = kivcu_hostrt::live_bytes(0);
  float* released = nullptr;
  ASSERT_EQ(cudaMalloc(&released, kN * sizeof(float)), cudaSuccess);
  cudaFree(released);
  float* small = nullptr;
  ASSERT_EQ(cudaMalloc(&small, 10 * sizeof(float)), cudaSuccess);
  struct buffer_case {
    const char* what;
    float* buf;
    int n;
  };
  const buffer_case cases[] = {
      {"10 elements, N = 1000", small, 1000},
      {"10 elements from the second, N = 10", small + 1, 10},
      {"released", released, kN},
  };
  for (const auto& c : cases) {
    for (const auto& op : kOps) {
      float got = -1.0F;
      const std::string out = kivcu_test::capture_stdout([&] { got = op.call(c.buf, c.n); });
      EXPECT_EQ(out, std::string("kivcu::") + op.name + " error: the " + std::to_string(c.n) +
                         " elements do not lie in one live device allocation\n")
          << c.what;
      EXPECT_EQ(got, refused_result(op)) << op.name << ", " << c.what;
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << op.name << ", " << c.what;
    }
  }
  // The whole allocation is accepted.
  EXPECT_EQ(kivcu_test::capture_stdout([&] { kivcuda::dbuff_setall(small, 10, 2.0F, 1, 4); }), "");
  EXPECT_EQ(kivcuda::dbuff_sum(small, 10), 20.0F);
  cudaFree(small);
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), before);
}
#endif

}  // namespace
