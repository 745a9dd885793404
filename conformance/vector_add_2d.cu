// Vector add over a matrix with a two-dimensional grid of two-dimensional blocks; neither side is
// a multiple of the block, so the bounds check matters.
#include <vector>

#include "conformance.h"

__global__ void add_kf(const float* a, const float* b, float* c, int width, int height) {
  const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
  if (x < width && y < height) c[y * width + x] = a[y * width + x] + b[y * width + x];
}

int main() {
  require_device();
  const int width = 1000;
  const int height = 700;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  std::vector<float> a(n), b(n), c(n, -1.0F);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      a[static_cast<std::size_t>(y) * width + x] = static_cast<float>(x);
      b[static_cast<std::size_t>(y) * width + x] = static_cast<float>(2 * y);
    }
  }
  float *da = nullptr, *db = nullptr, *dc = nullptr;
  CHECK(cudaMalloc(&da, n * sizeof(float)));
  CHECK(cudaMalloc(&db, n * sizeof(float)));
  CHECK(cudaMalloc(&dc, n * sizeof(float)));
  CHECK(cudaMemcpy(da, a.data(), n * sizeof(float), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(db, b.data(), n * sizeof(float), cudaMemcpyHostToDevice));
  CHECK(cudaMemset(dc, 0xff, n * sizeof(float)));  // NaN everywhere: an unwritten element shows
  const dim3 block(32, 8);
  const dim3 grid((width + block.x - 1) / block.x, (height + block.y - 1) / block.y);
  add_kf<<<grid, block>>>(da, db, dc, width, height);
  CHECK_LAUNCH();
  CHECK(cudaMemcpy(c.data(), dc, n * sizeof(float), cudaMemcpyDeviceToHost));
  long long bad = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bad += c[static_cast<std::size_t>(y) * width + x] != static_cast<float>(x + 2 * y);
    }
  }
  CHECK(cudaFree(da));
  CHECK(cudaFree(db));
  CHECK(cudaFree(dc));
  return verdict("vector_add_2d", bad);
}
