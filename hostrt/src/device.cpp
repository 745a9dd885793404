// Device queries: the emulated device described as CUDA programs read it at start-up. Limits are
// the runtime's own constants, which the launcher enforces; sizes are the host's.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "internal.h"

std::size_t kivcu_hostrt::internal::physical_memory() {
  static const std::size_t bytes = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page)
                                 : std::size_t{0};
  }();
  return bytes;
}

namespace {

using kivcu_hostrt::internal::physical_memory;

// The cores' highest clock in kHz (the unit CUDA reports), 1 GHz when the system does not say.
int clock_khz() {
  int khz = 0;
  if (std::FILE* f = std::fopen("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "r")) {
    if (std::fscanf(f, "%d", &khz) != 1) khz = 0;
    std::fclose(f);
  }
  if (khz <= 0) {
    if (std::FILE* f = std::fopen("/proc/cpuinfo", "r")) {
      char line[256];
      double mhz = 0;
      while (khz <= 0 && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "cpu MHz : %lf", &mhz) == 1 && mhz > 0) {
          khz = static_cast<int>(mhz * 1000.0);
        }
      }
      std::fclose(f);
    }
  }
  return khz > 0 ? khz : 1000000;
}

// The last-level cache stands for the GPU's L2: both are what all multiprocessors share.
int last_level_cache() {
  long bytes = sysconf(_SC_LEVEL3_CACHE_SIZE);
  if (bytes <= 0) bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
  return bytes > 0 ? static_cast<int>(std::min<long>(bytes, INT_MAX)) : 0;
}

void describe(cudaDeviceProp* p, int device) {
  namespace rt = kivcu_hostrt;
  std::memset(p, 0, sizeof *p);
  std::snprintf(p->name, sizeof p->name, "kivcu_hostrt emulated device on the host CPU");
  p->totalGlobalMem = physical_memory();
  p->sharedMemPerBlock = rt::kSharedMemoryPerBlock;
  p->regsPerBlock = 65536;
  p->warpSize = rt::kWarpSize;
  p->memPitch = INT_MAX;
  p->maxThreadsPerBlock = rt::kMaxThreadsPerBlock;
  for (int d = 0; d < 3; ++d) {
    p->maxThreadsDim[d] = rt::kMaxBlockDim[d];
    p->maxGridSize[d] = rt::kMaxGridDim[d];
  }
  p->totalConstMem = rt::kConstantMemory;
  p->major = rt::kComputeMajor;
  p->minor = rt::kComputeMinor;
  // No textures or surfaces: their alignments and limits stay 0.
  // One worker runs one block at a time: a worker is a multiprocessor holding one block.
  p->multiProcessorCount = rt::worker_threads();
  p->maxThreadsPerMultiProcessor = rt::kMaxThreadsPerBlock;
  p->maxBlocksPerMultiProcessor = 1;
  p->cooperativeLaunch = 1;  // cudaLaunchCooperativeKernel: up to one block per multiprocessor
  p->sharedMemPerMultiprocessor = rt::kSharedMemoryPerBlock;
  p->sharedMemPerBlockOptin = rt::kSharedMemoryPerBlock;
  p->regsPerMultiprocessor = 65536;
  p->integrated = 1;  // device memory is the host's memory
  p->unifiedAddressing = 1;
  // cudaMallocManaged memory is shared by host code and kernels, page-locked and registered host
  // memory is reached by kernels at its host address; plain host memory is refused as a kernel
  // argument.
  p->managedMemory = 1;
  p->concurrentManagedAccess = 1;
  p->directManagedMemAccessFromHost = 1;
  p->canMapHostMemory = 1;
  p->hostRegisterSupported = 1;
  p->canUseHostPointerForRegisteredMem = 1;
  p->pageableMemoryAccess = 0;
  // Host code and kernels run on the same cores: their atomics on one location are one order,
  // the caches serve every access, the system preempts a kernel's threads, and a function has
  // one address for both.
  p->hostNativeAtomicSupported = 1;
  p->globalL1CacheSupported = 1;
  p->localL1CacheSupported = 1;
  p->computePreemptionSupported = 1;
  p->unifiedFunctionPointers = 1;
  // Work runs to completion when issued: no two kernels, nor a copy and a kernel, overlap.
  p->concurrentKernels = 0;
  p->asyncEngineCount = 0;
  // The host's memory bus width is not known here; 0 rather than an invented figure.
  p->memoryBusWidth = 0;
  p->l2CacheSize = last_level_cache();
  // Each device on a bus of its own (device_pci.cpp); stream priorities and memory pools are
  // there, with no effect on the order work runs in (stream_attributes.cpp, memory_pools.cpp).
  const kivcu_hostrt::internal::pci_location at = kivcu_hostrt::internal::pci_location_of(device);
  p->pciDomainID = at.domain;
  p->pciBusID = at.bus;
  p->pciDeviceID = at.device;
  p->streamPrioritiesSupported = 1;
  p->memoryPoolsSupported = 1;
}

}  // namespace

