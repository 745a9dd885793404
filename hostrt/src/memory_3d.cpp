// 3-D memory: pitched allocations of slices, the copy of a box between pitched memory and arrays
// (cudaMemcpy3D and its peer and stream forms), and the set of a box. Every call checks the whole
// span it touches, from the box's first byte to its last, against the live allocations as
// cudaMemcpy does, then works row by row.
#include <cstring>

#include "arrays.h"
#include "capture.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// Rows a cache line apart, as cudaMallocPitch lays them out.
constexpr std::size_t kPitchAlignment = 64;
// What cudaDeviceProp::memPitch reports.
constexpr std::size_t kMaxPitch = 2147483647;

// a * b + c, false if it overflows.
bool mul_add(std::size_t a, std::size_t b, std::size_t c, std::size_t* out) {
  std::size_t p = 0;
  return !__builtin_mul_overflow(a, b, &p) && !__builtin_add_overflow(p, c, out);
}

// Bytes from a box's first byte to its last; false if that overflows.
bool box_span(const box_layout& b, std::size_t width, std::size_t height, std::size_t depth,
              std::size_t* bytes) {
  std::size_t rows = 0;
  return mul_add(depth - 1, b.slice, 0, &rows) && mul_add(height - 1, b.pitch, rows, &rows) &&
         !__builtin_add_overflow(rows, width, bytes);
}

bool valid_kind(cudaMemcpyKind kind) {
  return static_cast<int>(kind) >= 0 && static_cast<int>(kind) <= 4;
}

// One side of a 3-D copy: an array (positions and widths in its elements) or pitched memory.
struct copy_side {
  cudaArray* array;
  cudaPos pos;
  cudaPitchedPtr ptr;
};

// The box's layout on one side, for width bytes of height rows of depth slices; the error the copy
// gives if the box does not fit there.
cudaError_t side_layout(const copy_side& s, std::size_t width, std::size_t height,
                        std::size_t depth, std::size_t elem, box_layout* out) {
  if (s.array != nullptr) {
    std::size_t x = 0;
    if (!mul_add(s.pos.x, elem, 0, &x)) return cudaErrorInvalidValue;
    return array_box(*s.array, x, s.pos.y, s.pos.z, width, height, depth, out)
               ? cudaSuccess
               : cudaErrorInvalidValue;
  }
  const cudaPitchedPtr& p = s.ptr;
  if (p.pitch > kMaxPitch) return cudaErrorInvalidPitchValue;
  std::size_t right = 0;
  if (__builtin_add_overflow(s.pos.x, width, &right) || right > p.pitch) {
    return cudaErrorInvalidPitchValue;
  }
  // Rows past a slice's height would run into the next slice.
  std::size_t bottom = 0;
  if ((depth > 1 || s.pos.z > 0) &&
      (__builtin_add_overflow(s.pos.y, height, &bottom) || bottom > p.ysize)) {
    return cudaErrorInvalidValue;
  }
  std::size_t slice = 0;
  std::size_t offset = 0;
  if (!mul_add(p.pitch, p.ysize, 0, &slice) || !mul_add(s.pos.z, slice, 0, &offset) ||
      !mul_add(s.pos.y, p.pitch, offset, &offset) || !mul_add(1, offset, s.pos.x, &offset)) {
    return cudaErrorInvalidValue;
  }
  *out = box_layout{static_cast<char*>(p.ptr) + offset, p.pitch, slice};
  return cudaSuccess;
}

// The copy of cudaMemcpy3D and cudaMemcpy3DPeer once the call is counted and its direction known.
cudaError_t copy_3d(const copy_side& dst, const copy_side& src, cudaExtent extent,
                    cudaMemcpyKind kind) {
  if (!valid_kind(kind)) return cudaErrorInvalidMemcpyDirection;
  // Each side is an array or memory, not both and not neither.
  if ((dst.array != nullptr) == (dst.ptr.ptr != nullptr) ||
      (src.array != nullptr) == (src.ptr.ptr != nullptr)) {
    return cudaErrorInvalidValue;
  }
  std::size_t elem = 1;
  if (dst.array != nullptr && src.array != nullptr && dst.array->elem != src.array->elem) {
    return cudaErrorInvalidValue;
  }
  if (dst.array != nullptr) elem = dst.array->elem;
  if (src.array != nullptr) elem = src.array->elem;
  std::size_t width = 0;
  if (!mul_add(extent.width, elem, 0, &width)) return cudaErrorInvalidValue;
  if (width == 0 || extent.height == 0 || extent.depth == 0) return cudaSuccess;
  box_layout d{};
  box_layout s{};
  if (const cudaError_t e = side_layout(dst, width, extent.height, extent.depth, elem, &d)) {
    return e;
  }
  if (const cudaError_t e = side_layout(src, width, extent.height, extent.depth, elem, &s)) {
    return e;
  }
  return copy_box(d, s, width, extent.height, extent.depth, kind);
}

