// Memory pools and stream-ordered allocation. A pool is a record: what its memory is (a device's,
// page-locked or managed), its attributes, and the allocations it made, which are ordinary
// allocations of the memory table (memory.cpp makes, checks and releases them, and tells this room
// when one of a pool's goes, by cudaFree, cudaFreeAsync or cudaDeviceReset). A pool keeps nothing
// for later use: reserved memory is used memory.
//
// cudaFreeAsync frees once the work issued to its stream before it is done: it waits for the
// stream (cudaStreamSynchronize) and then frees, which keeps stream order whether streams run their
// work when issued or later.
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "internal.h"

using kivcu_hostrt::internal::memory_kind;

struct CUmemPoolHandle_st {
  memory_kind kind;
  int device;  // the device whose memory it is (device pools), else -1
  bool is_default;
  bool destroyed;  // cudaMemPoolDestroy: gone once its last allocation is
  std::size_t max_size;
  int reuse[3];  // the three reuse attributes, in their order
  unsigned long long release_threshold;
  unsigned long long used;
  unsigned long long used_high;
  unsigned long long reserved_high;
  std::size_t allocations;
};

namespace kivcu_hostrt {
namespace internal {
namespace {

struct pool_table {
  std::mutex mu;
  std::set<const CUmemPoolHandle_st*> live;  // valid handles
  std::map<int, cudaMemPool_t> defaults;     // made when first asked for
  std::map<int, cudaMemPool_t> current;      // a device's current pool, if not its default
  struct made {
    cudaMemPool_t pool;
    std::size_t size;
  };
  std::map<std::uintptr_t, made> allocations;
  std::atomic<std::size_t> count{0};  // of allocations: memory.cpp's releases skip the lock at 0
};

// Never destroyed: memory may be freed by objects with static storage after main.
pool_table& pools() {
  static pool_table* const t = [] {
    survive_fork();
    return new pool_table;
  }();
  return *t;
}

void set_initial_attributes(CUmemPoolHandle_st* p) {
  p->reuse[0] = p->reuse[1] = p->reuse[2] = 1;
  p->release_threshold = 0;
  p->used_high = p->reserved_high = p->used;
}

CUmemPoolHandle_st* new_pool(memory_kind kind, int device, bool is_default, std::size_t max) {
  auto* p = new CUmemPoolHandle_st{kind, device, is_default, false, max, {1, 1, 1}, 0, 0, 0, 0, 0};
  set_initial_attributes(p);
  return p;
}

// Caller holds t.mu.
cudaMemPool_t default_pool(pool_table& t, int device) {
  auto it = t.defaults.find(device);
  if (it != t.defaults.end()) return it->second;
  cudaMemPool_t p = new_pool(memory_kind::device, device, true, 0);
  try {
    t.live.insert(p);
    t.defaults.emplace(device, p);
  } catch (const std::bad_alloc&) {
    t.live.erase(p);
    delete p;
    throw;
  }
  return p;
}

// Caller holds t.mu.
cudaMemPool_t current_pool(pool_table& t, int device) {
  const auto it = t.current.find(device);
  return it != t.current.end() ? it->second : default_pool(t, device);
}

bool valid_device(int device) {
  return device >= 0 && device < device_count();
}

// Caller holds t.mu; the pool has no allocation left.
void drop_pool(pool_table& t, cudaMemPool_t p) {
  t.live.erase(p);
  for (auto it = t.current.begin(); it != t.current.end();) {
    it = it->second == p ? t.current.erase(it) : std::next(it);
  }
  delete p;
}

// Allocates from the pool, on the stream's order (the allocation may be used at once).
cudaError_t pool_allocate(void** ptr, std::size_t size, cudaMemPool_t pool) {
  auto& t = pools();
  memory_kind kind;
  int device;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.live.count(pool) == 0) {
      count_call();
      return fail(cudaErrorInvalidValue);
    }
    if (pool->max_size != 0 && (size > pool->max_size || pool->used > pool->max_size - size)) {
      count_call();
      return fail(cudaErrorMemoryAllocation);
    }
    kind = pool->kind;
    device = pool->device;
  }
  // A device pool's memory belongs to its device, whichever is current.
  thread_state& me = self();
  const int current = me.device;
  if (device >= 0) me.device = device;
  const cudaError_t e = allocate(ptr, size, kind);
  me.device = current;
  if (e != cudaSuccess || *ptr == nullptr) return e;
  std::lock_guard<std::mutex> lock(t.mu);
  try {
    t.allocations.emplace(reinterpret_cast<std::uintptr_t>(*ptr), pool_table::made{pool, size});
  } catch (const std::bad_alloc&) {
    return cudaSuccess;  // the memory is there, only the pool's figures miss it
  }
  t.count.fetch_add(1, std::memory_order_relaxed);
  pool->allocations += 1;
  pool->used += size;
  if (pool->used > pool->used_high) pool->used_high = pool->used;
  if (pool->used > pool->reserved_high) pool->reserved_high = pool->used;
  return cudaSuccess;
}

}  // namespace

