// A kernel of your own that uses the library's device functions: complex numbers, vectors and
// the xoroshiro generator, on a buffer sent to the GPU with cuarray. The host then computes the
// same values with the same functions and compares.
#include <cmath>
#include <cstdio>
#include <vector>

#include <cuda_runtime.h>  // the toolkit's under nvcc, the host runtime's on the host backend

#include "kivcuda.h"

using kivcuda::cuarray;
using kivcuda::cuvec3;
using kivcuda::cmp::cucomp128;
namespace xo = kivcuda::random::xoroshiro;

// Per element: a random direction from the thread's own generator, its cross product with the
// input angle's unit vector in the x-y plane, and the phase factor exp(i * angle).
KIVCU_HD inline double element(float angle, int i) {
  xo::xs128pp_state state(static_cast<unsigned long long>(i) + 1);
  const double r1 = static_cast<double>(xo::xs128pp_next(&state) >> 11) * 0x1.0p-53;
  const double r2 = static_cast<double>(xo::xs128pp_next(&state) >> 11) * 0x1.0p-53;
  const cuvec3 dir = kivcuda::cuvec3_normalize(cuvec3(r1 - 0.5, r2 - 0.5, 1.0));
  const cuvec3 in_plane(::cos(static_cast<double>(angle)), ::sin(static_cast<double>(angle)), 0.0);
  const cuvec3 c = kivcuda::cuvec3_cross(dir, in_plane);
  const cucomp128 phase = kivcuda::cmp::exp(cucomp128(0.0, static_cast<double>(angle)));
  return kivcuda::cuvec3_norm(c) * phase.re + phase.im;
}

KIVCU_GLOBAL void user_kf(cuarray<float>* angles, double* out) {
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < angles->length;
       i += stride) {
    out[i] = element(angles->data[i], i);
  }
}

int main() {
  const int n = 10000;
  cuarray<float> angles;
  angles.resize(n);
  for (int i = 0; i < n; ++i) angles.data[i] = 0.001F * static_cast<float>(i);

  cuarray<float>* dangles = nullptr;  // handle of the GPU copy
  double* dout = nullptr;
  if (angles.device_send(&dangles) != 1 || cudaMalloc(&dout, n * sizeof(double)) != cudaSuccess) {
    std::printf("no GPU memory: %s\n", cudaGetErrorString(cudaGetLastError()));
    angles.device_free(&dangles);
    return 1;
  }
  KIVCU_LAUNCH(user_kf, 32, 128)(dangles, dout);
  std::vector<double> out(n);
  cudaMemcpy(out.data(), dout, n * sizeof(double), cudaMemcpyDeviceToHost);
  kivcuda::cuda_errortrap("user_kf");
  angles.device_free(&dangles);
  cudaFree(dout);

  // On the host backend the kernel gives exactly the host's bits; a GPU may differ in the last
  // bits of the sine, cosine and exponential.
  int bad = 0;
  for (int i = 0; i < n; ++i) {
    const double want = element(angles.data[i], i);
    if (!(std::fabs(out[i] - want) <= 1e-12 * (1.0 + std::fabs(want)))) ++bad;
  }
  std::printf("user kernel: %d of %d elements differ from the host\n", bad, n);
  return bad == 0 ? 0 : 1;
}
