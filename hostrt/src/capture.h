// What the entry points that take stream work ask of stream capture (stream_capture.cpp). Each
// returns at once, without a lock, while no capture is active. Private to hostrt/src.
#ifndef KIVCU_HOSTRT_SRC_CAPTURE_H
#define KIVCU_HOSTRT_SRC_CAPTURE_H

#include "graph.h"

namespace kivcu_hostrt {
namespace internal {

/// The work of the stream calls as node parameters.
inline node_work copy_work_2d(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                              std::size_t width, std::size_t height, cudaMemcpyKind kind) {
  node_work w;
  w.copy.srcPtr = cudaPitchedPtr{const_cast<void*>(src), spitch, width, height};
  w.copy.dstPtr = cudaPitchedPtr{dst, dpitch, width, height};
  w.copy.extent = cudaExtent{width, height, 1};
  w.copy.kind = kind;
  return w;
}
inline node_work copy_work(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  return copy_work_2d(dst, count, src, count, count, 1, kind);
}
inline node_work set_work(void* dst, std::size_t pitch, int value, std::size_t width,
                          std::size_t height) {
  node_work w;
  w.memset = cudaMemsetParams{dst, pitch, static_cast<unsigned char>(value), 1, width, height};
  return w;
}

/// True if the capture takes the call: work for a capturing stream becomes a node of its graph,
/// work for the legacy default stream while a blocking stream captures invalidates that capture
/// (cudaErrorStreamCaptureImplicit). *result is then the call's result.
bool captured(cudaStream_t stream, cudaGraphNodeType type, node_work work, cudaError_t* result);
/// A kernel launch into a capturing stream becomes a kernel node that runs it, with a kept copy
/// of its context; nothing runs now. A kernel that cannot be kept (no keep) is refused as
/// capture_forbids_wait refuses it. Same contract as captured().
bool captured_kernel(const detail::launch_config& cfg, const detail::kernel_entry& kernel,
                     cudaError_t* result);
/// cudaEventRecord into a capturing stream: the event marks the stream's place in its capture.
bool captured_record(cudaEvent_t event, cudaStream_t stream, cudaError_t* result);
/// cudaStreamWaitEvent on an event of a capture: the stream joins that capture there.
bool captured_wait(cudaStream_t stream, cudaEvent_t event, cudaError_t* result);
/// A destroyed event no longer marks a place in a capture.
void forget_captured_event(cudaEvent_t event);
/// cudaStreamSynchronize or cudaStreamQuery of a capturing stream, or a kernel launch into one
/// that cannot be captured:
/// cudaErrorStreamCaptureUnsupported, and the capture is invalidated; of the legacy stream while a
/// blocking stream captures: cudaErrorStreamCaptureImplicit. Else cudaSuccess.
cudaError_t capture_forbids_wait(cudaStream_t stream);
/// A call a capture forbids to this thread (see cudaStreamCaptureMode):
/// cudaErrorStreamCaptureUnsupported.
cudaError_t capture_forbids_unsafe();

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_SRC_CAPTURE_H
