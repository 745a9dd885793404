// What a CUDA program asks at start-up: how many devices, what each is, how much memory is free.
// The properties and the attributes must tell the same story, and the limits must be CUDA's.
#include "conformance.h"

int main() {
  require_device();
  int runtime = 0;
  int driver = 0;
  CHECK(cudaRuntimeGetVersion(&runtime));
  CHECK(cudaDriverGetVersion(&driver));
  int count = 0;
  CHECK(cudaGetDeviceCount(&count));
  long long bad = 0;
  const auto expect = [&bad](bool ok, int dev, const char* what) {
    if (!ok) {
      std::printf("device %d: %s\n", dev, what);
      ++bad;
    }
  };
  for (int dev = 0; dev < count; ++dev) {
    CHECK(cudaSetDevice(dev));
    cudaDeviceProp p;
    CHECK(cudaGetDeviceProperties(&p, dev));
    std::printf("device %d: %s, compute capability %d.%d, %d multiprocessors, %zu MiB\n", dev,
                p.name, p.major, p.minor, p.multiProcessorCount, p.totalGlobalMem >> 20);
    struct pair {
      cudaDeviceAttr attr;
      long long prop;
      const char* what;
    };
    const pair pairs[] = {
        {cudaDevAttrMaxThreadsPerBlock, p.maxThreadsPerBlock, "maxThreadsPerBlock"},
        {cudaDevAttrMaxBlockDimX, p.maxThreadsDim[0], "maxThreadsDim[0]"},
        {cudaDevAttrMaxBlockDimY, p.maxThreadsDim[1], "maxThreadsDim[1]"},
        {cudaDevAttrMaxBlockDimZ, p.maxThreadsDim[2], "maxThreadsDim[2]"},
        {cudaDevAttrMaxGridDimX, p.maxGridSize[0], "maxGridSize[0]"},
        {cudaDevAttrMaxGridDimY, p.maxGridSize[1], "maxGridSize[1]"},
        {cudaDevAttrMaxGridDimZ, p.maxGridSize[2], "maxGridSize[2]"},
        {cudaDevAttrMaxSharedMemoryPerBlock, static_cast<long long>(p.sharedMemPerBlock),
         "sharedMemPerBlock"},
        {cudaDevAttrTotalConstantMemory, static_cast<long long>(p.totalConstMem), "totalConstMem"},
        {cudaDevAttrWarpSize, p.warpSize, "warpSize"},
        {cudaDevAttrMaxRegistersPerBlock, p.regsPerBlock, "regsPerBlock"},
        {cudaDevAttrMultiProcessorCount, p.multiProcessorCount, "multiProcessorCount"},
        {cudaDevAttrComputeCapabilityMajor, p.major, "major"},
        {cudaDevAttrComputeCapabilityMinor, p.minor, "minor"},
        {cudaDevAttrL2CacheSize, p.l2CacheSize, "l2CacheSize"},
        {cudaDevAttrGlobalMemoryBusWidth, p.memoryBusWidth, "memoryBusWidth"},
        {cudaDevAttrConcurrentKernels, p.concurrentKernels, "concurrentKernels"},
        {cudaDevAttrManagedMemory, p.managedMemory, "managedMemory"},
    };
    for (const auto& q : pairs) {
      int v = -1;
      CHECK(cudaDeviceGetAttribute(&v, q.attr, dev));
      expect(v == q.prop, dev, q.what);
    }
    int clock = 0;
    CHECK(cudaDeviceGetAttribute(&clock, cudaDevAttrClockRate, dev));
    expect(clock > 0, dev, "clock rate");
    // CUDA's limits since compute capability 3.0.
    expect(p.warpSize == 32, dev, "warp size");
    expect(p.maxThreadsPerBlock == 1024, dev, "threads per block");
    expect(p.maxThreadsDim[0] == 1024 && p.maxThreadsDim[1] == 1024 && p.maxThreadsDim[2] == 64,
           dev, "block dimensions");
    expect(p.maxGridSize[0] == 2147483647 && p.maxGridSize[1] == 65535 && p.maxGridSize[2] == 65535,
           dev, "grid dimensions");
    expect(p.sharedMemPerBlock >= 48 * 1024, dev, "shared memory per block");
    expect(p.multiProcessorCount > 0 && p.totalGlobalMem > 0, dev, "sizes");
    std::size_t free = 0;
    std::size_t total = 0;
    CHECK(cudaMemGetInfo(&free, &total));
    expect(free > 0 && free <= total && total <= p.totalGlobalMem, dev, "memory information");
  }
  CHECK(cudaSetDevice(0));
  expect(cudaSetDevice(count) == cudaErrorInvalidDevice, count, "a device past the last");
  cudaGetLastError();
  std::printf("runtime %d, driver %d, %d device(s)\n", runtime, driver, count);
  return verdict("device_query", bad);
}
