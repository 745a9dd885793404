// The driver's memory calls: allocations, copies and sets (cuMem*), and cuPointerGetAttribute,
// each on the runtime's memory table and calls. The current context they need is
// driver_contexts.cpp's (in_context, primary_context), the runtime's calls made for the driver
// go through driver_api.cpp's (through, see driver.h).
#include <cstring>
#include <iterator>
#include <mutex>

#include "driver.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// Sets n elements of `size` bytes from `value`, checked as cudaMemset checks its range.
CUresult set_elements(CUdeviceptr dst, const void* value, std::size_t size, std::size_t n,
                      CUstream stream) {
  // Comes first because it sets self().device to the current context's device, which peek_sticky
  // reads below.
  if (const CUresult r = in_context()) return r;
  // The address must be a multiple of the element size: 0x1002 % 4 is 2, so a D32 set there is
  // refused, while a D8 set takes any address. An empty set is held to this too.
  if (dst % size != 0) return CUDA_ERROR_INVALID_VALUE;
  if (const cudaError_t e = check_stream(stream)) return to_driver(e);
  await_mark(last_mark());  // after the work queued before it, as the runtime's sets
  // Read after the wait, so that an error the awaited work has recorded by then stops this set
  // before it writes.
  if (const cudaError_t e = peek_sticky(self().device)) return to_driver(e);
  // Comes after the context, alignment, stream and sticky checks, so an empty set can still fail
  // on those, but its address is not looked up.
  if (n == 0) return CUDA_SUCCESS;
  // Keeps n * size from wrapping: with 64-bit sizes and 4-byte elements, n = 2^62 would give 0
  // bytes, and the range check would judge an empty range while the loop ran on.
  if (n > static_cast<std::size_t>(-1) / size) return CUDA_ERROR_INVALID_VALUE;
  auto* p = static_cast<unsigned char*>(address(dst));
  {
    // The lock covers the table lookup only, so a long fill does not hold other threads off the
    // table.
    auto& m = memory();
    std::lock_guard<std::mutex> lock(m.mu);
    if (!set_allowed(m, p, n * size)) return CUDA_ERROR_INVALID_VALUE;
  }
  // The calling thread does the writing, so the Async forms too have set their bytes on return. A
  // D16 set of 3 elements writes at offsets 0, 2 and 4.
  for (std::size_t i = 0; i < n; ++i) std::memcpy(p + i * size, value, size);
  stream_work_done(stream);
  return CUDA_SUCCESS;
}

// Every cuMemcpy* below ends here. The stream counts only when async is true; the blocking callers
// pass nullptr, which is dropped.
CUresult copy(void* dst, const void* src, std::size_t n, cudaMemcpyKind kind, CUstream stream,
              bool async) {
  if (const CUresult r = in_context()) return r;
  return through([&] {
    return async ? cudaMemcpyAsync(dst, src, n, kind, stream) : cudaMemcpy(dst, src, n, kind);
  });
}

}  // namespace
}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::address;
using kivcu_hostrt::internal::in_context;
using kivcu_hostrt::internal::ready;
using kivcu_hostrt::internal::through;

extern "C" {

// The address goes to a local first, so *dptr is written only on success.
CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t bytesize) {
  if (const CUresult r = in_context()) return r;
  if (dptr == nullptr || bytesize == 0) return CUDA_ERROR_INVALID_VALUE;
  void* p = nullptr;
  if (const CUresult r = through([&] { return cudaMalloc(&p, bytesize); })) return r;
  *dptr = static_cast<CUdeviceptr>(reinterpret_cast<std::uintptr_t>(p));
  return CUDA_SUCCESS;
}

// A zero dptr is not singled out: cudaFree decides what it means.
CUresult cuMemFree_v2(CUdeviceptr dptr) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaFree(address(dptr)); });
}

CUresult cuMemGetInfo_v2(size_t* free, size_t* total) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaMemGetInfo(free, total); });
}

