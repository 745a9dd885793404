// A kernel compiled without the kernel translation (a plain .cpp file of the host runtime's
// tests), for the test of what a <<<>>> launch of it does.
#include <cuda_runtime.h>

__global__ void untranslated_kf(int* p) {
  *p += 1;
}
