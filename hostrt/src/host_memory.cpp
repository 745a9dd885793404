// Page-locked and registered host memory, and the hints about managed memory. Page-locked memory
// is an allocation of the memory table (kind host); registered memory is the program's own, whose
// ranges the table keeps beside the allocations, so that kernels, copies and the library's buffer
// checks accept it. The hints are checked and have no effect: managed memory is the host's.
#include <algorithm>
#include <new>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {

// Registered ranges never overlap, because cudaHostRegister refuses any that would, so only the
// range with the greatest start not above p can hold it. upper_bound finds the first range
// starting after p, and one step back gives that candidate.
bool memory_table::registered_covers(const void* p, std::size_t n) const {
  if (registered.empty()) return false;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  auto it = registered.upper_bound(a);
  if (it == registered.begin()) return false;
  --it;
  // Offset and remaining length are compared, never p + n, which could wrap. For a range at 0x1000
  // of 0x100 bytes and p = 0x10F0, the offset is 0xF0 and 0x10 bytes remain: n = 0x10 is covered,
  // n = 0x11 is not. The first test also keeps the subtraction in the second from going below
  // zero.
  return a - it->first < it->second && n <= it->second - (a - it->first);
}

namespace {

// The managed allocation or __managed__ variable that holds [p, p + n), for the hints.
cudaError_t check_managed(const void* p, std::size_t n) {
  if (p == nullptr || n == 0) return cudaErrorInvalidValue;
  // The last byte is p + (n - 1); the refusal of n == 0 above keeps that from wrapping.
  if (managed_variable(p) && managed_variable(static_cast<const char*>(p) + (n - 1))) {
    return cudaSuccess;
  }
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  // The record belongs to the table, so it is read only while the lock is held. holding places the
  // first byte, and covers then makes sure the rest of the range stays in that allocation.
  const allocation* a = m.holding(p);
  return a != nullptr && a->kind == memory_kind::managed && m.covers(p, n) ? cudaSuccess
                                                                           : cudaErrorInvalidValue;
}

// The id matters only for a device or a numbered NUMA node; the other two host locations ignore
// it.
cudaError_t check_location(const cudaMemLocation& where) {
  switch (where.type) {
    case cudaMemLocationTypeDevice:
      return where.id >= 0 && where.id < device_count() ? cudaSuccess : cudaErrorInvalidDevice;
    case cudaMemLocationTypeHost:
    case cudaMemLocationTypeHostNumaCurrent:
      return cudaSuccess;
    case cudaMemLocationTypeHostNuma:  // the host is one node here
      return where.id == 0 ? cudaSuccess : cudaErrorInvalidValue;
    default:
      return cudaErrorInvalidValue;
  }
}

}  // namespace
}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::memory;
using kivcu_hostrt::internal::settle;
using kivcu_hostrt::internal::sticky_error;

cudaError_t cudaHostAlloc(void** pHost, std::size_t size, unsigned int flags) {
  constexpr unsigned kFlags =
      cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined;
  // Counted here because allocate, which counts every other call, is not reached on this path.
  if ((flags & ~kFlags) != 0) {
    count_call();
    return fail(cudaErrorInvalidValue);
  }
  const cudaError_t e =
      kivcu_hostrt::internal::allocate(pHost, size, kivcu_hostrt::internal::memory_kind::host);
  // allocate takes no flags, so they are written into the finished record afterwards, under the
  // lock. The null test skips a success that produced no memory and so has no record.
  if (e == cudaSuccess && *pHost != nullptr) {
    auto& m = memory();
    std::lock_guard<std::mutex> lock(m.mu);
    const auto it = m.live.find(reinterpret_cast<std::uintptr_t>(*pHost));
    if (it != m.live.end()) it->second.host_flags = static_cast<unsigned char>(flags);
  }
  return e;
}

cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost) {
  count_call();
  // sticky_error has already recorded what it returns, so its result does not go through fail.
  if (const cudaError_t e = sticky_error()) return e;
  if (pFlags == nullptr || pHost == nullptr) return fail(cudaErrorInvalidValue);
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  // Any address inside the allocation will do, not just its first byte. Registered memory is not
  // in this table, so it is refused below.
  const auto* a = m.holding(pHost);
  if (a == nullptr || a->kind != kivcu_hostrt::internal::memory_kind::host) {
    return fail(cudaErrorInvalidValue);
  }
  *pFlags = a->host_flags | cudaHostAllocMapped;  // mapped for every kernel, asked or not
  return cudaSuccess;
}

cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (pDevice == nullptr || pHost == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  const auto* a = m.holding(pHost);
  const bool pinned = a != nullptr && a->kind == kivcu_hostrt::internal::memory_kind::host;
  // Asking for one byte tests only whether pHost itself lies in a registered range. Kernels use
  // the host's own addresses, so the pointer is handed back unchanged, offset included.
  if (!pinned && !m.registered_covers(pHost, 1)) return fail(cudaErrorInvalidValue);
  *pDevice = pHost;
  return cudaSuccess;
}

