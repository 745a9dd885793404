// The host runtime's memory calls against a model of the allocations: cudaMalloc, cudaFree,
// cudaMemcpy of every kind and cudaMemset with pointers inside, at the edge of, past and between
// allocations, freed ones, host memory and null. A call succeeds exactly when its ranges are
// what its kind requires; a failing call changes nothing and is the thread's last error; the
// contents of every allocation follow the model byte for byte; and the live counts and bytes
// are the model's. A call that touched memory it should have refused shows as an ASan report.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz_check.h"
#include "kivcuda.h"

FUZZ_QUIET_STDOUT()

namespace {

constexpr std::size_t kHostBytes = 512;
constexpr int kUnknown = -1;  // a byte never written since its allocation

struct model {
  std::map<std::uintptr_t, std::vector<int>> live;  // base -> contents
  std::vector<int> host;                            // contents of the host buffer
  unsigned char* host_base = nullptr;
  std::size_t bytes = 0;

  // The allocation holding [p, p + n), n >= 1, or none.
  std::vector<int>* find(const void* p, std::size_t n, std::size_t* offset) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    for (auto& [base, v] : live) {
      if (a >= base && a - base < v.size() && n <= v.size() - (a - base)) {
        *offset = a - base;
        return &v;
      }
    }
    return nullptr;
  }
  bool starts_in_device(const void* p) {
    std::size_t off = 0;
    return find(p, 1, &off) != nullptr;
  }
  // True if [p, p + n) lies in one allocation or in the host buffer.
  bool modelled(const void* p, std::size_t n) {
    std::size_t off = 0;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto h = reinterpret_cast<std::uintptr_t>(host_base);
    return find(p, n, &off) != nullptr ||
           (a >= h && a - h <= kHostBytes && n <= kHostBytes - (a - h));
  }
  // The model bytes behind a range the call was allowed to touch.
  int* bytes_at(const void* p, std::size_t n) {
    std::size_t off = 0;
    if (std::vector<int>* v = find(p, n, &off)) return v->data() + off;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto h = reinterpret_cast<std::uintptr_t>(host_base);
    FUZZ_CHECK(a >= h && a - h + n <= kHostBytes, "a copy outside the modelled memory");
    return host.data() + (a - h);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider in(bytes, size);
  kivcu_hostrt::clear_faults();
  cudaGetLastError();
  const std::size_t base_count = kivcu_hostrt::live_allocations(0);
  const std::size_t base_bytes = kivcu_hostrt::live_bytes(0);
  std::vector<unsigned char> host(kHostBytes, 0);
  model m;
  m.host.assign(kHostBytes, 0);
  m.host_base = host.data();
  std::vector<void*> slots;  // every address cudaMalloc gave, live or freed

  // A pointer for one side of a call: into (or just past) an allocation, freed or live; into the
  // host buffer; or null. For host memory the count is bounded so the call stays inside it.
  const auto pick = [&](std::size_t* host_room) -> void* {
    const int kind = in.ConsumeIntegralInRange<int>(0, 3);
    if (kind <= 1 && !slots.empty()) {
      auto* p = static_cast<unsigned char*>(
          slots[in.ConsumeIntegralInRange<std::size_t>(0, slots.size() - 1)]);
      return p + in.ConsumeIntegralInRange<int>(0, 3) * in.ConsumeIntegralInRange<int>(0, 300);
    }
    if (kind == 3) return nullptr;
    const std::size_t off = in.ConsumeIntegralInRange<std::size_t>(0, kHostBytes);
    if (*host_room > kHostBytes - off) *host_room = kHostBytes - off;
    return host.data() + off;
  };

  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    const int op = in.ConsumeIntegralInRange<int>(0, 4);
    const bool injected = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    cudaError_t r = cudaSuccess;
    bool expect_ok = true;
    if (op == 0) {
      static const std::size_t big[] = {0, (std::size_t{1} << 48) + 1, ~std::size_t{0}};
      const std::size_t n = in.ConsumeBool() ? big[in.ConsumeIntegralInRange<int>(0, 2)]
                                             : in.ConsumeIntegralInRange<std::size_t>(1, 2048);
      if (in.ConsumeBool()) {
        FUZZ_CHECK(cudaMalloc(nullptr, 8) == cudaErrorInvalidValue, "null out pointer");
        cudaGetLastError();
      }
      if (injected) kivcu_hostrt::fail_nth_malloc(1);
      void* p = &host;  // must stay unchanged on failure
      r = cudaMalloc(&p, n);
      expect_ok = !injected && n <= (std::size_t{1} << 48);
      if (r == cudaSuccess && n > 0) {
        FUZZ_CHECK(p != nullptr && reinterpret_cast<std::uintptr_t>(p) % 256 == 0,
                   "allocation of %zu bytes at %p", n, p);
        FUZZ_CHECK(!m.starts_in_device(p), "new allocation overlaps a live one");
        m.live[reinterpret_cast<std::uintptr_t>(p)].assign(n, kUnknown);
        m.bytes += n;
        slots.push_back(p);
      } else if (r == cudaSuccess) {
        FUZZ_CHECK(p == nullptr, "a zero-byte allocation gives null");
      } else {
        FUZZ_CHECK(p == &host, "a failed allocation changed the pointer");
      }
    } else if (op == 1) {
      std::size_t room = kHostBytes;
      void* p = pick(&room);
      r = cudaFree(p);
      const auto it = m.live.find(reinterpret_cast<std::uintptr_t>(p));
      expect_ok = p == nullptr || it != m.live.end();
      if (r == cudaSuccess && it != m.live.end()) {
        m.bytes -= it->second.size();
        m.live.erase(it);
      }
    } else if (op == 2) {
      std::size_t room = in.ConsumeIntegralInRange<std::size_t>(0, 600);
      void* p = pick(&room);
      const int value = in.ConsumeIntegral<unsigned char>();
      const std::size_t n = room;
      r = cudaMemset(p, value, n);
      std::size_t off = 0;
      std::vector<int>* v = n == 0 ? nullptr : m.find(p, n, &off);
      expect_ok = n == 0 || v != nullptr;
      if (r == cudaSuccess && v != nullptr) std::fill_n(v->data() + off, n, value);
    } else {
      std::size_t room = in.ConsumeIntegralInRange<std::size_t>(0, 600);
      void* dst = pick(&room);
      const void* src = pick(&room);
      const std::size_t n = room;
      // 5 ... 7 are no kind, yet values of the enumeration (it holds 0 ... 7).
      const int kind = in.ConsumeIntegralInRange<int>(0, 7);
      std::size_t off = 0;
      const bool dst_dev = n > 0 && m.find(dst, n, &off) != nullptr;
      const bool src_dev = n > 0 && m.find(src, n, &off) != nullptr;
      const bool dst_in = m.starts_in_device(dst);
      const bool src_in = m.starts_in_device(src);
      bool ranges_ok = false;
      switch (kind) {
        case cudaMemcpyHostToHost:
          ranges_ok = !dst_in && !src_in;
          break;
        case cudaMemcpyHostToDevice:
          ranges_ok = dst_dev && !src_in;
          break;
        case cudaMemcpyDeviceToHost:
          ranges_ok = src_dev && !dst_in;
          break;
        case cudaMemcpyDeviceToDevice:
          ranges_ok = dst_dev && src_dev;
          break;
        case cudaMemcpyDefault:
          ranges_ok = (!dst_in || dst_dev) && (!src_in || src_dev);
          break;
        default:
          break;
      }
      const bool valid_kind = kind >= 0 && kind <= 4;
      expect_ok =
          !injected && valid_kind && (n == 0 || (dst != nullptr && src != nullptr && ranges_ok));
      // A call the runtime must accept with a side that is neither device nor the host buffer
      // (freed, or past an allocation) would rightly touch that memory: not made.
      if (expect_ok && n > 0 && (!m.modelled(dst, n) || !m.modelled(src, n))) continue;
      if (injected) kivcu_hostrt::fail_nth_memcpy(1);
      r = cudaMemcpy(dst, src, n, static_cast<cudaMemcpyKind>(kind));
      if (r == cudaSuccess && n > 0) {
        const int* from = m.bytes_at(src, n);
        const std::vector<int> copy(from, from + n);
        std::copy(copy.begin(), copy.end(), m.bytes_at(dst, n));
      }
    }
    kivcu_hostrt::clear_faults();
    FUZZ_CHECK((r == cudaSuccess) == expect_ok, "operation %d gave %d", op, static_cast<int>(r));
    const cudaError_t last = cudaGetLastError();
    FUZZ_CHECK(r == cudaSuccess || last == r, "last error %d after %d", static_cast<int>(last),
               static_cast<int>(r));

    FUZZ_CHECK(kivcu_hostrt::live_allocations(0) == base_count + m.live.size(), "live allocations");
    FUZZ_CHECK(kivcu_hostrt::live_bytes(0) == base_bytes + m.bytes, "live bytes");
    for (std::size_t b = 0; b < kHostBytes; ++b) {
      FUZZ_CHECK(m.host[b] == kUnknown || m.host[b] == host[b], "host byte %zu", b);
    }
    for (const auto& [base, v] : m.live) {
      std::vector<unsigned char> now(v.size());
      FUZZ_CHECK(cudaMemcpy(now.data(), reinterpret_cast<void*>(base), v.size(),
                            cudaMemcpyDeviceToHost) == cudaSuccess,
                 "a live allocation cannot be read");
      for (std::size_t b = 0; b < v.size(); ++b) {
        FUZZ_CHECK(v[b] == kUnknown || v[b] == now[b], "device byte %zu", b);
      }
    }
  }
  for (const auto& [base, v] : m.live) {
    FUZZ_CHECK(cudaFree(reinterpret_cast<void*>(base)) == cudaSuccess, "release");
  }
  FUZZ_CHECK(kivcu_hostrt::live_allocations(0) == base_count, "allocations left behind");
  return 0;
}
