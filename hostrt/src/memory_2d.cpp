// Pitched memory: an allocation of rows a pitch apart, and the copies and sets of a rectangle of
// rows. Each call checks the whole span it touches (from the first row's first byte to the last
// row's last) as cudaMemcpy and cudaMemset check their range, then works row by row.
#include <cstring>

#include "capture.h"
#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// Rows are a cache line apart at least: a row then starts where the host reads memory.
constexpr std::size_t kPitchAlignment = 64;
// What cudaDeviceProp::memPitch reports.
constexpr std::size_t kMaxPitch = 2147483647;

// Bytes from the first row's start to the last row's end; false if that overflows.
bool span(std::size_t pitch, std::size_t width, std::size_t height, std::size_t* bytes) {
  if (height == 0 || width == 0) {
    *bytes = 0;
    return true;
  }
  if (pitch != 0 && height - 1 > (SIZE_MAX - width) / pitch) return false;
  *bytes = pitch * (height - 1) + width;
  return true;
}

}  // namespace
}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::memory;
using kivcu_hostrt::internal::settle;
using kivcu_hostrt::internal::sticky_error;

cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width,
                            std::size_t height) {
  namespace in = kivcu_hostrt::internal;
  if (pitch == nullptr || width > SIZE_MAX - in::kPitchAlignment) {
    count_call();
    return fail(pitch == nullptr ? cudaErrorInvalidValue : cudaErrorMemoryAllocation);
  }
  const std::size_t p =
      (width + in::kPitchAlignment - 1) / in::kPitchAlignment * in::kPitchAlignment;
  if (p != 0 && height > SIZE_MAX / p) {
    count_call();
    return fail(cudaErrorMemoryAllocation);
  }
  const cudaError_t e = in::allocate(devPtr, p * height, in::memory_kind::device);
  if (e == cudaSuccess) *pitch = p;
  return e;
}

cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                         std::size_t width, std::size_t height, cudaMemcpyKind kind) {
  namespace in = kivcu_hostrt::internal;
  count_call();
  if (const cudaError_t e = settle()) return e;
  if (static_cast<int>(kind) < 0 || static_cast<int>(kind) > 4) {
    return fail(cudaErrorInvalidMemcpyDirection);
  }
  if (width > dpitch || width > spitch || dpitch > in::kMaxPitch || spitch > in::kMaxPitch) {
    return fail(cudaErrorInvalidPitchValue);
  }
  std::size_t dn = 0;
  std::size_t sn = 0;
  if (!in::span(dpitch, width, height, &dn) || !in::span(spitch, width, height, &sn)) {
    return fail(cudaErrorInvalidValue);
  }
  if (dn == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
  auto& m = memory();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    if (const cudaError_t e = in::copy_allowed(m, dst, dn, src, sn, kind)) return fail(e);
  }
  auto* d = static_cast<char*>(dst);
  const auto* s = static_cast<const char*>(src);
  for (std::size_t row = 0; row < height; ++row) {
    std::memmove(d + row * dpitch, s + row * spitch, width);
  }
  return cudaSuccess;
}

cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                              std::size_t width, std::size_t height, cudaMemcpyKind kind,
                              cudaStream_t stream) {
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) {
    count_call();
    return fail(e);
  }
  cudaError_t captured = cudaSuccess;
  if (width != 0 && height != 0 &&
      kivcu_hostrt::internal::captured(
          stream, cudaGraphNodeTypeMemcpy,
          kivcu_hostrt::internal::copy_work_2d(dst, dpitch, src, spitch, width, height, kind),
          &captured)) {
    return captured;
  }
  return cudaMemcpy2D(dst, dpitch, src, spitch, width, height, kind);
}

// In the stream's order: its earlier work first (done when issued today, waited for should it
// run later), then the set.
cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width,
                              std::size_t height, cudaStream_t stream) {
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) {
    count_call();
    return fail(e);
  }
  cudaError_t captured = cudaSuccess;
  if (width != 0 && height != 0 &&
      kivcu_hostrt::internal::captured(
          stream, cudaGraphNodeTypeMemset,
          kivcu_hostrt::internal::set_work(devPtr, pitch, value, width, height), &captured)) {
    return captured;
  }
  if (const cudaError_t e = cudaStreamSynchronize(stream)) return e;
  return cudaMemset2D(devPtr, pitch, value, width, height);
}

cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width,
                         std::size_t height) {
  namespace in = kivcu_hostrt::internal;
  count_call();
  if (const cudaError_t e = settle()) return e;
  std::size_t n = 0;
  if (width > pitch || !in::span(pitch, width, height, &n)) return fail(cudaErrorInvalidValue);
  if (n == 0) return cudaSuccess;
  auto& m = memory();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    if (!in::set_allowed(m, devPtr, n)) return fail(cudaErrorInvalidValue);
  }
  auto* d = static_cast<char*>(devPtr);
  for (std::size_t row = 0; row < height; ++row) std::memset(d + row * pitch, value, width);
  return cudaSuccess;
}
