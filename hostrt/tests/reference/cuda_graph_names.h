// The graph and stream capture names the host runtime shares with the CUDA runtime, in the lists of
// cuda_names.h's form: enumerators and flags, calls, and the fields of the parameter structures.
#ifndef KIVCU_HOSTRT_TESTS_CUDA_GRAPH_NAMES_H
#define KIVCU_HOSTRT_TESTS_CUDA_GRAPH_NAMES_H

// clang-format off
#define KIVCU_CUDA_GRAPH_VALUES(X) \
  X(cudaStreamCaptureStatusNone) \
  X(cudaStreamCaptureStatusActive) \
  X(cudaStreamCaptureStatusInvalidated) \
  X(cudaStreamCaptureModeGlobal) \
  X(cudaStreamCaptureModeThreadLocal) \
  X(cudaStreamCaptureModeRelaxed) \
  X(cudaStreamAddCaptureDependencies) \
  X(cudaStreamSetCaptureDependencies) \
  X(cudaGraphNodeTypeKernel) \
  X(cudaGraphNodeTypeMemcpy) \
  X(cudaGraphNodeTypeMemset) \
  X(cudaGraphNodeTypeHost) \
  X(cudaGraphNodeTypeGraph) \
  X(cudaGraphNodeTypeEmpty) \
  X(cudaGraphNodeTypeWaitEvent) \
  X(cudaGraphNodeTypeEventRecord) \
  X(cudaGraphNodeTypeExtSemaphoreSignal) \
  X(cudaGraphNodeTypeExtSemaphoreWait) \
  X(cudaGraphNodeTypeMemAlloc) \
  X(cudaGraphNodeTypeMemFree) \
  X(cudaGraphNodeTypeConditional) \
  X(cudaGraphNodeTypeCount) \
  X(cudaGraphChildGraphOwnershipClone) \
  X(cudaGraphChildGraphOwnershipMove) \
  X(cudaMemAccessFlagsProtNone) \
  X(cudaMemAccessFlagsProtRead) \
  X(cudaMemAccessFlagsProtReadWrite) \
  X(cudaGraphDependencyTypeDefault) \
  X(cudaGraphDependencyTypeProgrammatic) \
  X(cudaGraphKernelNodePortDefault) \
  X(cudaGraphKernelNodePortProgrammatic) \
  X(cudaGraphKernelNodePortLaunchCompletion) \
  X(cudaGraphExecUpdateSuccess) \
  X(cudaGraphExecUpdateError) \
  X(cudaGraphExecUpdateErrorTopologyChanged) \
  X(cudaGraphExecUpdateErrorNodeTypeChanged) \
  X(cudaGraphExecUpdateErrorFunctionChanged) \
  X(cudaGraphExecUpdateErrorParametersChanged) \
  X(cudaGraphExecUpdateErrorNotSupported) \
  X(cudaGraphExecUpdateErrorUnsupportedFunctionChange) \
  X(cudaGraphExecUpdateErrorAttributesChanged) \
  X(cudaGraphInstantiateSuccess) \
  X(cudaGraphInstantiateError) \
  X(cudaGraphInstantiateInvalidStructure) \
  X(cudaGraphInstantiateNodeOperationNotSupported) \
  X(cudaGraphInstantiateMultipleDevicesNotSupported) \
  X(cudaGraphInstantiateConditionalHandleUnused) \
  X(cudaGraphInstantiateFlagAutoFreeOnLaunch) \
  X(cudaGraphInstantiateFlagUpload) \
  X(cudaGraphInstantiateFlagDeviceLaunch) \
  X(cudaGraphInstantiateFlagUseNodePriority) \
  X(cudaGraphDebugDotFlagsVerbose) \
  X(cudaGraphDebugDotFlagsKernelNodeParams) \
  X(cudaGraphDebugDotFlagsMemcpyNodeParams) \
  X(cudaGraphDebugDotFlagsMemsetNodeParams) \
  X(cudaGraphDebugDotFlagsHostNodeParams) \
  X(cudaGraphDebugDotFlagsEventNodeParams) \
  X(cudaGraphDebugDotFlagsExtSemasSignalNodeParams) \
  X(cudaGraphDebugDotFlagsExtSemasWaitNodeParams) \
  X(cudaGraphDebugDotFlagsKernelNodeAttributes) \
  X(cudaGraphDebugDotFlagsHandles) \
  X(cudaGraphDebugDotFlagsConditionalNodeParams)

