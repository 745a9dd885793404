// A five-point stencil (discrete Laplacian) on a 2-D grid: each 16 x 16 block loads its tile and
// a one-element halo into shared memory, waits, and computes from the tile alone. Cells on the
// border of the grid keep their value.
#include <vector>

#include "conformance.h"

constexpr int kB = 16;

__global__ void laplace_kf(const int* in, int* out, int width, int height) {
  __shared__ int tile[kB + 2][kB + 2];
  const int tx = static_cast<int>(threadIdx.x);
  const int ty = static_cast<int>(threadIdx.y);
  const int x = static_cast<int>(blockIdx.x) * kB + tx;
  const int y = static_cast<int>(blockIdx.y) * kB + ty;
  // The (kB + 2)^2 cells of the tile and halo, loaded by the block's kB^2 threads in turn.
  for (int k = ty * kB + tx; k < (kB + 2) * (kB + 2); k += kB * kB) {
    const int gx = static_cast<int>(blockIdx.x) * kB + k % (kB + 2) - 1;
    const int gy = static_cast<int>(blockIdx.y) * kB + k / (kB + 2) - 1;
    tile[k / (kB + 2)][k % (kB + 2)] =
        gx >= 0 && gx < width && gy >= 0 && gy < height ? in[gy * width + gx] : 0;
  }
  __syncthreads();
  if (x >= width || y >= height) return;
  const int c = tile[ty + 1][tx + 1];
  if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
    out[y * width + x] = c;
  } else {
    out[y * width + x] =
        4 * c - tile[ty][tx + 1] - tile[ty + 2][tx + 1] - tile[ty + 1][tx] - tile[ty + 1][tx + 2];
  }
}

int main() {
  require_device();
  const int width = 333;
  const int height = 250;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  std::vector<int> in(n), out(n);
  for (std::size_t k = 0; k < n; ++k) in[k] = static_cast<int>((k * k + 3 * k) % 1009);
  int* din = nullptr;
  int* dout = nullptr;
  CHECK(cudaMalloc(&din, n * sizeof(int)));
  CHECK(cudaMalloc(&dout, n * sizeof(int)));
  CHECK(cudaMemcpy(din, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
  const dim3 block(kB, kB);
  const dim3 grid((width + kB - 1) / kB, (height + kB - 1) / kB);
  laplace_kf<<<grid, block>>>(din, dout, width, height);
  CHECK_LAUNCH();
  CHECK(cudaMemcpy(out.data(), dout, n * sizeof(int), cudaMemcpyDeviceToHost));
  long long bad = 0;
  const auto at = [&](int x, int y) { return in[static_cast<std::size_t>(y) * width + x]; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      const int want =
          border ? at(x, y)
                 : 4 * at(x, y) - at(x, y - 1) - at(x, y + 1) - at(x - 1, y) - at(x + 1, y);
      bad += out[static_cast<std::size_t>(y) * width + x] != want;
    }
  }
  CHECK(cudaFree(din));
  CHECK(cudaFree(dout));
  return verdict("stencil_2d", bad);
}
