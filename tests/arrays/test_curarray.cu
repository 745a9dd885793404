// curarray: host-side sub-array handling, the mirror's records after build, push and pull, GPU
// code that changes the mirror, device switching with two emulated devices, release of every
// allocation, injected failures, and the self-test's output.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "kivcu_test.h"

// Non-throwing array new that fails on request (the n-th call of the requesting thread from the
// moment it is armed). Only curarray obtains memory this way in this test program.
namespace {
thread_local int nothrow_countdown = 0;
thread_local std::size_t nothrow_largest = 0;  // the largest array asked for by this thread
void fail_nth_nothrow_new(int n) {
  nothrow_countdown = n;
}
}  // namespace

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (n > nothrow_largest) nothrow_largest = n;
  if (nothrow_countdown > 0 && --nothrow_countdown == 0) return nullptr;
  try {
    return ::operator new[](n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (nothrow_countdown > 0 && --nothrow_countdown == 0) return nullptr;
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using kivcuda::curarray;
using image_t = kivcuda::detail::curarray_image<int>;

static_assert(!std::is_copy_constructible_v<curarray<int>> &&
                  !std::is_copy_assignable_v<curarray<int>>,
              "a copy would release the same buffers twice");

std::vector<int> host_values(const curarray<int>& q, int i) {
  if (q.hostarrays[i] == nullptr) return {};
  return std::vector<int>(q.hostarrays[i], q.hostarrays[i] + q.sublengths[i]);
}

// Gives sub-array i the given elements on the host.
void set_values(curarray<int>& q, int i, const std::vector<int>& v) {
  q.resize_subarray(i, static_cast<int>(v.size()));
  for (std::size_t k = 0; k < v.size(); ++k) q.hostarrays[i][k] = v[k];
}

class Curarray : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  void TearDown() override { fail_nth_nothrow_new(0); }
#if defined(KIVCUDA_BACKEND_HOST)
  kivcu_test::host_runtime_guard guard_;
#endif
};

// ---- host side ----------------------------------------------------------------------------

TEST_F(Curarray, FreshObjectIsEmptyAndItsDestructionCallsNoRuntime) {
#if defined(KIVCUDA_BACKEND_HOST)
  const unsigned long long calls = kivcu_hostrt::api_calls();
#endif
  {
    curarray<int> q;
    EXPECT_EQ(q.device, -1);
    EXPECT_EQ(q.devptr, nullptr);
    EXPECT_EQ(q.length, 0);
    EXPECT_EQ(q.sublengths, nullptr);
    EXPECT_EQ(q.hostarrays, nullptr);
    EXPECT_EQ(q.devarrays, nullptr);
    // Host-side work makes no runtime call either.
    q.resize(3);
    q.resize_subarray(1, 4);
  }
#if defined(KIVCUDA_BACKEND_HOST)
  EXPECT_EQ(kivcu_hostrt::api_calls(), calls);
#endif
}

TEST_F(Curarray, ResizeSubarray) {
  struct sub_case {
    int index;
    int n;
    std::vector<int> want;  // sub-array 1 afterwards
    bool same_buffer;
  };
  const sub_case cases[] = {
      {1, 4, {1, 2, 3, 4}, true},         // current length
      {3, 2, {1, 2, 3, 4}, true},         // index == length
      {-1, 2, {1, 2, 3, 4}, true},        // negative index
      {1, 6, {1, 2, 3, 4, 0, 0}, false},  // grows: old elements, then zeros
      {1, 2, {1, 2}, false},              // shrinks: leading elements
      {1, 0, {}, false},
      {1, -3, {}, false},
  };
  for (const auto& c : cases) {
    curarray<int> q;
    q.resize(3);
    set_values(q, 1, {1, 2, 3, 4});
    const int* before = q.hostarrays[1];
    q.resize_subarray(c.index, c.n);
    EXPECT_EQ(host_values(q, 1), c.want) << c.index << " " << c.n;
    EXPECT_EQ(q.sublengths[1], static_cast<int>(c.want.size()));
    EXPECT_EQ(q.hostarrays[1] == before, c.same_buffer) << c.index << " " << c.n;
    if (c.want.empty()) {
      EXPECT_EQ(q.hostarrays[1], nullptr);
    }
    for (int i : {0, 2}) {
      EXPECT_EQ(q.sublengths[i], 0);
      EXPECT_EQ(q.hostarrays[i], nullptr);
    }
    EXPECT_EQ(q.length, 3);
  }
  // An empty sub-array grows from nothing.
  curarray<int> q;
  q.resize(1);
  q.resize_subarray(0, 3);
  EXPECT_EQ(host_values(q, 0), (std::vector<int>{0, 0, 0}));
}

TEST_F(Curarray, ResizeReplacesWhateverWasThere) {
  curarray<int> q;
  q.resize(4);
  set_values(q, 0, {7, 8});
  set_values(q, 3, {9});
  q.resize(2);  // the old sub-arrays are released (the leak checker sees them otherwise)
  ASSERT_EQ(q.length, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(q.sublengths[i], 0);
    EXPECT_EQ(q.hostarrays[i], nullptr);
    EXPECT_EQ(q.devarrays[i], nullptr);
  }
  for (int n : {0, -5}) {
    q.resize(3);
    set_values(q, 1, {1});
    q.resize(n);
    EXPECT_EQ(q.length, 0);
    EXPECT_EQ(q.sublengths, nullptr);
    EXPECT_EQ(q.hostarrays, nullptr);
    EXPECT_EQ(q.devarrays, nullptr);
  }
}

TEST_F(Curarray, FailedHostAllocationsLeaveTheArrayConsistent) {
  for (int n = 1; n <= 3; ++n) {  // each of resize's three arrays
    curarray<int> q;
    q.resize(2);
    set_values(q, 0, {5, 6});
    fail_nth_nothrow_new(n);
    q.resize(4);
    fail_nth_nothrow_new(0);
    EXPECT_EQ(q.length, 0) << n;
    EXPECT_EQ(q.sublengths, nullptr);
    EXPECT_EQ(q.hostarrays, nullptr);
    EXPECT_EQ(q.devarrays, nullptr);
  }
  curarray<int> q;
  q.resize(1);
  set_values(q, 0, {5, 6});
  const int* before = q.hostarrays[0];
  fail_nth_nothrow_new(1);
  q.resize_subarray(0, 5);
  fail_nth_nothrow_new(0);
  EXPECT_EQ(q.hostarrays[0], before);
  EXPECT_EQ(host_values(q, 0), (std::vector<int>{5, 6}));

  // The self-test's heap object itself.
  fail_nth_nothrow_new(1);
  const std::string out = kivcu_test::capture_stdout([] { kivcuda::test_kivcurarray1(); });
  fail_nth_nothrow_new(0);
  EXPECT_EQ(out, "test_kivcurarray1:\n");
}

TEST_F(Curarray, WithoutMirrorEveryOperationReturnsAtOnce) {
  curarray<int> q;
  q.resize(2);
  set_values(q, 0, {1, 2, 3});
#if defined(KIVCUDA_BACKEND_HOST)
  const unsigned long long calls = kivcu_hostrt::api_calls();
#endif
  EXPECT_EQ(kivcuda::curarray_push(&q), 0);
  EXPECT_EQ(kivcuda::curarray_pull(&q), 0);
  EXPECT_EQ(kivcuda::curarray_device_delete(&q), 0);
  for (auto* op : {kivcuda::curarray_device_new<int>, kivcuda::curarray_push<int>,
                   kivcuda::curarray_pull<int>, kivcuda::curarray_device_delete<int>}) {
    EXPECT_EQ(op(nullptr), 0);
  }
#if defined(KIVCUDA_BACKEND_HOST)
  EXPECT_EQ(kivcu_hostrt::api_calls(), calls);
#endif
  EXPECT_EQ(host_values(q, 0), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(q.devarrays[0], nullptr);
  EXPECT_EQ(q.device, -1);
}

// ---- the mirror ---------------------------------------------------------------------------

struct mirror_view {
  image_t obj{};
  std::vector<int> lengths;
  std::vector<int*> addrs;
};

mirror_view read_mirror(const curarray<int>& q) {
  mirror_view m;
  EXPECT_EQ(cudaMemcpy(&m.obj, q.devptr, sizeof(image_t), cudaMemcpyDeviceToHost), cudaSuccess);
  if (m.obj.length <= 0) return m;
  m.lengths.resize(static_cast<std::size_t>(m.obj.length));
  m.addrs.resize(static_cast<std::size_t>(m.obj.length));
  EXPECT_EQ(cudaMemcpy(m.lengths.data(), m.obj.sublengths, m.lengths.size() * sizeof(int),
                       cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(cudaMemcpy(m.addrs.data(), m.obj.devarrays, m.addrs.size() * sizeof(int*),
                       cudaMemcpyDeviceToHost),
            cudaSuccess);
  return m;
}

std::vector<int> gpu_values(const int* addr, int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  if (n > 0) {
    EXPECT_EQ(cudaMemcpy(v.data(), addr, v.size() * sizeof(int), cudaMemcpyDeviceToHost),
              cudaSuccess);
  }
  return v;
}

// True if the GPU allocation at addr holds exactly n ints. Only the host runtime can tell (it
// rejects a copy that runs past an allocation).
bool gpu_buffer_has_size(const int* addr, int n) {
#if defined(KIVCUDA_BACKEND_HOST)
  std::vector<int> v(static_cast<std::size_t>(n) + 1);
  const bool fits = cudaMemcpy(v.data(), addr, n * sizeof(int), cudaMemcpyDeviceToHost) == 0;
  const bool over = cudaMemcpy(v.data(), addr, (n + 1) * sizeof(int), cudaMemcpyDeviceToHost) == 0;
  cudaGetLastError();
  return fits && !over;
#else
  (void)addr;
  (void)n;
  return true;
#endif
}

// The mirror agrees with the host exactly: lengths, addresses and elements.
void expect_in_step(const curarray<int>& q) {
  const mirror_view m = read_mirror(q);
  ASSERT_EQ(m.obj.length, q.length);
  for (int i = 0; i < q.length; ++i) {
    ASSERT_EQ(m.lengths[i], q.sublengths[i]) << i;
    ASSERT_EQ(m.addrs[i], q.devarrays[i]) << i;
    ASSERT_EQ(m.addrs[i] == nullptr, q.sublengths[i] == 0) << i;
    ASSERT_EQ(gpu_values(m.addrs[i], m.lengths[i]), host_values(q, i)) << i;
  }
}

TEST_F(Curarray, MirrorRecordsAfterBuildAndPush) {
  KIVCU_REQUIRE_DEVICE();
  int current = -1;
  ASSERT_EQ(cudaGetDevice(&current), cudaSuccess);
  curarray<int> q;
  q.resize(100);
  ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
  EXPECT_EQ(q.device, current);
  ASSERT_NE(q.devptr, nullptr);
  mirror_view m = read_mirror(q);
  EXPECT_EQ(m.obj.device, current);
  EXPECT_EQ(m.obj.devptr, nullptr);
  EXPECT_EQ(m.obj.length, 100);
  EXPECT_EQ(m.obj.hostarrays, nullptr);
  EXPECT_EQ(m.lengths, std::vector<int>(100, 0));
  EXPECT_EQ(m.addrs, std::vector<int*>(100, nullptr));

  set_values(q, 0, {1, 2, 3});
  set_values(q, 1, {4, 5});
  set_values(q, 4, {6, 7, 8, 9, 10});
  set_values(q, 5, {11, 12, 13});
  ASSERT_EQ(kivcuda::curarray_push(&q), 1);
  expect_in_step(q);
  const std::vector<int*> first(q.devarrays, q.devarrays + 100);

  q.hostarrays[0][1] = 20;           // same length, new contents
  set_values(q, 1, {4, 5, 21, 22});  // grows
  set_values(q, 2, {23});            // new
  q.resize_subarray(4, 2);           // shrinks
  q.resize_subarray(5, 0);           // emptied
  ASSERT_EQ(kivcuda::curarray_push(&q), 1);
  expect_in_step(q);
  m = read_mirror(q);
  EXPECT_EQ(m.addrs[0], first[0]);  // unchanged length keeps its buffer
  EXPECT_EQ(gpu_values(m.addrs[0], 3), (std::vector<int>{1, 20, 3}));
  for (int i : {1, 4}) EXPECT_NE(m.addrs[i], first[i]) << i;  // replaced
  EXPECT_TRUE(gpu_buffer_has_size(m.addrs[1], 4));
  EXPECT_TRUE(gpu_buffer_has_size(m.addrs[4], 2));
  EXPECT_EQ(m.addrs[5], nullptr);
  EXPECT_EQ(m.lengths[5], 0);
  for (int i = 6; i < 100; ++i) ASSERT_EQ(m.addrs[i], nullptr) << i;
#if defined(KIVCUDA_BACKEND_HOST)
  // Mirror object, two record arrays and the four non-empty sub-arrays; nothing left behind.
  EXPECT_EQ(kivcu_hostrt::live_allocations(current), 3U + 4U);
#endif

  // A pull with nothing changed on the GPU leaves the host as it was.
  ASSERT_EQ(kivcuda::curarray_pull(&q), 1);
  expect_in_step(q);
  EXPECT_EQ(host_values(q, 1), (std::vector<int>{4, 5, 21, 22}));
}

TEST_F(Curarray, KernelWritesComeBackWithPull) {
  KIVCU_REQUIRE_DEVICE();
  const std::pair<int, int> grids[] = {{128, 1}, {1, 1}, {3, 7}, {2, 256}};
  for (const auto& [nblocks, nthreads] : grids) {
    curarray<int> q;
    q.resize(100);
    for (int i = 0; i < 100; ++i) set_values(q, i, std::vector<int>(i % 7, -1));
    ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
    const std::vector<int*> addrs(q.devarrays, q.devarrays + 100);
    KIVCU_LAUNCH(kivcuda::test_kivcurarray1_kf1, nblocks, nthreads)(q.devptr);
    ASSERT_EQ(kivcuda::curarray_pull(&q), 1);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    for (int i = 0; i < 100; ++i) {
      std::vector<int> want(i % 7);
      for (int k = 0; k < i % 7; ++k) want[k] = k;
      ASSERT_EQ(host_values(q, i), want) << i << " grid " << nblocks << "x" << nthreads;
      ASSERT_EQ(q.devarrays[i], addrs[i]);
    }
  }
}

// The float instantiation: values that are not integers travel both ways unchanged, and a
// kernel reaches every sub-array through the mirror.
KIVCU_GLOBAL void halve_plus_quarter_kf(curarray<float>* d) {
  for (int i = 0; i < d->length; ++i) {
    for (int k = 0; k < d->sublengths[i]; ++k)
      d->devarrays[i][k] = 0.5F * d->devarrays[i][k] + 0.25F;
  }
}

TEST_F(Curarray, FloatSubarraysTravelBothWays) {
  KIVCU_REQUIRE_DEVICE();
  curarray<float> q;
  q.resize(3);
  const int lengths[] = {5, 0, 3};
  for (int i = 0; i < 3; ++i) {
    q.resize_subarray(i, lengths[i]);
    for (int k = 0; k < lengths[i]; ++k) q.hostarrays[i][k] = 0.1F * static_cast<float>(k + i);
  }
  ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
  EXPECT_EQ(q.devarrays[1], nullptr);
  KIVCU_LAUNCH(halve_plus_quarter_kf, 1, 1)(q.devptr);
  ASSERT_EQ(kivcuda::curarray_pull(&q), 1);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(q.sublengths[i], lengths[i]);
    for (int k = 0; k < lengths[i]; ++k) {
      EXPECT_EQ(q.hostarrays[i][k], 0.5F * (0.1F * static_cast<float>(k + i)) + 0.25F)
          << i << " " << k;
    }
  }
  q.resize_subarray(2, 4);  // grows with a zero: pushed, then halved by the kernel
  ASSERT_EQ(kivcuda::curarray_push(&q), 1);
  KIVCU_LAUNCH(halve_plus_quarter_kf, 1, 1)(q.devptr);
  ASSERT_EQ(kivcuda::curarray_pull(&q), 1);
  EXPECT_EQ(q.hostarrays[2][3], 0.25F);
  EXPECT_EQ(q.hostarrays[0][0], 0.5F * 0.25F + 0.25F);
}

// GPU code installing a sub-array of another length: the record and the buffer address.
KIVCU_GLOBAL void replace_subarray_kf(curarray<int>* d, int i, int n, int* buffer) {
  d->sublengths[i] = n;
  d->devarrays[i] = buffer;
}

TEST_F(Curarray, LengthChangedByGpuCodeComesBack) {
  KIVCU_REQUIRE_DEVICE();
  int current = 0;
  cudaGetDevice(&current);
#if defined(KIVCUDA_BACKEND_HOST)
  const std::size_t live = kivcu_hostrt::live_allocations(current);
  const std::size_t bytes = kivcu_hostrt::live_bytes(current);
#endif
  {
    curarray<int> q;
    q.resize(4);
    set_values(q, 1, {1, 2});
    set_values(q, 2, {3, 4, 5});
    ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
    int* old1 = q.devarrays[1];
    int* old2 = q.devarrays[2];

    const std::vector<int> grown = {10, 11, 12, 13, 14, 15};
    int* fresh = nullptr;
    ASSERT_EQ(cudaMalloc(&fresh, grown.size() * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(fresh, grown.data(), grown.size() * sizeof(int), cudaMemcpyHostToDevice),
              cudaSuccess);
    KIVCU_LAUNCH(replace_subarray_kf, 1, 1)(q.devptr, 2, 6, fresh);
    KIVCU_LAUNCH(replace_subarray_kf, 1, 1)(q.devptr, 1, 0, nullptr);
    ASSERT_EQ(kivcuda::curarray_pull(&q), 1);
    EXPECT_EQ(host_values(q, 2), grown);
    EXPECT_EQ(q.devarrays[2], fresh);
    EXPECT_EQ(q.sublengths[1], 0);
    EXPECT_EQ(q.hostarrays[1], nullptr);
    EXPECT_EQ(q.devarrays[1], nullptr);
    expect_in_step(q);
    // The replaced buffers went to the GPU code that replaced them (here: this test).
    cudaFree(old1);
    cudaFree(old2);

    // The next push keeps the installed buffer: the host agrees with the mirror again.
    q.hostarrays[2][0] = 99;
    ASSERT_EQ(kivcuda::curarray_push(&q), 1);
    EXPECT_EQ(read_mirror(q).addrs[2], fresh);
    EXPECT_EQ(gpu_values(fresh, 6)[0], 99);
  }
#if defined(KIVCUDA_BACKEND_HOST)
  // The installed buffer is released with the object.
  EXPECT_EQ(kivcu_hostrt::live_allocations(current), live);
  EXPECT_EQ(kivcu_hostrt::live_bytes(current), bytes);
#endif
}

// GPU code that records a length beyond the buffer: the pull cannot bring the sub-array back,
// and must neither lose the host's elements nor ask for a host buffer of that length (INT_MAX
// ints would be 8.6 GB). The sub-arrays around it still come back.
TEST_F(Curarray, LengthBeyondTheGpuBufferLeavesTheHostSubarrayAsItWas) {
  KIVCU_REQUIRE_DEVICE();
  for (const int wild : {4, 1000000, INT_MAX}) {
    SCOPED_TRACE(wild);
    curarray<int> q;
    q.resize(3);
    set_values(q, 0, {1, 2});
    set_values(q, 1, {3, 4, 5});
    set_values(q, 2, {6});
    ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
    KIVCU_LAUNCH(kivcuda::test_kivcurarray1_kf1, 1, 1)(q.devptr);
    KIVCU_LAUNCH(replace_subarray_kf, 1, 1)(q.devptr, 1, wild, q.devarrays[1]);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    nothrow_largest = 0;
    std::string out =
        kivcu_test::capture_stdout([&] { EXPECT_EQ(kivcuda::curarray_pull(&q), -2); });
    EXPECT_EQ(out.rfind("1 dbg 3 :", 0), 0u) << out;
    EXPECT_LT(nothrow_largest, std::size_t{1024});
    EXPECT_EQ(host_values(q, 0), (std::vector<int>{0, 1}));
    EXPECT_EQ(host_values(q, 1), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(host_values(q, 2), (std::vector<int>{0}));
    // The next push gives the sub-array a buffer of its host length again.
    ASSERT_EQ(kivcuda::curarray_push(&q), 1);
    expect_in_step(q);
    ASSERT_EQ(kivcuda::curarray_pull(&q), 1);
    EXPECT_EQ(host_values(q, 1), (std::vector<int>{3, 4, 5}));
  }
}

TEST_F(Curarray, MirrorWithAnotherNumberOfSubarraysIsLeftAlone) {
  KIVCU_REQUIRE_DEVICE();
  curarray<int> q;
  q.resize(3);
  set_values(q, 0, {1, 2});
  ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
  int* buffer = q.devarrays[0];
  // The mirror's count differs from the host's (as if GPU code had changed it).
  const int other = 7;
  char* field = reinterpret_cast<char*>(q.devptr) + offsetof(image_t, length);
  ASSERT_EQ(cudaMemcpy(field, &other, sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  set_values(q, 0, {5, 6, 7});
  set_values(q, 1, {8});
  EXPECT_EQ(kivcuda::curarray_push(&q), 0);
  EXPECT_EQ(kivcuda::curarray_pull(&q), 0);
  EXPECT_EQ(host_values(q, 0), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(q.devarrays[0], buffer);
  EXPECT_EQ(q.devarrays[1], nullptr);
  const int three = 3;
  ASSERT_EQ(cudaMemcpy(field, &three, sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  const mirror_view m = read_mirror(q);
  EXPECT_EQ(m.lengths, (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(gpu_values(buffer, 2), (std::vector<int>{1, 2}));
}

TEST_F(Curarray, DeleteTwiceThenRebuild) {
  KIVCU_REQUIRE_DEVICE();
  curarray<int> q;
  q.resize(2);
  set_values(q, 1, {3, 4});
  ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
  EXPECT_EQ(kivcuda::curarray_device_delete(&q), 1);
  EXPECT_EQ(q.device, -1);
  EXPECT_EQ(q.devptr, nullptr);
  EXPECT_EQ(q.devarrays[1], nullptr);
  EXPECT_EQ(host_values(q, 1), (std::vector<int>{3, 4}));  // the host side stays
#if defined(KIVCUDA_BACKEND_HOST)
  const unsigned long long calls = kivcu_hostrt::api_calls();
  EXPECT_EQ(kivcuda::curarray_device_delete(&q), 0);
  EXPECT_EQ(kivcu_hostrt::api_calls(), calls);
#else
  EXPECT_EQ(kivcuda::curarray_device_delete(&q), 0);
#endif
  ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
  expect_in_step(q);
  // Building again over an existing mirror replaces it.
  ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
  expect_in_step(q);
}

// A curarray in GPU code is a view: its destructor must not release what it points to.
KIVCU_GLOBAL void gpu_view_kf(curarray<int>* d, int* seen) {
  curarray<int> view;
  view.device = d->device;
  view.devptr = d;
  view.length = d->length;
  view.sublengths = d->sublengths;
  view.devarrays = d->devarrays;
  *seen = view.length;
}

TEST_F(Curarray, GpuDestructorReleasesNothing) {
  KIVCU_REQUIRE_DEVICE();
  curarray<int> q;
  q.resize(2);
  set_values(q, 0, {1, 2, 3});
  ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
  int* seen = nullptr;
  ASSERT_EQ(cudaMalloc(&seen, sizeof(int)), cudaSuccess);
#if defined(KIVCUDA_BACKEND_HOST)
  const std::size_t live = kivcu_hostrt::live_allocations(0);
#endif
  KIVCU_LAUNCH(gpu_view_kf, 1, 1)(q.devptr, seen);
  cudaDeviceSynchronize();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(gpu_values(seen, 1)[0], 2);
#if defined(KIVCUDA_BACKEND_HOST)
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), live);
#endif
  expect_in_step(q);
  cudaFree(seen);
}

// ---- two emulated devices -----------------------------------------------------------------

#if defined(KIVCUDA_BACKEND_HOST)

// The object's invariants: host lengths match host buffers; with a mirror, its records never
// promise more elements than a buffer holds and (addresses_agree: unless GPU code installed
// buffers that the host has not pulled yet) name the host's GPU buffers; without one, no GPU
// buffer is held.
void expect_consistent(const curarray<int>& q, const char* where, bool addresses_agree) {
  SCOPED_TRACE(where);
  for (int i = 0; i < q.length; ++i) {
    ASSERT_GE(q.sublengths[i], 0) << i;
    ASSERT_EQ(q.sublengths[i] > 0, q.hostarrays[i] != nullptr) << i;
    if (q.devptr == nullptr) {
      ASSERT_EQ(q.devarrays[i], nullptr) << i;
    }
  }
  if (q.devptr == nullptr) {
    EXPECT_EQ(q.device, -1);
    return;
  }
  const mirror_view m = read_mirror(q);
  ASSERT_EQ(m.obj.length, q.length);
  EXPECT_EQ(m.obj.device, q.device);
  EXPECT_EQ(m.obj.devptr, nullptr);
  EXPECT_EQ(m.obj.hostarrays, nullptr);
  for (int i = 0; i < q.length; ++i) {
    if (addresses_agree) {
      ASSERT_EQ(m.addrs[i], q.devarrays[i]) << i;
    }
    ASSERT_GE(m.lengths[i], 0) << i;
    if (m.lengths[i] > 0) {
      ASSERT_NE(m.addrs[i], nullptr) << i;
      std::vector<int> v(static_cast<std::size_t>(m.lengths[i]));
      ASSERT_EQ(cudaMemcpy(v.data(), m.addrs[i], v.size() * sizeof(int), cudaMemcpyDeviceToHost),
                cudaSuccess)
          << "record " << i << " runs past its buffer";
    }
  }
}

int current_device() {
  int d = -1;
  cudaGetDevice(&d);
  return d;
}

struct device_case {
  int build;  // current device at curarray_device_new
  int call;   // current device for every later operation
};

class CurarrayDevices : public Curarray, public testing::WithParamInterface<device_case> {};

TEST_P(CurarrayDevices, MirrorStaysOnItsDeviceAndTheCallersDeviceComesBack) {
  const auto [build, call] = GetParam();
  kivcu_hostrt::set_device_count(2);
  const std::size_t live[2] = {kivcu_hostrt::live_allocations(0),
                               kivcu_hostrt::live_allocations(1)};
  const int other = 1 - build;
  {
    curarray<int> q;
    q.resize(3);
    set_values(q, 0, {1, 2});
    ASSERT_EQ(cudaSetDevice(build), cudaSuccess);
    ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
    EXPECT_EQ(q.device, build);
    EXPECT_EQ(current_device(), build);
    EXPECT_EQ(kivcu_hostrt::live_allocations(build), live[build] + 4);
    EXPECT_EQ(kivcu_hostrt::live_allocations(other), live[other]);

    ASSERT_EQ(cudaSetDevice(call), cudaSuccess);
    set_values(q, 1, {3, 4, 5});
    set_values(q, 2, {6});
    EXPECT_EQ(kivcuda::curarray_push(&q), 1);
    EXPECT_EQ(current_device(), call);
    EXPECT_EQ(kivcu_hostrt::live_allocations(build), live[build] + 6);  // new buffers there too
    EXPECT_EQ(kivcu_hostrt::live_allocations(other), live[other]);

    KIVCU_LAUNCH(kivcuda::test_kivcurarray1_kf1, 2, 2)(q.devptr);
    EXPECT_EQ(kivcuda::curarray_pull(&q), 1);
    EXPECT_EQ(current_device(), call);
    EXPECT_EQ(host_values(q, 1), (std::vector<int>{0, 1, 2}));
    expect_in_step(q);

    EXPECT_EQ(kivcuda::curarray_device_delete(&q), 1);
    EXPECT_EQ(current_device(), call);
    EXPECT_EQ(kivcu_hostrt::live_allocations(build), live[build]);

    // A new mirror goes to the device current now; the destructor releases it from anywhere.
    ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
    EXPECT_EQ(q.device, call);
    ASSERT_EQ(cudaSetDevice(1 - call), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
  EXPECT_EQ(current_device(), 1 - call);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), live[0]);
  EXPECT_EQ(kivcu_hostrt::live_allocations(1), live[1]);
}

INSTANTIATE_TEST_SUITE_P(BuildAndCall, CurarrayDevices,
                         testing::Values(device_case{0, 1}, device_case{1, 0}, device_case{1, 1}),
                         [](const testing::TestParamInfo<device_case>& p) {
                           return "build" + std::to_string(p.param.build) + "_call" +
                                  std::to_string(p.param.call);
                         });

TEST_F(Curarray, ResizeReleasesTheMirror) {
  const std::size_t live = kivcu_hostrt::live_allocations(0);
  curarray<int> q;
  q.resize(3);
  set_values(q, 0, {1});
  ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
  q.resize(5);
  EXPECT_EQ(q.devptr, nullptr);
  EXPECT_EQ(q.device, -1);
  EXPECT_EQ(q.length, 5);
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), live);
}

// ---- injected failures ----------------------------------------------------------------------

// One scenario: a prepared object (mirror on device 1, caller on device 0), one operation under
// test, and what the object must hold once a clean push or pull has run after it.
enum class fault { malloc, memcpy, nothrow_new };

// A failure in a push or pull is reported in one trap line: the push's own label, or the pull's
// step labels, or "<i> dbg <n>" with a sub-array's index and its host length.
void expect_trap_line(const std::string& op, const std::string& out, const std::string& text,
                      const curarray<int>& q) {
  const std::string tail = " :" + text + "\n";
  ASSERT_GT(out.size(), tail.size()) << out;
  ASSERT_EQ(out.compare(out.size() - tail.size(), tail.size(), tail), 0) << out;
  const std::string label = out.substr(0, out.size() - tail.size());
  ASSERT_EQ(label.find('\n'), std::string::npos) << out;
  if (op == "push") {
    EXPECT_EQ(label, "curarray_push cuda error:");
    return;
  }
  int i = -1;
  int n = -1;
  char rest = 0;
  if (std::sscanf(label.c_str(), "%d dbg %d%c", &i, &n, &rest) == 2) {
    ASSERT_GE(i, 0);
    ASSERT_LT(i, q.length);
    EXPECT_EQ(label, std::to_string(i) + " dbg " + std::to_string(n));
    EXPECT_EQ(n, q.sublengths[i]) << out;
  } else {
    EXPECT_TRUE(label == "dbg2" || label == "dbg3") << out;
  }
}

struct scenario {
  const char* name;
  std::vector<fault> faults;  // the kinds of call the operation makes
  bool addresses_agree;       // whether host and mirror name the same buffers before it
  std::function<void(curarray<int>&)> prepare;
  std::function<int(curarray<int>&)> op;
  std::function<void(curarray<int>&)> recover_and_check;
};

// Sub-arrays of every kind of change for a push: unchanged, grown, shrunk, emptied, new.
void prepare_push(curarray<int>& q) {
  q.resize(6);
  set_values(q, 0, {1, 2});
  set_values(q, 1, {3});
  set_values(q, 2, {4, 5, 6});
  set_values(q, 3, {7, 8});
  cudaSetDevice(1);
  kivcuda::curarray_device_new(&q);
  cudaSetDevice(0);
  q.hostarrays[0][0] = 10;
  set_values(q, 1, {3, 11, 12});
  q.resize_subarray(2, 1);
  q.resize_subarray(3, 0);
  set_values(q, 5, {13, 14});
}

void check_after_push(curarray<int>& q) {
  ASSERT_EQ(kivcuda::curarray_push(&q), 1);
  expect_in_step(q);
  const std::vector<std::vector<int>> want = {{10, 2}, {3, 11, 12}, {4}, {}, {}, {13, 14}};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(host_values(q, i), want[i]) << i;
}

// A kernel filled the sub-arrays and GPU code grew one of them to a buffer of its own.
void prepare_pull(curarray<int>& q) {
  q.resize(4);
  set_values(q, 0, {9, 9, 9});
  set_values(q, 1, {9});
  set_values(q, 2, {9, 9});
  cudaSetDevice(1);
  kivcuda::curarray_device_new(&q);
  KIVCU_LAUNCH(kivcuda::test_kivcurarray1_kf1, 1, 1)(q.devptr);
  int* fresh = nullptr;
  cudaMalloc(&fresh, 4 * sizeof(int));
  const int v[4] = {20, 21, 22, 23};
  cudaMemcpy(fresh, v, sizeof(v), cudaMemcpyHostToDevice);
  int* old = q.devarrays[2];
  KIVCU_LAUNCH(replace_subarray_kf, 1, 1)(q.devptr, 2, 4, fresh);
  cudaFree(old);
  cudaSetDevice(0);
}

void check_after_pull(curarray<int>& q) {
  ASSERT_EQ(kivcuda::curarray_pull(&q), 1);
  expect_in_step(q);
  const std::vector<std::vector<int>> want = {{0, 1, 2}, {0}, {20, 21, 22, 23}, {}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(host_values(q, i), want[i]) << i;
}

void prepare_new(curarray<int>& q) {
  q.resize(3);
  set_values(q, 0, {1, 2});
  set_values(q, 2, {3});
  cudaSetDevice(1);
}

void check_after_new(curarray<int>& q) {
  ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
  expect_in_step(q);
}

const scenario scenarios[] = {
    {"push",
     {fault::malloc, fault::memcpy, fault::nothrow_new},
     true,
     prepare_push,
     [](curarray<int>& q) { return kivcuda::curarray_push(&q); },
     check_after_push},
    {"pull",
     {fault::memcpy, fault::nothrow_new},
     false,
     prepare_pull,
     [](curarray<int>& q) { return kivcuda::curarray_pull(&q); },
     check_after_pull},
    {"new",
     {fault::malloc, fault::memcpy},
     true,
     prepare_new,
     [](curarray<int>& q) { return kivcuda::curarray_device_new(&q); },
     check_after_new},
};

void arm(fault f, int n) {
  switch (f) {
    case fault::malloc:
      kivcu_hostrt::fail_nth_malloc(n);
      break;
    case fault::memcpy:
      kivcu_hostrt::fail_nth_memcpy(n);
      break;
    case fault::nothrow_new:
      fail_nth_nothrow_new(n);
      break;
  }
}

void disarm() {
  kivcu_hostrt::clear_faults();
  fail_nth_nothrow_new(0);
}

// Fails the n-th allocation, copy or temporary of the operation, for every n that it reaches:
// the failure is reported, the object stays consistent, a clean retry brings both sides in step,
// and the object's release leaves no allocation behind on either device.
TEST_F(Curarray, InjectedFailuresAreReportedAndLeaveNothingBehind) {
  kivcu_hostrt::set_device_count(2);
  for (const scenario& s : scenarios) {
    for (fault f : s.faults) {
      int fired = 0;
      for (int n = 1; n < 200; ++n) {
        SCOPED_TRACE(std::string(s.name) + " fault " + std::to_string(static_cast<int>(f)) +
                     " at " + std::to_string(n));
        const std::size_t live[2] = {kivcu_hostrt::live_allocations(0),
                                     kivcu_hostrt::live_allocations(1)};
        const std::size_t bytes[2] = {kivcu_hostrt::live_bytes(0), kivcu_hostrt::live_bytes(1)};
        bool done = false;
        {
          curarray<int> q;
          s.prepare(q);
          ASSERT_EQ(cudaGetLastError(), cudaSuccess);
          const int caller = current_device();
          int result = 0;
          arm(f, n);
          const std::string out = kivcu_test::capture_stdout([&] { result = s.op(q); });
          disarm();
          EXPECT_EQ(current_device(), caller);
          if (result == 1) {
            done = true;  // the operation made fewer than n such calls
            EXPECT_EQ(out, "");
          } else {
            ++fired;
            EXPECT_LT(result, 0);
            // The runtime's error is reported by a trap (push, pull) or left pending (new).
            const char* text = f == fault::malloc   ? "out of memory"
                               : f == fault::memcpy ? "injected fault (host runtime test hook)"
                                                    : nullptr;
            if (text != nullptr) {
              const bool pending = cudaGetLastError() != cudaSuccess;
              EXPECT_EQ(pending, std::string(s.name) == "new");
              if (!pending) expect_trap_line(s.name, out, text, q);
            }
          }
          cudaGetLastError();
          expect_consistent(q, "after the failure", s.addresses_agree || result == 1);
          s.recover_and_check(q);
        }
        EXPECT_EQ(kivcu_hostrt::live_allocations(0), live[0]);
        EXPECT_EQ(kivcu_hostrt::live_allocations(1), live[1]);
        EXPECT_EQ(kivcu_hostrt::live_bytes(0), bytes[0]);
        EXPECT_EQ(kivcu_hostrt::live_bytes(1), bytes[1]);
        if (done || HasFatalFailure()) break;
      }
      EXPECT_GT(fired, 0) << s.name << " fault " << static_cast<int>(f);
    }
  }
}

// The mirror object is the only record of its two record arrays: a failed read of it is
// retried, so one failing copy neither leaks them nor goes unreported.
TEST_F(Curarray, DeleteSurvivesAFailedReadOfTheMirror) {
  kivcu_hostrt::set_device_count(2);
  const std::size_t live = kivcu_hostrt::live_allocations(1);
  curarray<int> q;
  q.resize(2);
  set_values(q, 1, {1, 2});
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  kivcu_hostrt::fail_nth_memcpy(1);
  EXPECT_EQ(kivcuda::curarray_device_delete(&q), 1);
  EXPECT_EQ(cudaGetLastError(), cudaErrorHostInjectedFault);
  EXPECT_EQ(current_device(), 0);
  EXPECT_EQ(q.devptr, nullptr);
  EXPECT_EQ(kivcu_hostrt::live_allocations(1), live);
}

// A GPU buffer that never received the host's elements must not stay in the mirror: a pull
// would bring its contents back over the host's. The sub-array is recorded empty, without
// buffer, and the next push fills it.
TEST_F(Curarray, ASubarrayWhoseFillFailedIsRecordedEmpty) {
  struct fill_case {
    const char* op;
    int fail_memcpy;  // the copy that fills sub-array 0
    int want;
  };
  // The new mirror's first copy is the lengths; a push reads the mirror and its two records
  // first, and sub-array 0 has grown, so it gets a new buffer.
  const fill_case cases[] = {{"new", 2, -2}, {"push", 4, -2}};
  for (const fill_case& c : cases) {
    SCOPED_TRACE(c.op);
    const std::size_t live = kivcu_hostrt::live_allocations(0);
    {
      curarray<int> q;
      q.resize(2);
      set_values(q, 0, {7});
      set_values(q, 1, {8, 8});
      if (std::string(c.op) == "push") {
        ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
      }
      set_values(q, 0, {7, 7, 7});
      kivcu_hostrt::fail_nth_memcpy(c.fail_memcpy);
      const int result = std::string(c.op) == "new" ? kivcuda::curarray_device_new(&q)
                                                    : kivcuda::curarray_push(&q);
      kivcu_hostrt::clear_faults();
      cudaGetLastError();
      ASSERT_EQ(result, c.want);
      ASSERT_NE(q.devptr, nullptr);
      const mirror_view m = read_mirror(q);
      EXPECT_EQ(m.lengths, (std::vector<int>{0, 2}));
      EXPECT_EQ(m.addrs[0], nullptr);
      EXPECT_EQ(q.devarrays[0], nullptr);
      // The mirror object, its two records and sub-array 1's buffer.
      EXPECT_EQ(kivcu_hostrt::live_allocations(0), live + 4);
      ASSERT_EQ(kivcuda::curarray_push(&q), 1);
      expect_in_step(q);
      EXPECT_EQ(host_values(q, 0), (std::vector<int>{7, 7, 7}));
    }
    EXPECT_EQ(kivcu_hostrt::live_allocations(0), live);
  }
}

TEST_F(Curarray, AnErrorPendingBeforeAPullOrPushIsReported) {
  curarray<int> q;
  q.resize(1);
  set_values(q, 0, {1});
  ASSERT_EQ(kivcuda::curarray_device_new(&q), 1);
  cudaSetDevice(99);
  EXPECT_EQ(kivcu_test::capture_stdout([&] { kivcuda::curarray_pull(&q); }),
            "dbg1 :invalid device ordinal\n");
  cudaSetDevice(99);
  EXPECT_EQ(kivcu_test::capture_stdout([&] { kivcuda::curarray_push(&q); }),
            "curarray_push cuda error: :invalid device ordinal\n");
}

#endif  // KIVCUDA_BACKEND_HOST

// ---- the self-test --------------------------------------------------------------------------

const char* const kSelfTestOutput =
    "test_kivcurarray1:\n"
    "array[0], size 5\n"
    "array[1], size 5\n"
    "array[2], size 5\n"
    "array[3], size 5\n"
    "array[4], size 5\n"
    "array[0], size 0\n"
    "array[1], size 1\n"
    "array[2], size 2\n"
    "array[3], size 3\n"
    "array[4], size 4\n";

// The output has the heading and the ten size lines, whatever the traps printed between them.
void expect_selftest_shape(const std::string& out) {
  ASSERT_EQ(out.rfind("test_kivcurarray1:\n", 0), 0U) << out;
  int lines = 0;
  for (std::size_t p = out.find("array["); p != std::string::npos; p = out.find("array[", p + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 10) << out;
}

TEST_F(Curarray, SelfTestPrintsItsElevenLines) {
  const std::string out = kivcu_test::capture_stdout([] { kivcuda::test_kivcurarray1(); });
  if (kivcu_test::device_available()) {
    EXPECT_EQ(out, kSelfTestOutput);
  } else {
    // Without a GPU the traps report the runtime's error; the host side still prints its sizes.
    expect_selftest_shape(out);
    EXPECT_NE(out.find("debug error trap 1: "), std::string::npos) << out;
    EXPECT_NE(out.find("array[4], size 4\n"), std::string::npos) << out;
  }
  cudaGetLastError();
}

#if defined(KIVCUDA_BACKEND_HOST)

TEST_F(Curarray, SelfTestOnAnotherDeviceReleasesEverything) {
  kivcu_hostrt::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  const std::size_t live = kivcu_hostrt::live_allocations(1);
  EXPECT_EQ(kivcu_test::capture_stdout([] { kivcuda::test_kivcurarray1(); }), kSelfTestOutput);
  EXPECT_EQ(current_device(), 1);
  EXPECT_EQ(kivcu_hostrt::live_allocations(1), live);
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), 0U);
}

// Every allocation and copy of the self-test failing in turn: it reports, carries on and leaves
// nothing behind.
TEST_F(Curarray, SelfTestSurvivesEveryInjectedFailure) {
  const std::size_t live = kivcu_hostrt::live_allocations(0);
  for (fault f : {fault::malloc, fault::memcpy, fault::nothrow_new}) {
    int fired = 0;
    for (int n = 1; n < 2000; ++n) {
      arm(f, n);
      const std::string out = kivcu_test::capture_stdout([] { kivcuda::test_kivcurarray1(); });
      // Every runtime failure shows in the output; a failed host allocation may not (a
      // sub-array that is not printed), so for those the countdown tells whether it was reached.
      const bool reached =
          f == fault::nothrow_new ? nothrow_countdown == 0 : out != kSelfTestOutput;
      disarm();
      cudaGetLastError();
      ASSERT_EQ(kivcu_hostrt::live_allocations(0), live) << static_cast<int>(f) << " " << n;
      if (!reached) break;
      ++fired;
      if (n > 1 || f != fault::nothrow_new) expect_selftest_shape(out);
    }
    EXPECT_GT(fired, 0) << static_cast<int>(f);
  }
}

#endif  // KIVCUDA_BACKEND_HOST

}  // namespace
