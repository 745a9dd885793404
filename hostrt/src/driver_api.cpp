// The driver API (<cuda.h>) on the host runtime: each call is the runtime's call on the same
// devices, memory, streams and events, with the runtime's code turned into the driver's (the same
// number wherever both have one), and neither the runtime's last error nor its record of the
// calling thread's use changed by it. What the driver keeps beyond the runtime is the contexts: a
// stack per host thread, whose top is the runtime's current device, and per device the primary
// context's retain count, flags and state.
#include <cuda.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "internal.h"

// A context stands for its device. The primary ones live as long as the process; the ones
// cuCtxCreate makes are never freed either, since another thread may still have one current after
// cuCtxDestroy ends it (and is told so).
struct CUctx_st {
  int device;
  bool primary;
  std::atomic<bool> destroyed;  // read by the threads that have it current, without the lock
};

namespace kivcu_hostrt {
namespace internal {
namespace {

std::atomic<bool> g_initialised{false};

struct primary_state {
  int retains = 0;
  unsigned flags = 0;
  bool active = false;
};

struct context_table {
  std::mutex mu;
  CUctx_st primary[kMaxDevices];
  primary_state state[kMaxDevices];
  std::unordered_set<const CUctx_st*> created;  // every context cuCtxCreate has made
  context_table() {
    for (int d = 0; d < kMaxDevices; ++d) {
      primary[d].device = d;
      primary[d].primary = true;
      primary[d].destroyed = false;
    }
  }
};

context_table& contexts() {
  static context_table* const t = new context_table;
  return *t;
}

std::vector<CUctx_st*>& stack() {
  thread_local std::vector<CUctx_st*> s;
  return s;
}

bool valid_device(CUdevice dev) {
  return dev >= 0 && dev < device_count();
}

// A handle the driver gave out and has not ended: a primary context of an existing device, or a
// created one not destroyed. Caller holds contexts().mu.
bool live_context(const context_table& t, const CUctx_st* c) {
  // A stray handle is never read: its address alone tells.
  const auto at = reinterpret_cast<std::uintptr_t>(c);
  const auto first = reinterpret_cast<std::uintptr_t>(t.primary);
  if (at >= first && at < first + sizeof(CUctx_st) * static_cast<std::size_t>(device_count())) {
    return (at - first) % sizeof(CUctx_st) == 0;
  }
  return t.created.count(c) != 0 && !c->destroyed;
}
bool known_context(const CUctx_st* c) {
  auto& t = contexts();
  std::lock_guard<std::mutex> lock(t.mu);
  return live_context(t, c);
}

void mark_active(int device) {
  auto& t = contexts();
  std::lock_guard<std::mutex> lock(t.mu);
  t.state[device].active = true;
}

// The context current to the calling thread, or nullptr. The runtime's cudaSetDevice since the
// top was made current replaces the top with that device's primary context, as CUDA's does.
CUctx_st* current() {
  auto& s = stack();
  thread_state& self_state = self();
  if (!s.empty()) {
    if (s.back()->device != self_state.device) s.back() = &contexts().primary[self_state.device];
    return s.back();
  }
  return self_state.runtime_used ? &contexts().primary[self_state.device] : nullptr;
}

void make_current(CUctx_st* c) {
  self().device = c->device;
  mark_active(c->device);
}

CUresult to_driver(cudaError_t e) {
  switch (e) {
    // The runtime's own codes, which the driver says with its general one.
    case cudaErrorInvalidConfiguration:
    case cudaErrorInvalidPitchValue:
    case cudaErrorInvalidSymbol:
    case cudaErrorInvalidHostPointer:
    case cudaErrorInvalidDevicePointer:
    case cudaErrorInvalidMemcpyDirection:
      return CUDA_ERROR_INVALID_VALUE;
    case cudaErrorInvalidDeviceFunction:
      return CUDA_ERROR_INVALID_HANDLE;
    default:
      // Every other code has the driver's number (cudaErrorHostInjectedFault, the test hook's,
      // passes through as it is).
      return static_cast<CUresult>(e);
  }
}

// Runs a runtime call for the driver: the thread's last error and its use of the runtime stay as
// they were, since a driver call is neither.
template <class F>
CUresult through(F&& f) {
  thread_state& s = self();
  const cudaError_t last = s.last_error;
  const bool used = s.runtime_used;
  const cudaError_t e = f();
  s.last_error = last;
  s.runtime_used = used;
  return to_driver(e);
}

bool initialised() {
  return g_initialised.load(std::memory_order_acquire) || api_calls() != 0;
}

// What every call after cuInit begins with; those that act on the current context also need one.
CUresult ready() {
  return initialised() ? CUDA_SUCCESS : CUDA_ERROR_NOT_INITIALIZED;
}
CUresult in_context() {
  if (!initialised()) return CUDA_ERROR_NOT_INITIALIZED;
  CUctx_st* c = current();
  if (c == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
  if (c->destroyed) return CUDA_ERROR_CONTEXT_IS_DESTROYED;
  make_current(c);
  return CUDA_SUCCESS;
}

void* address(CUdeviceptr p) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(p));
}

// One line on standard error names the call and why.
constexpr const char* kNoModules =
    "kernels are compiled into the program; there is no GPU code to load";
CUresult unsupported(const char* call, const char* why = kNoModules) {
  std::fprintf(stderr, "kivcu_hostrt: %s is not supported by the host runtime (%s)\n", call, why);
  return CUDA_ERROR_NOT_SUPPORTED;
}

// Flags of a context: within the mask, one scheduling flag at most.
bool valid_context_flags(unsigned flags) {
  const unsigned sched = flags & CU_CTX_SCHED_MASK;
  return (flags & ~static_cast<unsigned>(CU_CTX_FLAGS_MASK)) == 0 && sched != 3 && sched < 5;
}

// Sets n elements of `size` bytes from `value`, checked as cudaMemset checks its range.
CUresult set_elements(CUdeviceptr dst, const void* value, std::size_t size, std::size_t n,
                      CUstream stream) {
  if (const CUresult r = in_context()) return r;
  if (dst % size != 0) return CUDA_ERROR_INVALID_VALUE;
  if (const cudaError_t e = check_stream(stream)) return to_driver(e);
  if (const cudaError_t e = peek_sticky(self().device)) return to_driver(e);
  if (n == 0) return CUDA_SUCCESS;
  if (n > static_cast<std::size_t>(-1) / size) return CUDA_ERROR_INVALID_VALUE;
  auto* p = static_cast<unsigned char*>(address(dst));
  {
    auto& m = memory();
    std::lock_guard<std::mutex> lock(m.mu);
    if (!set_allowed(m, p, n * size)) return CUDA_ERROR_INVALID_VALUE;
  }
  for (std::size_t i = 0; i < n; ++i) std::memcpy(p + i * size, value, size);
  stream_work_done(stream);
  return CUDA_SUCCESS;
}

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
using kivcu_hostrt::internal::contexts;
using kivcu_hostrt::internal::current;
using kivcu_hostrt::internal::in_context;
using kivcu_hostrt::internal::ready;
using kivcu_hostrt::internal::self;
using kivcu_hostrt::internal::stack;
using kivcu_hostrt::internal::through;
using kivcu_hostrt::internal::unsupported;
using kivcu_hostrt::internal::valid_device;

extern "C" {

// ---- errors and initialisation
// -------------------------------------------------------------------

CUresult cuGetErrorString(CUresult error, const char** pStr) {
  if (pStr == nullptr) return CUDA_ERROR_INVALID_VALUE;
  const char* name = nullptr;
  if (!kivcu_hostrt::internal::driver_error(error, &name, pStr)) {
    *pStr = nullptr;
    return CUDA_ERROR_INVALID_VALUE;
  }
  return CUDA_SUCCESS;
}

CUresult cuGetErrorName(CUresult error, const char** pStr) {
  if (pStr == nullptr) return CUDA_ERROR_INVALID_VALUE;
  const char* text = nullptr;
  if (!kivcu_hostrt::internal::driver_error(error, pStr, &text)) {
    *pStr = nullptr;
    return CUDA_ERROR_INVALID_VALUE;
  }
  return CUDA_SUCCESS;
}

CUresult cuInit(unsigned int Flags) {
  if (Flags != 0) return CUDA_ERROR_INVALID_VALUE;
  kivcu_hostrt::internal::g_initialised.store(true, std::memory_order_release);
  return CUDA_SUCCESS;
}

CUresult cuDriverGetVersion(int* driverVersion) {
  if (driverVersion == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *driverVersion = CUDA_VERSION;
  return CUDA_SUCCESS;
}

// ---- devices
// ---------------------------------------------------------------------------------------

CUresult cuDeviceGet(CUdevice* device, int ordinal) {
  if (const CUresult r = ready()) return r;
  if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (!valid_device(ordinal)) return CUDA_ERROR_INVALID_DEVICE;
  *device = ordinal;
  return CUDA_SUCCESS;
}

CUresult cuDeviceGetCount(int* count) {
  if (const CUresult r = ready()) return r;
  if (count == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *count = kivcu_hostrt::device_count();
  return CUDA_SUCCESS;
}

CUresult cuDeviceGetName(char* name, int len, CUdevice dev) {
  if (const CUresult r = ready()) return r;
  if (name == nullptr || len <= 0) return CUDA_ERROR_INVALID_VALUE;
  cudaDeviceProp p;
  if (const CUresult r = through([&] { return cudaGetDeviceProperties(&p, dev); })) return r;
  const std::size_t n = std::min(std::strlen(p.name), static_cast<std::size_t>(len) - 1);
  std::memcpy(name, p.name, n);
  name[n] = '\0';
  return CUDA_SUCCESS;
}

CUresult cuDeviceTotalMem_v2(size_t* bytes, CUdevice dev) {
  if (const CUresult r = ready()) return r;
  if (bytes == nullptr) return CUDA_ERROR_INVALID_VALUE;
  cudaDeviceProp p;
  if (const CUresult r = through([&] { return cudaGetDeviceProperties(&p, dev); })) return r;
  *bytes = p.totalGlobalMem;
  return CUDA_SUCCESS;
}

CUresult cuDeviceGetAttribute(int* pi, CUdevice_attribute attrib, CUdevice dev) {
  if (const CUresult r = ready()) return r;
  return through(
      [&] { return cudaDeviceGetAttribute(pi, static_cast<cudaDeviceAttr>(attrib), dev); });
}

// ---- primary contexts
// --------------------------------------------------------------------------------

CUresult cuDevicePrimaryCtxRetain(CUcontext* pctx, CUdevice dev) {
  if (const CUresult r = ready()) return r;
  if (pctx == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (!valid_device(dev)) return CUDA_ERROR_INVALID_DEVICE;
  auto& t = contexts();
  std::lock_guard<std::mutex> lock(t.mu);
  ++t.state[dev].retains;
  t.state[dev].active = true;
  *pctx = &t.primary[dev];
  return CUDA_SUCCESS;
}

CUresult cuDevicePrimaryCtxRelease_v2(CUdevice dev) {
  if (const CUresult r = ready()) return r;
  if (!valid_device(dev)) return CUDA_ERROR_INVALID_DEVICE;
  auto& t = contexts();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.state[dev].retains == 0) return CUDA_ERROR_INVALID_CONTEXT;
  --t.state[dev].retains;
  return CUDA_SUCCESS;
}

CUresult cuDevicePrimaryCtxSetFlags_v2(CUdevice dev, unsigned int flags) {
  if (const CUresult r = ready()) return r;
  if (!valid_device(dev)) return CUDA_ERROR_INVALID_DEVICE;
  if (!kivcu_hostrt::internal::valid_context_flags(flags)) return CUDA_ERROR_INVALID_VALUE;
  auto& t = contexts();
  std::lock_guard<std::mutex> lock(t.mu);
  t.state[dev].flags = flags;
  return CUDA_SUCCESS;
}

CUresult cuDevicePrimaryCtxGetState(CUdevice dev, unsigned int* flags, int* active) {
  if (const CUresult r = ready()) return r;
  if (flags == nullptr || active == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (!valid_device(dev)) return CUDA_ERROR_INVALID_DEVICE;
  auto& t = contexts();
  std::lock_guard<std::mutex> lock(t.mu);
  *flags = t.state[dev].flags;
  *active = t.state[dev].active ? 1 : 0;
  return CUDA_SUCCESS;
}

// Everything made on the device goes, as with cudaDeviceReset of it; the retain count stays.
CUresult cuDevicePrimaryCtxReset_v2(CUdevice dev) {
  if (const CUresult r = ready()) return r;
  if (!valid_device(dev)) return CUDA_ERROR_INVALID_DEVICE;
  const int was = self().device;
  self().device = dev;
  const CUresult r = through([] { return cudaDeviceReset(); });
  self().device = was;
  auto& t = contexts();
  std::lock_guard<std::mutex> lock(t.mu);
  t.state[dev].active = false;
  t.state[dev].flags = 0;
  return r;
}

// ---- the context stack
// -------------------------------------------------------------------------------

CUresult cuCtxCreate_v4(CUcontext* pctx, CUctxCreateParams* ctxCreateParams, unsigned int flags,
                        CUdevice dev) {
  if (const CUresult r = ready()) return r;
  if (pctx == nullptr || !kivcu_hostrt::internal::valid_context_flags(flags)) {
    return CUDA_ERROR_INVALID_VALUE;
  }
  if (!valid_device(dev)) return CUDA_ERROR_INVALID_DEVICE;
  if (ctxCreateParams != nullptr) {
    if (ctxCreateParams->numExecAffinityParams != 0) return CUDA_ERROR_UNSUPPORTED_EXEC_AFFINITY;
    if (ctxCreateParams->cigParams != nullptr) return CUDA_ERROR_NOT_SUPPORTED;
  }
  auto* c = new CUctx_st{dev, false, false};
  {
    auto& t = contexts();
    std::lock_guard<std::mutex> lock(t.mu);
    t.created.insert(c);
  }
  stack().push_back(c);
  kivcu_hostrt::internal::make_current(c);
  *pctx = c;
  return CUDA_SUCCESS;
}

CUresult cuCtxDestroy_v2(CUcontext ctx) {
  if (const CUresult r = ready()) return r;
  {
    auto& t = contexts();
    std::lock_guard<std::mutex> lock(t.mu);
    if (!kivcu_hostrt::internal::live_context(t, ctx) || ctx->primary) {
      return CUDA_ERROR_INVALID_CONTEXT;
    }
    ctx->destroyed = true;
  }
  auto& s = stack();
  if (!s.empty() && s.back() == ctx) {
    s.pop_back();
    if (!s.empty()) self().device = s.back()->device;
  }
  return CUDA_SUCCESS;
}

CUresult cuCtxPushCurrent_v2(CUcontext ctx) {
  if (const CUresult r = ready()) return r;
  if (!kivcu_hostrt::internal::known_context(ctx)) return CUDA_ERROR_INVALID_CONTEXT;
  stack().push_back(ctx);
  kivcu_hostrt::internal::make_current(ctx);
  return CUDA_SUCCESS;
}

// The popped context is the one current, the runtime's primary one where the stack was empty:
// after it, none is current until the runtime is used again or a context is made current.
CUresult cuCtxPopCurrent_v2(CUcontext* pctx) {
  if (const CUresult r = ready()) return r;
  CUctx_st* c = current();
  if (c == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
  auto& s = stack();
  if (!s.empty()) {
    s.pop_back();
  } else {
    self().runtime_used = false;
  }
  if (!s.empty()) self().device = s.back()->device;
  if (pctx != nullptr) *pctx = c;
  return CUDA_SUCCESS;
}

// NULL leaves the thread with no context current.
CUresult cuCtxSetCurrent(CUcontext ctx) {
  if (const CUresult r = ready()) return r;
  auto& s = stack();
  if (ctx == nullptr) {
    if (!s.empty()) s.pop_back();
    if (s.empty()) self().runtime_used = false;
    return CUDA_SUCCESS;
  }
  if (!kivcu_hostrt::internal::known_context(ctx)) return CUDA_ERROR_INVALID_CONTEXT;
  if (s.empty()) {
    s.push_back(ctx);
  } else {
    s.back() = ctx;
  }
  kivcu_hostrt::internal::make_current(ctx);
  return CUDA_SUCCESS;
}

CUresult cuCtxGetCurrent(CUcontext* pctx) {
  if (const CUresult r = ready()) return r;
  if (pctx == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *pctx = current();
  return CUDA_SUCCESS;
}

CUresult cuCtxGetDevice(CUdevice* device) {
  if (const CUresult r = in_context()) return r;
  if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *device = current()->device;
  return CUDA_SUCCESS;
}

CUresult cuCtxSynchronize(void) {
  if (const CUresult r = in_context()) return r;
  return through([] { return cudaDeviceSynchronize(); });
}

// ---- memory
// --------------------------------------------------------------------------------------------

CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t bytesize) {
  if (const CUresult r = in_context()) return r;
  if (dptr == nullptr || bytesize == 0) return CUDA_ERROR_INVALID_VALUE;
  void* p = nullptr;
  if (const CUresult r = through([&] { return cudaMalloc(&p, bytesize); })) return r;
  *dptr = static_cast<CUdeviceptr>(reinterpret_cast<std::uintptr_t>(p));
  return CUDA_SUCCESS;
}

CUresult cuMemFree_v2(CUdeviceptr dptr) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaFree(address(dptr)); });
}

CUresult cuMemGetInfo_v2(size_t* free, size_t* total) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaMemGetInfo(free, total); });
}

CUresult cuMemcpy(CUdeviceptr dst, CUdeviceptr src, size_t ByteCount) {
  return kivcu_hostrt::internal::copy(address(dst), address(src), ByteCount, cudaMemcpyDefault,
                                      nullptr, false);
}
CUresult cuMemcpyAsync(CUdeviceptr dst, CUdeviceptr src, size_t ByteCount, CUstream hStream) {
  return kivcu_hostrt::internal::copy(address(dst), address(src), ByteCount, cudaMemcpyDefault,
                                      hStream, true);
}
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

CUresult cuMemsetD8_v2(CUdeviceptr dstDevice, unsigned char uc, size_t N) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &uc, sizeof uc, N, nullptr);
}
CUresult cuMemsetD16_v2(CUdeviceptr dstDevice, unsigned short us, size_t N) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &us, sizeof us, N, nullptr);
}
CUresult cuMemsetD32_v2(CUdeviceptr dstDevice, unsigned int ui, size_t N) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &ui, sizeof ui, N, nullptr);
}
CUresult cuMemsetD8Async(CUdeviceptr dstDevice, unsigned char uc, size_t N, CUstream hStream) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &uc, sizeof uc, N, hStream);
}
CUresult cuMemsetD16Async(CUdeviceptr dstDevice, unsigned short us, size_t N, CUstream hStream) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &us, sizeof us, N, hStream);
}
CUresult cuMemsetD32Async(CUdeviceptr dstDevice, unsigned int ui, size_t N, CUstream hStream) {
  return kivcu_hostrt::internal::set_elements(dstDevice, &ui, sizeof ui, N, hStream);
}

