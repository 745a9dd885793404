// kivcu_hostrt: the runtime operations kivcuda uses, implemented on the host's CPU cores.
//
// The names and calling conventions are those of the CUDA runtime, so that library code and user
// kernels read the same in both builds. Memory is tracked: every address and size is checked
// against the live allocations, and misuse is an error code, never a crash. Kernels run on a pool
// of worker threads: grids and blocks of up to three dimensions, shared memory, barriers and warp
// operations (see block.h).
//
//   runtime.h   types, error codes, the memory and device calls, settings and test hooks
//   launch.h    KIVCU_LAUNCH's launcher and the runtime's launch entry
//   block.h     what kernel code calls: __shared__, __syncthreads, warp operations
//   lockstep.h  the host execution of kivcuda::gridstride and gridstride_each
//
// Settings (functions below, or the environment when the process starts):
//   KIVCUDA_HOST_THREADS  number of worker threads (1 runs every kernel on the calling thread)
//   KIVCUDA_HOST_DEVICES  number of emulated devices (default 1)
#ifndef KIVCU_HOSTRT_RUNTIME_H
#define KIVCU_HOSTRT_RUNTIME_H

#include <cstddef>

/// ---------------------------------------------------------------------------------------------
/// Error codes. The values follow the CUDA runtime where it has the same code.
enum cudaError {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInitializationError = 3,
  cudaErrorLaunchFailure = 4,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorNotSupported = 801,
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

struct uint3 {
  unsigned int x, y, z;
};

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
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
template <class T>
inline cudaError_t cudaMalloc(T** devPtr, std::size_t size) {
  return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
cudaError_t cudaFree(void* devPtr);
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

}  // namespace kivcu_hostrt

// Launches and what kernel code calls are declared in their own headers; every user of the
// runtime gets them.
#include "kivcu_hostrt/block.h"
#include "kivcu_hostrt/launch.h"

#endif  // KIVCU_HOSTRT_RUNTIME_H
