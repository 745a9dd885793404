// A source that only mentions __CUDA_ARCH__ in comments and strings, and tests other macros:
// no note.
#include <cuda_runtime.h>

/* #if __CUDA_ARCH__ */
static const char* const text = "#if __CUDA_ARCH__";
#if defined(__CUDA_ARCH_LIST__) || defined(__CUDACC__)
__global__ void plain(const char** out) {
  *out = text;  // #ifdef __CUDA_ARCH__
}
#endif
