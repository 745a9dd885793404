// A kernel whose source tests __CUDA_ARCH__: the compile prints one note, at the first directive
// that tests it (line 15, continued on the next), and none for the mentions before it, which are
// no tests.
#include <cuda_runtime.h>

// #if __CUDA_ARCH__ in a comment
/* #ifdef __CUDA_ARCH__
#if __CUDA_ARCH__ >= 700 */
#define ARCH_TEXT "#if __CUDA_ARCH__"
#if defined(__CUDA_ARCH_LIST__)
#endif

__global__ void arch(int* out) {
  // clang-format off
#if defined(__CUDA_ARCH__) && \
    __CUDA_ARCH__ >= 700
  out[0] = 1;
#else
  out[0] = 2;
#endif
  // clang-format on
#ifdef __CUDA_ARCH__
  out[1] = 1;
#endif
}
