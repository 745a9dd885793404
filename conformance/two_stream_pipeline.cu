// A pipeline over two streams: the data goes in chunks, and each chunk's copy in, kernel and copy
// out are issued to one of two streams in turn, so that on a GPU one chunk's copies can overlap
// the other's kernel. Events time the whole and the first chunk; a final event on the default
// stream waits for both streams.
#include <vector>

#include "conformance.h"

__global__ void affine_kf(const int* in, int* out, int n, int a, int b) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) out[i] = a * in[i] + b;
}

int main() {
  require_device();
  const int chunks = 8;
  const int chunk = 1 << 16;
  const int n = chunks * chunk;
  std::vector<int> in(n), out(n, 0);
  for (int i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = i % 1000 - 500;
  int* din = nullptr;
  int* dout = nullptr;
  CHECK(cudaMalloc(&din, n * sizeof(int)));
  CHECK(cudaMalloc(&dout, n * sizeof(int)));
  cudaStream_t streams[2];
  for (auto& s : streams) CHECK(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking));
  cudaEvent_t start, first_done, done[2], end;
  CHECK(cudaEventCreate(&start));
  CHECK(cudaEventCreate(&first_done));
  CHECK(cudaEventCreate(&end));
  for (auto& e : done) CHECK(cudaEventCreateWithFlags(&e, cudaEventDisableTiming));

  CHECK(cudaEventRecord(start, streams[0]));
  CHECK(cudaStreamWaitEvent(streams[1], start, 0));
  for (int c = 0; c < chunks; ++c) {
    cudaStream_t s = streams[c % 2];
    const int off = c * chunk;
    CHECK(cudaMemcpyAsync(din + off, in.data() + off, chunk * sizeof(int), cudaMemcpyHostToDevice,
                          s));
    affine_kf<<<chunk / 256, 256, 0, s>>>(din + off, dout + off, chunk, 3, c);
    CHECK(cudaGetLastError());
    CHECK(cudaMemcpyAsync(out.data() + off, dout + off, chunk * sizeof(int), cudaMemcpyDeviceToHost,
                          s));
    if (c == 0) CHECK(cudaEventRecord(first_done, s));
  }
  for (int k = 0; k < 2; ++k) {
    CHECK(cudaEventRecord(done[k], streams[k]));
    CHECK(cudaStreamWaitEvent(streams[0], done[k], 0));
  }
  CHECK(cudaEventRecord(end, streams[0]));
  CHECK(cudaEventSynchronize(end));
  for (auto& s : streams) CHECK(cudaStreamSynchronize(s));

  long long bad = 0;
  for (int i = 0; i < n; ++i)
    bad += out[static_cast<std::size_t>(i)] != 3 * in[static_cast<std::size_t>(i)] + i / chunk;
  float first_ms = -1;
  float total_ms = -1;
  CHECK(cudaEventElapsedTime(&first_ms, start, first_done));
  CHECK(cudaEventElapsedTime(&total_ms, start, end));
  if (!(first_ms > 0.0F && total_ms >= first_ms)) {
    std::printf("event times out of order: first chunk %g ms, all %g ms\n", first_ms, total_ms);
    ++bad;
  }
  std::printf("%d chunks on 2 streams: %.3f ms (first chunk %.3f ms)\n", chunks, total_ms,
              first_ms);
  for (auto& e : done) CHECK(cudaEventDestroy(e));
  CHECK(cudaEventDestroy(start));
  CHECK(cudaEventDestroy(first_done));
  CHECK(cudaEventDestroy(end));
  for (auto& s : streams) CHECK(cudaStreamDestroy(s));
  CHECK(cudaFree(din));
  CHECK(cudaFree(dout));
  return verdict("two_stream_pipeline", bad);
}
