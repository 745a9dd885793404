// Kernels as objects: the attributes a program sets for a kernel (kept per kernel address), what
// cudaFuncGetAttributes reports, and the occupancy calls, for the kernels registered at their
// addresses (registry.cpp; any other address is cudaErrorInvalidDeviceFunction). The occupancy
// figures are those of the device the runtime reports: a multiprocessor (a worker) holds one
// block of up to kMaxThreadsPerBlock threads, or of the kernel's __launch_bounds__.
#include <cstdio>
#include <map>

#include "internal.h"
#include "registry.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// Settings of one kernel as a program last left them. The defaults also stand for a kernel that
// has no entry in the table, so they must be valid answers for cudaFuncGetAttributes as they are.
struct function_settings {
  int max_dynamic_shared = static_cast<int>(kSharedMemoryPerBlock);
  int carveout = -1;  // no preference
  cudaFuncCache cache = cudaFuncCachePreferNone;
};

// Settings keyed by kernel address. Hold mu for every access to the map; an entry appears only at
// the first accepted set call for its kernel.
struct function_table {
  std::mutex mu;
  std::map<const void*, function_settings> settings;
};
// The table is built on first use, which the language makes safe between threads. Since it is
// leaked, a call made by a static object's destructor at process exit still finds a live mutex and
// map.
function_table& functions() {
  static function_table* const t = new function_table;  // never destroyed
  return *t;
}

// The largest block the kernel may run: its __launch_bounds__, or the device's limit.
int max_threads(const detail::kernel_record& k) {
  // A bound of zero or less counts as none, and one above the device's limit is cut to it: with a
  // limit of 1024, bounds of 0 and 4096 both give 1024, while 256 gives 256.
  return k.max_threads > 0 && k.max_threads < kMaxThreadsPerBlock ? k.max_threads
                                                                  : kMaxThreadsPerBlock;
}

// 1 if a multiprocessor can run such a block of the kernel, else 0.
int blocks_per_multiprocessor(const detail::kernel_record& k, int block_size,
                              std::size_t dynamic_shared) {
  return block_size <= max_threads(k) && dynamic_shared <= kSharedMemoryPerBlock ? 1 : 0;
}

}  // namespace
}  // namespace internal

namespace detail {

// Swaps the calling thread's last error and returns the old one, so passing cudaSuccess reads and
// clears it in one step.
cudaError_t exchange_last_error(cudaError_t e) {
  internal::thread_state& s = internal::self();
  const cudaError_t old = s.last_error;
  s.last_error = e;
  return old;
}

// Both outputs are written only on success; a failed call leaves them as they were.
cudaError_t max_potential_block_size(int* minGridSize, int* blockSize, const void* func,
                                     std::size_t dynamicSMemSize, int blockSizeLimit) {
  internal::count_call();
  if (minGridSize == nullptr || blockSize == nullptr || blockSizeLimit < 0) {
    return internal::fail(cudaErrorInvalidValue);
  }
  const kernel_record* k = internal::kernel_at(func);
  if (k == nullptr) return internal::fail(cudaErrorInvalidDeviceFunction);
  // The largest block fills a multiprocessor; a limit below it is the best block that fits.
  const int most = internal::max_threads(*k);
  // A limit of 0 means no limit. With most at 256, limits of 0 and 1000 give 256, and 100 gives
  // 100.
  const int block = blockSizeLimit == 0 ? most : std::min(blockSizeLimit, most);
  // The block is already within the kernel's maximum, so 0 here can only mean too much dynamic
  // shared memory. That is still a success, reported as a block size and grid size of 0. Otherwise
  // the grid is one block for each worker.
  const int per_sm = internal::blocks_per_multiprocessor(*k, block, dynamicSMemSize);
  *blockSize = per_sm != 0 ? block : 0;
  *minGridSize = per_sm * worker_threads();
  return cudaSuccess;
}

}  // namespace detail
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;

// A kernel with no settings of its own reports the defaults: the lookup uses find, so that a query
// adds no entry to the table.
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
  count_call();
  if (attr == nullptr) return fail(cudaErrorInvalidValue);
  const kivcu_hostrt::detail::kernel_record* k = kivcu_hostrt::internal::kernel_at(func);
  if (k == nullptr) return fail(cudaErrorInvalidDeviceFunction);
  kivcu_hostrt::internal::function_settings set;
  {
    auto& t = kivcu_hostrt::internal::functions();
    std::lock_guard<std::mutex> lock(t.mu);
    const auto it = t.settings.find(func);
    // Copied while the lock is held, as another thread may be setting the same kernel; the rest
    // works on the copy.
    if (it != t.settings.end()) set = it->second;
  }
  *attr = cudaFuncAttributes{};
  // Fields not assigned from here on stay zero, from the reset just above.
  attr->maxThreadsPerBlock = kivcu_hostrt::internal::max_threads(*k);
  // Major and minor in one number: 8 and 6 would give 86.
  attr->ptxVersion = kivcu_hostrt::kComputeMajor * 10 + kivcu_hostrt::kComputeMinor;
  attr->binaryVersion = attr->ptxVersion;
  attr->maxDynamicSharedSizeBytes = set.max_dynamic_shared;
  attr->preferredShmemCarveout = set.carveout;
  return cudaSuccess;
}