CUresult cuPointerGetAttribute(void* data, CUpointer_attribute attribute, CUdeviceptr ptr) {
  if (const CUresult r = ready()) return r;
  if (data == nullptr) return CUDA_ERROR_INVALID_VALUE;
  void* const p = address(ptr);
  cudaPointerAttributes a;
  if (const CUresult r = through([&] { return cudaPointerGetAttributes(&a, p); })) return r;
  if (a.type == cudaMemoryTypeUnregistered) return CUDA_ERROR_INVALID_VALUE;
  // The allocation (or registered range) that holds p.
  std::uintptr_t start = 0;
  std::size_t size = 0;
  {
    auto& m = kivcu_hostrt::internal::memory();
    std::lock_guard<std::mutex> lock(m.mu);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    auto it = m.live.upper_bound(at);
    auto reg = m.registered.upper_bound(at);
    if (it != m.live.begin() && at < std::prev(it)->first + std::prev(it)->second.size) {
      start = std::prev(it)->first;
      size = std::prev(it)->second.size;
    } else if (reg != m.registered.begin() && at < std::prev(reg)->first + std::prev(reg)->second) {
      start = std::prev(reg)->first;
      size = std::prev(reg)->second;
    }
  }
  const auto as_ptr = [](const void* q) {
    return static_cast<CUdeviceptr>(reinterpret_cast<std::uintptr_t>(q));
  };
  switch (attribute) {
    case CU_POINTER_ATTRIBUTE_CONTEXT:
      *static_cast<CUcontext*>(data) = &contexts().primary[a.device];
      return CUDA_SUCCESS;
    case CU_POINTER_ATTRIBUTE_MEMORY_TYPE:
      *static_cast<unsigned*>(data) =
          a.type == cudaMemoryTypeHost ? CU_MEMORYTYPE_HOST : CU_MEMORYTYPE_DEVICE;
      return CUDA_SUCCESS;
    case CU_POINTER_ATTRIBUTE_DEVICE_POINTER:
      *static_cast<CUdeviceptr*>(data) = as_ptr(a.devicePointer);
      return CUDA_SUCCESS;
    case CU_POINTER_ATTRIBUTE_HOST_POINTER:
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
    case CU_POINTER_ATTRIBUTE_MAPPED:
      *static_cast<unsigned*>(data) = 1U;
      return CUDA_SUCCESS;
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

// ---- streams and events
// ----------------------------------------------------------------------------------

CUresult cuStreamCreate(CUstream* phStream, unsigned int Flags) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaStreamCreateWithFlags(phStream, Flags); });
}
CUresult cuStreamDestroy_v2(CUstream hStream) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaStreamDestroy(hStream); });
}
CUresult cuStreamSynchronize(CUstream hStream) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaStreamSynchronize(hStream); });
}
CUresult cuStreamQuery(CUstream hStream) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaStreamQuery(hStream); });
}
CUresult cuStreamWaitEvent(CUstream hStream, CUevent hEvent, unsigned int Flags) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaStreamWaitEvent(hStream, hEvent, Flags); });
}
CUresult cuEventCreate(CUevent* phEvent, unsigned int Flags) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaEventCreateWithFlags(phEvent, Flags); });
}
CUresult cuEventDestroy_v2(CUevent hEvent) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaEventDestroy(hEvent); });
}
CUresult cuEventRecord(CUevent hEvent, CUstream hStream) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaEventRecord(hEvent, hStream); });
}
CUresult cuEventSynchronize(CUevent hEvent) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaEventSynchronize(hEvent); });
}
CUresult cuEventQuery(CUevent hEvent) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaEventQuery(hEvent); });
}
CUresult cuEventElapsedTime_v2(float* pMilliseconds, CUevent hStart, CUevent hEnd) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaEventElapsedTime(pMilliseconds, hStart, hEnd); });
}

