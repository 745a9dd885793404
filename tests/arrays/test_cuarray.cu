// cuarray: resizing, sending to the GPU in place or by rebuilding, releasing, every failure code
// of the send operations, and the sum self-test.
#include <gtest/gtest.h>

#include <vector>

#include "kivcu_test.h"

namespace {

using kivcuda::cuarray;

std::vector<float> elements(const cuarray<float>& a) {
  return a.data == nullptr ? std::vector<float>{} : std::vector<float>(a.data, a.data + a.length);
}

// The GPU copy behind a handle, read back as the host sees it: length and elements.
struct gpu_view {
  int length = -1;
  bool null_data = false;
  std::vector<float> values;
};

gpu_view read_back(cuarray<float>* d) {
  gpu_view v;
  kivcuda::detail::cuarray_image<float> image{0, nullptr};
  if (cudaMemcpy(&image, d, sizeof image, cudaMemcpyDeviceToHost) != cudaSuccess) return v;
  v.length = image.length;
  v.null_data = image.data == nullptr;
  v.values.resize(static_cast<std::size_t>(image.length > 0 ? image.length : 0));
  if (!v.values.empty()) {
    cudaMemcpy(v.values.data(), image.data, v.values.size() * sizeof(float),
               cudaMemcpyDeviceToHost);
  }
  return v;
}

TEST(CuarrayResize, KeepsLeadingElementsAndZeroesNewOnes) {
  cuarray<float> a;
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(a.data, nullptr);
  a.resize(4);
  EXPECT_EQ(elements(a), (std::vector<float>{0, 0, 0, 0}));
  for (int i = 0; i < 4; ++i) a.data[i] = static_cast<float>(i + 1);
  a.resize(2);
  EXPECT_EQ(elements(a), (std::vector<float>{1, 2}));
  a.resize(5);
  EXPECT_EQ(elements(a), (std::vector<float>{1, 2, 0, 0, 0}));
  a.resize(0);
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(a.data, nullptr);
  a.resize(-3);
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(a.data, nullptr);
}

TEST(CuarrayCopy, CopiesAreDeepAndMovesTransfer) {
  cuarray<int> a;
  a.resize(3);
  a.data[1] = 7;
  cuarray<int> b(a);
  ASSERT_NE(b.data, a.data);
  b.data[1] = 9;
  EXPECT_EQ(a.data[1], 7);
  cuarray<int> c;
  c = b;
  EXPECT_EQ(c.data[1], 9);
  cuarray<int>& alias = c;
  c = alias;  // self-assignment keeps the elements
  EXPECT_EQ(c.length, 3);
  EXPECT_EQ(c.data[1], 9);
  cuarray<int> d(std::move(c));
  EXPECT_EQ(c.data, nullptr);  // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_EQ(d.data[1], 9);
  a = cuarray<int>();
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(a.data, nullptr);
}

class CuarraySend : public testing::Test {
 protected:
  void SetUp() override {
    KIVCU_REQUIRE_DEVICE();
    cudaGetLastError();
  }
  void TearDown() override {
    host.device_free(&handle);
    cudaGetLastError();
  }
  cuarray<float> host;
  cuarray<float>* handle = nullptr;
};

TEST_F(CuarraySend, InPlaceKeepsTheHandleAndRebuildReplacesIt) {
  host.resize(3);
  host.data[0] = 1.5F;
  ASSERT_EQ(host.device_send(&handle), 1);
  ASSERT_NE(handle, nullptr);
  cuarray<float>* const first = handle;
  EXPECT_EQ(read_back(handle).values, (std::vector<float>{1.5F, 0, 0}));

  host.data[2] = -4.0F;
  ASSERT_EQ(host.device_send(&handle), 1);
  EXPECT_EQ(handle, first);  // same length: copied in place
  EXPECT_EQ(read_back(handle).values, (std::vector<float>{1.5F, 0, -4.0F}));

  // Another length: rebuilt. Keep the old object alive meanwhile so that the new one cannot
  // reuse its address by chance.
  cuarray<float>* old_copy = nullptr;
  ASSERT_EQ(host.device_send(&old_copy), 1);
  host.resize(4);
  ASSERT_EQ(host.device_send(&handle), 1);
  EXPECT_NE(handle, old_copy);
  EXPECT_EQ(read_back(handle).values, (std::vector<float>{1.5F, 0, -4.0F, 0}));
  EXPECT_EQ(elements(host), (std::vector<float>{1.5F, 0, -4.0F, 0}));  // host untouched
  host.device_free(&old_copy);
}

TEST_F(CuarraySend, EmptyArrayBuildsAnEmptyGpuObject) {
  ASSERT_EQ(host.device_send(&handle), 1);
  ASSERT_NE(handle, nullptr);
  const gpu_view v = read_back(handle);
  EXPECT_EQ(v.length, 0);
  EXPECT_TRUE(v.null_data);
  ASSERT_EQ(host.device_send(&handle), 1);  // empty again: rebuilt, never copied in place
  EXPECT_EQ(read_back(handle).length, 0);
}

TEST_F(CuarraySend, DeviceFreeNullsTheHandleAndToleratesNull) {
  host.resize(8);
  ASSERT_EQ(host.device_send(&handle), 1);
  host.device_free(&handle);
  EXPECT_EQ(handle, nullptr);
  host.device_free(&handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// A null handle address is refused before any runtime call, by every operation on handles.
TEST(CuarrayHandles, NullHandleAddressIsRefused) {
  cuarray<float> host;
  host.resize(3);
  EXPECT_EQ(host.device_send(nullptr), 0);
  EXPECT_EQ(host._device_send_overwrite(nullptr), 0);
  EXPECT_EQ(host.device_free(nullptr), 0);
  cuarray<float>* handle = nullptr;
  EXPECT_EQ(host.device_free(&handle), 0);
  EXPECT_EQ(handle, nullptr);
}

TEST(CuarraySelfTest, PrintsItsThreeLines) {
  KIVCU_REQUIRE_DEVICE();
  EXPECT_EQ(kivcu_test::capture_stdout([] { kivcuda::test_cuarray(); }),
            "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}

TEST(CuarraySelfTest, EmptyArraySumsToZero) {
  KIVCU_REQUIRE_DEVICE();
  cuarray<float> empty;
  float sum = -1;
  EXPECT_EQ(kivcu_test::capture_stdout([&] { sum = kivcuda::test_cuarray_sum(&empty); }),
            "error: res=1\n");
  EXPECT_EQ(sum, 0.0F);
}

#if defined(KIVCUDA_BACKEND_HOST)

// Each failing step of the send operations returns its code and leaves no device memory behind
// once the handle is released.
struct send_fault {
  const char* what;
  int length;       // host array length
  bool prior_copy;  // a GPU copy of the same length exists before the send
  int fail_malloc;  // n-th cudaMalloc of the send fails (0: none)
  int fail_memcpy;  // n-th cudaMemcpy of the send fails (0: none)
  int want;
};

void PrintTo(const send_fault& f, std::ostream* os) {
  *os << f.what;
}

class CuarraySendFaults : public testing::TestWithParam<send_fault> {
 protected:
  kivcu_test::host_runtime_guard guard_;
};

TEST_P(CuarraySendFaults, ReturnsItsCodeAndLeaksNothing) {
  const send_fault& f = GetParam();
  cudaGetLastError();
  const std::size_t bytes0 = kivcu_hostrt::live_bytes(0);
  const std::size_t allocs0 = kivcu_hostrt::live_allocations(0);
  cuarray<float> host;
  host.resize(f.length);
  cuarray<float>* handle = nullptr;
  if (f.prior_copy) {
    ASSERT_EQ(host.device_send(&handle), 1);
  }
  kivcu_hostrt::fail_nth_malloc(f.fail_malloc);
  kivcu_hostrt::fail_nth_memcpy(f.fail_memcpy);
  EXPECT_EQ(host.device_send(&handle), f.want) << f.what;
  kivcu_hostrt::clear_faults();
  EXPECT_NE(cudaGetLastError(), cudaSuccess) << "the failure is left pending: " << f.what;
  if (f.want == -2) {
    EXPECT_EQ(handle, nullptr) << "the unwritten object is released";
  } else if (f.want == -3) {
    EXPECT_NE(handle, nullptr) << "the partial copy stays behind the handle";
  } else if (!f.prior_copy) {
    EXPECT_EQ(handle, nullptr);
  }
  host.device_free(&handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), bytes0) << f.what;
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), allocs0) << f.what;
}

// In the rebuild paths the first copy of the send reads the old object (when there is one), so
// the element copy is the second cudaMemcpy of a fresh send and the in-place copy the second of
// a send over an existing copy.
INSTANTIATE_TEST_SUITE_P(Steps, CuarraySendFaults,
                         testing::Values(send_fault{"object allocation", 5, false, 1, 0, -1},
                                         send_fault{"element allocation", 5, false, 2, 0, -2},
                                         send_fault{"element copy", 5, false, 0, 2, -3},
                                         send_fault{"in-place copy", 5, true, 0, 2, -1},
                                         send_fault{"empty object allocation", 0, false, 1, 0, -4},
                                         // The image write is the first copy of a fresh send.
                                         send_fault{"object write", 5, false, 0, 1, -2},
                                         send_fault{"empty object write", 0, false, 0, 1, -4},
                                         // A failed read of the old copy rebuilds it.
                                         send_fault{"old object read", 5, true, 0, 1, 1}),
                         [](const testing::TestParamInfo<send_fault>& p) {
                           return std::to_string(p.index);
                         });

// The GPU object is the only record of where its elements are: a failed read of it is tried
// again, and one that cannot be read at all is reported through the result.
TEST(CuarrayFreeFaults, AFailedReadIsRetriedAndALostObjectReported) {
  kivcu_test::host_runtime_guard guard;
  cudaGetLastError();
  const std::size_t allocs0 = kivcu_hostrt::live_allocations(0);
  cuarray<float> host;
  host.resize(5);
  cuarray<float>* handle = nullptr;
  ASSERT_EQ(host.device_send(&handle), 1);
  kivcu_hostrt::fail_nth_memcpy(1);
  EXPECT_EQ(host.device_free(&handle), 1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), allocs0) << "the elements are released too";
  EXPECT_EQ(cudaGetLastError(), cudaErrorHostInjectedFault);

  float not_gpu_memory[4] = {};
  handle = reinterpret_cast<cuarray<float>*>(not_gpu_memory);
  EXPECT_EQ(host.device_free(&handle), -1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), allocs0);
}

TEST(CuarraySelfTestFaults, FailedSendPrintsTheNoGpuLines) {
  kivcu_test::host_runtime_guard guard;
  cudaGetLastError();
  const std::size_t allocs0 = kivcu_hostrt::live_allocations(0);
  kivcu_hostrt::fail_nth_malloc(2);  // the first allocation is the sum, the second the object
  const std::string out = kivcu_test::capture_stdout([] { kivcuda::test_cuarray(); });
  EXPECT_EQ(out, std::string("q1.length=100\nerror: res=-1\ntest_cuarray_sum Error: ") +
                     cudaGetErrorString(cudaErrorMemoryAllocation) + "\nsum of array: 0\n");
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), allocs0);
}

#endif  // KIVCUDA_BACKEND_HOST

}  // namespace