namespace kivcu_hostrt {
namespace detail {

long long device_clock() {
  // Read once: a spin loop reads the clock at every turn.
  static const long long khz = clock_khz();
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // ns * kHz / 10^6, split at the second so that nothing overflows: the seconds' part grows by
  // kHz * 1000 where the nanoseconds' part, always below that, starts again.
  return static_cast<long long>(t.tv_sec) * khz * 1000 +
         static_cast<long long>(t.tv_nsec) * khz / 1000000;
}

clock_t caller_clock() {
  return in_kernel() ? static_cast<clock_t>(device_clock()) : std::clock();
}

}  // namespace detail
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  count_call();
  if (prop == nullptr) return fail(cudaErrorInvalidValue);
  if (device < 0 || device >= kivcu_hostrt::device_count()) return fail(cudaErrorInvalidDevice);
  describe(prop, device);
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  count_call();
  if (value == nullptr) return fail(cudaErrorInvalidValue);
  if (device < 0 || device >= kivcu_hostrt::device_count()) return fail(cudaErrorInvalidDevice);
  cudaDeviceProp p;
  describe(&p, device);
  const auto narrow = [](std::size_t v) {
    return static_cast<int>(std::min<std::size_t>(v, INT_MAX));
  };
  switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock:
      *value = p.maxThreadsPerBlock;
      break;
    case cudaDevAttrMaxBlockDimX:
      *value = p.maxThreadsDim[0];
      break;
    case cudaDevAttrMaxBlockDimY:
      *value = p.maxThreadsDim[1];
      break;
    case cudaDevAttrMaxBlockDimZ:
      *value = p.maxThreadsDim[2];
      break;
    case cudaDevAttrMaxGridDimX:
      *value = p.maxGridSize[0];
      break;
    case cudaDevAttrMaxGridDimY:
      *value = p.maxGridSize[1];
      break;
    case cudaDevAttrMaxGridDimZ:
      *value = p.maxGridSize[2];
      break;
    case cudaDevAttrMaxSharedMemoryPerBlock:
      *value = narrow(p.sharedMemPerBlock);
      break;
    case cudaDevAttrTotalConstantMemory:
      *value = narrow(p.totalConstMem);
      break;
    case cudaDevAttrWarpSize:
      *value = p.warpSize;
      break;
    case cudaDevAttrMaxPitch:
      *value = narrow(p.memPitch);
      break;
    case cudaDevAttrMaxRegistersPerBlock:
      *value = p.regsPerBlock;
      break;
    case cudaDevAttrClockRate:  // no longer a field of cudaDeviceProp in CUDA 13
      *value = clock_khz();
      break;
    case cudaDevAttrTextureAlignment:
      *value = narrow(p.textureAlignment);
      break;
    case cudaDevAttrGpuOverlap:
      *value = p.asyncEngineCount > 0 ? 1 : 0;
      break;
    case cudaDevAttrMultiProcessorCount:
      *value = p.multiProcessorCount;
      break;
    case cudaDevAttrKernelExecTimeout:  // no watchdog ends a kernel
      *value = 0;
      break;
    case cudaDevAttrIntegrated:
      *value = p.integrated;
      break;
    case cudaDevAttrCanMapHostMemory:
      *value = p.canMapHostMemory;
      break;
    case cudaDevAttrComputeMode:
      *value = cudaComputeModeDefault;
      break;
    case cudaDevAttrConcurrentKernels:
      *value = p.concurrentKernels;
      break;
    case cudaDevAttrEccEnabled:
      *value = p.ECCEnabled;
      break;
    case cudaDevAttrPciBusId:
      *value = p.pciBusID;
      break;
    case cudaDevAttrPciDeviceId:
      *value = p.pciDeviceID;
      break;
    case cudaDevAttrTccDriver:
      *value = p.tccDriver;
      break;
    case cudaDevAttrMemoryClockRate:  // not known for the host's memory
      *value = 0;
      break;
    case cudaDevAttrGlobalMemoryBusWidth:
      *value = p.memoryBusWidth;
      break;
    case cudaDevAttrL2CacheSize:
      *value = p.l2CacheSize;
      break;
    case cudaDevAttrMaxThreadsPerMultiProcessor:
      *value = p.maxThreadsPerMultiProcessor;
      break;
    case cudaDevAttrAsyncEngineCount:
      *value = p.asyncEngineCount;
      break;
    case cudaDevAttrUnifiedAddressing:
      *value = p.unifiedAddressing;
      break;
    case cudaDevAttrPciDomainId:
      *value = p.pciDomainID;
      break;
    case cudaDevAttrComputeCapabilityMajor:
      *value = p.major;
      break;
    case cudaDevAttrComputeCapabilityMinor:
      *value = p.minor;
      break;
    case cudaDevAttrStreamPrioritiesSupported:
      *value = p.streamPrioritiesSupported;
      break;
    case cudaDevAttrMaxSharedMemoryPerMultiprocessor:
      *value = narrow(p.sharedMemPerMultiprocessor);
      break;
    case cudaDevAttrMaxRegistersPerMultiprocessor:
      *value = p.regsPerMultiprocessor;
      break;
    case cudaDevAttrManagedMemory:
      *value = p.managedMemory;
      break;
    case cudaDevAttrIsMultiGpuBoard:
      *value = p.isMultiGpuBoard;
      break;
    case cudaDevAttrPageableMemoryAccess:
      *value = p.pageableMemoryAccess;
      break;
    case cudaDevAttrConcurrentManagedAccess:
      *value = p.concurrentManagedAccess;
      break;
    case cudaDevAttrCooperativeLaunch:
      *value = p.cooperativeLaunch;
      break;
    case cudaDevAttrMaxSharedMemoryPerBlockOptin:
      *value = narrow(p.sharedMemPerBlockOptin);
      break;
    case cudaDevAttrMaxBlocksPerMultiprocessor:
      *value = p.maxBlocksPerMultiProcessor;
      break;
    case cudaDevAttrMemoryPoolsSupported:
      *value = p.memoryPoolsSupported;
      break;
    case cudaDevAttrMemoryPoolSupportedHandleTypes:
      *value = static_cast<int>(p.memoryPoolSupportedHandleTypes);
      break;
    default:
      return fail(cudaErrorInvalidValue);
  }
  return cudaSuccess;
}

cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total) {
  count_call();
  if (free == nullptr || total == nullptr) return fail(cudaErrorInvalidValue);
  // What the devices hold together, not what the host has left: an allocation then fails exactly
  // when this says it would, whatever other processes do.
  *total = physical_memory();
  *free = *total - std::min(kivcu_hostrt::internal::device_memory_held(), *total);
  return cudaSuccess;
}

namespace {
constexpr int kApiVersion = CUDART_VERSION;
}  // namespace

cudaError_t cudaRuntimeGetVersion(int* version) {
  count_call();
  if (version == nullptr) return fail(cudaErrorInvalidValue);
  *version = kApiVersion;
  return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* version) {
  count_call();
  if (version == nullptr) return fail(cudaErrorInvalidValue);
  *version = kApiVersion;
  return cudaSuccess;
}