// Gives no direction: cudaMemcpyDefault leaves the runtime to infer it from the two addresses.
CUresult cuMemcpy(CUdeviceptr dst, CUdeviceptr src, size_t ByteCount) {
  return kivcu_hostrt::internal::copy(address(dst), address(src), ByteCount, cudaMemcpyDefault,
                                      nullptr, false);
}
CUresult cuMemcpyAsync(CUdeviceptr dst, CUdeviceptr src, size_t ByteCount, CUstream hStream) {
  return kivcu_hostrt::internal::copy(address(dst), address(src), ByteCount, cudaMemcpyDefault,
                                      hStream, true);
}
// Only the device side is a CUdeviceptr and needs address(); the host pointer is passed as it is.
CUresult cuMemcpyHtoD_v2(CUdeviceptr dstDevice, const void* srcHost, size_t ByteCount) {
  return kivcu_hostrt::internal::copy(address(dstDevice), srcHost, ByteCount,
                                      cudaMemcpyHostToDevice, nullptr, false);
}
CUresult cuMemcpyDtoH_v2(void* dstHost, CUdeviceptr srcDevice, size_t ByteCount) {
  return kivcu_hostrt::internal::copy(dstHost, address(srcDevice), ByteCount,
                                      cudaMemcpyDeviceToHost, nullptr, false);
}
CUresult cuMemcpyDtoD_v2(CUdeviceptr dstDevice, CUdeviceptr srcDevice, size_t ByteCount) {
  return kivcu_hostrt::internal::copy(address(dstDevice), address(srcDevice), ByteCount,
                                      cudaMemcpyDeviceToDevice, nullptr, false);
}
CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dstDevice, const void* srcHost, size_t ByteCount,
                              CUstream hStream) {
  return kivcu_hostrt::internal::copy(address(dstDevice), srcHost, ByteCount,
                                      cudaMemcpyHostToDevice, hStream, true);
}
CUresult cuMemcpyDtoHAsync_v2(void* dstHost, CUdeviceptr srcDevice, size_t ByteCount,
                              CUstream hStream) {
  return kivcu_hostrt::internal::copy(dstHost, address(srcDevice), ByteCount,
                                      cudaMemcpyDeviceToHost, hStream, true);
}
CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr dstDevice, CUdeviceptr srcDevice, size_t ByteCount,
                              CUstream hStream) {
  return kivcu_hostrt::internal::copy(address(dstDevice), address(srcDevice), ByteCount,
                                      cudaMemcpyDeviceToDevice, hStream, true);
}

// N counts elements, not bytes, in all the cuMemsetD* calls. Passing the parameter's own address
// is fine, as set_elements has finished with it when it returns.
CUresult cuMemsetD8_v2(CUdeviceptr dstDevice, unsigned char uc, size_t N) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &uc, sizeof uc, N, nullptr);
}
CUresult cuMemsetD16_v2(CUdeviceptr dstDevice, unsigned short us, size_t N) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &us, sizeof us, N, nullptr);
}
// N = 8 covers 32 bytes here, 16 in the D16 form and 8 in the D8 form.
CUresult cuMemsetD32_v2(CUdeviceptr dstDevice, unsigned int ui, size_t N) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &ui, sizeof ui, N, nullptr);
}
// The Async forms differ from the others only in the stream that is checked and told of the
// finished work.
CUresult cuMemsetD8Async(CUdeviceptr dstDevice, unsigned char uc, size_t N, CUstream hStream) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &uc, sizeof uc, N, hStream);
}
CUresult cuMemsetD16Async(CUdeviceptr dstDevice, unsigned short us, size_t N, CUstream hStream) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &us, sizeof us, N, hStream);
}
CUresult cuMemsetD32Async(CUdeviceptr dstDevice, unsigned int ui, size_t N, CUstream hStream) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &ui, sizeof ui, N, hStream);
}

