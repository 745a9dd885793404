// The host runtime's API in sequences, on three devices, against a model: allocations of every
// kind, releases, copies and sets with live, stale and host pointers; launches of plain, barrier
// and shuffle kernels with good and bad configurations, on live and destroyed streams, that
// fault through stale or null pointers; streams and events used after they were destroyed;
// device switches and resets. After every call: its code is the model's, the thread's last error
// is that code, a fault sticks to its device (and to no other) until the device is reset, the
// live counts and bytes of every device are the model's, and the contents of every live
// allocation follow the model byte for byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz_check.h"
#include "kivcuda.h"

FUZZ_QUIET_STDOUT()

namespace {

constexpr int kDevices = 3;
constexpr std::size_t kHostBytes = 8192;  // picked ranges stay inside it
constexpr int kUnknown = -1;              // a byte never written since its allocation

enum class kind { device, managed, pinned };

struct slot {
  unsigned char* p;
  std::size_t size;
  int device;
  kind k;
  bool live;
  std::vector<int> bytes;  // the model's contents while live
};

struct handle {
  void* h;
  int device;
  bool live;
  bool recorded = false;  // events
  bool timing = true;     // events
};

// A null argument is followed into the lowest page at an offset: a store through null itself is
// what UBSan reports before the fault can be taken.
__device__ int* target(int* p) {
  return p != nullptr ? p : reinterpret_cast<int*>(std::uintptr_t{64});
}

KIVCU_GLOBAL void fill_kf(int* p, int n, int v) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) target(p)[i] = v + i;
}

// Every thread passes a barrier before it writes: a fault is then taken on a context's stack.
KIVCU_GLOBAL void barrier_kf(int* p, int n, int v) {
  __shared__ int tile[1024];
  const int t = static_cast<int>(threadIdx.x);
  tile[t] = t;
  __syncthreads();
  const int i = static_cast<int>(blockIdx.x * blockDim.x) + tile[t];
  if (i < n) target(p)[i] = v + i;
}

// Each lane writes what its neighbour passed it (its own index, rotated back).
KIVCU_GLOBAL void shuffle_kf(int* p, int n, int v) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int lane = static_cast<int>(threadIdx.x) % warpSize;
  const int from = __shfl_sync(0xffffffffU, i, (lane + 1) % warpSize);
  const int mine = from - ((lane + 1) % warpSize) + lane;
  if (mine < n) target(p)[mine] = v + mine;
}

struct model {
  std::vector<slot> slots;
  std::vector<handle> streams;
  std::vector<handle> events;
  cudaError_t sticky[kDevices] = {cudaSuccess, cudaSuccess, cudaSuccess};
  int current = 0;

  slot* live_holding(const void* p) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    for (slot& s : slots) {
      const auto b = reinterpret_cast<std::uintptr_t>(s.p);
      if (s.live && a >= b && a - b < s.size) return &s;
    }
    return nullptr;
  }
  // Within a page of a live allocation: its unused head or its alignment slack may be there,
  // which are accessible without being any allocation's.
  bool near_live(const void* p, std::size_t n) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    for (const slot& s : slots) {
      const auto b = reinterpret_cast<std::uintptr_t>(s.p);
      if (s.live && a + n + 4096 > b && a < b + s.size + 4096) return true;
    }
    return false;
  }
  bool stream_live(cudaStream_t s) {
    if (s == nullptr) return true;
    for (const handle& h : streams) {
      if (h.live && h.h == s) return true;
    }
    return false;
  }
  handle* live_stream(cudaStream_t s) {
    for (handle& h : streams) {
      if (h.live && h.h == s) return &h;
    }
    return nullptr;
  }
  handle* live_event(cudaEvent_t e) {
    for (handle& h : events) {
      if (h.live && h.h == e) return &h;
    }
    return nullptr;
  }
  // A handle the runtime gave may come back at the address of one destroyed: that one is dead.
  void forget(std::vector<handle>& hs, void* h) {
    for (handle& x : hs) {
      if (x.h == h) x.live = false;
    }
  }
};