// ---- modules, linking, launches
// ----------------------------------------------------------------------------

CUresult cuModuleLoad(CUmodule*, const char*) {
  return unsupported("cuModuleLoad");
}
CUresult cuModuleLoadData(CUmodule*, const void*) {
  return unsupported("cuModuleLoadData");
}
CUresult cuModuleLoadDataEx(CUmodule*, const void*, unsigned int, CUjit_option*, void**) {
  return unsupported("cuModuleLoadDataEx");
}
CUresult cuModuleLoadFatBinary(CUmodule*, const void*) {
  return unsupported("cuModuleLoadFatBinary");
}
CUresult cuModuleUnload(CUmodule) {
  return unsupported("cuModuleUnload");
}
CUresult cuModuleGetFunction(CUfunction*, CUmodule, const char*) {
  return unsupported("cuModuleGetFunction");
}
CUresult cuModuleGetGlobal_v2(CUdeviceptr*, size_t*, CUmodule, const char*) {
  return unsupported("cuModuleGetGlobal");
}
CUresult cuLinkCreate_v2(unsigned int, CUjit_option*, void**, CUlinkState*) {
  return unsupported("cuLinkCreate");
}
CUresult cuLinkAddData_v2(CUlinkState, CUjitInputType, void*, size_t, const char*, unsigned int,
                          CUjit_option*, void**) {
  return unsupported("cuLinkAddData");
}
CUresult cuLinkAddFile_v2(CUlinkState, CUjitInputType, const char*, unsigned int, CUjit_option*,
                          void**) {
  return unsupported("cuLinkAddFile");
}
CUresult cuLinkComplete(CUlinkState, void**, size_t*) {
  return unsupported("cuLinkComplete");
}
CUresult cuLinkDestroy(CUlinkState) {
  return unsupported("cuLinkDestroy");
}
CUresult cuLaunchKernel(CUfunction, unsigned int, unsigned int, unsigned int, unsigned int,
                        unsigned int, unsigned int, unsigned int, CUstream, void**, void**) {
  return unsupported("cuLaunchKernel", "a CUfunction comes from a module, which it does not load");
}

}  // extern "C"