// Registering only records the range; the memory stays the program's, and its pages are not
// touched.
cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  constexpr unsigned kKnown = cudaHostRegisterPortable | cudaHostRegisterMapped |
                              cudaHostRegisterIoMemory | cudaHostRegisterReadOnly;
  if (ptr == nullptr || size == 0 || (flags & ~kKnown) != 0) return fail(cudaErrorInvalidValue);
  // Neither can be honoured: memory of a device's I/O space, and memory a kernel may not write.
  if ((flags & (cudaHostRegisterIoMemory | cudaHostRegisterReadOnly)) != 0) {
    return fail(cudaErrorNotSupported);
  }
  const auto lo = reinterpret_cast<std::uintptr_t>(ptr);
  // From here on lo + size cannot wrap, which both overlap tests below rely on.
  if (size > UINTPTR_MAX - lo) return fail(cudaErrorInvalidValue);
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  // Memory the runtime handed out: page-locked memory is registered already, device and managed
  // memory is no host memory of the program's.
  const auto it = m.live.lower_bound(lo);
  // An allocation can overlap by starting inside the range or by starting before it and reaching
  // in. For lo = 0x2000 and size = 0x100, one at 0x2080 is caught by the first test, and one at
  // 0x1F00 of 0x200 bytes by the second.
  const bool overlaps_live =
      (it != m.live.end() && it->first < lo + size) || m.holding(ptr) != nullptr;
  // space_of also catches runtime addresses that no live allocation holds, such as the device
  // heap's.
  if (overlaps_live || kivcu_hostrt::internal::space_of(ptr) != kivcu_hostrt::internal::kNoSpace) {
    // The answer depends on ptr alone: a range that starts in plain memory and runs into a
    // page-locked allocation gets cudaErrorInvalidValue.
    const auto* a = m.holding(ptr);
    return fail(a != nullptr && a->kind == kivcu_hostrt::internal::memory_kind::host
                    ? cudaErrorHostMemoryAlreadyRegistered
                    : cudaErrorInvalidValue);
  }
  const auto next = m.registered.lower_bound(lo);
  // Touching ranges are allowed: with 0x100 bytes at 0x1000, a neighbour starting at 0x1100 does
  // not overlap. Together with the test of ptr below, this keeps the ranges disjoint, as
  // registered_covers needs.
  const bool overlaps_next = next != m.registered.end() && next->first < lo + size;
  if (overlaps_next || m.registered_covers(ptr, 1)) {
    return fail(cudaErrorHostMemoryAlreadyRegistered);
  }
  // The map's node may fail to allocate; the caller then gets an error code, not an exception, and
  // the table is unchanged.
  try {
    m.registered.emplace(lo, size);
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  return cudaSuccess;
}

cudaError_t cudaHostUnregister(void* ptr) {
  count_call();
  // Queued work may still use the range, so it is waited for first, and before the lock, so that
  // the table is not held during the wait.
  if (const cudaError_t e = settle()) return e;
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  // The key is the first byte, so ptr must be exactly what was registered; an address further into
  // the range is not found.
  if (m.registered.erase(reinterpret_cast<std::uintptr_t>(ptr)) == 0) {
    return fail(cudaErrorHostMemoryNotRegistered);
  }
  return cudaSuccess;
}

cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, cudaMemLocation location,
                                 unsigned int flags, cudaStream_t stream) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  // The order of the checks decides which error a call with several bad arguments gets. The
  // helpers record nothing themselves, hence fail around each.
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) return fail(e);
  if (flags != 0) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = kivcu_hostrt::internal::check_managed(devPtr, count)) return fail(e);
  if (const cudaError_t e = kivcu_hostrt::internal::check_location(location)) return fail(e);
  return cudaSuccess;
}

cudaError_t cudaMemAdvise(const void* devPtr, std::size_t count, cudaMemoryAdvise advice,
                          cudaMemLocation location) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (static_cast<int>(advice) < cudaMemAdviseSetReadMostly ||
      static_cast<int>(advice) > cudaMemAdviseUnsetAccessedBy) {
    return fail(cudaErrorInvalidValue);
  }
  if (const cudaError_t e = kivcu_hostrt::internal::check_managed(devPtr, count)) return fail(e);
  // Read-mostly takes no location; the others name one.
  const bool located =
      advice != cudaMemAdviseSetReadMostly && advice != cudaMemAdviseUnsetReadMostly;
  // For the read-mostly advices even an invalid location is accepted, since it is never looked at.
  if (located) {
    if (const cudaError_t e = kivcu_hostrt::internal::check_location(location)) return fail(e);
  }
  return cudaSuccess;
}

cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr, std::size_t length,
                                     unsigned int flags) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) return fail(e);
  if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost && flags != cudaMemAttachSingle) {
    return fail(cudaErrorInvalidValue);
  }
  // check_stream accepts the null stream, but attaching to a single stream needs one that is
  // named.
  if (flags == cudaMemAttachSingle && stream == nullptr) return fail(cudaErrorInvalidValue);
  if (devPtr == nullptr) return fail(cudaErrorInvalidValue);
  if (kivcu_hostrt::internal::managed_variable(devPtr)) return cudaSuccess;
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  // Unlike the hints above, this needs the allocation's first byte; an interior pointer is not
  // found.
  const auto it = m.live.find(reinterpret_cast<std::uintptr_t>(devPtr));
  // A length of 0 stands for the whole allocation, and any other must equal its size: for 4096
  // bytes, 0 and 4096 pass and 1024 fails.
  if (it == m.live.end() || it->second.kind != kivcu_hostrt::internal::memory_kind::managed ||
      (length != 0 && length != it->second.size)) {
    return fail(cudaErrorInvalidValue);
  }
  return cudaSuccess;
}