cudaError_t sticky_or(const model& m, cudaError_t e) {
  return m.sticky[m.current] != cudaSuccess ? m.sticky[m.current] : e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider in(bytes, size);
  static const bool once = [] {
    kivcu_hostrt::set_device_count(kDevices);
    // The model is of each call's own result: a launch runs before it returns, so that its fault
    // is its code (queued launches and their later faults have tests of their own).
    kivcu_hostrt::set_launch_mode(kivcu_hostrt::launch_mode::sync);
    return true;
  }();
  static_cast<void>(once);
  // Every input starts from reset devices: nothing live, nothing sticky.
  for (int d = 0; d < kDevices; ++d) {
    FUZZ_CHECK(cudaSetDevice(d) == cudaSuccess, "device %d", d);
    FUZZ_CHECK(cudaDeviceReset() == cudaSuccess, "reset %d", d);
  }
  FUZZ_CHECK(cudaSetDevice(0) == cudaSuccess, "device 0");
  cudaGetLastError();
  model m;
  std::vector<unsigned char> host(kHostBytes, 0);

  // Any pointer the runtime gave (live or released, of any device) with an offset, the host
  // buffer, or null.
  const auto pick = [&]() -> unsigned char* {
    const int what = in.ConsumeIntegralInRange<int>(0, 5);
    if (what <= 3 && !m.slots.empty()) {
      slot& s = m.slots[in.ConsumeIntegralInRange<std::size_t>(0, m.slots.size() - 1)];
      return s.p + (in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<std::size_t>(0, s.size));
    }
    if (what == 5) return nullptr;
    return host.data() + in.ConsumeIntegralInRange<std::size_t>(0, kHostBytes / 2);
  };
  const auto pick_handle = [&](std::vector<handle>& hs) -> void* {
    if (hs.empty() || in.ConsumeIntegralInRange<int>(0, 5) == 0) return nullptr;
    return hs[in.ConsumeIntegralInRange<std::size_t>(0, hs.size() - 1)].h;
  };
  // The model's view of a range: plain host memory (the buffer), inside one live allocation, or
  // neither (stale, straddling, null).
  enum class where { host, alloc, bad };
  const auto classify = [&](const void* p, std::size_t n, slot** s) {
    *s = m.live_holding(p);
    if (*s != nullptr) {
      const std::size_t off = static_cast<const unsigned char*>(p) - (*s)->p;
      return n <= (*s)->size - off ? where::alloc : where::bad;
    }
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto h = reinterpret_cast<std::uintptr_t>(host.data());
    if (p != nullptr && a >= h && a - h + n <= kHostBytes) return where::host;
    return where::bad;
  };

  for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
    const int op = in.ConsumeIntegralInRange<int>(0, 11);
    cudaError_t r = cudaSuccess;
    cudaError_t want = cudaSuccess;
    bool either = false;  // the call may also succeed (a case the model cannot decide)
    if (op == 0) {
      const int d = in.ConsumeIntegralInRange<int>(-1, kDevices);
      r = cudaSetDevice(d);
      want = d >= 0 && d < kDevices ? cudaSuccess : cudaErrorInvalidDevice;
      if (r == cudaSuccess) m.current = d;
    } else if (op == 1) {
      const auto k = static_cast<kind>(in.ConsumeIntegralInRange<int>(0, 2));
      const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 2048);
      void* p = &host;
      r = k == kind::device    ? cudaMalloc(&p, n)
          : k == kind::managed ? cudaMallocManaged(&p, n)
                               : cudaMallocHost(&p, n);
      want = sticky_or(m, cudaSuccess);
      // CUDA refuses a managed allocation of no bytes (before or after a sticky error).
      if (k == kind::managed && n == 0) want = cudaErrorInvalidValue;
      if (k == kind::managed && n == 0 && m.sticky[m.current] != cudaSuccess &&
          r == m.sticky[m.current]) {
        want = r;
      }
      if (r == cudaSuccess && n > 0) {
        FUZZ_CHECK(p != nullptr && reinterpret_cast<std::uintptr_t>(p) % 256 == 0, "at %p", p);
        FUZZ_CHECK(m.live_holding(p) == nullptr, "a new allocation overlaps a live one");
        m.slots.push_back(
            slot{static_cast<unsigned char*>(p), n, m.current, k, true, std::vector<int>(n, -1)});
      } else if (r != cudaSuccess) {
        FUZZ_CHECK(p == &host, "a failed allocation changed the pointer");
      }
    } else if (op == 2) {
      unsigned char* p = pick();
      const bool as_host = in.ConsumeBool();
      r = as_host ? cudaFreeHost(p) : cudaFree(p);
      slot* s = m.live_holding(p);
      const bool ok = s != nullptr && s->p == p && (s->k == kind::pinned) == as_host;
      want = p == nullptr ? cudaSuccess : sticky_or(m, ok ? cudaSuccess : cudaErrorInvalidValue);
      if (r == cudaSuccess && ok) s->live = false;
    } else if (op == 3) {
      unsigned char* p = pick();
      const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 2100);
      const int value = in.ConsumeIntegral<unsigned char>();
      slot* s = nullptr;
      const where w = classify(p, n, &s);
      r = cudaMemset(p, value, n);
      const bool ok = n == 0 || (w == where::alloc && s->k != kind::pinned);
      want = sticky_or(m, ok ? cudaSuccess : cudaErrorInvalidValue);
      if (r == cudaSuccess && n > 0) std::fill_n(s->bytes.begin() + (p - s->p), n, value);
    } else if (op == 4) {
      unsigned char* dst = pick();
      unsigned char* src = pick();
      const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 2100);
      const int k = in.ConsumeIntegralInRange<int>(0, 5);
      slot* ds = nullptr;
      slot* ss = nullptr;
      const where dw = classify(dst, n, &ds);
      const where sw = classify(src, n, &ss);
      const auto device_side = [](where w, const slot* s) {
        return w == where::alloc && s->k != kind::pinned;
      };
      const auto host_side = [](where w, const slot* s) {
        return w == where::host || (w == where::alloc && s->k != kind::device);
      };
      bool ok = false;
      switch (k) {
        case cudaMemcpyHostToHost:
          ok = host_side(dw, ds) && host_side(sw, ss);
          break;
        case cudaMemcpyHostToDevice:
          ok = device_side(dw, ds) && host_side(sw, ss);
          break;
        case cudaMemcpyDeviceToHost:
          ok = host_side(dw, ds) && device_side(sw, ss);
          break;
        case cudaMemcpyDeviceToDevice:
          ok = device_side(dw, ds) && device_side(sw, ss);
          break;
        case cudaMemcpyDefault:
          ok = dw != where::bad && sw != where::bad;
          break;
        default:
          break;
      }
      want = k > 4 ? cudaErrorInvalidMemcpyDirection : ok ? cudaSuccess : cudaErrorInvalidValue;
      if (n == 0 && k <= 4) want = cudaSuccess;
      want = sticky_or(m, want);
      // The model follows device contents only: a copy into plain host memory is read back.
      if (want == cudaSuccess && n > 0 && dw != where::host) {
        std::vector<int> from(n);
        if (sw == where::alloc) {
          std::copy_n(ss->bytes.begin() + (src - ss->p), n, from.begin());
        } else {
          std::copy_n(src, n, from.begin());
        }
        r = cudaMemcpy(dst, src, n, static_cast<cudaMemcpyKind>(k));
        if (r == cudaSuccess)
          std::copy(from.begin(), from.end(), ds->bytes.begin() + (dst - ds->p));
      } else if (want == cudaSuccess && n > 0) {
        std::vector<unsigned char> before(host.begin(), host.end());
        r = cudaMemcpy(dst, src, n, static_cast<cudaMemcpyKind>(k));
        for (std::size_t b = 0; b < n; ++b) {
          const int v = sw == where::alloc
                            ? ss->bytes[static_cast<std::size_t>(src - ss->p) + b]
                            : before[static_cast<std::size_t>(src - host.data()) + b];
          FUZZ_CHECK(v == kUnknown || v == dst[b], "copied byte %zu", b);
        }
      } else {
        r = cudaMemcpy(dst, src, n, static_cast<cudaMemcpyKind>(k));
      }
    } else if (op == 5 || op == 6) {
      // A launch: kernel, configuration, stream, and where it writes.
      const int which = in.ConsumeIntegralInRange<int>(0, 2);
      static const int kBlocks[] = {32, 64, 128, 0, 1025};
      int block = kBlocks[in.ConsumeIntegralInRange<int>(0, 4)];
      int grid = in.ConsumeIntegralInRange<int>(0, 3);
      const bool big_shared = in.ConsumeIntegralInRange<int>(0, 7) == 0;
      auto stream = static_cast<cudaStream_t>(pick_handle(m.streams));
      const int v = in.ConsumeIntegral<std::int16_t>();
      int* p = nullptr;
      int n = 0;
      const int target = in.ConsumeIntegralInRange<int>(0, 5);
      bool host_arg = false;
      if (target <= 2 && !m.slots.empty()) {  // a live or stale allocation, in bounds of its size
        slot& s = m.slots[in.ConsumeIntegralInRange<std::size_t>(0, m.slots.size() - 1)];
        p = reinterpret_cast<int*>(s.p);
        n = in.ConsumeIntegralInRange<int>(0, static_cast<int>(s.size / sizeof(int)));
      } else if (target == 3) {
        p = reinterpret_cast<int*>(host.data());
        n = 4;
        host_arg = true;
      } else {
        n = in.ConsumeIntegralInRange<int>(0, 2);  // null: faults when followed
      }
      slot* s = m.live_holding(p);
      if (s != nullptr) {  // a stale slot's address may be live again, with another size
        const auto room =
            (s->size - static_cast<std::size_t>(reinterpret_cast<unsigned char*>(p) - s->p)) /
            sizeof(int);
        n = std::min(n, static_cast<int>(room));
      }
      const bool other_device = s != nullptr && s->k == kind::device && s->device != m.current;
      if (other_device) continue;  // reached only with peer access: a warning, and it runs
      const std::size_t shared = big_shared ? 48 * 1024 + 4 : 0;
      if (which == 0) {
        KIVCU_LAUNCH(fill_kf, grid, block, shared, stream)(p, n, v);
      } else if (which == 1) {
        KIVCU_LAUNCH(barrier_kf, grid, block, shared, stream)(p, n, v);
      } else {
        KIVCU_LAUNCH(shuffle_kf, grid, block, shared, stream)(p, n, v);
      }
      r = cudaGetLastError();
      const bool config_ok = grid >= 1 && block >= 1 && block <= 1024;
      const int threads = config_ok ? grid * block : 0;
      const int written = std::min(n, threads);
      if (host_arg) {
        want = cudaErrorInvalidValue;  // refused before anything else, and not sticky
      } else if (m.sticky[m.current] != cudaSuccess) {
        want = m.sticky[m.current];
      } else if (!config_ok) {
        want = cudaErrorInvalidConfiguration;
      } else if (big_shared) {
        want = cudaErrorInvalidValue;
      } else if (!m.stream_live(stream) ||
                 (stream != nullptr && m.live_stream(stream)->device != m.current)) {
        want = cudaErrorInvalidResourceHandle;  // a dead stream, or one of another device
      } else if (written == 0) {
        want = cudaSuccess;
      } else if (s != nullptr) {
        want = cudaSuccess;
      } else {
        want = cudaErrorIllegalAddress;
        // A released pointer next to live memory may land on accessible slack.
        either = p != nullptr && m.near_live(p, static_cast<std::size_t>(written) * sizeof(int));
      }
      if (r == cudaSuccess && s != nullptr && written > 0) {
        for (int i = 0; i < written; ++i) {
          const int x = v + i;
          for (int b = 0; b < 4; ++b) {
            s->bytes[static_cast<std::size_t>(i) * 4 + b] =
                static_cast<unsigned char>(static_cast<unsigned>(x) >> (8 * b));
          }
        }
      }
      if (r == cudaErrorIllegalAddress) m.sticky[m.current] = r;
    } else if (op == 7) {
      if (in.ConsumeBool()) {
        cudaStream_t st = nullptr;
        r = cudaStreamCreate(&st);
        want = sticky_or(m, cudaSuccess);
        if (r == cudaSuccess) {
          m.forget(m.streams, st);
          m.streams.push_back(handle{st, m.current, true});
        }
      } else {
        auto st = static_cast<cudaStream_t>(pick_handle(m.streams));
        handle* h = m.live_stream(st);
        r = cudaStreamDestroy(st);
        want = st != nullptr && h != nullptr ? cudaSuccess : cudaErrorInvalidResourceHandle;
        if (r == cudaSuccess) h->live = false;
      }
    } else if (op == 8) {
      const int what = in.ConsumeIntegralInRange<int>(0, 4);
      auto ev = static_cast<cudaEvent_t>(pick_handle(m.events));
      handle* he = m.live_event(ev);
      if (what == 0) {
        cudaEvent_t e = nullptr;
        const bool timing = in.ConsumeBool();
        r = cudaEventCreateWithFlags(&e, timing ? cudaEventDefault : cudaEventDisableTiming);
        want = sticky_or(m, cudaSuccess);
        if (r == cudaSuccess) {
          m.forget(m.events, e);
          m.events.push_back(handle{e, m.current, true, false, timing});
        }
      } else if (what == 1) {
        r = cudaEventDestroy(ev);
        want = he != nullptr ? cudaSuccess : cudaErrorInvalidResourceHandle;
        if (r == cudaSuccess) he->live = false;
      } else if (what == 2) {
        auto st = static_cast<cudaStream_t>(pick_handle(m.streams));
        r = cudaEventRecord(ev, st);
        const handle* hs = m.live_stream(st);
        want = sticky_or(
            m, he != nullptr && m.stream_live(st) ? cudaSuccess : cudaErrorInvalidResourceHandle);
        // An event and a stream of different devices: CUDA refuses the pair.
        either = want == cudaSuccess && (hs != nullptr ? hs->device : m.current) != he->device;
        if (either) want = cudaErrorInvalidResourceHandle;
        if (r == cudaSuccess) he->recorded = true;
      } else if (what == 3) {
        r = cudaEventQuery(ev);
        want = sticky_or(m, he != nullptr ? cudaSuccess : cudaErrorInvalidResourceHandle);
      } else {
        auto end = static_cast<cudaEvent_t>(pick_handle(m.events));
        const handle* hend = m.live_event(end);
        float ms = -1.0F;
        r = cudaEventElapsedTime(&ms, ev, end);
        const bool ok = he != nullptr && hend != nullptr && he->recorded && hend->recorded &&
                        he->timing && hend->timing;
        want = sticky_or(m, ok ? cudaSuccess : cudaErrorInvalidResourceHandle);
        if (ok && he->device != hend->device) either = true;
        if (r == cudaSuccess) FUZZ_CHECK(ms == ms, "elapsed time is a number");
      }
    } else if (op == 9) {
      r = cudaDeviceReset();
      want = cudaSuccess;
      for (slot& s : m.slots) {
        if (s.device == m.current) s.live = false;
      }
      for (handle& h : m.streams) {
        if (h.device == m.current) h.live = false;
      }
      for (handle& h : m.events) {
        if (h.device == m.current) h.live = false;
      }
      m.sticky[m.current] = cudaSuccess;
    } else if (op == 10) {
      if (in.ConsumeBool()) {
        r = cudaDeviceSynchronize();
        want = m.sticky[m.current];
      } else {
        auto st = static_cast<cudaStream_t>(pick_handle(m.streams));
        r = cudaStreamSynchronize(st);
        want = sticky_or(m, m.stream_live(st) ? cudaSuccess : cudaErrorInvalidResourceHandle);
      }
    } else {
      int d = -1;
      r = cudaGetDevice(&d);
      FUZZ_CHECK(d == m.current, "current device %d, model %d", d, m.current);
    }

    FUZZ_CHECK(r == want || (either && r == cudaSuccess), "operation %d gave %d, model %d", op,
               static_cast<int>(r), static_cast<int>(want));
    if (op != 5 && op != 6) {  // a launch's code was read with cudaGetLastError
      const cudaError_t last = cudaGetLastError();
      const cudaError_t want_last = r != cudaSuccess ? r : m.sticky[m.current];
      FUZZ_CHECK(last == want_last, "last error %d after %d", static_cast<int>(last),
                 static_cast<int>(r));
    }
    // Reading the last error clears it, but not a sticky one.
    FUZZ_CHECK(cudaGetLastError() == m.sticky[m.current], "sticky error of device %d", m.current);
    for (int d = 0; d < kDevices; ++d) {
      std::size_t count = 0;
      std::size_t live_bytes = 0;
      for (const slot& s : m.slots) {
        if (s.live && s.device == d) {
          ++count;
          live_bytes += s.size;
        }
      }
      FUZZ_CHECK(kivcu_hostrt::live_allocations(d) == count, "live allocations of device %d", d);
      FUZZ_CHECK(kivcu_hostrt::live_bytes(d) == live_bytes, "live bytes of device %d", d);
    }
    // Read directly: device memory is host memory here, and a sticky device refuses copies.
    for (const slot& s : m.slots) {
      if (!s.live) continue;
      for (std::size_t b = 0; b < s.size; ++b) {
        FUZZ_CHECK(s.bytes[b] == kUnknown || s.bytes[b] == s.p[b], "byte %zu of %p", b,
                   static_cast<void*>(s.p));
      }
    }
  }
  for (int d = 0; d < kDevices; ++d) {
    FUZZ_CHECK(cudaSetDevice(d) == cudaSuccess && cudaDeviceReset() == cudaSuccess, "reset");
    FUZZ_CHECK(kivcu_hostrt::live_allocations(d) == 0, "allocations left behind on %d", d);
  }
  for (const handle& h : m.streams) {
    FUZZ_CHECK(cudaStreamDestroy(static_cast<cudaStream_t>(h.h)) != cudaSuccess,
               "a stream outlived its device's reset");
  }
  return 0;
}
