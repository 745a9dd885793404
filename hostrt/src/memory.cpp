// Device memory: the table of live allocations, and the calls that allocate, release, copy and
// set memory, each checked against it. Where the memory itself lives is address_space.cpp's.
#include <algorithm>
#include <cstring>
#include <new>

#include "capture.h"
#include "internal.h"
#include "registry.h"

#if defined(KIVCU_HOSTRT_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace kivcu_hostrt {
namespace internal {

memory_table::memory_table() : devices(env_int("KIVCUDA_HOST_DEVICES", 1)) {
  bytes.assign(static_cast<std::size_t>(devices), 0);
  count.assign(static_cast<std::size_t>(devices), 0);
}

bool memory_table::covers(const void* p, std::size_t n) const {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  auto it = live.upper_bound(a);
  if (it == live.begin()) return false;
  --it;
  const std::uintptr_t lo = it->first;
  const std::uintptr_t size = it->second.size;
  return a >= lo && a - lo <= size && n <= size - (a - lo);
}

const allocation* memory_table::holding(const void* p) const {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  auto it = live.upper_bound(a);
  if (it == live.begin()) return nullptr;
  --it;
  return a - it->first < it->second.size ? &it->second : nullptr;
}

namespace {

int space_for(memory_kind kind, int device) {
  return kind == memory_kind::device ? device : kSharedSpace;
}

// The bytes of the allocation's pages that are not its own: the head of its first page before it
// and the slack after it up to the alignment. The page guards cannot catch an access there without
// breaking the alignment that cudaMalloc promises; AddressSanitizer can, byte by byte, once told.
void mark_slack(const allocation& a, std::uintptr_t p, bool poisoned) {
#if defined(KIVCU_HOSTRT_ASAN)
  constexpr std::size_t kAlign = 256;
  const std::size_t rounded =
      a.where.used != 0 ? a.where.used : (a.size + kAlign - 1) / kAlign * kAlign;
  const std::uintptr_t head = a.where.body != 0 ? a.where.base : p;
  auto* lo = reinterpret_cast<void*>(head);
  if (poisoned) {
    __asan_poison_memory_region(lo, p - head);
    __asan_poison_memory_region(reinterpret_cast<void*>(p + a.size), rounded - a.size);
  } else {
    __asan_unpoison_memory_region(lo, p + rounded - head);
  }
#else
  (void)a;
  (void)p;
  (void)poisoned;
#endif
}

}  // namespace

namespace {
std::atomic<std::size_t> g_device_memory_held{0};

bool counts_as_device_memory(memory_kind kind) {
  return kind != memory_kind::host;  // page-locked memory is the host's, as on a GPU
}
}  // namespace

std::size_t device_memory_held() {
  return g_device_memory_held.load(std::memory_order_relaxed);
}

bool hold_device_memory(std::size_t n) {
  const std::size_t total = physical_memory();
  std::size_t held = g_device_memory_held.load(std::memory_order_relaxed);
  do {
    if (n > total || held > total - n) return false;
  } while (!g_device_memory_held.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
  return true;
}

void give_back_device_memory(std::size_t n) {
  g_device_memory_held.fetch_sub(n, std::memory_order_relaxed);
}

// Allocates for every cudaMalloc* call. Sizes are those the caller asked for; the accounting
// counts them per device.
cudaError_t allocate(void** ptr, std::size_t size, memory_kind kind) {
  count_call();
  if (ptr == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_error()) return e;
  if (malloc_fault_injected()) return fail(cudaErrorMemoryAllocation);
  if (size == 0) {
    *ptr = nullptr;
    return cudaSuccess;
  }
  if (size > (static_cast<std::size_t>(1) << 48)) return fail(cudaErrorMemoryAllocation);
  auto& m = memory();
  const int dev = self().device;
  // The table's entry is made first, as a node of its own: once the memory is mapped, recording
  // it takes no allocation that could fail. The bookkeeping of address space allocates too
  // (spaces, free ranges); when that fails, the address space concerned is given up and the call
  // fails as on a device without memory. No std::bad_alloc leaves the call.
  std::map<std::uintptr_t, allocation> entry;
  try {
    entry.emplace(0, allocation{});
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  auto node = entry.extract(entry.begin());
  const bool held = counts_as_device_memory(kind);
  if (held && !hold_device_memory(size)) return fail(cudaErrorMemoryAllocation);
  std::lock_guard<std::mutex> lock(m.mu);
  region where{};
  void* p = nullptr;
  try {
    p = map_slot(space_for(kind, dev), size, &where);
  } catch (const std::bad_alloc&) {
    p = nullptr;
  }
  if (p == nullptr) {
    if (held) give_back_device_memory(size);
    return fail(cudaErrorMemoryAllocation);
  }
  const allocation made{size, dev, kind, 0, where};
  node.key() = reinterpret_cast<std::uintptr_t>(p);
  node.mapped() = made;
  m.live.insert(std::move(node));
  mark_slack(made, reinterpret_cast<std::uintptr_t>(p), true);
  // Reads of memory that nothing wrote then show in results (a NaN, INT_MAX), as a GPU's garbage
  // would. Page-locked host memory is host memory, which initcheck leaves alone.
  if (kind != memory_kind::host && check_on(check_initcheck)) poison_fill(p, size);
  m.bytes[static_cast<std::size_t>(dev)] += size;
  m.count[static_cast<std::size_t>(dev)] += 1;
  *ptr = p;
  return cudaSuccess;
}

namespace {

// Caller holds m.mu.
void release(memory_table& m, std::map<std::uintptr_t, allocation>::iterator it) {
  const allocation& a = it->second;
  const auto dev = static_cast<std::size_t>(a.device);
  m.bytes[dev] -= a.size;
  m.count[dev] -= 1;
  if (counts_as_device_memory(a.kind)) give_back_device_memory(a.size);
  mark_slack(a, it->first, false);  // the range may be handed out again, laid out otherwise
  unmap_slot(space_for(a.kind, a.device), a.where);
  pool_allocation_released(it->first);
  m.live.erase(it);
}

// cudaFree and cudaFreeHost: p must be the first byte of a live allocation of the right kind.
cudaError_t release_call(void* p, bool host) {
  count_call();
  if (p == nullptr) return cudaSuccess;
  if (const cudaError_t e = settle()) return e;
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.live.find(reinterpret_cast<std::uintptr_t>(p));
  // Unknown, interior, released, or of the other kind.
  if (it == m.live.end() || (it->second.kind == memory_kind::host) != host) {
    return fail(cudaErrorInvalidValue);
  }
  release(m, it);
  return cudaSuccess;
}

// How one side of a copy stands. Memory that starts in a live allocation must lie inside it;
// released memory and guards are refused, since the copy would fault on them.
struct side {
  bool ok;
  bool device;     // device memory proper: not for the host side of a copy
  bool reachable;  // device or managed: the device side of a copy
};
side classify(const memory_table& m, const void* p, std::size_t n) {
  if (const allocation* a = m.holding(p)) {
    const bool fits = m.covers(p, n);
    return {fits, a->kind == memory_kind::device, a->kind != memory_kind::host};
  }
  return {space_of(p) == kNoSpace, false, false};
}

}  // namespace

cudaError_t copy_allowed(const memory_table& m, void* dst, std::size_t dn, const void* src,
                         std::size_t sn, cudaMemcpyKind kind) {
  const auto d = classify(m, dst, dn);
  const auto s = classify(m, src, sn);
  if (!d.ok || !s.ok) return cudaErrorInvalidValue;
  // Managed memory serves as either side; page-locked host memory is host memory.
  bool valid = true;
  switch (kind) {
    case cudaMemcpyHostToHost:
      valid = !d.device && !s.device;
      break;
    case cudaMemcpyHostToDevice:
      valid = d.reachable && !s.device;
      break;
    case cudaMemcpyDeviceToHost:
      valid = s.reachable && !d.device;
      break;
    case cudaMemcpyDeviceToDevice:
      valid = d.reachable && s.reachable;
      break;
    case cudaMemcpyDefault:
      break;
  }
  return valid ? cudaSuccess : cudaErrorInvalidValue;
}

cudaError_t check_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                       bool* pageable) {
  if (memcpy_fault_injected()) return fail(cudaErrorHostInjectedFault);
  if (static_cast<int>(kind) < 0 || static_cast<int>(kind) > 4) {
    return fail(cudaErrorInvalidMemcpyDirection);
  }
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  if (const cudaError_t e = copy_allowed(m, dst, count, src, count, kind)) return fail(e);
  if (pageable != nullptr) {
    const auto plain = [&m](const void* p) {
      return m.holding(p) == nullptr && !m.registered_covers(p, 1);
    };
    *pageable = plain(dst) || plain(src);
  }
  return cudaSuccess;
}

bool set_allowed(const memory_table& m, const void* p, std::size_t n) {
  return p != nullptr &&
         (m.registered_covers(p, n) || (classify(m, p, n).reachable && m.covers(p, n)));
}

// Never destroyed: user objects with static storage release device memory in their destructors,
// which may run after this function's statics would have been destroyed.
memory_table& memory() {
  static memory_table* const t = [] {
    survive_fork();
    return new memory_table;
  }();
  return *t;
}

}  // namespace internal

void set_device_count(int n) {
  auto& m = internal::memory();
  std::lock_guard<std::mutex> lock(m.mu);
  m.devices = std::min(internal::kMaxDevices, std::max(1, n));
  if (m.bytes.size() < static_cast<std::size_t>(m.devices)) {
    m.bytes.resize(static_cast<std::size_t>(m.devices), 0);
    m.count.resize(static_cast<std::size_t>(m.devices), 0);
  }
}

int device_count() {
  auto& m = internal::memory();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.devices;
}

std::size_t live_bytes(int device) {
  auto& m = internal::memory();
  std::lock_guard<std::mutex> lock(m.mu);
  if (device < 0 || static_cast<std::size_t>(device) >= m.bytes.size()) return 0;
  return m.bytes[static_cast<std::size_t>(device)];
}

std::size_t live_allocations(int device) {
  auto& m = internal::memory();
  std::lock_guard<std::mutex> lock(m.mu);
  if (device < 0 || static_cast<std::size_t>(device) >= m.count.size()) return 0;
  return m.count[static_cast<std::size_t>(device)];
}

bool in_one_allocation(const void* p, std::size_t bytes) {
  auto& m = internal::memory();
  std::lock_guard<std::mutex> lock(m.mu);
  return (m.holding(p) != nullptr && m.covers(p, bytes)) || m.registered_covers(p, bytes);
}

}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::memory;
using kivcu_hostrt::internal::memory_kind;
using kivcu_hostrt::internal::settle;
using kivcu_hostrt::internal::sticky_error;

cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
  if (const cudaError_t e = kivcu_hostrt::internal::capture_forbids_unsafe()) {
    count_call();
    return fail(e);
  }
  return kivcu_hostrt::internal::allocate(devPtr, size, memory_kind::device);
}

cudaError_t cudaMallocManaged(void** devPtr, std::size_t size, unsigned int flags) {
  // Unlike cudaMalloc, CUDA refuses an empty managed allocation.
  if ((flags != cudaMemAttachGlobal && flags != cudaMemAttachHost) || size == 0) {
    count_call();
    return fail(cudaErrorInvalidValue);
  }
  return kivcu_hostrt::internal::allocate(devPtr, size, memory_kind::managed);
}

cudaError_t cudaMallocHost(void** ptr, std::size_t size) {
  return kivcu_hostrt::internal::allocate(ptr, size, memory_kind::host);
}

cudaError_t cudaFree(void* devPtr) {
  return kivcu_hostrt::internal::release_call(devPtr, false);
}

cudaError_t cudaFreeHost(void* ptr) {
  return kivcu_hostrt::internal::release_call(ptr, true);
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  count_call();
  if (const cudaError_t e = settle()) return e;
  if (const cudaError_t e = kivcu_hostrt::internal::check_copy(dst, src, count, kind, nullptr)) {
    return e;
  }
  if (count != 0) std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
  count_call();
  if (const cudaError_t e = settle()) return e;
  if (count == 0) return cudaSuccess;
  auto& m = memory();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    if (!kivcu_hostrt::internal::set_allowed(m, devPtr, count)) return fail(cudaErrorInvalidValue);
  }
  std::memset(devPtr, value, count);
  return cudaSuccess;
}

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
  count_call();
  if (attributes == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = sticky_error()) return e;
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  void* const p = const_cast<void*>(ptr);
  if (const auto* a = m.holding(ptr)) {
    switch (a->kind) {
      case memory_kind::device:
        *attributes = cudaPointerAttributes{cudaMemoryTypeDevice, a->device, p, nullptr};
        break;
      case memory_kind::managed:
        *attributes = cudaPointerAttributes{cudaMemoryTypeManaged, a->device, p, p};
        break;
      case memory_kind::host:
        *attributes = cudaPointerAttributes{cudaMemoryTypeHost, a->device, p, p};
        break;
    }
    return cudaSuccess;
  }
  if (m.registered_covers(ptr, 1)) {
    *attributes =
        cudaPointerAttributes{cudaMemoryTypeHost, kivcu_hostrt::internal::self().device, p, p};
    return cudaSuccess;
  }
  // Released memory or a guard: an address the runtime handed out, and no longer valid.
  if (kivcu_hostrt::internal::space_of(ptr) != kivcu_hostrt::internal::kNoSpace) {
    return fail(cudaErrorInvalidValue);
  }
  *attributes = cudaPointerAttributes{cudaMemoryTypeUnregistered, -2, nullptr, p};
  return cudaSuccess;
}

cudaError_t cudaDeviceReset() {
  count_call();
  // The work queued runs first: none of it may reach the memory and handles released here.
  kivcu_hostrt::internal::await_mark(kivcu_hostrt::internal::last_mark());
  auto& m = memory();
  const int dev = kivcu_hostrt::internal::self().device;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    for (auto it = m.live.begin(); it != m.live.end();) {
      auto here = it++;
      if (here->second.device == dev) kivcu_hostrt::internal::release(m, here);
    }
  }
  kivcu_hostrt::internal::release_handles(dev);
  kivcu_hostrt::internal::forget_arrays(dev);
  kivcu_hostrt::internal::clear_sticky(dev);
  kivcu_hostrt::internal::reset_limits(dev);
  kivcu_hostrt::internal::reset_device_control(dev);
  kivcu_hostrt::internal::restore_symbols();  // a GPU loads the modules anew
  kivcu_hostrt::internal::self().last_error = cudaSuccess;
  return cudaSuccess;
}
