// A transpose between two pitched matrices: rows allocated with cudaMallocPitch, filled with
// cudaMemcpy2D from a packed host array, a padding marker set with cudaMemset2D that the kernel
// must not touch, and the result copied back with cudaMemcpy2DAsync on a stream.
#include <cstring>
#include <vector>

#include "conformance.h"

__global__ void transpose_kf(const float* in, std::size_t in_pitch, float* out,
                             std::size_t out_pitch, int rows, int cols) {
  const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int r = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
  if (r < rows && c < cols) {
    const float* in_row = reinterpret_cast<const float*>(reinterpret_cast<const char*>(in) +
                                                         static_cast<std::size_t>(r) * in_pitch);
    float* out_row = reinterpret_cast<float*>(reinterpret_cast<char*>(out) +
                                              static_cast<std::size_t>(c) * out_pitch);
    out_row[r] = in_row[c];
  }
}

int main() {
  require_device();
  const int rows = 37;
  const int cols = 53;
  std::vector<float> a(static_cast<std::size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) a[static_cast<std::size_t>(r) * cols + c] = r * 1000.0F + c;
  }
  float* in = nullptr;
  float* out = nullptr;
  std::size_t in_pitch = 0;
  std::size_t out_pitch = 0;
  CHECK(cudaMallocPitch(&in, &in_pitch, cols * sizeof(float), rows));
  CHECK(cudaMallocPitch(&out, &out_pitch, rows * sizeof(float), cols));
  long long bad = in_pitch < cols * sizeof(float) || out_pitch < rows * sizeof(float);
  CHECK(cudaMemset2D(out, out_pitch, 0x7f, out_pitch, cols));  // rows and their padding
  CHECK(cudaMemcpy2D(in, in_pitch, a.data(), cols * sizeof(float), cols * sizeof(float), rows,
                     cudaMemcpyHostToDevice));
  const dim3 block(16, 16);
  const dim3 grid((cols + 15) / 16, (rows + 15) / 16);
  transpose_kf<<<grid, block>>>(in, in_pitch, out, out_pitch, rows, cols);
  CHECK_LAUNCH();

  cudaStream_t s = nullptr;
  CHECK(cudaStreamCreate(&s));
  std::vector<float> t(static_cast<std::size_t>(rows) * cols, -1.0F);
  CHECK(cudaMemcpy2DAsync(t.data(), rows * sizeof(float), out, out_pitch, rows * sizeof(float),
                          cols, cudaMemcpyDeviceToHost, s));
  std::vector<unsigned char> raw(out_pitch * cols);
  CHECK(cudaMemcpyAsync(raw.data(), out, raw.size(), cudaMemcpyDeviceToHost, s));
  CHECK(cudaStreamSynchronize(s));
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      bad += t[static_cast<std::size_t>(c) * rows + r] != a[static_cast<std::size_t>(r) * cols + c];
    }
    // The padding of each row still holds the marker.
    for (std::size_t b = rows * sizeof(float); b < out_pitch; ++b)
      bad += raw[c * out_pitch + b] != 0x7f;
  }
  CHECK(cudaStreamDestroy(s));
  CHECK(cudaFree(in));
  CHECK(cudaFree(out));
  return verdict("pitched_transpose", bad);
}
