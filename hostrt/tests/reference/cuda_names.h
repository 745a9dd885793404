// The names the host runtime shares with the CUDA runtime, for the comparison with the toolkit's
// headers: cuda_reference.cpp, compiled against the toolkit, writes what each name is there
// (value, signature, field offset); test_cuda_reference.cu checks the host runtime's against it.
// Each list is X-macro: KIVCU_*(X) calls X(name) per name.
#ifndef KIVCU_HOSTRT_TESTS_CUDA_NAMES_H
#define KIVCU_HOSTRT_TESTS_CUDA_NAMES_H

// clang-format off
// Enumerators and flag constants.
#define KIVCU_CUDA_VALUES(X) \
  X(cudaMemcpyHostToHost) \
  X(cudaMemcpyHostToDevice) \
  X(cudaMemcpyDeviceToHost) \
  X(cudaMemcpyDeviceToDevice) \
  X(cudaMemoryTypeUnregistered) \
  X(cudaMemoryTypeHost) \
  X(cudaMemoryTypeDevice) \
  X(cudaMemoryTypeManaged) \
  X(cudaMemAttachGlobal) \
  X(cudaStreamDefault) \
  X(cudaStreamNonBlocking) \
  X(cudaEventDefault) \
  X(cudaEventBlockingSync) \
  X(cudaEventDisableTiming) \
  X(cudaLimitStackSize) \
  X(cudaLimitMallocHeapSize) \
  X(cudaLimitDevRuntimeSyncDepth) \
  X(cudaLimitDevRuntimePendingLaunchCount) \
  X(cudaLimitMaxL2FetchGranularity) \
  X(cudaDevAttrMaxThreadsPerBlock) \
  X(cudaDevAttrMaxBlockDimX) \
  X(cudaDevAttrMaxBlockDimY) \
  X(cudaDevAttrMaxBlockDimZ) \
  X(cudaDevAttrMaxGridDimY) \
  X(cudaDevAttrMaxGridDimZ) \
  X(cudaDevAttrMaxSharedMemoryPerBlock) \
  X(cudaDevAttrTotalConstantMemory) \
  X(cudaDevAttrMaxPitch) \
  X(cudaDevAttrMaxRegistersPerBlock) \
  X(cudaDevAttrClockRate) \
  X(cudaDevAttrTextureAlignment) \
  X(cudaDevAttrMultiProcessorCount) \
  X(cudaDevAttrKernelExecTimeout) \
  X(cudaDevAttrIntegrated) \
  X(cudaDevAttrComputeMode) \
  X(cudaDevAttrConcurrentKernels) \
  X(cudaDevAttrEccEnabled) \
  X(cudaDevAttrPciDeviceId) \
  X(cudaDevAttrTccDriver) \
  X(cudaDevAttrMemoryClockRate) \
  X(cudaDevAttrL2CacheSize) \
  X(cudaDevAttrMaxThreadsPerMultiProcessor) \
  X(cudaDevAttrUnifiedAddressing) \
  X(cudaDevAttrPciDomainId) \
  X(cudaDevAttrComputeCapabilityMinor) \
  X(cudaDevAttrMaxSharedMemoryPerMultiprocessor) \
  X(cudaDevAttrManagedMemory) \
  X(cudaDevAttrPageableMemoryAccess) \
  X(cudaDevAttrCooperativeLaunch) \
  X(cudaDevAttrMaxBlocksPerMultiprocessor)

// Runtime calls whose C signature the host runtime declares as CUDA does.
#define KIVCU_CUDA_CALLS(X) \
  X(cudaMalloc) \
  X(cudaFree) \
  X(cudaMallocManaged) \
  X(cudaMallocHost) \
  X(cudaFreeHost) \
  X(cudaPointerGetAttributes) \
  X(cudaDeviceReset) \
  X(cudaMemcpy) \
  X(cudaMemset) \
  X(cudaDeviceSynchronize) \
  X(cudaGetLastError) \
  X(cudaPeekAtLastError) \
  X(cudaGetErrorString) \
  X(cudaGetErrorName) \
  X(cudaGetDevice) \
  X(cudaSetDevice) \
  X(cudaGetDeviceCount) \
  X(cudaDeviceGetAttribute) \
  X(cudaMemGetInfo) \
  X(cudaRuntimeGetVersion) \
  X(cudaDriverGetVersion) \
  X(cudaStreamCreate) \
  X(cudaStreamCreateWithFlags) \
  X(cudaStreamDestroy) \
  X(cudaStreamSynchronize) \
  X(cudaStreamQuery) \
  X(cudaStreamWaitEvent) \
  X(cudaMemcpyAsync) \
  X(cudaMemsetAsync) \
  X(cudaEventCreate) \
  X(cudaEventCreateWithFlags) \
  X(cudaEventDestroy) \
  X(cudaEventRecord) \
  X(cudaEventSynchronize) \
  X(cudaEventQuery) \
  X(cudaEventElapsedTime) \
  X(cudaDeviceSetLimit) \
  X(cudaDeviceGetLimit)

// clang-format on

#endif  // KIVCU_HOSTRT_TESTS_CUDA_NAMES_H
