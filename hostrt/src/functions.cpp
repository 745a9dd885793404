// Kernels as objects: the attributes a program sets for a kernel (kept per kernel address), what
// cudaFuncGetAttributes reports, the occupancy calls, and cudaLaunchKernel's untyped form. The
// occupancy figures are those of the device the runtime reports: a multiprocessor (a worker)
// holds one block of up to kMaxThreadsPerBlock threads.
#include <cstdio>
#include <map>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// A kernel that was never configured has no entry in the table, so these initialisers are what
// cudaFuncGetAttributes reports for it.
struct function_settings {
  // The default is also the largest value cudaFuncSetAttribute accepts, so a program can only
  // lower it.
  int max_dynamic_shared = static_cast<int>(kSharedMemoryPerBlock);
  int carveout = -1;  // no preference
  cudaFuncCache cache = cudaFuncCachePreferNone;
};

// mu guards settings. The setters write through operator[], which creates an entry with defaults
// at first use, so setting one attribute leaves the kernel's others at their defaults.
struct function_table {
  std::mutex mu;
  std::map<const void*, function_settings> settings;
};
function_table& functions() {
  // Initialised once, even if several threads arrive together. Leaving it allocated lets code that
  // runs during static destruction at exit still use the table and its mutex.
  static function_table* const t = new function_table;  // never destroyed
  return *t;
}

// 1 if a multiprocessor can run such a block, else 0.
int blocks_per_multiprocessor(int block_size, std::size_t dynamic_shared) {
  // Both limits are inclusive: a block of exactly kMaxThreadsPerBlock threads gives 1, one thread
  // more gives 0. Zero or negative sizes would pass, so callers rule them out first.
  return block_size <= kMaxThreadsPerBlock && dynamic_shared <= kSharedMemoryPerBlock ? 1 : 0;
}

}  // namespace
}  // namespace internal

namespace detail {

// The record belongs to the calling thread, so no lock is needed. Passing cudaSuccess reads the
// error and clears it in one step.
cudaError_t exchange_last_error(cudaError_t e) {
  internal::thread_state& s = internal::self();
  const cudaError_t old = s.last_error;
  s.last_error = e;
  return old;
}

cudaError_t max_potential_block_size(int* minGridSize, int* blockSize, const void* func,
                                     std::size_t dynamicSMemSize, int blockSizeLimit) {
  internal::count_call();
  if (minGridSize == nullptr || blockSize == nullptr || blockSizeLimit < 0) {
    return internal::fail(cudaErrorInvalidValue);
  }
  if (func == nullptr) return internal::fail(cudaErrorInvalidDeviceFunction);
  // The largest block fills a multiprocessor; a limit below it is the best block that fits.
  const int block =
      blockSizeLimit == 0 ? kMaxThreadsPerBlock : std::min(blockSizeLimit, kMaxThreadsPerBlock);
  // block is already clamped to the thread limit, so only too much dynamic shared memory can make
  // this 0. With a limit of 100 below kMaxThreadsPerBlock and 8 workers, the result is block 100
  // and grid 8; if the shared memory does not fit, both are 0 and the call still succeeds.
  const int per_sm = internal::blocks_per_multiprocessor(block, dynamicSMemSize);
  *blockSize = per_sm != 0 ? block : 0;
  *minGridSize = per_sm * worker_threads();
  return cudaSuccess;
}

// Fails for every argument, because a plain address carries no parameter types to call the kernel
// with. A null func gets the same error without the message.
cudaError_t launch_untyped(const void* func) {
  internal::count_call();
  if (func != nullptr) {
    std::fprintf(stderr,
                 "kivcu_hostrt: cudaLaunchKernel was given the kernel %p as a plain address; "
                 "pass the kernel itself, so that the host backend knows its parameter types\n",
                 func);
  }
  return internal::fail(cudaErrorInvalidDeviceFunction);
}

}  // namespace detail
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
  count_call();
  if (attr == nullptr) return fail(cudaErrorInvalidValue);
  if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
  // Starts with the defaults and is overwritten only if the kernel has an entry. The copy is taken
  // under the lock, so attr is filled after the lock is released.
  kivcu_hostrt::internal::function_settings set;
  {
    auto& t = kivcu_hostrt::internal::functions();
    std::lock_guard<std::mutex> lock(t.mu);
    const auto it = t.settings.find(func);
    if (it != t.settings.end()) set = it->second;
  }
  *attr = cudaFuncAttributes{};
  attr->maxThreadsPerBlock = kivcu_hostrt::kMaxThreadsPerBlock;
  // Major and minor become one number: compute capability 8.6 would give 86.
  attr->ptxVersion = kivcu_hostrt::kComputeMajor * 10 + kivcu_hostrt::kComputeMinor;
  attr->binaryVersion = attr->ptxVersion;
  attr->maxDynamicSharedSizeBytes = set.max_dynamic_shared;
  attr->preferredShmemCarveout = set.carveout;
  return cudaSuccess;
}

cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value) {
  count_call();
  if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
  auto& t = kivcu_hostrt::internal::functions();
  std::lock_guard<std::mutex> lock(t.mu);
  switch (attr) {
    case cudaFuncAttributeMaxDynamicSharedMemorySize:
      // The sign is tested first, so the conversion to std::size_t only sees values it can
      // represent unchanged.
      if (value < 0 || static_cast<std::size_t>(value) > kivcu_hostrt::kSharedMemoryPerBlock) {
        return fail(cudaErrorInvalidValue);
      }
      t.settings[func].max_dynamic_shared = value;
      return cudaSuccess;
    case cudaFuncAttributePreferredSharedMemoryCarveout:
      // -1 is accepted because it is the stored form of "no preference", which lets a program undo
      // an earlier percentage.
      if (value < -1 || value > 100) return fail(cudaErrorInvalidValue);
      t.settings[func].carveout = value;
      return cudaSuccess;
    default:
      return fail(cudaErrorInvalidValue);
  }
}

cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig) {
  count_call();
  if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
  // An enum argument can hold a value outside its enumerators, so the range is tested as integers
  // before anything is stored.
  if (static_cast<int>(cacheConfig) < cudaFuncCachePreferNone ||
      static_cast<int>(cacheConfig) > cudaFuncCachePreferEqual) {
    return fail(cudaErrorInvalidValue);
  }
  auto& t = kivcu_hostrt::internal::functions();
  std::lock_guard<std::mutex> lock(t.mu);
  t.settings[func].cache = cacheConfig;
  return cudaSuccess;
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func,
                                                          int blockSize,
                                                          std::size_t dynamicSMemSize) {
  count_call();
  // A blockSize of 0 or less must stop here, since blocks_per_multiprocessor would count it as a
  // block that fits.
  if (numBlocks == nullptr || blockSize <= 0) return fail(cudaErrorInvalidValue);
  if (func == nullptr) return fail(cudaErrorInvalidDeviceFunction);
  *numBlocks = kivcu_hostrt::internal::blocks_per_multiprocessor(blockSize, dynamicSMemSize);
  return cudaSuccess;
}

// The dimensions, arguments and stream are ignored. launch_untyped counts the call, so counting it
// here too would count it twice.
cudaError_t cudaLaunchKernel(const void* func, dim3, dim3, void**, std::size_t, cudaStream_t) {
  return kivcu_hostrt::detail::launch_untyped(func);
}
