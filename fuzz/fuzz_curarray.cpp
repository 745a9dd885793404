// curarray operation sequences with injected failures of GPU allocations, copies and the
// non-throwing host allocations. After every step: the result is one the header documents (and
// success when nothing was made to fail); the host side keeps its invariants; the mirror names
// exactly the host's GPU buffers, never records a length beyond its buffer, and holds only
// elements the host sent (the fuzzer's elements are 0 ... 255, so a buffer that was never filled
// shows, under ASan's allocation fill, as values outside that range); after a successful build,
// push or pull both sides agree exactly; and the live GPU allocations are exactly the mirror's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <new>
#include <set>
#include <vector>

#include "fuzz_check.h"
#include "kivcuda.h"

FUZZ_QUIET_STDOUT()

namespace {
int nothrow_countdown = 0;
}  // namespace

// Non-throwing array new that fails on request; only curarray obtains memory this way.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (nothrow_countdown > 0 && --nothrow_countdown == 0) return nullptr;
  try {
    return ::operator new[](n);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using kivcuda::curarray;

std::vector<int> gpu_ints(const void* p, int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  if (n > 0) {
    FUZZ_CHECK(
        cudaMemcpy(v.data(), p, v.size() * sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess,
        "a record or buffer of %d entries cannot be read", n);
  }
  return v;
}

// Checks everything that must hold after any step; `in_step` adds exact agreement.
void check(const curarray<int>& q, std::size_t base, bool in_step) {
  FUZZ_CHECK(q.length >= 0, "length %d", q.length);
  for (int i = 0; i < q.length; ++i) {
    FUZZ_CHECK(q.sublengths[i] >= 0, "sub-array %d has length %d", i, q.sublengths[i]);
    FUZZ_CHECK((q.sublengths[i] > 0) == (q.hostarrays[i] != nullptr), "host buffer of %d", i);
    for (int e = 0; e < q.sublengths[i]; ++e) {
      FUZZ_CHECK(q.hostarrays[i][e] >= 0 && q.hostarrays[i][e] <= 255,
                 "host element %d of %d is %d: never written by the host", e, i,
                 q.hostarrays[i][e]);
    }
  }
  const std::size_t live = kivcu_hostrt::live_allocations(0);
  if (q.devptr == nullptr) {
    FUZZ_CHECK(q.device == -1, "device %d without mirror", q.device);
    for (int i = 0; i < q.length; ++i) FUZZ_CHECK(q.devarrays[i] == nullptr, "buffer %d", i);
    FUZZ_CHECK(live == base, "%zu allocations without mirror", live - base);
    return;
  }
  kivcuda::detail::curarray_image<int> image{};
  FUZZ_CHECK(cudaMemcpy(&image, q.devptr, sizeof image, cudaMemcpyDeviceToHost) == cudaSuccess,
             "the mirror cannot be read");
  FUZZ_CHECK(image.length == q.length && image.device == q.device && image.devptr == nullptr &&
                 image.hostarrays == nullptr,
             "mirror object fields");
  const std::vector<int> lengths = gpu_ints(image.sublengths, q.length);
  std::vector<int*> addrs(static_cast<std::size_t>(q.length));
  if (q.length > 0) {
    FUZZ_CHECK(cudaMemcpy(addrs.data(), image.devarrays, addrs.size() * sizeof(int*),
                          cudaMemcpyDeviceToHost) == cudaSuccess,
               "address record cannot be read");
  }
  std::set<int*> buffers;
  for (int i = 0; i < q.length; ++i) {
    const auto u = static_cast<std::size_t>(i);
    FUZZ_CHECK(addrs[u] == q.devarrays[i], "sub-array %d: mirror and host name other buffers", i);
    if (addrs[u] != nullptr) {
      FUZZ_CHECK(buffers.insert(addrs[u]).second, "buffer of %d named twice", i);
    }
    FUZZ_CHECK(lengths[u] >= 0, "record %d is %d", i, lengths[u]);
    if (lengths[u] == 0) continue;
    FUZZ_CHECK(addrs[u] != nullptr, "length %d recorded without buffer at %d", lengths[u], i);
    const std::vector<int> v = gpu_ints(addrs[u], lengths[u]);  // fails past the buffer's end
    for (int e = 0; e < lengths[u]; ++e) {
      const int x = v[static_cast<std::size_t>(e)];
      FUZZ_CHECK(x >= 0 && x <= 255, "GPU element %d of %d is %d: never sent", e, i, x);
    }
    if (in_step) {
      FUZZ_CHECK(lengths[u] == q.sublengths[i], "record %d: %d, host %d", i, lengths[u],
                 q.sublengths[i]);
      for (int e = 0; e < lengths[u]; ++e) {
        FUZZ_CHECK(v[static_cast<std::size_t>(e)] == q.hostarrays[i][e], "element %d of %d", e, i);
      }
    }
  }
  if (in_step) {
    for (int i = 0; i < q.length; ++i) {
      FUZZ_CHECK(q.sublengths[i] == 0 || q.devarrays[i] != nullptr, "sub-array %d not sent", i);
    }
  }
  const std::size_t want = base + 1 + (q.length > 0 ? 2 : 0) + buffers.size();
  FUZZ_CHECK(live == want, "%zu live allocations, want %zu", live, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider in(bytes, size);
  kivcu_hostrt::clear_faults();
  cudaGetLastError();
  const std::size_t base = kivcu_hostrt::live_allocations(0);
  {
    curarray<int> q;
    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
      const int op = in.ConsumeIntegralInRange<int>(0, 6);
      const int fault = in.ConsumeIntegralInRange<int>(0, 3);  // none, GPU alloc, copy, new
      const int nth = in.ConsumeIntegralInRange<int>(1, 12);
      const int i = in.ConsumeIntegralInRange<int>(-1, 6);
      const int n = in.ConsumeIntegralInRange<int>(-1, 6);
      switch (op) {
        case 0:
          q.resize(n);
          break;
        case 1:
          q.resize_subarray(i, n);
          break;
        case 2:
          if (i >= 0 && i < q.length && q.sublengths[i] > 0) {
            q.hostarrays[i][in.ConsumeIntegralInRange<int>(0, q.sublengths[i] - 1)] =
                in.ConsumeIntegralInRange<int>(0, 255);
          }
          break;
        default:
          break;
      }
      if (op < 3) {
        check(q, base, false);
        continue;
      }
      if (fault == 1) kivcu_hostrt::fail_nth_malloc(nth);
      if (fault == 2) kivcu_hostrt::fail_nth_memcpy(nth);
      if (fault == 3) nothrow_countdown = nth;
      int r = 0;
      if (op == 3) r = kivcuda::curarray_device_new(&q);
      if (op == 4) r = kivcuda::curarray_push(&q);
      if (op == 5) r = kivcuda::curarray_pull(&q);
      if (op == 6) r = kivcuda::curarray_device_delete(&q);
      kivcu_hostrt::clear_faults();
      nothrow_countdown = 0;
      cudaGetLastError();
      const bool had_mirror = op == 3 || r != 0;
      FUZZ_CHECK(r == 1 || r == -1 || r == -2 || (r == 0 && !had_mirror), "operation %d gave %d",
                 op, r);
      if (op == 6) {
        // One failing copy is not enough to lose the mirror's records: its read is retried.
        FUZZ_CHECK(r == 0 || r == 1, "delete gave %d", r);
        FUZZ_CHECK(q.devptr == nullptr && q.device == -1, "delete left a mirror");
      }
      FUZZ_CHECK(r >= 0 || fault != 0, "operation %d gave %d without an injected failure", op, r);
      check(q, base, r == 1 && op != 6);
    }
  }
  FUZZ_CHECK(kivcu_hostrt::live_allocations(0) == base, "%zu allocations left behind",
             kivcu_hostrt::live_allocations(0) - base);
  return 0;
}