cudaError_t checked_array(cudaArray_t a, cudaArray** out) {
  *out = nullptr;
  if (a == nullptr) return cudaSuccess;
  *out = live_array(a);
  return *out == nullptr ? cudaErrorInvalidResourceHandle : cudaSuccess;
}

}  // namespace

cudaError_t copy_box(const box_layout& dst, const box_layout& src, std::size_t width,
                     std::size_t height, std::size_t depth, cudaMemcpyKind kind) {
  if (!valid_kind(kind)) return cudaErrorInvalidMemcpyDirection;
  if (width == 0 || height == 0 || depth == 0) return cudaSuccess;
  std::size_t dn = 0;
  std::size_t sn = 0;
  if (!box_span(dst, width, height, depth, &dn) || !box_span(src, width, height, depth, &sn)) {
    return cudaErrorInvalidValue;
  }
  if (dst.first == nullptr || src.first == nullptr) return cudaErrorInvalidValue;
  auto& m = memory();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    if (const cudaError_t e = copy_allowed(m, dst.first, dn, src.first, sn, kind)) return e;
  }
  for (std::size_t z = 0; z < depth; ++z) {
    for (std::size_t y = 0; y < height; ++y) {
      std::memmove(dst.first + z * dst.slice + y * dst.pitch,
                   src.first + z * src.slice + y * src.pitch, width);
    }
  }
  return cudaSuccess;
}

bool array_box(const cudaArray& a, std::size_t x, std::size_t y, std::size_t z, std::size_t width,
               std::size_t height, std::size_t depth, box_layout* out) {
  std::size_t right = 0;
  std::size_t bottom = 0;
  std::size_t back = 0;
  if (__builtin_add_overflow(x, width, &right) || right > a.row() ||
      __builtin_add_overflow(y, height, &bottom) || bottom > a.height ||
      __builtin_add_overflow(z, depth, &back) || back > a.slices) {
    return false;
  }
  *out = box_layout{a.data + z * a.slice() + y * a.row() + x, a.row(), a.slice()};
  return true;
}

}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::settle;

cudaError_t cudaMalloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent) {
  namespace in = kivcu_hostrt::internal;
  if (pitchedDevPtr == nullptr || extent.width > SIZE_MAX - in::kPitchAlignment) {
    count_call();
    return fail(pitchedDevPtr == nullptr ? cudaErrorInvalidValue : cudaErrorMemoryAllocation);
  }
  const std::size_t pitch =
      (extent.width + in::kPitchAlignment - 1) / in::kPitchAlignment * in::kPitchAlignment;
  std::size_t bytes = 0;
  if (!in::mul_add(pitch, extent.height, 0, &bytes) ||
      !in::mul_add(bytes, extent.depth, 0, &bytes)) {
    count_call();
    return fail(cudaErrorMemoryAllocation);
  }
  void* p = nullptr;
  const cudaError_t e = in::allocate(&p, bytes, in::memory_kind::device);
  if (e == cudaSuccess) *pitchedDevPtr = cudaPitchedPtr{p, pitch, extent.width, extent.height};
  return e;
}

cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p) {
  namespace in = kivcu_hostrt::internal;
  count_call();
  if (const cudaError_t e = settle()) return e;  // a blocking copy: the work before it first
  if (p == nullptr) return fail(cudaErrorInvalidValue);
  in::copy_side dst{nullptr, p->dstPos, p->dstPtr};
  in::copy_side src{nullptr, p->srcPos, p->srcPtr};
  if (const cudaError_t e = in::checked_array(p->dstArray, &dst.array)) return fail(e);
  if (const cudaError_t e = in::checked_array(p->srcArray, &src.array)) return fail(e);
  if (const cudaError_t e = in::copy_3d(dst, src, p->extent, p->kind)) return fail(e);
  return cudaSuccess;
}

cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream) {
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) {
    count_call();
    return fail(e);
  }
  if (p != nullptr) {
    kivcu_hostrt::internal::node_work w;
    w.copy = *p;
    cudaError_t captured = cudaSuccess;
    if (kivcu_hostrt::internal::captured(stream, cudaGraphNodeTypeMemcpy, std::move(w),
                                         &captured)) {
      return captured;
    }
  }
  const cudaError_t r = cudaMemcpy3D(p);
  kivcu_hostrt::internal::stream_work_done(stream);
  return r;
}

