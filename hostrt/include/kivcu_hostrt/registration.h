// Kernels and device variables as the runtime knows them by their address, as a GPU program's
// module registers them when it is loaded: a kernel with what a launch needs to call it from an
// array of argument pointers, its name and its __launch_bounds__; a __device__ or __constant__
// variable with its size and initial image. The kernel translation (hostrt/translate/
// registration.cpp) emits the registrations; a kernel compiled without it registers when a call
// that sees its type (cudaLaunchKernel(k, ...), cudaFuncGetAttributes(&a, k), ...) first names it.
// The calls that take such addresses (cudaLaunchKernel(const void*, ...), cudaLaunchKernelExC,
// cudaGetSymbolSize, ...) and the tables are hostrt/src/registry.cpp's.
#ifndef KIVCU_HOSTRT_REGISTRATION_H
#define KIVCU_HOSTRT_REGISTRATION_H

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kivcu_hostrt/launch_attributes.h"
#include "kivcu_hostrt/launch_entry.h"
#include "kivcu_hostrt/runtime.h"
#include "kivcu_hostrt/translated_launch.h"

namespace kivcu_hostrt {
// launch.h's launcher, which may be included after this header (through runtime.h's).
template <class Call, class... _Pp>
class launch_call;

namespace detail {

struct kernel_record;
/// Launches the kernel with the arguments args[i] points to, copied before it returns.
using pointer_launch_fn = cudaError_t (*)(const kernel_record& kernel, const launch_config& cfg,
                                          void** args);

/// Copies the arguments args[i] points to; the result is an array of pointers to the copies, as
/// args is, which keeps them alive (a graph's kernel node holds its arguments so).
using argument_copy_fn = std::shared_ptr<void*> (*)(void** args);

struct kernel_record {
  const void* address;
  const char* name;          // as the source spells the kernel; a string that outlives the program
  pointer_launch_fn launch;  // calls the kernel with its parameter types
  int parameters;            // how many args a launch reads
  int max_threads;           // __launch_bounds__'s first value, or 0 for none
  int min_blocks;            // its second, or 0
  bool translated;           // registered by the translation (else by a call that saw its type)
  argument_copy_fn copy_arguments;
};

/// Enters a kernel (the first registration of an address wins, except that the translation's
/// replaces one made by a typed call); returns true, for a static initialiser.
bool register_kernel(const kernel_record& kernel);
/// The kernel registered at address, or nullptr.
const kernel_record* find_kernel(const void* address);

/// Makes e the calling thread's last error and returns the one it replaces.
cudaError_t exchange_last_error(cudaError_t e);

template <class... _Pp, std::size_t... _Ip>
cudaError_t launch_unpacked(const kernel_record& kernel, const launch_config& cfg, void** args,
                            std::index_sequence<_Ip...>) {
  using fn_t = void (*)(_Pp...);
  const fn_t f = reinterpret_cast<fn_t>(const_cast<void*>(kernel.address));
  if (kernel.translated) {
    // The kernel takes the launch as from k<<<...>>>(args), its body as the translation made it
    // (a body that calls nothing runs its threads without a stop after each one). Its error is
    // the launch's; an earlier last error stays if it succeeds.
    const cudaError_t before = exchange_last_error(cudaSuccess);
    {
      const launch_scope scope(kernel.name, cfg.grid, cfg.block, cfg.shared_bytes, cfg.stream);
      pending->config.cooperative = cfg.cooperative;
      f(*static_cast<std::decay_t<_Pp>*>(args[_Ip])...);
    }
    const cudaError_t e = exchange_last_error(cudaSuccess);
    exchange_last_error(e != cudaSuccess ? e : before);
    return e;
  }
  // Compiled without the translation: the per-thread loop calls the kernel.
  const auto call = [f](const auto&... a) { f(a...); };
  return launch_call<decltype(call), _Pp...>(call, kernel.name, cfg)
      .run(*static_cast<std::decay_t<_Pp>*>(args[_Ip])...);
}
template <class... _Pp>
cudaError_t launch_from(const kernel_record& kernel, const launch_config& cfg, void** args) {
  return launch_unpacked<_Pp...>(kernel, cfg, args, std::index_sequence_for<_Pp...>{});
}

template <class... _Pp, std::size_t... _Ip>
std::shared_ptr<void*> copy_arguments_at(void** args, std::index_sequence<_Ip...>) {
  struct pack {
    std::tuple<std::decay_t<_Pp>...> values;
    void* pointers[sizeof...(_Pp) + 1];
  };
  const std::shared_ptr<pack> p(new pack{
      std::tuple<std::decay_t<_Pp>...>(*static_cast<std::decay_t<_Pp>*>(args[_Ip])...), {}});
  static_cast<void>(p);
  ((p->pointers[_Ip] = &std::get<_Ip>(p->values)), ...);
  return std::shared_ptr<void*>(p, p->pointers);
}
template <class... _Pp>
std::shared_ptr<void*> copy_arguments(void** args) {
  return copy_arguments_at<_Pp...>(args, std::index_sequence_for<_Pp...>{});
}

template <class... _Pp>
kernel_record record_of(void (*f)(_Pp...), const char* name, int max_threads, int min_blocks,
                        bool translated) {
  return {reinterpret_cast<const void*>(f),
          name,
          &launch_from<_Pp...>,
          static_cast<int>(sizeof...(_Pp)),
          max_threads,
          min_blocks,
          translated,
          &copy_arguments<_Pp...>};
}

/// A kernel named with its type by a call that is not the translation's: registered if it is not
/// yet (without a name of its own or bounds, which only the translation sees).
template <class... _Pp>
void note_kernel(void (*f)(_Pp...)) {
  if (f != nullptr && find_kernel(reinterpret_cast<const void*>(f)) == nullptr) {
    register_kernel(record_of(f, "kernel", 0, 0, false));
  }
}
template <class _Tp>
void note_kernel(_Tp) {}

/// What the translation writes at the start of each kernel's body: a local class K whose
/// address() is the kernel, name() its name, max_threads() and min_blocks() its
/// __launch_bounds__ (kernel_traits' 0 for none). The static member below is initialised when the
/// program is loaded, for a kernel template's instance when it is instantiated.
struct kernel_traits {
  static constexpr int max_threads() { return 0; }
  static constexpr int min_blocks() { return 0; }
};
template <class _Kp>
struct translated_kernel {
  static const bool registered;
};
template <class _Kp>
const bool translated_kernel<_Kp>::registered = register_kernel(
    record_of(_Kp::address(), _Kp::name(), _Kp::max_threads(), _Kp::min_blocks(), true));

/// Run at each call of the kernel's function: a launch written k<<<...>>>(args) that the kernel is
/// about to take gets the kernel's bounds.
template <class _Kp>
inline void kernel_prologue() {
  static_cast<void>(translated_kernel<_Kp>::registered);
  if constexpr (_Kp::max_threads() > 0) {
    pending_launch* p = pending;
    if (p != nullptr && !p->taken) p->config.max_threads = _Kp::max_threads();
  }
}

/// A __device__ or __constant__ variable at namespace scope, as the translation registers it: its
/// bytes now are its initial image, which cudaDeviceReset puts back if it is writable (a const
/// one may live in read-only memory). Returns true.
bool register_symbol(const void* address, std::size_t size, const char* name, bool writable);
/// The registered variable's size (0 if address does not start one).
std::size_t symbol_size(const void* address);
}  // namespace detail
}  // namespace kivcu_hostrt

