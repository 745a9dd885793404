// kivcu_hostrt: the runtime operations kivcuda uses, implemented on the host's CPU cores.
//
// The names and calling conventions are those of the CUDA runtime, so that library code and user
// kernels read the same in both builds. Memory is tracked: every address and size is checked
// against the live allocations, and misuse is an error code, never a crash. Device memory is
// protected as a GPU's is: a kernel that touches released memory or runs past the end of an
// allocation is abandoned and its launch reports cudaErrorIllegalAddress, which then sticks to the
// device until cudaDeviceReset. Kernels run on a pool of worker threads: grids and blocks of up to
// three dimensions, shared memory, barriers and warp operations (see block.h).
//
// Streams and events are checked handles, but every operation issued to a stream runs to
// completion before the call returns: work is always finished in issue order, so an event records
// the time at which all work issued before it was done.
//
//   runtime.h      types, error codes, the emulated device's limits, the memory, device, stream,
//                  event and symbol calls, settings and test hooks
//   qualifiers.h   __global__, __device__, __host__, __forceinline__, __constant__
//   vector_types.h char1 ... double4 and their make_ functions (uint3 among them)
//   atomics.h      atomicAdd and the other atomic functions, __threadfence
//   intrinsics.h   integer intrinsics (__popc, __clz, __mul24, __mulhi, __sad, ...), min/max,
//                  __float_as_int and the other reinterpretations, __ldg, clock64, __nanosleep
//   simd_intrinsics.h  the SIMD functions on halfwords and bytes (__vadd2, __vcmpgtu4, ...),
//                  __byte_perm, the funnel shifts, __hadd and the other halving adds, __dp4a,
//                  __dp2a_lo/_hi, __fns
//   rounding.h     __fadd_rn and the other arithmetic with a rounding mode, __float2int_rn and
//                  the other conversions with one
//   math_functions.h  __expf and the other fast intrinsics, rsqrtf, sinpif, fdividef, ...; with
//                  erf_bessel_functions.h: erfinvf, normcdff, erfcxf, cyl_bessel_i0f, ...
//   half.h         __half, __half2 and their functions (included by ../cuda_fp16.h only)
//   cooperative_groups.h, cooperative_groups_reduce.h  the groups, cudaLaunchCooperativeKernel's
//                  grid barrier (included by ../cooperative_groups.h and its reduce.h only)
//   launch.h       KIVCU_LAUNCH's launcher and the launch's pieces:
//                  launch_entry.h (the runtime's launch entry), thread_loop.h (the per-thread
//                  loop), lockstep_claim.h and claim_split.h (lockstep claims and their sharing),
//                  launch_arguments.h (pointer checks), translated_launch.h (k<<<...>>>(args))
//   functions.h    kernel attributes, occupancy, cudaLaunchKernel, cudaLaunchCooperativeKernel
//   registration.h kernels and __device__/__constant__ variables known by address, the launches
//                  by address (cudaLaunchKernelEx, ...), cudaFuncGetName, cudaGetSymbolSize, ...
//   host_memory.h  page-locked and registered host memory, pitched 2-D memory, managed hints
//   arrays.h, memory_3d.h  CUDA arrays and mipmapped arrays, 3-D memory and copies
//   textures.h, surfaces.h  texture and surface objects, and kernels' fetches, reads and writes
//   device_control.h  device flags, cache configuration, peer access and copies, PCI bus ids,
//                  the choice of a device, the profiler's range
//   memory_pools.h memory pools, cudaMallocAsync and cudaFreeAsync
//   graphs.h       CUDA graphs: nodes, edges, executable graphs and their launches
//   stream_capture.h  stream capture into graphs
//   stream_attributes.h  stream priorities and attributes (launch_attributes.h: their types),
//                  cudaStreamPerThread and cudaStreamLegacy, cudaEventRecordWithFlags
//   block.h        what kernel code calls about its block: shared_memory.h (__shared__),
//                  barrier.h (__syncthreads), warp.h (warp operations), worker.h (the record
//                  they share with the launcher's loop)
//   lockstep.h     the host execution of kivcuda::gridstride and gridstride_each
//   ../cuda_runtime.h  what `#include <cuda_runtime.h>` finds: all of the above
//
// Settings (functions below, or the environment when the process starts):
//   KIVCUDA_HOST_THREADS  number of worker threads (1: one, beside the launching thread)
//   KIVCUDA_HOST_LAUNCH  when launches run: async (default), deferred or sync (see set_launch_mode)
//   KIVCUDA_HOST_DEVICES  number of emulated devices (default 1)
//   KIVCUDA_HOST_HUGE_PAGES  1: device allocations from 4 MiB up ask for transparent huge pages
//   KIVCUDA_HOST_POINTER_ARGS  warn: kernel arguments in plain host memory only warn (see below)
//   KIVCUDA_HOST_CHECK  the checks of kernels: a comma list of memcheck, initcheck, racecheck,
//                       synccheck, or all / none (default memcheck; see set_checks)
//   KIVCUDA_HOST_SCHEDULE  the order of threads, lanes and blocks: forward (default), reverse,
//                       shuffle or shuffle:SEED (see set_schedule)
#ifndef KIVCU_HOSTRT_RUNTIME_H
#define KIVCU_HOSTRT_RUNTIME_H

