// The error tables: one row per code, with the CUDA runtime's name and text for it, and one per
// result code of the driver API (<cuda.h>). A runtime code the table lacks has CUDA's answer for
// an unknown code as both its name and its text; the driver has none for such a code.
#include <cuda.h>

#include "internal.h"

namespace {

// One row per code of a table: the runtime's (cudaError_t) or the driver's (CUresult). The name is
// the code's own spelling, so that the two cannot disagree.
template <class Code>
struct code_row {
  // The key that find compares, by number. A code should have one row in its table: find stops at
  // the first match, so a second row for the same number would never be reached. The rows are
  // filled by position, so the order of these three fields has to match the order in
  // KIVCU_ERROR_ROW. Swapping name and text in only one of the two places would still compile,
  // since both are const char*, and would hand out names as texts.
  Code code;
  // Points to a string literal, which lives as long as the process. The lookups can therefore give
  // the pointer straight to a caller, who must neither free it nor write to it.
  const char* name;
  // Also a string literal, and set in every row, so a caller that has found a row need not test it
  // for null. Texts need not be unique: CUDA_ERROR_INVALID_IMAGE and CUDA_ERROR_INVALID_SOURCE
  // both read "device kernel image is invalid". Only the name or the number identifies a code.
  const char* text;
};
// The # operator turns the argument into a string as it is written, without expanding it first.
// KIVCU_ERROR_ROW(cudaErrorNotReady, "device not ready") becomes { cudaErrorNotReady,
// "cudaErrorNotReady", "device not ready" }. The code must therefore be given as its enumerator: a
// cast or a plain number would be spelled out as the name. A misspelled enumerator does not
// compile. The row carries no type of its own, which lets both tables use the macro. A long text
// may be split into adjacent literals, as the compiler joins them and no comma comes between. The
// macro is undefined after the second table, so new rows must go above that.
#define KIVCU_ERROR_ROW(code, text) \
  { code, #code, text }

// Being constexpr, the table is ready before any dynamic initialisation runs, so an error can be
// named even from the constructor of a static object. The array takes its length from the rows,
// and find deduces it, so adding a row needs no other change. The order of the rows does not
// affect the answers. Nothing checks that the table is complete: a code added to the runtime
// without a row here compiles and is then reported as unrecognized. cudaErrorHostInjectedFault is
// this runtime's own code, used by its test hook, and needs its row like the rest.
constexpr code_row<cudaError_t> kErrors[] = {
    KIVCU_ERROR_ROW(cudaSuccess, "no error"),
    KIVCU_ERROR_ROW(cudaErrorInvalidValue, "invalid argument"),
    KIVCU_ERROR_ROW(cudaErrorMemoryAllocation, "out of memory"),
    KIVCU_ERROR_ROW(cudaErrorInitializationError, "initialization error"),
    KIVCU_ERROR_ROW(cudaErrorCudartUnloading, "driver shutting down"),
    KIVCU_ERROR_ROW(cudaErrorInvalidConfiguration, "invalid configuration argument"),
    KIVCU_ERROR_ROW(cudaErrorInvalidPitchValue, "invalid pitch argument"),
    KIVCU_ERROR_ROW(cudaErrorInvalidSymbol, "invalid device symbol"),
    KIVCU_ERROR_ROW(cudaErrorInvalidHostPointer, "invalid host pointer"),
    KIVCU_ERROR_ROW(cudaErrorInvalidDevicePointer, "invalid device pointer"),
    KIVCU_ERROR_ROW(cudaErrorInvalidTexture, "invalid texture reference"),
    KIVCU_ERROR_ROW(cudaErrorInvalidChannelDescriptor, "invalid channel descriptor"),
    KIVCU_ERROR_ROW(cudaErrorInvalidMemcpyDirection, "invalid copy direction for memcpy"),
    KIVCU_ERROR_ROW(cudaErrorInvalidFilterSetting,
                    "linear filtering not supported for non-float type"),
    KIVCU_ERROR_ROW(cudaErrorInvalidNormSetting,
                    "read as normalized float not supported for data type"),
    KIVCU_ERROR_ROW(cudaErrorInvalidSurface, "invalid surface reference"),
    KIVCU_ERROR_ROW(cudaErrorInvalidDeviceFunction, "invalid device function"),
    KIVCU_ERROR_ROW(cudaErrorNoDevice, "no CUDA-capable device is detected"),
    KIVCU_ERROR_ROW(cudaErrorInvalidDevice, "invalid device ordinal"),
    KIVCU_ERROR_ROW(cudaErrorUnsupportedLimit, "limit is not supported on this architecture"),
    KIVCU_ERROR_ROW(cudaErrorPeerAccessUnsupported,
                    "peer access is not supported between these two devices"),
    KIVCU_ERROR_ROW(cudaErrorOperatingSystem,
                    "OS call failed or operation not supported on this OS"),
    KIVCU_ERROR_ROW(cudaErrorInvalidResourceHandle, "invalid resource handle"),
    KIVCU_ERROR_ROW(cudaErrorIllegalState,
                    "the operation cannot be performed in the present state"),
    KIVCU_ERROR_ROW(cudaErrorNotReady, "device not ready"),
    KIVCU_ERROR_ROW(cudaErrorIllegalAddress, "an illegal memory access was encountered"),
    KIVCU_ERROR_ROW(cudaErrorLaunchOutOfResources, "too many resources requested for launch"),
    KIVCU_ERROR_ROW(cudaErrorLaunchTimeout, "the launch timed out and was terminated"),
    KIVCU_ERROR_ROW(cudaErrorPeerAccessAlreadyEnabled, "peer access is already enabled"),
    KIVCU_ERROR_ROW(cudaErrorPeerAccessNotEnabled, "peer access has not been enabled"),
    KIVCU_ERROR_ROW(cudaErrorSetOnActiveProcess,
                    "cannot set while device is active in this process"),
    KIVCU_ERROR_ROW(cudaErrorAssert, "device-side assert triggered"),
    KIVCU_ERROR_ROW(cudaErrorHostMemoryAlreadyRegistered,
                    "part or all of the requested memory range is already mapped"),
    KIVCU_ERROR_ROW(cudaErrorHostMemoryNotRegistered,
                    "pointer does not correspond to a registered memory region"),
    KIVCU_ERROR_ROW(cudaErrorHardwareStackError, "hardware stack error"),
    KIVCU_ERROR_ROW(cudaErrorIllegalInstruction, "an illegal instruction was encountered"),
    KIVCU_ERROR_ROW(cudaErrorMisalignedAddress, "misaligned address"),
    KIVCU_ERROR_ROW(cudaErrorLaunchFailure, "unspecified launch failure"),
    KIVCU_ERROR_ROW(cudaErrorCooperativeLaunchTooLarge, "too many blocks in cooperative launch"),
    KIVCU_ERROR_ROW(cudaErrorNotPermitted, "operation not permitted"),
    KIVCU_ERROR_ROW(cudaErrorNotSupported, "operation not supported"),
    KIVCU_ERROR_ROW(cudaErrorStreamCaptureUnsupported,
                    "operation not permitted when stream is capturing"),
    KIVCU_ERROR_ROW(cudaErrorStreamCaptureInvalidated,
                    "operation failed due to a previous error during capture"),
    KIVCU_ERROR_ROW(cudaErrorStreamCaptureMerge,
                    "operation would result in a merge of separate capture sequences"),
    KIVCU_ERROR_ROW(cudaErrorStreamCaptureUnmatched,
                    "capture was not ended in the same stream as it began"),
    KIVCU_ERROR_ROW(cudaErrorStreamCaptureUnjoined, "capturing stream has unjoined work"),
    KIVCU_ERROR_ROW(cudaErrorStreamCaptureIsolation,
                    "dependency created on uncaptured work in another stream"),
    KIVCU_ERROR_ROW(cudaErrorStreamCaptureImplicit,
                    "operation would make the legacy stream depend on a capturing blocking stream"),
    KIVCU_ERROR_ROW(cudaErrorCapturedEvent,
                    "operation not permitted on an event last recorded in a capturing stream"),
    KIVCU_ERROR_ROW(cudaErrorStreamCaptureWrongThread,
                    "attempt to terminate a thread-local capture sequence from another thread"),
    KIVCU_ERROR_ROW(cudaErrorGraphExecUpdateFailure,
                    "the graph update was not performed because it included changes which "
                    "violated constraints specific to instantiated graph update"),
    KIVCU_ERROR_ROW(cudaErrorUnknown, "unknown error"),
    KIVCU_ERROR_ROW(cudaErrorHostInjectedFault, "injected fault (host runtime test hook)"),
};

// The driver's texts are the runtime's for the code of the same number, as CUDA's runtime passes
// the driver's on; CUDA_ERROR_CONTEXT_ALREADY_CURRENT (202) and CUDA_ERROR_KEY_ROTATION (916),
// which the runtime has no code for, are left out.
constexpr code_row<CUresult> kDriverErrors[] = {
    KIVCU_ERROR_ROW(CUDA_SUCCESS, "no error"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_VALUE, "invalid argument"),
    KIVCU_ERROR_ROW(CUDA_ERROR_OUT_OF_MEMORY, "out of memory"),
    KIVCU_ERROR_ROW(CUDA_ERROR_NOT_INITIALIZED, "initialization error"),
    KIVCU_ERROR_ROW(CUDA_ERROR_DEINITIALIZED, "driver shutting down"),
    KIVCU_ERROR_ROW(CUDA_ERROR_PROFILER_DISABLED,
                    "profiler disabled while using external profiling tool"),
    KIVCU_ERROR_ROW(CUDA_ERROR_PROFILER_NOT_INITIALIZED,
                    "profiler not initialized: call cudaProfilerInitialize()"),
    KIVCU_ERROR_ROW(CUDA_ERROR_PROFILER_ALREADY_STARTED, "profiler already started"),
    KIVCU_ERROR_ROW(CUDA_ERROR_PROFILER_ALREADY_STOPPED, "profiler already stopped"),
    KIVCU_ERROR_ROW(CUDA_ERROR_STUB_LIBRARY, "CUDA driver is a stub library"),
    KIVCU_ERROR_ROW(CUDA_ERROR_CALL_REQUIRES_NEWER_DRIVER,
                    "API call is not supported in the installed CUDA driver"),
    KIVCU_ERROR_ROW(CUDA_ERROR_DEVICE_UNAVAILABLE,
                    "CUDA-capable device(s) is/are busy or unavailable"),
    KIVCU_ERROR_ROW(CUDA_ERROR_NO_DEVICE, "no CUDA-capable device is detected"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_DEVICE, "invalid device ordinal"),
    KIVCU_ERROR_ROW(CUDA_ERROR_DEVICE_NOT_LICENSED, "device doesn't have valid Grid license"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_IMAGE, "device kernel image is invalid"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_CONTEXT, "invalid device context"),
    KIVCU_ERROR_ROW(CUDA_ERROR_MAP_FAILED, "mapping of buffer object failed"),
    KIVCU_ERROR_ROW(CUDA_ERROR_UNMAP_FAILED, "unmapping of buffer object failed"),
    KIVCU_ERROR_ROW(CUDA_ERROR_ARRAY_IS_MAPPED, "array is mapped"),
    KIVCU_ERROR_ROW(CUDA_ERROR_ALREADY_MAPPED, "resource already mapped"),
    KIVCU_ERROR_ROW(CUDA_ERROR_NO_BINARY_FOR_GPU,
                    "no kernel image is available for execution on the device"),
    KIVCU_ERROR_ROW(CUDA_ERROR_ALREADY_ACQUIRED, "resource already acquired"),
    KIVCU_ERROR_ROW(CUDA_ERROR_NOT_MAPPED, "resource not mapped"),
    KIVCU_ERROR_ROW(CUDA_ERROR_NOT_MAPPED_AS_ARRAY, "resource not mapped as array"),
    KIVCU_ERROR_ROW(CUDA_ERROR_NOT_MAPPED_AS_POINTER, "resource not mapped as pointer"),
    KIVCU_ERROR_ROW(CUDA_ERROR_ECC_UNCORRECTABLE, "uncorrectable ECC error encountered"),
    KIVCU_ERROR_ROW(CUDA_ERROR_UNSUPPORTED_LIMIT, "limit is not supported on this architecture"),
    KIVCU_ERROR_ROW(CUDA_ERROR_CONTEXT_ALREADY_IN_USE,
                    "exclusive-thread device already in use by a different thread"),
    KIVCU_ERROR_ROW(CUDA_ERROR_PEER_ACCESS_UNSUPPORTED,
                    "peer access is not supported between these two devices"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_PTX, "a PTX JIT compilation failed"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_GRAPHICS_CONTEXT, "invalid OpenGL or DirectX context"),
    KIVCU_ERROR_ROW(CUDA_ERROR_NVLINK_UNCORRECTABLE,
                    "uncorrectable NVLink error detected during the execution"),
    KIVCU_ERROR_ROW(CUDA_ERROR_JIT_COMPILER_NOT_FOUND, "PTX JIT compiler library not found"),
    KIVCU_ERROR_ROW(CUDA_ERROR_UNSUPPORTED_PTX_VERSION,
                    "the provided PTX was compiled with an unsupported toolchain."),
    KIVCU_ERROR_ROW(CUDA_ERROR_JIT_COMPILATION_DISABLED, "PTX JIT compilation was disabled"),
    KIVCU_ERROR_ROW(CUDA_ERROR_UNSUPPORTED_EXEC_AFFINITY,
                    "the provided execution affinity is not supported"),
    KIVCU_ERROR_ROW(CUDA_ERROR_UNSUPPORTED_DEVSIDE_SYNC,
                    "the provided PTX contains unsupported call to cudaDeviceSynchronize"),
    KIVCU_ERROR_ROW(CUDA_ERROR_CONTAINED,
                    "Invalid access of peer GPU memory over nvlink or a hardware error"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_SOURCE, "device kernel image is invalid"),
    KIVCU_ERROR_ROW(CUDA_ERROR_FILE_NOT_FOUND, "file not found"),
    KIVCU_ERROR_ROW(CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND, "shared object symbol not found"),
    KIVCU_ERROR_ROW(CUDA_ERROR_SHARED_OBJECT_INIT_FAILED, "shared object initialization failed"),
    KIVCU_ERROR_ROW(CUDA_ERROR_OPERATING_SYSTEM,
                    "OS call failed or operation not supported on this OS"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_HANDLE, "invalid resource handle"),
    KIVCU_ERROR_ROW(CUDA_ERROR_ILLEGAL_STATE,
                    "the operation cannot be performed in the present state"),
    KIVCU_ERROR_ROW(CUDA_ERROR_LOSSY_QUERY, "attempted introspection would be semantically lossy"),
    KIVCU_ERROR_ROW(CUDA_ERROR_NOT_FOUND, "named symbol not found"),
    KIVCU_ERROR_ROW(CUDA_ERROR_NOT_READY, "device not ready"),
    KIVCU_ERROR_ROW(CUDA_ERROR_ILLEGAL_ADDRESS, "an illegal memory access was encountered"),
    KIVCU_ERROR_ROW(CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES, "too many resources requested for launch"),
    KIVCU_ERROR_ROW(CUDA_ERROR_LAUNCH_TIMEOUT, "the launch timed out and was terminated"),
    KIVCU_ERROR_ROW(CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING,
                    "launch uses incompatible texturing mode"),
    KIVCU_ERROR_ROW(CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED, "peer access is already enabled"),
    KIVCU_ERROR_ROW(CUDA_ERROR_PEER_ACCESS_NOT_ENABLED, "peer access has not been enabled"),
    KIVCU_ERROR_ROW(CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE,
                    "cannot set while device is active in this process"),
    KIVCU_ERROR_ROW(CUDA_ERROR_CONTEXT_IS_DESTROYED, "context is destroyed"),
    KIVCU_ERROR_ROW(CUDA_ERROR_ASSERT, "device-side assert triggered"),
    KIVCU_ERROR_ROW(CUDA_ERROR_TOO_MANY_PEERS, "peer mapping resources exhausted"),
    KIVCU_ERROR_ROW(CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED,
                    "part or all of the requested memory range is already mapped"),
    KIVCU_ERROR_ROW(CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED,
                    "pointer does not correspond to a registered memory region"),
    KIVCU_ERROR_ROW(CUDA_ERROR_HARDWARE_STACK_ERROR, "hardware stack error"),
    KIVCU_ERROR_ROW(CUDA_ERROR_ILLEGAL_INSTRUCTION, "an illegal instruction was encountered"),
    KIVCU_ERROR_ROW(CUDA_ERROR_MISALIGNED_ADDRESS, "misaligned address"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_ADDRESS_SPACE,
                    "operation not supported on global/shared address space"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_PC, "invalid program counter"),
    KIVCU_ERROR_ROW(CUDA_ERROR_LAUNCH_FAILED, "unspecified launch failure"),
    KIVCU_ERROR_ROW(CUDA_ERROR_COOPERATIVE_LAUNCH_TOO_LARGE,
                    "too many blocks in cooperative launch"),
    KIVCU_ERROR_ROW(CUDA_ERROR_TENSOR_MEMORY_LEAK, "tensor memory not completely freed"),
    KIVCU_ERROR_ROW(CUDA_ERROR_NOT_PERMITTED, "operation not permitted"),
    KIVCU_ERROR_ROW(CUDA_ERROR_NOT_SUPPORTED, "operation not supported"),
    KIVCU_ERROR_ROW(CUDA_ERROR_SYSTEM_NOT_READY, "system not yet initialized"),
    KIVCU_ERROR_ROW(CUDA_ERROR_SYSTEM_DRIVER_MISMATCH,
                    "system has unsupported display driver / cuda driver combination"),
    KIVCU_ERROR_ROW(CUDA_ERROR_COMPAT_NOT_SUPPORTED_ON_DEVICE,
                    "forward compatibility was attempted on non supported HW"),
    KIVCU_ERROR_ROW(CUDA_ERROR_MPS_CONNECTION_FAILED,
                    "MPS client failed to connect to the MPS control daemon or the MPS server"),
    KIVCU_ERROR_ROW(CUDA_ERROR_MPS_RPC_FAILURE,
                    "the remote procedural call between the MPS server and the MPS client failed"),
    KIVCU_ERROR_ROW(CUDA_ERROR_MPS_SERVER_NOT_READY,
                    "MPS server is not ready to accept new MPS client requests"),
    KIVCU_ERROR_ROW(CUDA_ERROR_MPS_MAX_CLIENTS_REACHED,
                    "the hardware resources required to create MPS client have been exhausted"),
    KIVCU_ERROR_ROW(
        CUDA_ERROR_MPS_MAX_CONNECTIONS_REACHED,
        "the hardware resources required to support device connections have been exhausted"),
    KIVCU_ERROR_ROW(CUDA_ERROR_MPS_CLIENT_TERMINATED,
                    "the MPS client has been terminated by the server"),
    KIVCU_ERROR_ROW(CUDA_ERROR_CDP_NOT_SUPPORTED,
                    "is using CUDA Dynamic Parallelism, but the current configuration, like MPS, "
                    "does not support it"),
    KIVCU_ERROR_ROW(
        CUDA_ERROR_CDP_VERSION_MISMATCH,
        "unsupported interaction between different versions of CUDA Dynamic Parallelism"),
    KIVCU_ERROR_ROW(CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED,
                    "operation not permitted when stream is capturing"),
    KIVCU_ERROR_ROW(CUDA_ERROR_STREAM_CAPTURE_INVALIDATED,
                    "operation failed due to a previous error during capture"),
    KIVCU_ERROR_ROW(CUDA_ERROR_STREAM_CAPTURE_MERGE,
                    "operation would result in a merge of separate capture sequences"),
    KIVCU_ERROR_ROW(CUDA_ERROR_STREAM_CAPTURE_UNMATCHED,
                    "capture was not ended in the same stream as it began"),
    KIVCU_ERROR_ROW(CUDA_ERROR_STREAM_CAPTURE_UNJOINED, "capturing stream has unjoined work"),
    KIVCU_ERROR_ROW(CUDA_ERROR_STREAM_CAPTURE_ISOLATION,
                    "dependency created on uncaptured work in another stream"),
    KIVCU_ERROR_ROW(CUDA_ERROR_STREAM_CAPTURE_IMPLICIT,
                    "operation would make the legacy stream depend on a capturing blocking stream"),
    KIVCU_ERROR_ROW(CUDA_ERROR_CAPTURED_EVENT,
                    "operation not permitted on an event last recorded in a capturing stream"),
    KIVCU_ERROR_ROW(CUDA_ERROR_STREAM_CAPTURE_WRONG_THREAD,
                    "attempt to terminate a thread-local capture sequence from another thread"),
    KIVCU_ERROR_ROW(CUDA_ERROR_TIMEOUT, "wait operation timed out"),
    KIVCU_ERROR_ROW(CUDA_ERROR_GRAPH_EXEC_UPDATE_FAILURE,
                    "the graph update was not performed because it included changes which "
                    "violated constraints specific to instantiated graph update"),
    KIVCU_ERROR_ROW(CUDA_ERROR_EXTERNAL_DEVICE,
                    "an async error has occured in external entity outside of CUDA"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_CLUSTER_SIZE,
                    "a kernel launch error has occurred due to cluster misconfiguration"),
    KIVCU_ERROR_ROW(
        CUDA_ERROR_FUNCTION_NOT_LOADED,
        "the function handle is not loaded when calling an API that requires a loaded function"),
    KIVCU_ERROR_ROW(
        CUDA_ERROR_INVALID_RESOURCE_TYPE,
        "one or more resources passed in are not valid resource types for the operation"),
    KIVCU_ERROR_ROW(CUDA_ERROR_INVALID_RESOURCE_CONFIGURATION,
                    "one or more resources are insufficient or non-applicable for the operation"),
    KIVCU_ERROR_ROW(CUDA_ERROR_UNKNOWN, "unknown error"),
};
#undef KIVCU_ERROR_ROW

// By the code's number: a number that is no code of the table finds nothing.
template <class Code, std::size_t N>
const code_row<Code>* find(const code_row<Code> (&table)[N], long long code) {
  // A plain scan from the first row, which needs no sorting or index. The numbers have wide gaps,
  // so they could not serve as array positions. A number that is not in the table costs a pass
  // over all the rows. The array is taken by reference so that N is deduced from it; as a pointer
  // it would lose its length, and this loop would not compile.
  for (const auto& row : table) {
    // Both sides are compared as long long, so one template serves both enum types and the plain
    // int that driver_error gets, and an arbitrary number never has to be cast to an enum. For
    // cudaErrorInvalidValue, which is 1, the first row (cudaSuccess, 0) fails and the second
    // matches. The loop variable has to be a reference: the address returned is then that of the
    // row in the static table, valid after the return, where a copy's address would dangle.
    if (static_cast<long long>(row.code) == code) return &row;
  }
  // Null is the only sign of a miss, so each caller has to test for it before it reads the row. In
  // the driver's table 202 and 916 end here, although <cuda.h> defines both.
  return nullptr;
}

}  // namespace

// Reads nothing but the constant table: it takes no lock, does not need the runtime to be
// initialised, and leaves the calling thread's last error alone. It can be called from any thread
// and on any error path, including one where the setup of the runtime has failed.
const char* cudaGetErrorName(cudaError_t error) {
  // The enum converts to long long by itself. A value cast from a number outside the enumerators
  // is looked up like any other and simply finds no row.
  const auto* row = find(kErrors, error);
  // The result is never null, so it can go straight to printf or a std::string. For
  // cudaErrorNoDevice it is "cudaErrorNoDevice".
  return row != nullptr ? row->name : "unrecognized error code";
}

// Looks in the same table as cudaGetErrorName, so the name and the text given for a code come from
// one row. For cudaErrorNoDevice this is "no CUDA-capable device is detected".
const char* cudaGetErrorString(cudaError_t error) {
  const auto* row = find(kErrors, error);
  // An unlisted code differs from cudaErrorUnknown, which has a row of its own and the text
  // "unknown error". The literal must stay the same as the one in cudaGetErrorName for the two
  // calls to agree on an unlisted code.
  return row != nullptr ? row->text : "unrecognized error code";
}

namespace kivcu_hostrt {
namespace internal {

// Reports a miss through its result rather than a substitute string, so the caller can choose its
// own answer. It takes an int, so any number can be asked about, not only valid CUresult values.
// Both name and text must point to writable pointers: neither is tested for null, and both are set
// on success. Code 0 gives true, "CUDA_SUCCESS" and "no error".
bool driver_error(int code, const char** name, const char** text) {
  // The table matters, as the two APIs share numbers but not names: 1 is CUDA_ERROR_INVALID_VALUE
  // here and cudaErrorInvalidValue in kErrors. A search in the wrong table would often succeed and
  // return the other API's name, with a text that looks right.
  const auto* row = find(kDriverErrors, code);
  // Returns before either output is written, so after false *name and *text hold whatever the
  // caller had put there and must not be taken for an answer.
  if (row == nullptr) return false;
  *name = row->name;
  *text = row->text;
  // By now both outputs point to literals from the same row, which the caller may keep without
  // copying.
  return true;
}

}  // namespace internal
}  // namespace kivcu_hostrt