// Each side must be device memory (or an array) of the device named for it, as cudaMemcpyPeer
// asks; the copy is then cudaMemcpy3D's between device memory.
cudaError_t cudaMemcpy3DPeer(const cudaMemcpy3DPeerParms* p) {
  namespace in = kivcu_hostrt::internal;
  count_call();
  if (const cudaError_t e = settle()) return e;  // a blocking copy: the work before it first
  if (p == nullptr) return fail(cudaErrorInvalidValue);
  const int devices = kivcu_hostrt::device_count();
  if (p->srcDevice < 0 || p->srcDevice >= devices || p->dstDevice < 0 || p->dstDevice >= devices) {
    return fail(cudaErrorInvalidDevice);
  }
  in::copy_side dst{nullptr, p->dstPos, p->dstPtr};
  in::copy_side src{nullptr, p->srcPos, p->srcPtr};
  if (const cudaError_t e = in::checked_array(p->dstArray, &dst.array)) return fail(e);
  if (const cudaError_t e = in::checked_array(p->srcArray, &src.array)) return fail(e);
  const auto on = [](const in::copy_side& s, int device) {
    if (s.array != nullptr) return s.array->device == device;
    if (s.ptr.ptr == nullptr) return true;  // copy_3d refuses a side with neither
    auto& m = in::memory();
    std::lock_guard<std::mutex> lock(m.mu);
    const in::allocation* a = m.holding(s.ptr.ptr);
    return a != nullptr && a->kind == in::memory_kind::device && a->device == device;
  };
  if (!on(dst, p->dstDevice) || !on(src, p->srcDevice)) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = in::copy_3d(dst, src, p->extent, cudaMemcpyDeviceToDevice)) {
    return fail(e);
  }
  return cudaSuccess;
}

cudaError_t cudaMemcpy3DPeerAsync(const cudaMemcpy3DPeerParms* p, cudaStream_t stream) {
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) {
    count_call();
    return fail(e);
  }
  const cudaError_t r = cudaMemcpy3DPeer(p);
  kivcu_hostrt::internal::stream_work_done(stream);
  return r;
}

cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent) {
  namespace in = kivcu_hostrt::internal;
  count_call();
  if (const cudaError_t e = settle()) return e;  // a blocking set: the work before it first
  const cudaPitchedPtr& p = pitchedDevPtr;
  if (extent.width > p.pitch || (extent.depth > 1 && extent.height > p.ysize)) {
    return fail(cudaErrorInvalidValue);
  }
  if (extent.width == 0 || extent.height == 0 || extent.depth == 0) return cudaSuccess;
  std::size_t slice = 0;
  std::size_t n = 0;
  if (!in::mul_add(p.pitch, p.ysize, 0, &slice) ||
      !in::box_span(in::box_layout{static_cast<char*>(p.ptr), p.pitch, slice}, extent.width,
                    extent.height, extent.depth, &n)) {
    return fail(cudaErrorInvalidValue);
  }
  auto& m = in::memory();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    if (!in::set_allowed(m, p.ptr, n)) return fail(cudaErrorInvalidValue);
  }
  auto* d = static_cast<char*>(p.ptr);
  for (std::size_t z = 0; z < extent.depth; ++z) {
    for (std::size_t y = 0; y < extent.height; ++y) {
      std::memset(d + z * slice + y * p.pitch, value, extent.width);
    }
  }
  return cudaSuccess;
}

cudaError_t cudaMemset3DAsync(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent,
                              cudaStream_t stream) {
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) {
    count_call();
    return fail(e);
  }
  // Captured, the set is a memset node per slice, one after another.
  const cudaPitchedPtr& p = pitchedDevPtr;
  if (extent.width <= p.pitch && (extent.depth <= 1 || extent.height <= p.ysize) &&
      extent.width != 0 && extent.height != 0 && extent.depth != 0) {
    for (std::size_t z = 0; z < extent.depth; ++z) {
      char* slice = static_cast<char*>(p.ptr) + z * p.pitch * p.ysize;
      cudaError_t captured = cudaSuccess;
      if (!kivcu_hostrt::internal::captured(
              stream, cudaGraphNodeTypeMemset,
              kivcu_hostrt::internal::set_work(slice, p.pitch, value, extent.width, extent.height),
              &captured)) {
        break;  // not capturing (known at the first slice)
      }
      if (captured != cudaSuccess || z + 1 == extent.depth) return captured;
    }
  }
  const cudaError_t r = cudaMemset3D(pitchedDevPtr, value, extent);
  kivcu_hostrt::internal::stream_work_done(stream);
  return r;
}