/// The runtime API version these names follow (13.0), and the guards of the toolkit's runtime
/// headers: helper headers test them to see that the runtime is there, and a toolkit header
/// reached by some other path (a system include folder that links to the toolkit's) then adds
/// nothing beside these definitions.
#define CUDART_VERSION 13000
#define __CUDA_RUNTIME_H__
#define __CUDA_RUNTIME_API_H__
#define __DRIVER_TYPES_H__
#define __VECTOR_TYPES_H__
#define __DEVICE_LAUNCH_PARAMETERS_H__
#define __CUDA_PROFILER_API_H__

#include <cstddef>
#include <memory>
#include <type_traits>

#include "kivcu_hostrt/qualifiers.h"
#include "kivcu_hostrt/vector_types.h"

/// ---------------------------------------------------------------------------------------------
/// Error codes, with the CUDA runtime's values (hostrt/src/errors.cpp has their names and texts).
enum cudaError {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInitializationError = 3,
  cudaErrorCudartUnloading = 4,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidPitchValue = 12,
  cudaErrorInvalidSymbol = 13,
  cudaErrorInvalidHostPointer = 16,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidTexture = 18,
  cudaErrorInvalidChannelDescriptor = 20,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidFilterSetting = 26,
  cudaErrorInvalidNormSetting = 27,
  cudaErrorInvalidSurface = 37,
  cudaErrorInvalidDeviceFunction = 98,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorUnsupportedLimit = 215,
  cudaErrorOperatingSystem = 304,
  cudaErrorPeerAccessUnsupported = 217,
  cudaErrorInvalidResourceHandle = 400,
  cudaErrorIllegalState = 401,
  cudaErrorNotReady = 600,
  cudaErrorIllegalAddress = 700,
  cudaErrorLaunchOutOfResources = 701,
  cudaErrorLaunchTimeout = 702,
  cudaErrorPeerAccessAlreadyEnabled = 704,
  cudaErrorPeerAccessNotEnabled = 705,
  cudaErrorSetOnActiveProcess = 708,
  cudaErrorAssert = 710,
  cudaErrorHostMemoryAlreadyRegistered = 712,
  cudaErrorHostMemoryNotRegistered = 713,
  cudaErrorHardwareStackError = 714,
  cudaErrorIllegalInstruction = 715,
  cudaErrorMisalignedAddress = 716,
  cudaErrorLaunchFailure = 719,
  cudaErrorCooperativeLaunchTooLarge = 720,
  cudaErrorNotPermitted = 800,
  cudaErrorNotSupported = 801,
  cudaErrorStreamCaptureUnsupported = 900,
  cudaErrorStreamCaptureInvalidated = 901,
  cudaErrorStreamCaptureMerge = 902,
  cudaErrorStreamCaptureUnmatched = 903,
  cudaErrorStreamCaptureUnjoined = 904,
  cudaErrorStreamCaptureIsolation = 905,
  cudaErrorStreamCaptureImplicit = 906,
  cudaErrorCapturedEvent = 907,
  cudaErrorStreamCaptureWrongThread = 908,
  cudaErrorGraphExecUpdateFailure = 910,
  cudaErrorUnknown = 999,
  /// Not a CUDA code: a failure requested through kivcu_hostrt::fail_nth_memcpy.
  cudaErrorHostInjectedFault = 10000,
};
typedef cudaError cudaError_t;

enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

enum cudaMemoryType {
  cudaMemoryTypeUnregistered = 0,
  cudaMemoryTypeHost = 1,  // page-locked host memory (cudaMallocHost)
  cudaMemoryTypeDevice = 2,
  cudaMemoryTypeManaged = 3,
};

/// What cudaPointerGetAttributes tells about an address. Plain host memory is Unregistered, with
/// device -2 and no device pointer.
struct cudaPointerAttributes {
  cudaMemoryType type;
  int device;
  void* devicePointer;
  void* hostPointer;
};

/// Flags of cudaMallocManaged; both give memory that host code and every kernel may use.
constexpr unsigned int cudaMemAttachGlobal = 0x01;
constexpr unsigned int cudaMemAttachHost = 0x02;

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
  constexpr dim3(uint3 v)  // NOLINT(google-explicit-constructor): as CUDA's
      : x(v.x), y(v.y), z(v.z) {}
  constexpr operator uint3() const {  // NOLINT(google-explicit-constructor): as CUDA's
    return uint3{x, y, z};
  }
};

/// A stream. Operations run to completion when they are issued, so every stream is in order.
struct CUstream_st;
typedef CUstream_st* cudaStream_t;

// Initial-exec TLS: a kernel's reads of its position are plain loads from the thread pointer,
// with no initialisation wrapper and no call to the TLS resolver, even in position-independent
// code. The runtime is never loaded with dlopen after start-up, which this model assumes.
#if defined(__GNUC__)
#define KIVCU_HOSTRT_TLS __attribute__((tls_model("initial-exec")))
#else
#define KIVCU_HOSTRT_TLS
#endif

/// The position of the calling emulated GPU thread; set by the runtime while a kernel runs.
/// Constant-initialised inline variables: every translation unit sees that no dynamic
/// initialisation is needed.
inline thread_local KIVCU_HOSTRT_TLS uint3 threadIdx{0, 0, 0};
inline thread_local KIVCU_HOSTRT_TLS uint3 blockIdx{0, 0, 0};
inline thread_local KIVCU_HOSTRT_TLS dim3 blockDim{1, 1, 1};
inline thread_local KIVCU_HOSTRT_TLS dim3 gridDim{1, 1, 1};

cudaError_t cudaMalloc(void** devPtr, std::size_t size);
template <class _Tp>
inline cudaError_t cudaMalloc(_Tp** devPtr, std::size_t size) {
  return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
cudaError_t cudaFree(void* devPtr);
/// Memory that host code and kernels share; released with cudaFree.
cudaError_t cudaMallocManaged(void** devPtr, std::size_t size,
                              unsigned int flags = cudaMemAttachGlobal);
template <class _Tp>
inline cudaError_t cudaMallocManaged(_Tp** devPtr, std::size_t size,
                                     unsigned int flags = cudaMemAttachGlobal) {
  return cudaMallocManaged(reinterpret_cast<void**>(devPtr), size, flags);
}
/// Page-locked host memory, which kernels may reach too; released with cudaFreeHost.
cudaError_t cudaMallocHost(void** ptr, std::size_t size);
template <class _Tp>
inline cudaError_t cudaMallocHost(_Tp** ptr, std::size_t size) {
  return cudaMallocHost(reinterpret_cast<void**>(ptr), size);
}
cudaError_t cudaFreeHost(void* ptr);
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr);
/// Releases every allocation made while the calling thread's current device was current and
/// clears the device's sticky error.
cudaError_t cudaDeviceReset();
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, std::size_t count);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);

