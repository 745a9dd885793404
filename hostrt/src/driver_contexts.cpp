// The driver's contexts: a stack per host thread, whose top is the runtime's current device, and
// per device the primary context's retain count, flags and state; cuDevicePrimaryCtx* and cuCtx*.
// The calls that act on the current context begin with in_context() from here; cuInit and the
// runtime's calls the driver makes (through, to_driver) are driver_api.cpp's (see driver.h).
#include <atomic>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "driver.h"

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

// Never destroyed: a thread may still have a context current at exit.
context_table& contexts() {
  static context_table* const t = [] {
    survive_fork();
    return new context_table;
  }();
  return *t;
}

std::vector<CUctx_st*>& stack() {
  thread_local std::vector<CUctx_st*> s;
  return s;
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

// Flags of a context: within the mask, one scheduling flag at most.
bool valid_context_flags(unsigned flags) {
  const unsigned sched = flags & CU_CTX_SCHED_MASK;
  return (flags & ~static_cast<unsigned>(CU_CTX_FLAGS_MASK)) == 0 && sched != 3 && sched < 5;
}

}  // namespace

CUresult in_context() {
  if (const CUresult r = ready()) return r;
  CUctx_st* c = current();
  if (c == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
  if (c->destroyed) return CUDA_ERROR_CONTEXT_IS_DESTROYED;
  make_current(c);
  return CUDA_SUCCESS;
}

CUcontext primary_context(int device) {
  return &contexts().primary[device];
}

std::mutex& driver_contexts_mutex() {
  return contexts().mu;
}

}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::contexts;
using kivcu_hostrt::internal::current;
using kivcu_hostrt::internal::in_context;
using kivcu_hostrt::internal::known_context;
using kivcu_hostrt::internal::live_context;
using kivcu_hostrt::internal::make_current;
using kivcu_hostrt::internal::ready;
using kivcu_hostrt::internal::self;
using kivcu_hostrt::internal::stack;
using kivcu_hostrt::internal::through;
using kivcu_hostrt::internal::valid_context_flags;
using kivcu_hostrt::internal::valid_device;

extern "C" {

// ---- primary contexts ---------------------------------------------------------------------------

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
  if (!valid_context_flags(flags)) return CUDA_ERROR_INVALID_VALUE;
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

// ---- the context stack --------------------------------------------------------------------------

CUresult cuCtxCreate_v4(CUcontext* pctx, CUctxCreateParams* ctxCreateParams, unsigned int flags,
                        CUdevice dev) {
  if (const CUresult r = ready()) return r;
  if (pctx == nullptr || !valid_context_flags(flags)) {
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
  make_current(c);
  *pctx = c;
  return CUDA_SUCCESS;
}

CUresult cuCtxDestroy_v2(CUcontext ctx) {
  if (const CUresult r = ready()) return r;
  {
    auto& t = contexts();
    std::lock_guard<std::mutex> lock(t.mu);
    if (!live_context(t, ctx) || ctx->primary) {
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
  if (!known_context(ctx)) return CUDA_ERROR_INVALID_CONTEXT;
  stack().push_back(ctx);
  make_current(ctx);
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
  if (!known_context(ctx)) return CUDA_ERROR_INVALID_CONTEXT;
  if (s.empty()) {
    s.push_back(ctx);
  } else {
    s.back() = ctx;
  }
  make_current(ctx);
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

}  // extern "C"