/// The registered kernel at func; a kernel template's instance registers when it is instantiated.
/// The arguments are copied before the call returns. An address that is no registered kernel is
/// cudaErrorInvalidDeviceFunction.
cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                        std::size_t sharedMem = 0, cudaStream_t stream = nullptr);

/// ---- cudaLaunchKernelEx: a launch with a configuration and a list of attributes (their
/// identifiers and values are launch_attributes.h's)
typedef struct cudaLaunchAttribute_st {
  cudaLaunchAttributeID id;
  char pad[8 - sizeof(cudaLaunchAttributeID)];
  cudaLaunchAttributeValue val;
} cudaLaunchAttribute;
typedef struct cudaLaunchConfig_st {
  dim3 gridDim;
  dim3 blockDim;
  std::size_t dynamicSmemBytes;
  cudaStream_t stream;
  cudaLaunchAttribute* attrs;
  unsigned int numAttrs;
} cudaLaunchConfig_t;
/// Of the attributes, cooperative makes the launch cudaLaunchCooperativeKernel's; priority,
/// synchronisation policy, memory synchronisation domains, programmatic serialisation, the
/// carveout and the scheduling hints are accepted with no effect; a cluster of other than one
/// block (clusters need compute capability 9.0) and the attributes that record events or make
/// graph nodes are cudaErrorInvalidValue.
cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args);
template <class... _Ep, class... _Ap>
cudaError_t cudaLaunchKernelEx(const cudaLaunchConfig_t* config, void (*kernel)(_Ep...),
                               _Ap&&... args) {
  static_assert(sizeof...(_Ep) == sizeof...(_Ap), "wrong number of kernel arguments");
  kivcu_hostrt::detail::note_kernel(kernel);
  return [&](_Ep... coerced) {
    void* pointers[sizeof...(_Ep) + 1] = {&coerced...};
    return cudaLaunchKernelExC(config, reinterpret_cast<const void*>(kernel), pointers);
  }(std::forward<_Ap>(args)...);
}

/// The kernel's name as its source spells it (a GPU's is the mangled name of a C++ kernel).
cudaError_t cudaFuncGetName(const char** name, const void* func);
template <class _Tp>
cudaError_t cudaFuncGetName(const char** name, const _Tp* func) {
  kivcu_hostrt::detail::note_kernel(func);
  return cudaFuncGetName(name, reinterpret_cast<const void*>(func));
}

/// The CUfunction of a registered kernel, for the driver API's cuLaunchKernel.
struct CUfunc_st;
typedef CUfunc_st* cudaFunction_t;
cudaError_t cudaGetFuncBySymbol(cudaFunction_t* functionPtr, const void* symbolPtr);

/// The address and size of a registered __device__ or __constant__ variable (the host backend's
/// one copy, which every device shares); another address is cudaErrorInvalidSymbol. The forms
/// that take the variable itself also accept one compiled without the translation, as
/// cudaMemcpyToSymbol does.
cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol);
cudaError_t cudaGetSymbolSize(std::size_t* size, const void* symbol);
namespace kivcu_hostrt {
namespace detail {
/// One of address and size is the output (the other null).
cudaError_t typed_symbol(void** address, std::size_t* size, const void* symbol,
                         std::size_t type_size);
}  // namespace detail
}  // namespace kivcu_hostrt
template <class _Tp>
cudaError_t cudaGetSymbolAddress(void** devPtr, const _Tp& symbol) {
  return kivcu_hostrt::detail::typed_symbol(devPtr, nullptr, std::addressof(symbol), sizeof(_Tp));
}
template <class _Tp>
cudaError_t cudaGetSymbolSize(std::size_t* size, const _Tp& symbol) {
  return kivcu_hostrt::detail::typed_symbol(nullptr, size, std::addressof(symbol), sizeof(_Tp));
}

#endif  // KIVCU_HOSTRT_REGISTRATION_H