namespace kivcu_hostrt {
/// ---- the emulated device's limits: the launcher enforces them, the device queries report them
inline constexpr int kWarpSize = 32;
inline constexpr int kMaxThreadsPerBlock = 1024;
inline constexpr int kMaxBlockDim[3] = {1024, 1024, 64};
inline constexpr int kMaxGridDim[3] = {2147483647, 65535, 65535};
/// Shared memory per block: what a launch may ask for as dynamic shared memory. (Static __shared__
/// variables are not counted against it on the host backend.)
inline constexpr std::size_t kSharedMemoryPerBlock = 48 * 1024;
inline constexpr std::size_t kConstantMemory = 64 * 1024;
/// The compute capability reported: 7.5, the lowest that CUDA 13 builds for, whose limits
/// (warp size, block and grid dimensions, 48 KiB of shared memory without opt-in) these are.
inline constexpr int kComputeMajor = 7;
inline constexpr int kComputeMinor = 5;
}  // namespace kivcu_hostrt

/// ---------------------------------------------------------------------------------------------
/// Device queries. cudaDeviceProp has exactly the fields of CUDA 13.0, in its order. What the host
/// has is reported (memory, last-level cache, the worker threads as multiprocessors, each running
/// one block at a time); what it lacks is 0: textures and surfaces, NUMA placement, ECC, pools'
/// handles for other processes, clusters, interoperability. Each device has a PCI bus id of its
/// own (device_control.h).
/// The driver API's type too (<cuda.h>), which defines it under the same guard.
#ifndef CU_UUID_HAS_BEEN_DEFINED
#define CU_UUID_HAS_BEEN_DEFINED
typedef struct CUuuid_st {
  char bytes[16];
} CUuuid;
#endif
typedef CUuuid_st cudaUUID_t;

struct cudaDeviceProp {
  char name[256];
  cudaUUID_t uuid;
  char luid[8];
  unsigned int luidDeviceNodeMask;
  std::size_t totalGlobalMem;
  std::size_t sharedMemPerBlock;
  int regsPerBlock;
  int warpSize;
  std::size_t memPitch;
  int maxThreadsPerBlock;
  int maxThreadsDim[3];
  int maxGridSize[3];
  std::size_t totalConstMem;
  int major;
  int minor;
  std::size_t textureAlignment;
  std::size_t texturePitchAlignment;
  int multiProcessorCount;
  int integrated;
  int canMapHostMemory;
  int maxTexture1D;
  int maxTexture1DMipmap;
  int maxTexture2D[2];
  int maxTexture2DMipmap[2];
  int maxTexture2DLinear[3];
  int maxTexture2DGather[2];
  int maxTexture3D[3];
  int maxTexture3DAlt[3];
  int maxTextureCubemap;
  int maxTexture1DLayered[2];
  int maxTexture2DLayered[3];
  int maxTextureCubemapLayered[2];
  int maxSurface1D;
  int maxSurface2D[2];
  int maxSurface3D[3];
  int maxSurface1DLayered[2];
  int maxSurface2DLayered[3];
  int maxSurfaceCubemap;
  int maxSurfaceCubemapLayered[2];
  std::size_t surfaceAlignment;
  int concurrentKernels;
  int ECCEnabled;
  int pciBusID;
  int pciDeviceID;
  int pciDomainID;
  int tccDriver;
  int asyncEngineCount;
  int unifiedAddressing;
  int memoryBusWidth;
  int l2CacheSize;
  int persistingL2CacheMaxSize;
  int maxThreadsPerMultiProcessor;
  int streamPrioritiesSupported;
  int globalL1CacheSupported;
  int localL1CacheSupported;
  std::size_t sharedMemPerMultiprocessor;
  int regsPerMultiprocessor;
  int managedMemory;
  int isMultiGpuBoard;
  int multiGpuBoardGroupID;
  int hostNativeAtomicSupported;
  int pageableMemoryAccess;
  int concurrentManagedAccess;
  int computePreemptionSupported;
  int canUseHostPointerForRegisteredMem;
  int cooperativeLaunch;
  std::size_t sharedMemPerBlockOptin;
  int pageableMemoryAccessUsesHostPageTables;
  int directManagedMemAccessFromHost;
  int maxBlocksPerMultiProcessor;
  int accessPolicyMaxWindowSize;
  std::size_t reservedSharedMemPerBlock;
  int hostRegisterSupported;
  int sparseCudaArraySupported;
  int hostRegisterReadOnlySupported;
  int timelineSemaphoreInteropSupported;
  int memoryPoolsSupported;
  int gpuDirectRDMASupported;
  unsigned int gpuDirectRDMAFlushWritesOptions;
  int gpuDirectRDMAWritesOrdering;
  unsigned int memoryPoolSupportedHandleTypes;
  int deferredMappingCudaArraySupported;
  int ipcEventSupported;
  int clusterLaunch;
  int unifiedFunctionPointers;
  int deviceNumaConfig;
  int deviceNumaId;
  int mpsEnabled;
  int hostNumaId;
  unsigned int gpuPciDeviceID;
  unsigned int gpuPciSubsystemID;
  int hostNumaMultinodeIpcSupported;
  int reserved[56];
};