// cuda_reference.cpp expands each entry into a type alias and a constant holding the call's
// address, taking the type from decltype(&name). An entry must therefore name one function that is
// not overloaded, or that expression has no type. The type is written demangled, with typedefs
// resolved: cudaGraphLaunch gives cudaError (*)(CUgraphExec_st*, CUstream_st*), so the host
// runtime's handles must point to structures with those same tags. A signature that differs in any
// parameter fails when the test is compiled, not when it runs.
#define KIVCU_CUDA_GRAPH_CALLS(X) \
  X(cudaStreamBeginCapture) \
  X(cudaStreamEndCapture) \
  X(cudaStreamIsCapturing) \
  X(cudaStreamGetCaptureInfo) \
  X(cudaStreamUpdateCaptureDependencies) \
  X(cudaThreadExchangeStreamCaptureMode) \
  X(cudaGraphCreate) \
  X(cudaGraphDestroy) \
  X(cudaGraphClone) \
  X(cudaGraphNodeFindInClone) \
  X(cudaGraphNodeGetType) \
  X(cudaGraphDestroyNode) \
  X(cudaGraphAddKernelNode) \
  X(cudaGraphKernelNodeGetParams) \
  X(cudaGraphKernelNodeSetParams) \
  X(cudaGraphAddMemcpyNode) \
  X(cudaGraphAddMemcpyNode1D) \
  X(cudaGraphMemcpyNodeGetParams) \
  X(cudaGraphMemcpyNodeSetParams) \
  X(cudaGraphMemcpyNodeSetParams1D) \
  X(cudaGraphAddMemsetNode) \
  X(cudaGraphMemsetNodeGetParams) \
  X(cudaGraphMemsetNodeSetParams) \
  X(cudaGraphAddHostNode) \
  X(cudaGraphHostNodeGetParams) \
  X(cudaGraphHostNodeSetParams) \
  X(cudaGraphAddChildGraphNode) \
  X(cudaGraphChildGraphNodeGetGraph) \
  X(cudaGraphAddEmptyNode) \
  X(cudaGraphAddEventRecordNode) \
  X(cudaGraphEventRecordNodeGetEvent) \
  X(cudaGraphEventRecordNodeSetEvent) \
  X(cudaGraphAddEventWaitNode) \
  X(cudaGraphEventWaitNodeGetEvent) \
  X(cudaGraphEventWaitNodeSetEvent) \
  X(cudaGraphAddMemAllocNode) \
  X(cudaGraphMemAllocNodeGetParams) \
  X(cudaGraphAddMemFreeNode) \
  X(cudaGraphMemFreeNodeGetParams) \
  X(cudaGraphAddNode) \
  X(cudaGraphNodeSetParams) \
  X(cudaGraphGetNodes) \
  X(cudaGraphGetRootNodes) \
  X(cudaGraphGetEdges) \
  X(cudaGraphNodeGetDependencies) \
  X(cudaGraphNodeGetDependentNodes) \
  X(cudaGraphAddDependencies) \
  X(cudaGraphRemoveDependencies) \
  X(cudaGraphDebugDotPrint) \
  X(cudaGraphInstantiate) \
  X(cudaGraphInstantiateWithFlags) \
  X(cudaGraphInstantiateWithParams) \
  X(cudaGraphExecGetFlags) \
  X(cudaGraphUpload) \
  X(cudaGraphLaunch) \
  X(cudaGraphExecDestroy) \
  X(cudaGraphExecKernelNodeSetParams) \
  X(cudaGraphExecMemcpyNodeSetParams) \
  X(cudaGraphExecMemcpyNodeSetParams1D) \
  X(cudaGraphExecMemsetNodeSetParams) \
  X(cudaGraphExecHostNodeSetParams) \
  X(cudaGraphExecChildGraphNodeSetParams) \
  X(cudaGraphExecEventRecordNodeSetEvent) \
  X(cudaGraphExecEventWaitNodeSetEvent) \
  X(cudaGraphExecNodeSetParams) \
  X(cudaGraphNodeSetEnabled) \
  X(cudaGraphNodeGetEnabled) \
  X(cudaGraphExecUpdate)