void pool_allocation_released(std::uintptr_t base) {
  auto& t = pools();
  if (t.count.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(t.mu);
  const auto it = t.allocations.find(base);
  if (it == t.allocations.end()) return;
  cudaMemPool_t p = it->second.pool;
  p->used -= it->second.size;
  p->allocations -= 1;
  t.allocations.erase(it);
  t.count.fetch_sub(1, std::memory_order_relaxed);
  if (p->destroyed && p->allocations == 0) delete p;  // already out of the live set
}

void reset_memory_pools(int device) {
  auto& t = pools();
  std::lock_guard<std::mutex> lock(t.mu);
  t.current.erase(device);
  // The device's memory has been released: its pools hold nothing.
  for (auto it = t.live.begin(); it != t.live.end();) {
    auto* p = const_cast<CUmemPoolHandle_st*>(*it++);
    if (p->device != device) continue;
    if (p->is_default) {
      set_initial_attributes(p);
    } else if (p->allocations == 0) {
      drop_pool(t, p);
    } else {
      p->destroyed = true;
      t.live.erase(p);
    }
  }
}

}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::pools;
using kivcu_hostrt::internal::sticky_error;

cudaError_t cudaMallocFromPoolAsync(void** ptr, std::size_t size, cudaMemPool_t memPool,
                                    cudaStream_t stream) {
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) {
    count_call();
    return fail(e);
  }
  return kivcu_hostrt::internal::pool_allocate(ptr, size, memPool);
}

cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t hStream) {
  unsigned flags = 0;
  int device = 0;
  if (!kivcu_hostrt::internal::stream_facts(hStream, &flags, &device)) {
    count_call();
    return fail(cudaErrorInvalidResourceHandle);
  }
  cudaMemPool_t pool = nullptr;
  {
    auto& t = pools();
    std::lock_guard<std::mutex> lock(t.mu);
    try {
      pool = kivcu_hostrt::internal::current_pool(t, device);
    } catch (const std::bad_alloc&) {
      count_call();
      return fail(cudaErrorMemoryAllocation);
    }
  }
  return kivcu_hostrt::internal::pool_allocate(devPtr, size, pool);
}

// The stream's earlier work first, then the free (each call counts itself). Memory of cudaMalloc
// may be freed so too; page-locked memory of a host pool goes as cudaFreeHost frees it.
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream) {
  if (const cudaError_t e = cudaStreamSynchronize(hStream)) return e;
  bool host = false;
  {
    auto& m = kivcu_hostrt::internal::memory();
    std::lock_guard<std::mutex> lock(m.mu);
    const auto it = m.live.find(reinterpret_cast<std::uintptr_t>(devPtr));
    host = it != m.live.end() && it->second.kind == memory_kind::host && [&] {
      auto& t = pools();
      std::lock_guard<std::mutex> pool_lock(t.mu);
      return t.allocations.count(it->first) != 0;
    }();
  }
  return host ? cudaFreeHost(devPtr) : cudaFree(devPtr);
}

cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device) {
  count_call();
  if (memPool == nullptr) return fail(cudaErrorInvalidValue);
  if (!kivcu_hostrt::internal::valid_device(device)) return fail(cudaErrorInvalidDevice);
  auto& t = pools();
  std::lock_guard<std::mutex> lock(t.mu);
  try {
    *memPool = kivcu_hostrt::internal::default_pool(t, device);
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  return cudaSuccess;
}

cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* memPool, int device) {
  count_call();
  if (memPool == nullptr) return fail(cudaErrorInvalidValue);
  if (!kivcu_hostrt::internal::valid_device(device)) return fail(cudaErrorInvalidDevice);
  auto& t = pools();
  std::lock_guard<std::mutex> lock(t.mu);
  try {
    *memPool = kivcu_hostrt::internal::current_pool(t, device);
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  return cudaSuccess;
}

cudaError_t cudaDeviceSetMemPool(int device, cudaMemPool_t memPool) {
  count_call();
  if (!kivcu_hostrt::internal::valid_device(device)) return fail(cudaErrorInvalidDevice);
  auto& t = pools();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.live.count(memPool) == 0) return fail(cudaErrorInvalidValue);
  if (memPool->kind != memory_kind::device || memPool->device != device) {
    return fail(cudaErrorInvalidDevice);
  }
  try {
    t.current[device] = memPool;
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  return cudaSuccess;
}

cudaError_t cudaMemPoolCreate(cudaMemPool_t* memPool, const cudaMemPoolProps* poolProps) {
  count_call();
  if (memPool == nullptr || poolProps == nullptr) return fail(cudaErrorInvalidValue);
  const cudaMemPoolProps& p = *poolProps;
  for (unsigned char r : p.reserved) {
    if (r != 0) return fail(cudaErrorInvalidValue);
  }
  if (p.handleTypes != cudaMemHandleTypeNone) {
    if ((p.handleTypes & ~0xF) != 0) return fail(cudaErrorInvalidValue);
    return fail(cudaErrorNotSupported);  // no handles for other processes
  }
  const cudaMemLocation& at = p.location;
  memory_kind kind = memory_kind::device;
  int device = -1;
  const bool on_host = at.type == cudaMemLocationTypeHost ||
                       at.type == cudaMemLocationTypeHostNumaCurrent ||
                       (at.type == cudaMemLocationTypeHostNuma && at.id == 0);
  if (at.type == cudaMemLocationTypeDevice && !kivcu_hostrt::internal::valid_device(at.id)) {
    return fail(cudaErrorInvalidDevice);
  }
  if (p.allocType == cudaMemAllocationTypePinned) {
    if (at.type == cudaMemLocationTypeDevice) {
      device = at.id;
    } else if (on_host) {
      kind = memory_kind::host;
    } else {
      return fail(cudaErrorInvalidValue);
    }
  } else if (p.allocType == cudaMemAllocationTypeManaged) {
    if (at.type != cudaMemLocationTypeDevice && !on_host && at.type != cudaMemLocationTypeNone) {
      return fail(cudaErrorInvalidValue);
    }
    kind = memory_kind::managed;
  } else {
    return fail(cudaErrorInvalidValue);
  }
  auto& t = pools();
  std::lock_guard<std::mutex> lock(t.mu);
  CUmemPoolHandle_st* made = nullptr;
  try {
    made = kivcu_hostrt::internal::new_pool(kind, device, false, p.maxSize);
    t.live.insert(made);
  } catch (const std::bad_alloc&) {
    delete made;
    return fail(cudaErrorMemoryAllocation);
  }
  *memPool = made;
  return cudaSuccess;
}

cudaError_t cudaMemPoolDestroy(cudaMemPool_t memPool) {
  count_call();
  auto& t = pools();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.live.count(memPool) == 0 || memPool->is_default) return fail(cudaErrorInvalidValue);
  if (memPool->allocations == 0) {
    kivcu_hostrt::internal::drop_pool(t, memPool);
    return cudaSuccess;
  }
  // Its memory stays valid; the pool goes with its last allocation.
  memPool->destroyed = true;
  t.live.erase(memPool);
  for (auto it = t.current.begin(); it != t.current.end();) {
    it = it->second == memPool ? t.current.erase(it) : std::next(it);
  }
  return cudaSuccess;
}

cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value) {
  count_call();
  auto& t = pools();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.live.count(memPool) == 0 || value == nullptr) return fail(cudaErrorInvalidValue);
  const auto u64 = [value] { return *static_cast<const unsigned long long*>(value); };
  switch (attr) {
    case cudaMemPoolReuseFollowEventDependencies:
    case cudaMemPoolReuseAllowOpportunistic:
    case cudaMemPoolReuseAllowInternalDependencies:
      memPool->reuse[attr - cudaMemPoolReuseFollowEventDependencies] =
          *static_cast<const int*>(value) != 0 ? 1 : 0;
      return cudaSuccess;
    case cudaMemPoolAttrReleaseThreshold:
      memPool->release_threshold = u64();
      return cudaSuccess;
    case cudaMemPoolAttrReservedMemHigh:
    case cudaMemPoolAttrUsedMemHigh:
      // Only a reset: to the figure now.
      if (u64() != 0) return fail(cudaErrorInvalidValue);
      (attr == cudaMemPoolAttrUsedMemHigh ? memPool->used_high : memPool->reserved_high) =
          memPool->used;
      return cudaSuccess;
    default:  // the current figures are read-only
      return fail(cudaErrorInvalidValue);
  }
}

cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value) {
  count_call();
  auto& t = pools();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.live.count(memPool) == 0 || value == nullptr) return fail(cudaErrorInvalidValue);
  auto* u64 = static_cast<unsigned long long*>(value);
  switch (attr) {
    case cudaMemPoolReuseFollowEventDependencies:
    case cudaMemPoolReuseAllowOpportunistic:
    case cudaMemPoolReuseAllowInternalDependencies:
      *static_cast<int*>(value) = memPool->reuse[attr - cudaMemPoolReuseFollowEventDependencies];
      return cudaSuccess;
    case cudaMemPoolAttrReleaseThreshold:
      *u64 = memPool->release_threshold;
      return cudaSuccess;
    case cudaMemPoolAttrReservedMemCurrent:
    case cudaMemPoolAttrUsedMemCurrent:
      *u64 = memPool->used;
      return cudaSuccess;
    case cudaMemPoolAttrReservedMemHigh:
      *u64 = memPool->reserved_high;
      return cudaSuccess;
    case cudaMemPoolAttrUsedMemHigh:
      *u64 = memPool->used_high;
      return cudaSuccess;
  }
  return fail(cudaErrorInvalidValue);
}

cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, std::size_t minBytesToKeep) {
  count_call();
  static_cast<void>(minBytesToKeep);  // nothing is kept beyond what is in use
  auto& t = pools();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.live.count(memPool) != 0 ? cudaSuccess : fail(cudaErrorInvalidValue);
}