/// What cudaDevAttrComputeMode reports: the default mode, any host thread may use the device.
enum cudaComputeMode {
  cudaComputeModeDefault = 0,
  cudaComputeModeExclusive = 1,
  cudaComputeModeProhibited = 2,
  cudaComputeModeExclusiveProcess = 3,
};

/// The attributes of cudaDeviceGetAttribute, with the CUDA runtime's values.
enum cudaDeviceAttr {
  cudaDevAttrMaxThreadsPerBlock = 1,
  cudaDevAttrMaxBlockDimX = 2,
  cudaDevAttrMaxBlockDimY = 3,
  cudaDevAttrMaxBlockDimZ = 4,
  cudaDevAttrMaxGridDimX = 5,
  cudaDevAttrMaxGridDimY = 6,
  cudaDevAttrMaxGridDimZ = 7,
  cudaDevAttrMaxSharedMemoryPerBlock = 8,
  cudaDevAttrTotalConstantMemory = 9,
  cudaDevAttrWarpSize = 10,
  cudaDevAttrMaxPitch = 11,
  cudaDevAttrMaxRegistersPerBlock = 12,
  cudaDevAttrClockRate = 13,
  cudaDevAttrTextureAlignment = 14,
  cudaDevAttrGpuOverlap = 15,
  cudaDevAttrMultiProcessorCount = 16,
  cudaDevAttrKernelExecTimeout = 17,
  cudaDevAttrIntegrated = 18,
  cudaDevAttrCanMapHostMemory = 19,
  cudaDevAttrComputeMode = 20,
  cudaDevAttrConcurrentKernels = 31,
  cudaDevAttrEccEnabled = 32,
  cudaDevAttrPciBusId = 33,
  cudaDevAttrPciDeviceId = 34,
  cudaDevAttrTccDriver = 35,
  cudaDevAttrMemoryClockRate = 36,
  cudaDevAttrGlobalMemoryBusWidth = 37,
  cudaDevAttrL2CacheSize = 38,
  cudaDevAttrMaxThreadsPerMultiProcessor = 39,
  cudaDevAttrAsyncEngineCount = 40,
  cudaDevAttrUnifiedAddressing = 41,
  cudaDevAttrPciDomainId = 50,
  cudaDevAttrComputeCapabilityMajor = 75,
  cudaDevAttrComputeCapabilityMinor = 76,
  cudaDevAttrStreamPrioritiesSupported = 78,
  cudaDevAttrMaxSharedMemoryPerMultiprocessor = 81,
  cudaDevAttrMaxRegistersPerMultiprocessor = 82,
  cudaDevAttrManagedMemory = 83,
  cudaDevAttrIsMultiGpuBoard = 84,
  cudaDevAttrPageableMemoryAccess = 88,
  cudaDevAttrConcurrentManagedAccess = 89,
  cudaDevAttrCooperativeLaunch = 95,
  cudaDevAttrMaxSharedMemoryPerBlockOptin = 97,
  cudaDevAttrMaxBlocksPerMultiprocessor = 106,
  cudaDevAttrMemoryPoolsSupported = 115,
  cudaDevAttrMemoryPoolSupportedHandleTypes = 119,
};

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
/// An attribute not in the enumeration above is cudaErrorInvalidValue.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
/// Free and total memory of the current device. The total is the host's physical memory, which
/// every emulated device reports as totalGlobalMem and all share; free is the total less the
/// device, managed and pitched memory and the device heap's blocks that all devices hold. An
/// allocation of device memory past the total is cudaErrorMemoryAllocation.
cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total);
/// Limits of the current device, with CUDA's values. Each emulated device keeps its own, set back
/// to CUDA's defaults by cudaDeviceReset. cudaLimitStackSize is what each GPU thread's stack must
/// hold at least (at most 512 KiB, CUDA's local memory per thread); cudaLimitMallocHeapSize the
/// size of the device heap that kernels' malloc takes from; the L2 hints are clamped as CUDA
/// clamps them (the persisting L2 size to 0: the host has none). An unknown limit is
/// cudaErrorUnsupportedLimit.
enum cudaLimit {
  cudaLimitStackSize = 0x00,
  cudaLimitPrintfFifoSize = 0x01,
  cudaLimitMallocHeapSize = 0x02,
  cudaLimitDevRuntimeSyncDepth = 0x03,
  cudaLimitDevRuntimePendingLaunchCount = 0x04,
  cudaLimitMaxL2FetchGranularity = 0x05,
  cudaLimitPersistingL2CacheSize = 0x06,
};
cudaError_t cudaDeviceSetLimit(cudaLimit limit, std::size_t value);
cudaError_t cudaDeviceGetLimit(std::size_t* pValue, cudaLimit limit);
/// Both give 13000: the CUDA runtime API (13.0) whose names and codes these calls follow.
cudaError_t cudaRuntimeGetVersion(int* version);
cudaError_t cudaDriverGetVersion(int* version);

