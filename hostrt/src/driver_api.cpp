// The driver API (<cuda.h>) on the host runtime, and the calls of it that map one to one onto the
// runtime's: errors, cuInit and the version, devices, streams and events, and cuLaunchKernel of a
// registered kernel; the module and link calls are refused, since kernels are compiled into the
// program. Here too is what every
// driver call uses to run a runtime call (to_driver, ready, see driver.h). The contexts are
// driver_contexts.cpp's, the memory calls driver_memory.cpp's.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "driver.h"
#include "registry.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// Driver calls are answered here mostly by running the matching runtime function inside through(),
// which turns its result into a driver code. Device queries first pass ready(), whereas stream,
// event and launch calls pass in_context(), so that the runtime acts on the current context's
// device. Module and link calls go straight to unsupported(). The one piece of state kept here is
// this flag, which cuInit sets and nothing clears.
std::atomic<bool> g_initialised{false};

// Either condition is enough: a program that has made a counted runtime call may use the driver
// without cuInit. The acquire load pairs with the release store in cuInit.
bool initialised() {
  return g_initialised.load(std::memory_order_acquire) || api_calls() != 0;
}

// One line on standard error names the call and why.
constexpr const char* kNoModules =
    "kernels are compiled into the program; there is no GPU code to load";
// Prints on every refused call, not just the first, and leaves the caller's output parameters
// unwritten.
CUresult unsupported(const char* call, const char* why = kNoModules) {
  std::fprintf(stderr, "kivcu_hostrt: %s is not supported by the host runtime (%s)\n", call, why);
  return CUDA_ERROR_NOT_SUPPORTED;
}

}  // namespace

// The listed codes need a case because their numbers differ between the two APIs:
// cudaErrorInvalidPitchValue is 12 and must come out as CUDA_ERROR_INVALID_VALUE, 1. A code such
// as cudaErrorInvalidValue, already 1, takes the default and is only cast. A runtime code without
// a driver counterpart of the same number has to be added to the cases.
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

// Callers test the result as a condition, which works because CUDA_SUCCESS is zero.
CUresult ready() {
  return initialised() ? CUDA_SUCCESS : CUDA_ERROR_NOT_INITIALIZED;
}

}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::in_context;
using kivcu_hostrt::internal::kernel_of;
using kivcu_hostrt::internal::launch_registered;
using kivcu_hostrt::internal::ready;
using kivcu_hostrt::internal::through;
using kivcu_hostrt::internal::unsupported;
using kivcu_hostrt::internal::valid_device;

extern "C" {

// ---- errors and initialisation ------------------------------------------------------------------

CUresult cuGetErrorString(CUresult error, const char** pStr) {
  // Neither error-text call asks for ready(), so a program can still describe the
  // CUDA_ERROR_NOT_INITIALIZED it got before cuInit.
  if (pStr == nullptr) return CUDA_ERROR_INVALID_VALUE;
  const char* name = nullptr;
  // driver_error fills in both a name and a description; this call keeps the description and drops
  // the name, and cuGetErrorName does the reverse. For an unknown code the output is set to null,
  // so the caller is not left with an old pointer.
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

// Bad flags are refused before the flag is touched. Calling it again just stores true once more,
// and no context is made current here.
CUresult cuInit(unsigned int Flags) {
  if (Flags != 0) return CUDA_ERROR_INVALID_VALUE;
  kivcu_hostrt::internal::g_initialised.store(true, std::memory_order_release);
  return CUDA_SUCCESS;
}

// Needs no cuInit; the answer is the CUDA_VERSION of the headers this was compiled with.
CUresult cuDriverGetVersion(int* driverVersion) {
  if (driverVersion == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *driverVersion = CUDA_VERSION;
  return CUDA_SUCCESS;
}

// ---- devices ------------------------------------------------------------------------------------

CUresult cuDeviceGet(CUdevice* device, int ordinal) {
  if (const CUresult r = ready()) return r;
  if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
  // A CUdevice is simply the runtime's device index, so the checked ordinal is handed back
  // unchanged and later calls can pass it straight to the runtime.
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
  // dev is not checked here: the runtime call judges it, and its error is returned before p, which
  // is uninitialised until then, is read.
  if (const CUresult r = through([&] { return cudaGetDeviceProperties(&p, dev); })) return r;
  // Keeps room for the terminator: with len 5, a six-character name is cut to four characters plus
  // the null. The earlier len <= 0 check matters here, as len 0 would wrap the subtraction to a
  // huge size.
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
  // The attribute keeps its number across the cast, and checking pi, attrib and dev is left to the
  // runtime call.
  return through(
      [&] { return cudaDeviceGetAttribute(pi, static_cast<cudaDeviceAttr>(attrib), dev); });
}

// ---- streams and events -------------------------------------------------------------------------

CUresult cuStreamCreate(CUstream* phStream, unsigned int Flags) {
  // Must come before the runtime call: it selects the current context's device, and without it the
  // stream would be created on whichever device the runtime had current.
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
  // Pending work is a normal answer, not a failure: cudaErrorNotReady, 600, passes through
  // to_driver as CUDA_ERROR_NOT_READY, and through() keeps it out of the thread's last runtime
  // error, so polling does not disturb runtime code.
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
  // As with cuStreamQuery, an event not yet reached comes back as CUDA_ERROR_NOT_READY.
  return through([&] { return cudaEventQuery(hEvent); });
}
CUresult cuEventElapsedTime_v2(float* pMilliseconds, CUevent hStart, CUevent hEnd) {
  if (const CUresult r = in_context()) return r;
  return through([&] { return cudaEventElapsedTime(pMilliseconds, hStart, hEnd); });
}

// ---- modules, linking, launches -----------------------------------------------------------------

CUresult cuModuleLoad(CUmodule*, const char*) {
  // The refusals check neither cuInit nor the context, so they give the same code at any point in
  // a program.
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
  // The message leaves out the _v2 suffix, since cuda.h maps the plain name a program writes to
  // the versioned symbol.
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
// A CUfunction is a registered kernel's (cudaGetFuncBySymbol). The arguments come as
// kernelParams only: extra, the packed buffer of the arguments, is CUDA_ERROR_INVALID_VALUE.
CUresult cuLaunchKernel(CUfunction f, unsigned int gridDimX, unsigned int gridDimY,
                        unsigned int gridDimZ, unsigned int blockDimX, unsigned int blockDimY,
                        unsigned int blockDimZ, unsigned int sharedMemBytes, CUstream hStream,
                        void** kernelParams, void** extra) {
  if (const CUresult r = in_context()) return r;
  const kivcu_hostrt::detail::kernel_record* k = kernel_of(f);
  // A handle that kernel_of does not recognise stops here, before k is dereferenced below.
  if (k == nullptr) return CUDA_ERROR_INVALID_HANDLE;
  // Refused even when kernelParams is given as well, and before anything is launched.
  if (extra != nullptr) return CUDA_ERROR_INVALID_VALUE;
  return through([&] {
    // The record's address identifies the kernel to the launcher, and the six sizes become the
    // grid and block dimensions. They are not checked here; should the launcher answer
    // cudaErrorInvalidConfiguration, the caller sees CUDA_ERROR_INVALID_VALUE.
    return launch_registered(
        k->address,
        {dim3(gridDimX, gridDimY, gridDimZ), dim3(blockDimX, blockDimY, blockDimZ), sharedMemBytes,
         hStream, false},
        kernelParams);
  });
}

}  // extern "C"
