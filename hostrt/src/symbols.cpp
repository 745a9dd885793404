// Copies into and out of symbols (__constant__ and __device__ variables), which on the host
// backend are plain globals: the range is checked against the variable, the other side against
// the device memory table as cudaMemcpy checks it.
#include <cstring>

#include "capture.h"
#include "internal.h"

namespace kivcu_hostrt {
namespace detail {

cudaError_t copy_symbol(void* symbol, std::size_t symbol_size, void* other, std::size_t count,
                        std::size_t offset, cudaMemcpyKind kind, bool to_symbol,
                        cudaStream_t stream) {
  using internal::fail;
  internal::count_call();
  if (internal::check_stream(stream) != cudaSuccess) return fail(cudaErrorInvalidResourceHandle);
  {
    internal::node_work w;  // a copy node of a capture, checked as it runs
    w.is_symbol_copy = true;
    w.symbol = internal::symbol_copy{symbol, symbol_size, other, count, offset, kind, to_symbol};
    cudaError_t captured = cudaSuccess;
    if (internal::captured(stream, cudaGraphNodeTypeMemcpy, std::move(w), &captured)) {
      return captured;
    }
  }
  if (const cudaError_t e = internal::settle()) return e;
  const bool host_side =
      to_symbol ? kind == cudaMemcpyHostToDevice : kind == cudaMemcpyDeviceToHost;
  if (!host_side && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault) {
    return fail(cudaErrorInvalidMemcpyDirection);
  }
  if (offset > symbol_size || count > symbol_size - offset) return fail(cudaErrorInvalidValue);
  if (count == 0) return cudaSuccess;
  if (other == nullptr) return fail(cudaErrorInvalidValue);
  auto& m = internal::memory();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    // A symbol is a variable of the program; an object inside cudaMalloc'd memory is not one.
    if (m.covers(symbol, 1)) return fail(cudaErrorInvalidSymbol);
    const bool other_in = m.covers(other, 1);
    const bool other_device = m.covers(other, count);
    if (host_side && other_in) return fail(cudaErrorInvalidValue);
    if (kind == cudaMemcpyDeviceToDevice && !other_device) return fail(cudaErrorInvalidValue);
    if (kind == cudaMemcpyDefault && other_in && !other_device) return fail(cudaErrorInvalidValue);
  }
  char* at = static_cast<char*>(symbol) + offset;
  if (to_symbol) {
    std::memmove(at, other, count);
  } else {
    std::memmove(other, at, count);
  }
  return cudaSuccess;
}

}  // namespace detail
}  // namespace kivcu_hostrt
