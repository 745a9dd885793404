// A program of the driver API alone, as a CUDA programmer writes one before a module is loaded:
// <cuda.h> and nothing else of CUDA's. It initialises the driver, asks what the device is, makes
// a context, fills device memory with the three memset widths, copies it around, times the copies
// with events on a stream, and reads the pointer's attributes back; every value is checked
// exactly.
#include <cuda.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define CHECK_CU(call)                                                           \
  do {                                                                           \
    const CUresult check_r_ = (call);                                            \
    if (check_r_ != CUDA_SUCCESS) {                                              \
      const char* check_name_ = nullptr;                                         \
      cuGetErrorName(check_r_, &check_name_);                                    \
      std::printf("%s:%d: %s: %s\n", __FILE__, __LINE__, #call,                  \
                  check_name_ != nullptr ? check_name_ : "unknown result code"); \
      std::exit(1);                                                              \
    }                                                                            \
  } while (0)

int main() {
  long long bad = 0;
  const auto expect = [&bad](bool ok, const char* what) {
    if (!ok) {
      std::printf("mismatch: %s\n", what);
      ++bad;
    }
  };

  // Before cuInit, only the version and the error names answer.
  int count = -1;
  expect(cuDeviceGetCount(&count) == CUDA_ERROR_NOT_INITIALIZED, "a call before cuInit");
  int version = 0;
  CHECK_CU(cuDriverGetVersion(&version));
  expect(version >= CUDA_VERSION, "the driver's version");
  const char* name = nullptr;
  CHECK_CU(cuGetErrorName(CUDA_ERROR_INVALID_VALUE, &name));
  expect(std::strcmp(name, "CUDA_ERROR_INVALID_VALUE") == 0, "an error's name");
  const CUresult init = cuInit(0);
  if (init == CUDA_ERROR_NO_DEVICE || init == CUDA_ERROR_STUB_LIBRARY) {
    std::printf("no GPU: skipped\n");
    return 77;
  }
  CHECK_CU(init);
  CHECK_CU(cuDeviceGetCount(&count));
  if (count == 0) {
    std::printf("no GPU: skipped\n");
    return 77;
  }

  CUdevice dev = -1;
  CHECK_CU(cuDeviceGet(&dev, 0));
  expect(cuDeviceGet(&dev, count) == CUDA_ERROR_INVALID_DEVICE, "a device past the last");
  char device_name[256];
  CHECK_CU(cuDeviceGetName(device_name, sizeof device_name, dev));
  int major = 0;
  int warp = 0;
  CHECK_CU(cuDeviceGetAttribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, dev));
  CHECK_CU(cuDeviceGetAttribute(&warp, CU_DEVICE_ATTRIBUTE_WARP_SIZE, dev));
  expect(warp == 32, "the warp size");
  size_t total = 0;
  CHECK_CU(cuDeviceTotalMem(&total, dev));
  std::printf("device 0: %s, compute capability %d, %zu MiB\n", device_name, major, total >> 20);

  // No context yet: memory calls need one.
  CUdeviceptr none = 0;
  expect(cuMemAlloc(&none, 64) == CUDA_ERROR_INVALID_CONTEXT, "an allocation without a context");
  CUcontext ctx = nullptr;
  CHECK_CU(cuCtxCreate(&ctx, nullptr, 0, dev));
  CUcontext cur = nullptr;
  CHECK_CU(cuCtxGetCurrent(&cur));
  expect(cur == ctx, "the created context is current");
  CUdevice ctx_dev = -1;
  CHECK_CU(cuCtxGetDevice(&ctx_dev));
  expect(ctx_dev == dev, "the context's device");

  size_t free_bytes = 0;
  CHECK_CU(cuMemGetInfo(&free_bytes, &total));
  expect(free_bytes > 0 && free_bytes <= total, "free and total memory");

  // 1000 words: bytes 0-399 by D8, 400-1599 by D16, 1600-3999 by D32.
  constexpr size_t kWords = 1000;
  CUdeviceptr d = 0;
  expect(cuMemAlloc(&d, 0) == CUDA_ERROR_INVALID_VALUE, "an allocation of 0 bytes");
  CHECK_CU(cuMemAlloc(&d, kWords * 4));
  CHECK_CU(cuMemsetD8(d, 0xA5, 400));
  CHECK_CU(cuMemsetD16(d + 400, 0x1234, 600));
  CHECK_CU(cuMemsetD32(d + 1600, 0xDEADBEEFU, 600));
  expect(cuMemsetD32(d + 2, 0, 1) == CUDA_ERROR_INVALID_VALUE, "a misaligned 32-bit memset");

  CUstream stream = nullptr;
  CHECK_CU(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING));
  CUevent start = nullptr;
  CUevent stop = nullptr;
  CHECK_CU(cuEventCreate(&start, CU_EVENT_DEFAULT));
  CHECK_CU(cuEventCreate(&stop, CU_EVENT_DEFAULT));
  CUdeviceptr d2 = 0;
  CHECK_CU(cuMemAlloc(&d2, kWords * 4));
  CHECK_CU(cuEventRecord(start, stream));
  CHECK_CU(cuMemcpyDtoDAsync(d2, d, kWords * 4, stream));
  std::vector<unsigned char> host(kWords * 4, 0);
  CHECK_CU(cuMemcpyDtoHAsync(host.data(), d2, kWords * 4, stream));
  CHECK_CU(cuEventRecord(stop, stream));
  CHECK_CU(cuStreamSynchronize(stream));
  CHECK_CU(cuEventSynchronize(stop));
  float ms = -1.0F;
  CHECK_CU(cuEventElapsedTime(&ms, start, stop));
  expect(ms >= 0.0F, "the elapsed time");
  expect(cuStreamQuery(stream) == CUDA_SUCCESS, "a finished stream");

  long long wrong = 0;
  for (size_t i = 0; i < 400; ++i) wrong += host[i] != 0xA5;
  for (size_t i = 400; i < 1600; i += 2) {
    unsigned short v = 0;
    std::memcpy(&v, &host[i], 2);
    wrong += v != 0x1234;
  }
  for (size_t i = 1600; i < kWords * 4; i += 4) {
    unsigned v = 0;
    std::memcpy(&v, &host[i], 4);
    wrong += v != 0xDEADBEEFU;
  }
  expect(wrong == 0, "the memset patterns after the copies");

  // Back the other way: host to device, then cuMemcpy (unified addresses) to the first buffer.
  for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<unsigned char>(i * 7 + 1);
  CHECK_CU(cuMemcpyHtoD(d2, host.data(), host.size()));
  CHECK_CU(cuMemcpy(d, d2, host.size()));
  std::vector<unsigned char> back(host.size(), 0);
  CHECK_CU(cuMemcpyDtoH(back.data(), d, back.size()));
  expect(back == host, "the bytes after a round trip");

  unsigned type = 0;
  CHECK_CU(cuPointerGetAttribute(&type, CU_POINTER_ATTRIBUTE_MEMORY_TYPE, d + 100));
  expect(type == CU_MEMORYTYPE_DEVICE, "the memory type of device memory");
  CUdeviceptr base = 0;
  CHECK_CU(cuPointerGetAttribute(&base, CU_POINTER_ATTRIBUTE_RANGE_START_ADDR, d + 100));
  expect(base == d, "the start of the allocation");
  size_t range = 0;
  CHECK_CU(cuPointerGetAttribute(&range, CU_POINTER_ATTRIBUTE_RANGE_SIZE, d + 100));
  expect(range == kWords * 4, "the size of the allocation");
  int ordinal = -1;
  CHECK_CU(cuPointerGetAttribute(&ordinal, CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL, d));
  expect(ordinal == dev, "the device of the allocation");

  CHECK_CU(cuEventDestroy(start));
  CHECK_CU(cuEventDestroy(stop));
  CHECK_CU(cuStreamDestroy(stream));
  CHECK_CU(cuMemFree(d));
  CHECK_CU(cuMemFree(d2));
  CHECK_CU(cuCtxSynchronize());
  CHECK_CU(cuCtxDestroy(ctx));
  CHECK_CU(cuCtxGetCurrent(&cur));
  expect(cur == nullptr, "no context after the created one is destroyed");

  if (bad == 0) {
    std::printf("driver_api: ok\n");
    return 0;
  }
  std::printf("driver_api: %lld mismatches\n", bad);
  return 1;
}
