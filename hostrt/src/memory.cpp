// Device memory: the table of live allocations, and the calls that allocate, release, copy and
// set memory, each checked against it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {
constexpr std::size_t kAlignment = 256;  // what cudaMalloc guarantees
}  // namespace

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

// Never destroyed: user objects with static storage release device memory in their destructors,
// which may run after this function's statics would have been destroyed.
memory_table& memory() {
  static memory_table* const t = new memory_table;
  return *t;
}

}  // namespace internal

void set_device_count(int n) {
  auto& m = internal::memory();
  std::lock_guard<std::mutex> lock(m.mu);
  m.devices = std::max(1, n);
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

}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::kAlignment;
using kivcu_hostrt::internal::memory;

cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
  count_call();
  if (devPtr == nullptr) return fail(cudaErrorInvalidValue);
  if (kivcu_hostrt::internal::malloc_fault_injected()) return fail(cudaErrorMemoryAllocation);
  if (size == 0) {
    *devPtr = nullptr;
    return cudaSuccess;
  }
  if (size > (static_cast<std::size_t>(1) << 48)) return fail(cudaErrorMemoryAllocation);
  const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
  void* p = std::aligned_alloc(kAlignment, rounded);
  if (p == nullptr) return fail(cudaErrorMemoryAllocation);
  auto& m = memory();
  const int dev = kivcu_hostrt::internal::self().device;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    m.live[reinterpret_cast<std::uintptr_t>(p)] = kivcu_hostrt::internal::allocation{size, dev};
    m.bytes[static_cast<std::size_t>(dev)] += size;
    m.count[static_cast<std::size_t>(dev)] += 1;
  }
  *devPtr = p;
  return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr) {
  count_call();
  if (devPtr == nullptr) return cudaSuccess;
  auto& m = memory();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    auto it = m.live.find(reinterpret_cast<std::uintptr_t>(devPtr));
    if (it == m.live.end()) return fail(cudaErrorInvalidValue);  // unknown, interior or freed
    const auto dev = static_cast<std::size_t>(it->second.device);
    m.bytes[dev] -= it->second.size;
    m.count[dev] -= 1;
    m.live.erase(it);
  }
  std::free(devPtr);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  count_call();
  if (kivcu_hostrt::internal::memcpy_fault_injected()) return fail(cudaErrorHostInjectedFault);
  if (static_cast<int>(kind) < 0 || static_cast<int>(kind) > 4) {
    return fail(cudaErrorInvalidMemcpyDirection);
  }
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
  auto& m = memory();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    const bool dst_device = m.covers(dst, count);
    const bool src_device = m.covers(src, count);
    const bool dst_in = m.covers(dst, 1);
    const bool src_in = m.covers(src, 1);
    switch (kind) {
      case cudaMemcpyHostToHost:
        if (dst_in || src_in) return fail(cudaErrorInvalidValue);
        break;
      case cudaMemcpyHostToDevice:
        if (!dst_device || src_in) return fail(cudaErrorInvalidValue);
        break;
      case cudaMemcpyDeviceToHost:
        if (!src_device || dst_in) return fail(cudaErrorInvalidValue);
        break;
      case cudaMemcpyDeviceToDevice:
        if (!dst_device || !src_device) return fail(cudaErrorInvalidValue);
        break;
      case cudaMemcpyDefault:
        // Each side is device memory if it starts in an allocation; then it must fit in it.
        if ((dst_in && !dst_device) || (src_in && !src_device)) return fail(cudaErrorInvalidValue);
        break;
    }
  }
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
  count_call();
  if (count == 0) return cudaSuccess;
  auto& m = memory();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    if (devPtr == nullptr || !m.covers(devPtr, count)) return fail(cudaErrorInvalidValue);
  }
  std::memset(devPtr, value, count);
  return cudaSuccess;
}
