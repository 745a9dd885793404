// The registered kernels and device variables (see kivcu_hostrt/registration.h): the tables, the
// launches by address (cudaLaunchKernel, cudaLaunchCooperativeKernel, cudaLaunchKernelExC),
// cudaFuncGetName, cudaGetFuncBySymbol, the symbol queries, and the initial images that
// cudaDeviceReset puts back. The kernels' attributes and occupancy are functions.cpp's (through
// registry.h), the driver's cuLaunchKernel driver_api.cpp's.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "internal.h"
#include "registry.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// Keeps two tables, kernels and device variables, each keyed by host address and both guarded by
// one mutex. Registration fills them, and nothing here erases an entry, so a kernel record found
// under the lock can still be used after it is released. The launch entry points pack their
// arguments into a launch_config and meet in launch_registered, which finds the record and calls
// its launch function with the mutex free. The symbol queries work from the recorded size, with
// zero standing for not registered.
struct symbol_record {
  std::size_t size;
  const char* name;
  std::vector<unsigned char> image;  // the bytes at registration, if writable: its initial value
};

// Registrations run from static initialisers, in any order with the runtime's own: the tables
// are made on first use and never destroyed, and a kernel's record never moves (its address is
// the CUfunction the driver hands out).
struct registry {
  // Guards both maps. It is not recursive, so a function that holds it must not call another that
  // takes it, such as kernel_at or symbol_size.
  std::mutex mu;
  std::map<const void*, std::unique_ptr<detail::kernel_record>> kernels;
  std::map<const void*, symbol_record> symbols;
};
// C++ runs a local static's initialiser once even if several threads arrive together, so the first
// call needs no lock.
registry& table() {
  static registry* const r = new registry;
  return *r;
}

}  // namespace

const detail::kernel_record* kernel_at(const void* address) {
  registry& r = table();
  std::lock_guard<std::mutex> lock(r.mu);
  const auto it = r.kernels.find(address);
  return it == r.kernels.end() ? nullptr : it->second.get();
}

// The map is keyed by host address, not by record, so this walks the whole table. It compares
// function with each record's address and never dereferences it, so a pointer that is no record
// just gives nullptr.
const detail::kernel_record* kernel_of(const void* function) {
  registry& r = table();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const auto& [address, k] : r.kernels) {
    if (k.get() == function) return k.get();
  }
  return nullptr;
}

void restore_symbols() {
  registry& r = table();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const auto& [address, s] : r.symbols) {
    // An empty image marks a variable registered as not writable, or one of size zero; both are
    // skipped. Otherwise the image holds exactly size bytes.
    if (!s.image.empty()) std::memcpy(const_cast<void*>(address), s.image.data(), s.size);
  }
}

// Counts the call only when it refuses the launch itself; one that passes both checks goes to the
// record's launch function uncounted here.
cudaError_t launch_registered(const void* func, const detail::launch_config& config, void** args) {
  const detail::kernel_record* k = func == nullptr ? nullptr : kernel_at(func);
  if (k == nullptr) {
    count_call();
    return fail(cudaErrorInvalidDeviceFunction);
  }
  // A kernel without parameters may be launched with null args.
  if (k->parameters > 0 && args == nullptr) {
    count_call();
    return fail(cudaErrorInvalidValue);
  }
  // config is const, so the thread limit goes into a copy. The record's value replaces whatever
  // the caller had there.
  detail::launch_config cfg = config;
  cfg.max_threads = k->max_threads;
  return k->launch(*k, cfg, args);
}

}  // namespace internal

namespace detail {

bool register_kernel(const kernel_record& kernel) {
  auto& r = internal::table();
  std::lock_guard<std::mutex> lock(r.mu);
  // operator[] makes a null slot for a new address, so null means first registration. After that
  // the first record stays, except that a translated one replaces an untranslated one:
  // untranslated A, then translated B, then C leaves B's contents at A's place.
  auto& slot = r.kernels[kernel.address];
  if (slot == nullptr) {
    slot = std::make_unique<kernel_record>(kernel);
  } else if (kernel.translated && !slot->translated) {
    *slot = kernel;  // the record stays where it is: a CUfunction handed out stays valid
  }
  return true;
}

const kernel_record* find_kernel(const void* address) {
  return internal::kernel_at(address);
}

// A writable variable must have size readable bytes at address and still hold its initial value,
// as they are copied now.
bool register_symbol(const void* address, std::size_t size, const char* name, bool writable) {
  auto& r = internal::table();
  std::lock_guard<std::mutex> lock(r.mu);
  const auto* bytes = static_cast<const unsigned char*>(address);
  internal::symbol_record s{size, name, {}};
  if (writable) s.image.assign(bytes, bytes + size);
  // emplace leaves an existing entry alone, so registering an address again changes neither its
  // size nor its saved image.
  r.symbols.emplace(address, std::move(s));
  return true;
}

std::size_t symbol_size(const void* address) {
  auto& r = internal::table();
  std::lock_guard<std::mutex> lock(r.mu);
  const auto it = r.symbols.find(address);
  return it == r.symbols.end() ? 0 : it->second.size;
}

// Either output may be null, but not both. On failure neither is written.
cudaError_t typed_symbol(void** address, std::size_t* size, const void* symbol,
                         std::size_t type_size) {
  internal::count_call();
  if (address == nullptr && size == nullptr) return internal::fail(cudaErrorInvalidValue);
  // symbol_size has released the registry's mutex by the time the memory table's is taken below,
  // so the two are never nested here.
  std::size_t bytes = symbol_size(symbol);
  if (bytes == 0) {
    // A variable compiled without the translation, as the copies to symbols take one; memory of
    // cudaMalloc's is none.
    auto& m = internal::memory();
    std::lock_guard<std::mutex> lock(m.mu);
    if (m.covers(symbol, 1)) return internal::fail(cudaErrorInvalidSymbol);
    // An unregistered 4-byte variable reports 4; a registered one reports its recorded size,
    // whatever type_size says.
    bytes = type_size;
  }
  if (address != nullptr) *address = const_cast<void*>(symbol);
  if (size != nullptr) *size = bytes;
  return cudaSuccess;
}

}  // namespace detail
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;

cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                             std::size_t sharedMem, cudaStream_t stream) {
  return kivcu_hostrt::internal::launch_registered(
      func, {gridDim, blockDim, sharedMem, stream, false}, args);
}

cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                        std::size_t sharedMem, cudaStream_t stream) {
  return kivcu_hostrt::internal::launch_registered(
      func, {gridDim, blockDim, sharedMem, stream, true}, args);
}

cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args) {
  // A null attrs is accepted as long as numAttrs is zero.
  if (config == nullptr || (config->numAttrs > 0 && config->attrs == nullptr)) {
    count_call();
    return fail(cudaErrorInvalidValue);
  }
  bool cooperative = false;
  // Attributes are checked before func is looked up, so a refused attribute gives
  // cudaErrorInvalidValue even for an unregistered kernel. If the cooperative attribute appears
  // twice, the last one counts.
  for (unsigned int i = 0; i < config->numAttrs; ++i) {
    const cudaLaunchAttribute& a = config->attrs[i];
    switch (a.id) {
      case cudaLaunchAttributeCooperative:
        cooperative = a.val.cooperative != 0;
        break;
      case cudaLaunchAttributeClusterDimension:
      case cudaLaunchAttributePreferredClusterDimension:
        // Only a cluster of a single block passes: 1x1x1 is accepted, 2x1x1 refused.
        if (a.val.clusterDim.x != 1 || a.val.clusterDim.y != 1 || a.val.clusterDim.z != 1) {
          count_call();
          return fail(cudaErrorInvalidValue);
        }
        break;
      // These are accepted and have no effect on the launch.
      case cudaLaunchAttributeIgnore:
      case cudaLaunchAttributeAccessPolicyWindow:
      case cudaLaunchAttributeSynchronizationPolicy:
      case cudaLaunchAttributeClusterSchedulingPolicyPreference:
      case cudaLaunchAttributeProgrammaticStreamSerialization:
      case cudaLaunchAttributePriority:
      case cudaLaunchAttributeMemSyncDomainMap:
      case cudaLaunchAttributeMemSyncDomain:
      case cudaLaunchAttributePreferredSharedMemoryCarveout:
      case cudaLaunchAttributeNvlinkUtilCentricScheduling:
        break;
      default:  // events to record, graph nodes
        count_call();
        return fail(cudaErrorInvalidValue);
    }
  }
  return kivcu_hostrt::internal::launch_registered(
      func,
      {config->gridDim, config->blockDim, config->dynamicSmemBytes, config->stream, cooperative},
      args);
}

cudaError_t cudaFuncGetName(const char** name, const void* func) {
  count_call();
  if (name == nullptr) return fail(cudaErrorInvalidValue);
  const kivcu_hostrt::detail::kernel_record* k = kivcu_hostrt::internal::kernel_at(func);
  if (k == nullptr) return fail(cudaErrorInvalidDeviceFunction);
  *name = k->name;
  return cudaSuccess;
}

// The handle is the address of the kernel's record, which is what kernel_of looks for to get back
// to the kernel.
cudaError_t cudaGetFuncBySymbol(cudaFunction_t* functionPtr, const void* symbolPtr) {
  count_call();
  if (functionPtr == nullptr) return fail(cudaErrorInvalidValue);
  const kivcu_hostrt::detail::kernel_record* k = kivcu_hostrt::internal::kernel_at(symbolPtr);
  if (k == nullptr) return fail(cudaErrorInvalidDeviceFunction);
  *functionPtr =
      reinterpret_cast<cudaFunction_t>(const_cast<kivcu_hostrt::detail::kernel_record*>(k));
  return cudaSuccess;
}

cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol) {
  count_call();
  if (devPtr == nullptr) return fail(cudaErrorInvalidValue);
  // Unlike typed_symbol, there is no type size to fall back on, so an unregistered variable is
  // refused. The address given back is the symbol's own.
  if (kivcu_hostrt::detail::symbol_size(symbol) == 0) return fail(cudaErrorInvalidSymbol);
  *devPtr = const_cast<void*>(symbol);
  return cudaSuccess;
}

cudaError_t cudaGetSymbolSize(std::size_t* size, const void* symbol) {
  count_call();
  if (size == nullptr) return fail(cudaErrorInvalidValue);
  const std::size_t bytes = kivcu_hostrt::detail::symbol_size(symbol);
  if (bytes == 0) return fail(cudaErrorInvalidSymbol);
  *size = bytes;
  return cudaSuccess;
}
