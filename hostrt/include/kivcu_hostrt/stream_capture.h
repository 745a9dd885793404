// Stream capture: work issued to a capturing stream becomes nodes of a graph instead of running,
// the streams that wait on its events join the capture, and cudaStreamEndCapture hands the graph
// over. Types, values and arities are CUDA 13's.
//
// Captured: cudaMemcpyAsync, cudaMemsetAsync, cudaMemcpy2DAsync, cudaMemset2DAsync,
// cudaMemcpy3DAsync, cudaLaunchHostFunc (host nodes), cudaEventRecord and cudaStreamWaitEvent (the
// edges between streams). The default stream (0, cudaStreamLegacy, cudaStreamPerThread) is never
// captured.
#ifndef KIVCU_HOSTRT_STREAM_CAPTURE_H
#define KIVCU_HOSTRT_STREAM_CAPTURE_H

#include <cstddef>

#include "kivcu_hostrt/graphs.h"
#include "kivcu_hostrt/runtime.h"

enum cudaStreamCaptureStatus {
  cudaStreamCaptureStatusNone = 0,
  cudaStreamCaptureStatusActive = 1,
  cudaStreamCaptureStatusInvalidated = 2,
};
/// Which calls a capture forbids: in global mode a capture forbids the unsafe calls
/// (cudaMalloc, cudaDeviceSynchronize) to every thread not in relaxed mode, in thread-local mode
/// to its own thread only, in relaxed mode to none.
enum cudaStreamCaptureMode {
  cudaStreamCaptureModeGlobal = 0,
  cudaStreamCaptureModeThreadLocal = 1,
  cudaStreamCaptureModeRelaxed = 2,
};
enum cudaStreamUpdateCaptureDependenciesFlags {
  cudaStreamAddCaptureDependencies = 0x0,
  cudaStreamSetCaptureDependencies = 0x1,
};

cudaError_t cudaStreamBeginCapture(cudaStream_t stream, cudaStreamCaptureMode mode);
/// The graph captured since cudaStreamBeginCapture on this stream (the stream that began it);
/// cudaErrorStreamCaptureUnjoined if another stream of the capture has work the origin stream
/// has not waited for, cudaErrorStreamCaptureInvalidated if a forbidden call invalidated it, and
/// in either case no graph. A thread-local capture ends only on its own thread.
cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* pGraph);
cudaError_t cudaStreamIsCapturing(cudaStream_t stream, cudaStreamCaptureStatus* pCaptureStatus);
/// dependencies_out points to the stream's current dependencies, valid until the stream's next
/// captured work.
cudaError_t cudaStreamGetCaptureInfo(cudaStream_t stream,
                                     cudaStreamCaptureStatus* captureStatus_out,
                                     unsigned long long* id_out = nullptr,
                                     cudaGraph_t* graph_out = nullptr,
                                     const cudaGraphNode_t** dependencies_out = nullptr,
                                     const cudaGraphEdgeData** edgeData_out = nullptr,
                                     std::size_t* numDependencies_out = nullptr);
cudaError_t cudaStreamUpdateCaptureDependencies(cudaStream_t stream, cudaGraphNode_t* dependencies,
                                                const cudaGraphEdgeData* dependencyData,
                                                std::size_t numDependencies,
                                                unsigned int flags = 0);
cudaError_t cudaThreadExchangeStreamCaptureMode(cudaStreamCaptureMode* mode);

#endif  // KIVCU_HOSTRT_STREAM_CAPTURE_H
