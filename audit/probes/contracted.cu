// A library-style function with plain operators, which nvcc contracts into a fused multiply-add:
// the audit's own test feeds this file to the audit and expects it to be reported.
#include "kivcuda/platform.h"

namespace kivcuda {
KIVCU_HD inline double audit_probe_contracted(double a, double b, double c) {
  return a * b + c;
}
}  // namespace kivcuda

__global__ void audit_probe_kf(const double* in, double* out) {
  out[threadIdx.x] = kivcuda::audit_probe_contracted(in[0], in[1], in[2]);
}

// A lone product is not fused here, but without an explicit rounding mode ptxas may still fuse it
// with a neighbouring addition after inlining: the audit reports it as well.
namespace kivcuda {
KIVCU_HD inline float audit_probe_plain(float a, float b) {
  return a * b;
}
}  // namespace kivcuda

__global__ void audit_probe_plain_kf(const float* in, float* out) {
  out[threadIdx.x] = kivcuda::audit_probe_plain(in[0], in[1]);
}
