// The error table: one row per code, with the CUDA runtime's name and text for it. A code the
// table lacks has CUDA's answer for an unknown code as both its name and its text.
#include "internal.h"

namespace {

// Turns an error code into its name or its message by scanning a constant table. Both public
// lookups go through find, which yields a row or null, and each replaces null with the same fixed
// string. The strings are literals, so the returned pointers stay valid for the whole run and must
// not be freed. Nothing here is written, so the lookups need no lock, and they neither record an
// error nor consult a sticky one.
struct error_row {
  cudaError_t code;
  const char* name;
  const char* text;
};

// The name is the code's own spelling, so that the two cannot disagree.
#define KIVCU_ERROR_ROW(code, text) \
  { code, #code, text }
// The # operator takes the argument as spelled, so the row for cudaErrorNotReady is named
// "cudaErrorNotReady". Row order does not affect the result as long as each code appears once. A
// new code needs just one row here; until it has one, both lookups treat it as unknown.
constexpr error_row kErrors[] = {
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
    KIVCU_ERROR_ROW(cudaErrorInvalidMemcpyDirection, "invalid copy direction for memcpy"),
    KIVCU_ERROR_ROW(cudaErrorInvalidDeviceFunction, "invalid device function"),
    KIVCU_ERROR_ROW(cudaErrorNoDevice, "no CUDA-capable device is detected"),
    KIVCU_ERROR_ROW(cudaErrorInvalidDevice, "invalid device ordinal"),
    KIVCU_ERROR_ROW(cudaErrorUnsupportedLimit, "limit is not supported on this architecture"),
    KIVCU_ERROR_ROW(cudaErrorPeerAccessUnsupported,
                    "peer access is not supported between these two devices"),
    KIVCU_ERROR_ROW(cudaErrorInvalidResourceHandle, "invalid resource handle"),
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
    KIVCU_ERROR_ROW(cudaErrorUnknown, "unknown error"),
    KIVCU_ERROR_ROW(cudaErrorHostInjectedFault, "injected fault (host runtime test hook)"),
};
#undef KIVCU_ERROR_ROW

// Compares codes instead of indexing by them, because the values have gaps: cudaErrorUnknown is
// 999, far beyond the number of rows. Returns null when no row matches, so callers must test the
// result before using it.
const error_row* find(cudaError_t code) {
  // The loop variable has to be a reference: the address returned is then that of the table's own
  // row, while a copy would be gone once the loop moved on.
  for (const auto& row : kErrors) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

// Never returns null, even for an integer cast to cudaError_t that matches no row. cudaSuccess is
// no special case: it has a row and gives "cudaSuccess".
const char* cudaGetErrorName(cudaError_t error) {
  const error_row* row = find(error);
  return row != nullptr ? row->name : "unrecognized error code";
}

// Works as cudaGetErrorName does but picks the message: cudaErrorNotReady gives "device not
// ready".
const char* cudaGetErrorString(cudaError_t error) {
  const error_row* row = find(error);
  return row != nullptr ? row->text : "unrecognized error code";
}
