// Surface objects over arrays, and the reads and writes of kernels through them with their
// boundary modes (see kivcu_hostrt/surfaces.h).
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "arrays.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// Creating a surface object copies the array's base address and dimensions into a record, and the
// record's own address becomes the handle. Kernel accesses turn that handle back into a record,
// check its live flag without taking the lock, and copy bytes to or from the array's memory after
// applying the boundary mode. The table's set of live records, guarded by its mutex, is what
// destroy and the descriptor query check handles against. Destroying clears the flag and queues
// the record for reuse by a later create.
struct surface_record {
  cudaResourceDesc res;
  std::atomic<bool> live;
  char* data;
  std::size_t row, height, slices, slice;  // bytes per row, rows, slices, bytes per slice
};

struct surface_table {
  std::mutex mu;
  std::set<const surface_record*> live;
  std::vector<surface_record*> retired;  // of destroyed objects, for the next ones
};
// Never destroyed, and neither are the records, which new objects take again (as texture objects',
// see textures.cpp).
surface_table& surfaces() {
  static surface_table* const t = new surface_table;
  return *t;
}

// A record for a new object: one a destroyed object left, if there is one.
surface_record* take_record() {
  auto& t = surfaces();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    if (!t.retired.empty()) {
      surface_record* r = t.retired.back();
      t.retired.pop_back();
      return r;
    }
  }
  return new surface_record();
}

// Looks the handle up as a pointer value and does not dereference it, so an arbitrary number gives
// nullptr.
surface_record* live_surface(cudaSurfaceObject_t h) {
  auto* r = reinterpret_cast<surface_record*>(static_cast<std::uintptr_t>(h));
  auto& t = surfaces();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.live.count(r) != 0 ? r : nullptr;
}

long long clamp_to(long long v, long long lo, long long hi) {
  return std::min(std::max(v, lo), hi);
}

}  // namespace
}  // namespace internal

namespace detail {

// x is a byte offset within the row, while y and z count rows and slices.
void surface_access(cudaSurfaceObject_t s, void* data, std::size_t bytes, int x, int y, int z,
                    cudaSurfaceBoundaryMode mode, bool write) {
  namespace in = internal;
  const auto* r = reinterpret_cast<const in::surface_record*>(static_cast<std::uintptr_t>(s));
  if (r == nullptr || !r->live.load(std::memory_order_acquire)) {
    if (!write) std::memset(data, 0, bytes);
    return;
  }
  const auto row = static_cast<long long>(r->row);
  const auto n = static_cast<long long>(bytes);
  long long px = x;
  long long py = y;
  long long pz = z;
  // The whole element must fit in the row: with 64-byte rows and 16 bytes, x = 48 is inside and x
  // = 49 is not. Signed arithmetic keeps negative coordinates negative.
  const bool inside = px >= 0 && px + n <= row && py >= 0 &&
                      py < static_cast<long long>(r->height) && pz >= 0 &&
                      pz < static_cast<long long>(r->slices);
  if (!inside) {
    if (mode == cudaBoundaryModeClamp) {
      // The upper bound is the last start that holds a whole element: row 64, n 16 and x = 60 give
      // 48.
      px = in::clamp_to(px, 0, row - n);
      py = in::clamp_to(py, 0, static_cast<long long>(r->height) - 1);
      pz = in::clamp_to(pz, 0, static_cast<long long>(r->slices) - 1);
    } else if (mode == cudaBoundaryModeTrap && in::can_leave_kernel()) {
      // The exit details must be filled in before leave_kernel. The address uses the unclamped
      // coordinates, so x = -4 in the first row reports 4 bytes before the data.
      in::kernel_exit& e = in::last_exit();
      e.cause = cudaErrorIllegalAddress;
      e.address =
          reinterpret_cast<std::uintptr_t>(r->data) +
          static_cast<std::uintptr_t>(pz * static_cast<long long>(r->slice) + py * row + px);
      e.write = write;
      in::leave_kernel();
    } else {
      // Zero mode, and trap where the kernel can't be left: reads give zeros and writes are
      // dropped.
      if (!write) std::memset(data, 0, bytes);
      return;
    }
  }
  char* p = r->data + static_cast<std::size_t>(pz) * r->slice +
            static_cast<std::size_t>(py) * r->row + static_cast<std::size_t>(px);
  if (write) {
    std::memcpy(p, data, bytes);
  } else {
    std::memcpy(data, p, bytes);
  }
}

}  // namespace detail
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;

cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* pSurfObject,
                                    const cudaResourceDesc* pResDesc) {
  namespace in = kivcu_hostrt::internal;
  count_call();
  if (pSurfObject == nullptr || pResDesc == nullptr || pResDesc->resType != cudaResourceTypeArray) {
    return fail(cudaErrorInvalidValue);
  }
  const cudaArray* a =
      pResDesc->res.array.array == nullptr ? nullptr : in::live_array(pResDesc->res.array.array);
  if (a == nullptr) return fail(cudaErrorInvalidResourceHandle);
  if ((a->flags & cudaArraySurfaceLoadStore) == 0) return fail(cudaErrorInvalidValue);
  // Taken only after every check has passed, so no failure path has a record to give back.
  in::surface_record* r = in::take_record();
  r->res = *pResDesc;
  r->data = a->data;
  r->row = a->row();
  r->height = a->height;
  r->slices = a->slices;
  r->slice = a->slice();
  // Release order publishes the fields above to an access whose acquire load sees true.
  r->live.store(true, std::memory_order_release);
  auto& t = in::surfaces();
  std::lock_guard<std::mutex> lock(t.mu);
  t.live.insert(r);
  *pSurfObject = static_cast<cudaSurfaceObject_t>(reinterpret_cast<std::uintptr_t>(r));
  return cudaSuccess;
}

cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject) {
  namespace in = kivcu_hostrt::internal;
  count_call();
  if (surfObject == 0) return cudaSuccess;
  auto& t = in::surfaces();
  std::lock_guard<std::mutex> lock(t.mu);
  auto* r = reinterpret_cast<in::surface_record*>(static_cast<std::uintptr_t>(surfObject));
  // The erase also validates: an unknown or already destroyed handle fails here, so a record isn't
  // queued twice.
  if (t.live.erase(r) == 0) return fail(cudaErrorInvalidValue);
  r->live.store(false, std::memory_order_release);
  t.retired.push_back(r);
  return cudaSuccess;
}

cudaError_t cudaGetSurfaceObjectResourceDesc(cudaResourceDesc* pResDesc,
                                             cudaSurfaceObject_t surfObject) {
  count_call();
  const auto* r = kivcu_hostrt::internal::live_surface(surfObject);
  if (r == nullptr || pResDesc == nullptr) return fail(cudaErrorInvalidValue);
  *pResDesc = r->res;
  return cudaSuccess;
}
