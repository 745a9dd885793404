// C = A * B with 16 x 16 tiles in shared memory, the textbook kernel: every thread loads one
// element of each tile, the block waits, multiplies, and waits again before the next tile. The
// size is no multiple of the tile, so the edge tiles are padded with zeros. Small integer entries
// keep every sum exact whatever the order of the additions.
#include <vector>

#include "conformance.h"

constexpr int kTile = 16;

__global__ void matmul_kf(const float* a, const float* b, float* c, int n) {
  __shared__ float as[kTile][kTile];
  __shared__ float bs[kTile][kTile];
  const int tx = static_cast<int>(threadIdx.x);
  const int ty = static_cast<int>(threadIdx.y);
  const int row = static_cast<int>(blockIdx.y) * kTile + ty;
  const int col = static_cast<int>(blockIdx.x) * kTile + tx;
  float acc = 0.0F;
  for (int t = 0; t < (n + kTile - 1) / kTile; ++t) {
    const int ka = t * kTile + tx;
    const int kb = t * kTile + ty;
    as[ty][tx] = row < n && ka < n ? a[row * n + ka] : 0.0F;
    bs[ty][tx] = kb < n && col < n ? b[kb * n + col] : 0.0F;
    __syncthreads();
    for (int k = 0; k < kTile; ++k) acc += as[ty][k] * bs[k][tx];
    __syncthreads();
  }
  if (row < n && col < n) c[row * n + col] = acc;
}

int main() {
  require_device();
  const int n = 200;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  std::vector<float> a(nn), b(nn), c(nn);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      a[static_cast<std::size_t>(i) * n + j] = static_cast<float>((i + 2 * j) % 7 - 3);
      b[static_cast<std::size_t>(i) * n + j] = static_cast<float>((3 * i + j) % 5 - 2);
    }
  }
  float *da = nullptr, *db = nullptr, *dc = nullptr;
  CHECK(cudaMalloc(&da, nn * sizeof(float)));
  CHECK(cudaMalloc(&db, nn * sizeof(float)));
  CHECK(cudaMalloc(&dc, nn * sizeof(float)));
  CHECK(cudaMemcpy(da, a.data(), nn * sizeof(float), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(db, b.data(), nn * sizeof(float), cudaMemcpyHostToDevice));
  const dim3 block(kTile, kTile);
  const dim3 grid((n + kTile - 1) / kTile, (n + kTile - 1) / kTile);
  matmul_kf<<<grid, block>>>(da, db, dc, n);
  CHECK_LAUNCH();
  CHECK(cudaMemcpy(c.data(), dc, nn * sizeof(float), cudaMemcpyDeviceToHost));
  long long bad = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      long long want = 0;
      for (int k = 0; k < n; ++k) {
        want += static_cast<long long>(a[static_cast<std::size_t>(i) * n + k]) *
                static_cast<long long>(b[static_cast<std::size_t>(k) * n + j]);
      }
      bad += c[static_cast<std::size_t>(i) * n + j] != static_cast<float>(want);
    }
  }
  CHECK(cudaFree(da));
  CHECK(cudaFree(db));
  CHECK(cudaFree(dc));
  return verdict("tiled_matmul", bad);
}
