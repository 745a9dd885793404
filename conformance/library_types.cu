// A kernel that uses the library's own types: double complex numbers, 3-vectors, and the random
// front end with one generator state per thread. Every operation here is exact arithmetic or
// correctly rounded, so the kernel's results equal the host's bit for bit on either backend.
#include <cstring>
#include <vector>

#include "conformance.h"
#include "kivcuda.h"

using kivcuda::cuvec3;
using kivcuda::cmp::cucomp128;
namespace kr = kivcuda::random;

struct sample {
  cucomp128 z;        // (u + iv)^2 * (1 - 2i) + conj-like shift
  cuvec3 c;           // cross product of two random directions
  double dot;         // their dot product
  unsigned int bits;  // the state's next raw 32-bit output after the draws
};

KIVCU_HD inline sample draw(int i) {
  kivcuda::random::xoroshiro::xs64ss_state state(static_cast<std::uint32_t>(i) * 2654435761U);
  const double u = kr::rand(&state) - 0.5;
  const double v = static_cast<double>(kr::randf(&state));
  const cucomp128 w(u, v);
  const cuvec3 a(u, v, 1.0);
  const cuvec3 b(static_cast<double>(kr::randint(-100, 100, &state)), 0.25, v);
  sample s;
  s.z = w * w * cucomp128(1.0, -2.0) + cucomp128(0.5, 0.0);
  s.c = kivcuda::cuvec3_cross(a, b);
  s.dot = kivcuda::cuvec3_dot(a, b);
  s.bits = kr::randui32(&state);
  return s;
}

__global__ void draw_kf(sample* out, int n) {
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n; i += stride) {
    out[i] = draw(i);
  }
}

int main() {
  require_device();
  const int n = 20000;
  sample* dout = nullptr;
  CHECK(cudaMalloc(&dout, n * sizeof(sample)));
  draw_kf<<<40, 128>>>(dout, n);
  CHECK_LAUNCH();
  std::vector<sample> out(n);
  CHECK(cudaMemcpy(out.data(), dout, n * sizeof(sample), cudaMemcpyDeviceToHost));
  CHECK(cudaFree(dout));
  long long bad = 0;
  for (int i = 0; i < n; ++i) {
    const sample want = draw(i);
    const sample& got = out[static_cast<std::size_t>(i)];
    const bool same = std::memcmp(&got.z, &want.z, sizeof want.z) == 0 &&
                      std::memcmp(&got.c, &want.c, sizeof want.c) == 0 &&
                      std::memcmp(&got.dot, &want.dot, sizeof want.dot) == 0 &&
                      got.bits == want.bits;
    bad += same ? 0 : 1;
  }
  return verdict("library_types", bad);
}
