// 3-D memory with pitches: a volume allocated with cudaMalloc3D, set with cudaMemset3D, a box of
// it filled from a packed host volume with cudaMemcpy3D at an offset, scaled by a kernel that
// walks the slices through the pitch, copied into a 3-D array and back out of it into a host
// volume with a pitch of its own (cudaMemcpy3DAsync). Bytes outside the box keep the set value.
#include <cstring>
#include <vector>

#include "conformance.h"

namespace {

constexpr int kW = 13;  // floats per row
constexpr int kH = 6;
constexpr int kD = 5;

__global__ void scale_kf(cudaPitchedPtr p, int w, int h, int d) {
  const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = static_cast<int>(blockIdx.y);
  const int z = static_cast<int>(blockIdx.z);
  if (x < w && y < h && z < d) {
    char* slice = static_cast<char*>(p.ptr) + static_cast<std::size_t>(z) * p.pitch * p.ysize;
    float* row = reinterpret_cast<float*>(slice + static_cast<std::size_t>(y) * p.pitch);
    row[x] *= 2.0F;
  }
}

}  // namespace

int main() {
  require_device();
  cudaPitchedPtr vol{};
  CHECK(cudaMalloc3D(&vol, make_cudaExtent(kW * sizeof(float), kH, kD)));
  long long bad = vol.pitch < kW * sizeof(float) || vol.xsize != kW * sizeof(float) ||
                  vol.ysize != static_cast<std::size_t>(kH);
  CHECK(cudaMemset3D(vol, 0, make_cudaExtent(kW * sizeof(float), kH, kD)));
  // A box of 9 x 4 x 3 floats at (2, 1, 1).
  const int bw = 9;
  const int bh = 4;
  const int bd = 3;
  std::vector<float> box(bw * bh * bd);
  for (int k = 0; k < bw * bh * bd; ++k) box[k] = static_cast<float>(k + 1);
  cudaMemcpy3DParms in = {};
  in.srcPtr = make_cudaPitchedPtr(box.data(), bw * sizeof(float), bw, bh);
  in.dstPtr = vol;
  in.dstPos = make_cudaPos(2 * sizeof(float), 1, 1);
  in.extent = make_cudaExtent(bw * sizeof(float), bh, bd);
  in.kind = cudaMemcpyHostToDevice;
  CHECK(cudaMemcpy3D(&in));
  scale_kf<<<dim3(1, kH, kD), 32>>>(vol, kW, kH, kD);
  CHECK_LAUNCH();

  // The whole volume into a 3-D array (extent in elements), then out into padded host rows.
  const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
  cudaArray_t arr = nullptr;
  CHECK(cudaMalloc3DArray(&arr, &desc, make_cudaExtent(kW, kH, kD)));
  cudaMemcpy3DParms to = {};
  to.srcPtr = vol;
  to.dstArray = arr;
  to.extent = make_cudaExtent(kW, kH, kD);
  to.kind = cudaMemcpyDeviceToDevice;
  CHECK(cudaMemcpy3D(&to));
  const std::size_t host_pitch = (kW + 3) * sizeof(float);
  std::vector<float> out(host_pitch / sizeof(float) * kH * kD, -1.0F);
  cudaMemcpy3DParms back = {};
  back.srcArray = arr;
  back.dstPtr = make_cudaPitchedPtr(out.data(), host_pitch, kW, kH);
  back.extent = make_cudaExtent(kW, kH, kD);
  back.kind = cudaMemcpyDeviceToHost;
  cudaStream_t s = nullptr;
  CHECK(cudaStreamCreate(&s));
  CHECK(cudaMemcpy3DAsync(&back, s));
  CHECK(cudaStreamSynchronize(s));
  const std::size_t row = host_pitch / sizeof(float);
  for (int z = 0; z < kD; ++z) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW + 3; ++x) {
        const float got = out[(static_cast<std::size_t>(z) * kH + y) * row + x];
        float want = 0.0F;
        if (x >= kW) {
          want = -1.0F;  // the host rows' padding is not written
        } else if (x >= 2 && x < 2 + bw && y >= 1 && y < 1 + bh && z >= 1 && z < 1 + bd) {
          want = 2.0F * box[((z - 1) * bh + (y - 1)) * bw + (x - 2)];
        }
        bad += got != want;
      }
    }
  }
  CHECK(cudaStreamDestroy(s));
  CHECK(cudaFreeArray(arr));
  CHECK(cudaFree(vol.ptr));
  return verdict("memcpy_3d", bad);
}
