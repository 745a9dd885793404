// A surface write/read round trip: a kernel writes a 2-D array of float2 through a surface object
// (x in bytes), a second kernel reads it back through another surface object and adds one, and
// the host copies the array out; reads outside the array under cudaBoundaryModeZero give zeros
// and under cudaBoundaryModeClamp the nearest element.
#include <vector>

#include "conformance.h"

namespace {

constexpr int kW = 19;
constexpr int kH = 7;

__global__ void write_kf(cudaSurfaceObject_t s) {
  const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
  if (x < kW && y < kH) {
    surf2Dwrite(make_float2(static_cast<float>(x), static_cast<float>(y * 100)), s,
                x * static_cast<int>(sizeof(float2)), y);
  }
}

__global__ void bump_kf(cudaSurfaceObject_t s) {
  const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
  if (x < kW && y < kH) {
    const int bx = x * static_cast<int>(sizeof(float2));
    float2 v = surf2Dread<float2>(s, bx, y);
    v.x += 1.0F;
    v.y += 1.0F;
    surf2Dwrite(v, s, bx, y);
  }
}

// Reads outside the array: zeros, and the nearest element.
__global__ void edges_kf(cudaSurfaceObject_t s, float2* edges) {
  edges[0] = surf2Dread<float2>(s, -8, 2, cudaBoundaryModeZero);
  edges[1] = surf2Dread<float2>(s, kW * 8, kH + 3, cudaBoundaryModeClamp);
}

}  // namespace

int main() {
  require_device();
  const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float2>();
  cudaArray_t a = nullptr;
  CHECK(cudaMallocArray(&a, &desc, kW, kH, cudaArraySurfaceLoadStore));
  cudaResourceDesc res = {};
  res.resType = cudaResourceTypeArray;
  res.res.array.array = a;
  cudaSurfaceObject_t w = 0;
  cudaSurfaceObject_t r = 0;
  CHECK(cudaCreateSurfaceObject(&w, &res));
  CHECK(cudaCreateSurfaceObject(&r, &res));
  float2* edges = nullptr;
  CHECK(cudaMalloc(&edges, 2 * sizeof(float2)));
  const dim3 block(8, 4);
  const dim3 grid((kW + 7) / 8, (kH + 3) / 4);
  write_kf<<<grid, block>>>(w);
  CHECK_LAUNCH();
  bump_kf<<<grid, block>>>(r);
  CHECK_LAUNCH();
  edges_kf<<<1, 1>>>(r, edges);
  CHECK_LAUNCH();
  std::vector<float2> out(kW * kH);
  CHECK(cudaMemcpy2DFromArray(out.data(), kW * sizeof(float2), a, 0, 0, kW * sizeof(float2), kH,
                              cudaMemcpyDeviceToHost));
  float2 e[2];
  CHECK(cudaMemcpy(e, edges, sizeof e, cudaMemcpyDeviceToHost));
  long long bad = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float2 v = out[y * kW + x];
      bad += v.x != x + 1.0F || v.y != y * 100 + 1.0F;
    }
  }
  bad += e[0].x != 0.0F || e[0].y != 0.0F;
  bad += e[1].x != kW || e[1].y != (kH - 1) * 100 + 1.0F;
  CHECK(cudaDestroySurfaceObject(w));
  CHECK(cudaDestroySurfaceObject(r));
  CHECK(cudaFreeArray(a));
  CHECK(cudaFree(edges));
  return verdict("surface_roundtrip", bad);
}