// Values are checked before the table is indexed, so a rejected call neither creates an entry nor
// alters one.
cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value) {
  count_call();
  if (kivcu_hostrt::internal::kernel_at(func) == nullptr) {
    return fail(cudaErrorInvalidDeviceFunction);
  }
  auto& t = kivcu_hostrt::internal::functions();
  std::lock_guard<std::mutex> lock(t.mu);
  switch (attr) {
    case cudaFuncAttributeMaxDynamicSharedMemorySize:
      // Both ends are allowed: 0, and the whole of a block's shared memory.
      if (value < 0 || static_cast<std::size_t>(value) > kivcu_hostrt::kSharedMemoryPerBlock) {
        return fail(cudaErrorInvalidValue);
      }
      // Indexing creates the entry with its defaults if there is none, and leaves the kernel's
      // other settings alone.
      t.settings[func].max_dynamic_shared = value;
      return cudaSuccess;
    case cudaFuncAttributePreferredSharedMemoryCarveout:
      // -1 returns the kernel to no preference; 0 to 100 is a percentage.
      if (value < -1 || value > 100) return fail(cudaErrorInvalidValue);
      t.settings[func].carveout = value;
      return cudaSuccess;
    default:
      return fail(cudaErrorInvalidValue);
  }
}

cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig) {
  count_call();
  if (kivcu_hostrt::internal::kernel_at(func) == nullptr) {
    return fail(cudaErrorInvalidDeviceFunction);
  }
  // Compared as integers because a caller can cast any number to the enum; the test relies on the
  // enumerators being consecutive between these two.
  if (static_cast<int>(cacheConfig) < cudaFuncCachePreferNone ||
      static_cast<int>(cacheConfig) > cudaFuncCachePreferEqual) {
    return fail(cudaErrorInvalidValue);
  }
  auto& t = kivcu_hostrt::internal::functions();
  std::lock_guard<std::mutex> lock(t.mu);
  t.settings[func].cache = cacheConfig;
  return cudaSuccess;
}

// A block too large for the kernel, or too much dynamic shared memory, is an answer of 0 with
// cudaSuccess; only a block size of zero or less is an error.
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func,
                                                          int blockSize,
                                                          std::size_t dynamicSMemSize) {
  count_call();
  if (numBlocks == nullptr || blockSize <= 0) return fail(cudaErrorInvalidValue);
  const kivcu_hostrt::detail::kernel_record* k = kivcu_hostrt::internal::kernel_at(func);
  if (k == nullptr) return fail(cudaErrorInvalidDeviceFunction);
  *numBlocks = kivcu_hostrt::internal::blocks_per_multiprocessor(*k, blockSize, dynamicSMemSize);
  return cudaSuccess;
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func,
                                                                   int blockSize,
                                                                   std::size_t dynamicSMemSize,
                                                                   unsigned int flags) {
  // Both accepted flags give the same figure. The call is counted here only when it is rejected,
  // since the function it forwards to counts it otherwise.
  if (flags != cudaOccupancyDefault && flags != cudaOccupancyDisableCachingOverride) {
    count_call();
    return fail(cudaErrorInvalidValue);
  }
  return cudaOccupancyMaxActiveBlocksPerMultiprocessor(numBlocks, func, blockSize, dynamicSMemSize);
}

cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(std::size_t* dynamicSmemSize,
                                                      const void* func, int numBlocks,
                                                      int blockSize) {
  count_call();
  if (dynamicSmemSize == nullptr || numBlocks <= 0 || blockSize <= 0) {
    return fail(cudaErrorInvalidValue);
  }
  const kivcu_hostrt::detail::kernel_record* k = kivcu_hostrt::internal::kernel_at(func);
  if (k == nullptr) return fail(cudaErrorInvalidDeviceFunction);
  // Asked with no dynamic shared memory, so only the block size decides between 1 and 0. Two
  // blocks therefore never fit, and a request that does not fit succeeds with 0 bytes.
  const bool fits =
      numBlocks <= kivcu_hostrt::internal::blocks_per_multiprocessor(*k, blockSize, 0);
  *dynamicSmemSize = fits ? kivcu_hostrt::kSharedMemoryPerBlock : 0;
  return cudaSuccess;
}
