// What every conformance program shares: a check of each runtime call, the skip when no GPU is
// present (exit code 77, which CTest reports as skipped), and the verdict line.
#ifndef KIVCU_CONFORMANCE_H
#define KIVCU_CONFORMANCE_H

#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>

#define CHECK(call)                                                                            \
  do {                                                                                         \
    const cudaError_t check_e_ = (call);                                                       \
    if (check_e_ != cudaSuccess) {                                                             \
      std::printf("%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(check_e_)); \
      std::exit(1);                                                                            \
    }                                                                                          \
  } while (0)

// A launch reports a rejected configuration or a fault in the kernel through the last error.
#define CHECK_LAUNCH()              \
  do {                              \
    CHECK(cudaGetLastError());      \
    CHECK(cudaDeviceSynchronize()); \
  } while (0)

inline void require_device() {
  int n = 0;
  if (cudaGetDeviceCount(&n) != cudaSuccess || n == 0) {
    std::printf("no GPU: skipped\n");
    std::exit(77);
  }
}

// Prints the verdict and gives the exit status: 0 only if nothing differed.
inline int verdict(const char* name, long long mismatches) {
  if (mismatches == 0) {
    std::printf("%s: ok\n", name);
    return 0;
  }
  std::printf("%s: %lld mismatches\n", name, mismatches);
  return 1;
}

#endif  // KIVCU_CONFORMANCE_H
