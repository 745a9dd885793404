// A kernel compiled without the kernel translation (a plain .cpp file of the host runtime's
// tests), for the tests of what a <<<>>> launch of it does and of its launch by address.
#include <cuda_runtime.h>

__global__ void untranslated_kf(int* p) {
  atomicAdd(p, 1);  // a launch of several threads adds once for each
}