/// ---------------------------------------------------------------------------------------------
/// Streams and events. A handle is valid from its creation to its destruction; any other handle
/// (a destroyed one, a stray pointer) is cudaErrorInvalidResourceHandle. Stream 0 is the default
/// stream. Work runs to completion when issued, so queries find everything done.
struct CUevent_st;
typedef CUevent_st* cudaEvent_t;

constexpr unsigned int cudaStreamDefault = 0x00;
constexpr unsigned int cudaStreamNonBlocking = 0x01;
constexpr unsigned int cudaEventDefault = 0x00;
constexpr unsigned int cudaEventBlockingSync = 0x01;
constexpr unsigned int cudaEventDisableTiming = 0x02;

cudaError_t cudaStreamCreate(cudaStream_t* stream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamQuery(cudaStream_t stream);
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = nullptr);
cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count,
                            cudaStream_t stream = nullptr);

cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventDestroy(cudaEvent_t event);
/// Takes the time of a steady clock: the moment all work issued to the stream before it is done.
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = nullptr);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
/// Milliseconds from start to end. An event never recorded, or created with
/// cudaEventDisableTiming, is cudaErrorInvalidResourceHandle.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);

/// Host functions in a stream's order. The work issued before them is done when they are issued,
/// so they run at once, on the calling thread, before the call returns (a callback with
/// cudaSuccess as its status). flags must be 0; a null function is cudaErrorInvalidValue.
#define CUDART_CB
typedef void(CUDART_CB* cudaStreamCallback_t)(cudaStream_t stream, cudaError_t status,
                                              void* userData);
typedef void(CUDART_CB* cudaHostFn_t)(void* userData);
cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback,
                                  void* userData, unsigned int flags);
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData);

/// ---------------------------------------------------------------------------------------------
/// Symbols: a __constant__ or __device__ variable is a plain global on the host backend; these
/// copy into or out of it, [offset, offset + count) of its bytes. A range outside the variable is
/// cudaErrorInvalidValue, a wrong direction cudaErrorInvalidMemcpyDirection; device memory on the
/// other side is checked as cudaMemcpy checks it.
namespace kivcu_hostrt {
namespace detail {
cudaError_t copy_symbol(void* symbol, std::size_t symbol_size, void* other, std::size_t count,
                        std::size_t offset, cudaMemcpyKind kind, bool to_symbol,
                        cudaStream_t stream);
}  // namespace detail
}  // namespace kivcu_hostrt

