// A launch of a function that is no kernel, for the test that the compile fails at this file and
// line, as it does with nvcc, instead of running the function on the host.
#include <cuda_runtime.h>

void count(int* p) {
  ++*p;
}

void run(int* p) {
  count<<<1, 1>>>(p);  // line 10: the test expects the error here
}