// Asks for ready() rather than in_context(), so it also answers a thread with no context current.
// The attribute decides the type data must point to, which the caller has to match.
CUresult cuPointerGetAttribute(void* data, CUpointer_attribute attribute, CUdeviceptr ptr) {
  if (const CUresult r = ready()) return r;
  if (data == nullptr) return CUDA_ERROR_INVALID_VALUE;
  void* const p = address(ptr);
  cudaPointerAttributes a;
  if (const CUresult r = through([&] { return cudaPointerGetAttributes(&a, p); })) return r;
  // Refuses unknown memory whatever the attribute, so the cases below may assume a pointer the
  // runtime knows.
  if (a.type == cudaMemoryTypeUnregistered) return CUDA_ERROR_INVALID_VALUE;
  // The allocation (or registered range) that holds p.
  std::uintptr_t start = 0;
  std::size_t size = 0;
  {
    auto& m = kivcu_hostrt::internal::memory();
    std::lock_guard<std::mutex> lock(m.mu);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    // upper_bound gives the first block that starts after p, so the one before it is the only
    // candidate. With blocks at 1000 (size 100) and 2000, p = 1050 finds 2000, steps back to 1000,
    // and 1050 < 1100 holds; p = 1100 is outside.
    auto it = m.live.upper_bound(at);
    auto reg = m.registered.upper_bound(at);
    // The begin() test must come first: std::prev of begin() is undefined, and so it is for an
    // empty map.
    if (it != m.live.begin() && at < std::prev(it)->first + std::prev(it)->second.size) {
      start = std::prev(it)->first;
      size = std::prev(it)->second.size;
    } else if (reg != m.registered.begin() && at < std::prev(reg)->first + std::prev(reg)->second) {
      // The registered map holds the size itself, where the live map holds a record with a size in
      // it.
      start = std::prev(reg)->first;
      size = std::prev(reg)->second;
    }
  }
  const auto as_ptr = [](const void* q) {
    return static_cast<CUdeviceptr>(reinterpret_cast<std::uintptr_t>(q));
  };
  // There is no default: a value that no case names drops out to the return at the end.
  switch (attribute) {
    // Names the primary context of the memory's device, even if the memory was allocated with a
    // cuCtxCreate context current.
    case CU_POINTER_ATTRIBUTE_CONTEXT:
      *static_cast<CUcontext*>(data) = kivcu_hostrt::internal::primary_context(a.device);
      return CUDA_SUCCESS;
    // Anything that is not host memory, managed memory included, is reported as device memory.
    case CU_POINTER_ATTRIBUTE_MEMORY_TYPE:
      *static_cast<unsigned*>(data) =
          a.type == cudaMemoryTypeHost ? CU_MEMORYTYPE_HOST : CU_MEMORYTYPE_DEVICE;
      return CUDA_SUCCESS;
    case CU_POINTER_ATTRIBUTE_DEVICE_POINTER:
      *static_cast<CUdeviceptr*>(data) = as_ptr(a.devicePointer);
      return CUDA_SUCCESS;
    case CU_POINTER_ATTRIBUTE_HOST_POINTER:
      // Memory without a host address is an error here, and *data keeps its old value.
      if (a.hostPointer == nullptr) return CUDA_ERROR_INVALID_VALUE;
      *static_cast<void**>(data) = a.hostPointer;
      return CUDA_SUCCESS;
    case CU_POINTER_ATTRIBUTE_IS_MANAGED:
      *static_cast<unsigned*>(data) = a.type == cudaMemoryTypeManaged ? 1U : 0U;
      return CUDA_SUCCESS;
    case CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL:
      *static_cast<int*>(data) = a.device;
      return CUDA_SUCCESS;
    case CU_POINTER_ATTRIBUTE_RANGE_START_ADDR:
      *static_cast<CUdeviceptr*>(data) = static_cast<CUdeviceptr>(start);
      return CUDA_SUCCESS;
    case CU_POINTER_ATTRIBUTE_RANGE_SIZE:
      *static_cast<size_t*>(data) = size;
      return CUDA_SUCCESS;
    // Constant, since unregistered pointers were turned away above.
    case CU_POINTER_ATTRIBUTE_MAPPED:
      *static_cast<unsigned*>(data) = 1U;
      return CUDA_SUCCESS;
    // Attributes that are recognised but not served get NOT_SUPPORTED, which sets them apart from
    // numbers that are no listed attribute (INVALID_VALUE). *data is not written.
    case CU_POINTER_ATTRIBUTE_P2P_TOKENS:
    case CU_POINTER_ATTRIBUTE_SYNC_MEMOPS:
    case CU_POINTER_ATTRIBUTE_BUFFER_ID:
    case CU_POINTER_ATTRIBUTE_IS_LEGACY_CUDA_IPC_CAPABLE:
    case CU_POINTER_ATTRIBUTE_ALLOWED_HANDLE_TYPES:
    case CU_POINTER_ATTRIBUTE_IS_GPU_DIRECT_RDMA_CAPABLE:
    case CU_POINTER_ATTRIBUTE_ACCESS_FLAGS:
    case CU_POINTER_ATTRIBUTE_MEMPOOL_HANDLE:
    case CU_POINTER_ATTRIBUTE_MAPPING_SIZE:
    case CU_POINTER_ATTRIBUTE_MAPPING_BASE_ADDR:
    case CU_POINTER_ATTRIBUTE_MEMORY_BLOCK_ID:
      return CUDA_ERROR_NOT_SUPPORTED;
  }
  return CUDA_ERROR_INVALID_VALUE;
}

}  // extern "C"