template <class _Tp>
inline cudaError_t cudaMemcpyToSymbol(_Tp& symbol, const void* src, std::size_t count,
                                      std::size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
  static_assert(!std::is_const<_Tp>::value, "a symbol written by cudaMemcpyToSymbol is not const");
  return kivcu_hostrt::detail::copy_symbol(std::addressof(symbol), sizeof(_Tp),
                                           const_cast<void*>(src), count, offset, kind, true,
                                           nullptr);
}
template <class _Tp>
inline cudaError_t cudaMemcpyFromSymbol(void* dst, const _Tp& symbol, std::size_t count,
                                        std::size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
  return kivcu_hostrt::detail::copy_symbol(
      const_cast<void*>(static_cast<const void*>(std::addressof(symbol))), sizeof(_Tp), dst, count,
      offset, kind, false, nullptr);
}
template <class _Tp>
inline cudaError_t cudaMemcpyToSymbolAsync(_Tp& symbol, const void* src, std::size_t count,
                                           std::size_t offset = 0,
                                           cudaMemcpyKind kind = cudaMemcpyHostToDevice,
                                           cudaStream_t stream = nullptr) {
  static_assert(!std::is_const<_Tp>::value, "a symbol written by cudaMemcpyToSymbol is not const");
  return kivcu_hostrt::detail::copy_symbol(std::addressof(symbol), sizeof(_Tp),
                                           const_cast<void*>(src), count, offset, kind, true,
                                           stream);
}
template <class _Tp>
inline cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const _Tp& symbol, std::size_t count,
                                             std::size_t offset = 0,
                                             cudaMemcpyKind kind = cudaMemcpyDeviceToHost,
                                             cudaStream_t stream = nullptr) {
  return kivcu_hostrt::detail::copy_symbol(
      const_cast<void*>(static_cast<const void*>(std::addressof(symbol))), sizeof(_Tp), dst, count,
      offset, kind, false, stream);
}