// The structures, and their fields in CUDA's order (a union's members: cudaGraphNodeParams).
#define KIVCU_CUDA_GRAPH_STRUCTS(X) \
  X(cudaKernelNodeParams, KIVCU_CUDA_FIELDS_cudaKernelNodeParams) \
  X(cudaMemsetParams, KIVCU_CUDA_FIELDS_cudaMemsetParams) \
  X(cudaHostNodeParams, KIVCU_CUDA_FIELDS_cudaHostNodeParams) \
  X(cudaMemAllocNodeParams, KIVCU_CUDA_FIELDS_cudaMemAllocNodeParams) \
  X(cudaGraphEdgeData, KIVCU_CUDA_FIELDS_cudaGraphEdgeData) \
  X(cudaGraphExecUpdateResultInfo, KIVCU_CUDA_FIELDS_cudaGraphExecUpdateResultInfo) \
  X(cudaGraphInstantiateParams, KIVCU_CUDA_FIELDS_cudaGraphInstantiateParams) \
  X(cudaGraphNodeParams, KIVCU_CUDA_FIELDS_cudaGraphNodeParams)

// The structure list passes this macro's name without parentheses, so it stays unexpanded until
// KIVCU_PRINT_STRUCT applies it to KIVCU_PRINT_FIELD. On a 64-bit host sharedMemBytes ends at byte
// 36 and kernelParams starts at 40; covers() takes that gap of 4 as padding because it is below
// the alignment of 8. Without extra the fields would end at 48 of 56 bytes, and the program would
// return 3.
#define KIVCU_CUDA_FIELDS_cudaKernelNodeParams(X) \
  X(func) \
  X(gridDim) \
  X(blockDim) \
  X(sharedMemBytes) \
  X(kernelParams) \
  X(extra)
// Fields are written to the reference in the order listed here, while covers() sorts its own copy
// by offset, so the order does not affect the coverage check. On a 64-bit host the six fill 40
// bytes with no padding.
#define KIVCU_CUDA_FIELDS_cudaMemsetParams(X) \
  X(dst) \
  X(pitch) \
  X(value) \
  X(elementSize) \
  X(width) \
  X(height)
// Two pointers of 8 bytes on a 64-bit host: leaving out either one opens a gap of 8, which is not
// below the alignment, so covers() rejects the list.
#define KIVCU_CUDA_FIELDS_cudaHostNodeParams(X) \
  X(fn) \
  X(userData)
// poolProps is a whole structure held by value and counts as one field with its full size. Its own
// members are compared through the separate list for cudaMemPoolProps.
#define KIVCU_CUDA_FIELDS_cudaMemAllocNodeParams(X) \
  X(poolProps) \
  X(accessDescs) \
  X(accessDescCount) \
  X(bytesize) \
  X(dptr)
// The members are all bytes, so the alignment is 1 and covers() accepts no gap at all. That is why
// reserved has to be listed: the first three fields take 3 bytes and reserved the other 5 of 8.
#define KIVCU_CUDA_FIELDS_cudaGraphEdgeData(X) \
  X(from_port) \
  X(to_port) \
  X(type) \
  X(reserved)
// On a 64-bit host the enumerator result takes 4 bytes and errorNode starts at 8, so the 4 between
// them pass as padding.
#define KIVCU_CUDA_FIELDS_cudaGraphExecUpdateResultInfo(X) \
  X(result) \
  X(errorNode) \
  X(errorFromNode)
// Here the padding is at the end: result_out stops at byte 28 of 32 on a 64-bit host, and covers()
// allows the last 4 because they are fewer than the alignment of 8.
#define KIVCU_CUDA_FIELDS_cudaGraphInstantiateParams(X) \
  X(flags) \
  X(uploadStream) \
  X(errNode_out) \
  X(result_out)
// reserved1 stands for the whole union, which it spans from byte 16 to 248, with reserved2 filling
// the rest up to 256. The union's other members must stay out of this list: they start at the same
// offset, and covers() returns false for a field that begins before the previous one ends.
#define KIVCU_CUDA_FIELDS_cudaGraphNodeParams(X) \
  X(type) \
  X(reserved0) \
  X(reserved1) \
  X(reserved2)
// clang-format on

#endif  // KIVCU_HOSTRT_TESTS_CUDA_GRAPH_NAMES_H