namespace kivcu_hostrt {

/// ---- settings ------------------------------------------------------------------------------
/// Worker threads used by launches; n < 1 selects the number of hardware threads.
void set_worker_threads(int n);
int worker_threads();
/// Number of emulated devices (at least 1). Allocations belong to the device current at the time.
void set_device_count(int n);
int device_count();
/// Whether gridstride loops may run consecutive threads in lockstep (the default). Off, every
/// emulated thread runs its whole kernel before the next one starts; results are the same.
void set_lockstep(bool enabled);
bool lockstep();

/// When launches and the asynchronous calls run. async (the default): once queued, in stream
/// order, while the caller goes on, as on a GPU. deferred: the work queued starts only at the next
/// synchronising call (a wait, a query, a blocking copy), so that a missing synchronisation
/// shows every time; not for kernels that wait for the host. sync: before the call returns, for
/// stepping through a kernel in a debugger. A change waits for the work queued first.
/// Environment: KIVCUDA_HOST_LAUNCH=async|deferred|sync.
enum class launch_mode : unsigned char { async, deferred, sync };
void set_launch_mode(launch_mode mode);
launch_mode current_launch_mode();

/// The checks of users' kernels, with compute-sanitizer's names. memcheck (the default): a memory
/// fault in a kernel is reported on standard error (kernel, block and thread, address, nearest
/// allocation); without it the launch fails the same (cudaErrorIllegalAddress), silently.
/// initcheck: fresh device allocations and each block's shared memory (dynamic, and static
/// __shared__ variables registered by the kernel translation) hold the word 0x7FFFFFFF repeated.
/// synccheck: warp operations and barriers used against their rules are
/// reported and the launch fails with cudaErrorLaunchFailure. racecheck: see docs/kernel-checks.md.
/// Environment: KIVCUDA_HOST_CHECK.
enum check : unsigned {
  check_memcheck = 1U,
  check_initcheck = 2U,
  check_racecheck = 4U,
  check_synccheck = 8U,
  check_all = 15U,
};
void set_checks(unsigned checks);
unsigned checks();
/// The checks a KIVCUDA_HOST_CHECK value names; false for a value the variable does not accept.
bool parse_checks(const char* text, unsigned* checks);

/// The order in which the threads of a block run between two barriers, the lanes of a warp come
/// to a warp operation and leave it, and the blocks of a launch run. forward (the default): in
/// thread and block order. reverse: the last first. shuffle: a pseudo-random order drawn from a
/// seed, the same for the same seed (shuffle alone is seed 0), different per block. Correct
/// kernels give the same order-independent results under each; a thread that reads another's
/// write with no barrier between them reads what was there before under reverse or shuffle.
/// Outside forward, gridstride loops run thread by thread (no lockstep claims). Each launch reads
/// the setting once. Environment: KIVCUDA_HOST_SCHEDULE=forward|reverse|shuffle[:SEED].
enum class schedule_order : unsigned char { forward, reverse, shuffle };
void set_schedule(schedule_order order, unsigned long long seed = 0);
schedule_order schedule();
unsigned long long schedule_seed();
/// The order and seed a KIVCUDA_HOST_SCHEDULE value names (SEED: decimal, 0 to 2^64 - 1); false
/// for a value the variable does not accept.
bool parse_schedule(const char* text, schedule_order* order, unsigned long long* seed);

/// ---- accounting and fault injection, for tests -----------------------------------------------
std::size_t live_bytes(int device);
std::size_t live_allocations(int device);
// Number of runtime calls (cuda* functions and launches) made so far by all threads.
unsigned long long api_calls();
/// Makes the n-th cudaMalloc (or cudaMemcpy) from now fail, counting from 1; 0 disarms.
/// A failing cudaMalloc returns cudaErrorMemoryAllocation, a failing cudaMemcpy
/// cudaErrorHostInjectedFault; neither changes anything else.
void fail_nth_malloc(int n);
void fail_nth_memcpy(int n);
/// Disarms both injections.
void clear_faults();

/// True while the calling thread runs an emulated kernel.
bool in_kernel();

/// True if [p, p + bytes) lies inside one live allocation (device, managed or page-locked).
bool in_one_allocation(const void* p, std::size_t bytes);

/// True if a memory fault in a kernel is caught (the runtime's handler is the process's SIGSEGV
/// handler); false once a program has installed its own over it.
bool kernel_faults_caught();

/// What a launch does with a pointer argument to plain host memory: refuse the launch with
/// cudaErrorInvalidValue after a line on standard error (the default), or run it after that line,
/// for a GPU that reaches all host memory. Environment: KIVCUDA_HOST_POINTER_ARGS=warn. Another
/// device's memory (reachable with peer access) always gets the warning only.
enum class pointer_arguments { refuse, warn };
void set_pointer_arguments(pointer_arguments policy);

}  // namespace kivcu_hostrt

// Launches, what kernel code calls and the atomics are declared in their own headers; every user
// of the runtime gets them.
#include "kivcu_hostrt/arrays.h"
#include "kivcu_hostrt/atomics.h"
#include "kivcu_hostrt/block.h"
#include "kivcu_hostrt/device_control.h"
#include "kivcu_hostrt/functions.h"
#include "kivcu_hostrt/graphs.h"
#include "kivcu_hostrt/host_memory.h"
#include "kivcu_hostrt/intrinsics.h"
#include "kivcu_hostrt/launch.h"
#include "kivcu_hostrt/math_functions.h"
#include "kivcu_hostrt/memory_3d.h"
#include "kivcu_hostrt/memory_pools.h"
#include "kivcu_hostrt/registration.h"
#include "kivcu_hostrt/rounding.h"
#include "kivcu_hostrt/simd_intrinsics.h"
#include "kivcu_hostrt/stream_attributes.h"
#include "kivcu_hostrt/stream_capture.h"
#include "kivcu_hostrt/surfaces.h"
#include "kivcu_hostrt/textures.h"

#endif  // KIVCU_HOSTRT_RUNTIME_H
