// Graph launch overhead: one launch of a graph of 100 empty kernel nodes in a chain against 100
// launches of the same kernel on a stream, both waited for once.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

namespace {

constexpr int kKernels = 100;

__global__ void graph_empty_kf(int* out) {
  if (out != nullptr) *out = 1;
}

void BM_graph_of_empty_kernels(benchmark::State& state) {
  cudaStream_t s = nullptr;
  cudaStreamCreate(&s);
  cudaGraph_t g = nullptr;
  cudaGraphCreate(&g, 0);
  int* none = nullptr;
  void* args[] = {&none};
  cudaKernelNodeParams k = {};
  k.func = reinterpret_cast<void*>(&graph_empty_kf);
  k.gridDim = dim3(1);
  k.blockDim = dim3(32);
  k.kernelParams = args;
  cudaGraphNode_t last = nullptr;
  for (int i = 0; i < kKernels; ++i) {
    cudaGraphNode_t n = nullptr;
    cudaGraphAddKernelNode(&n, g, last != nullptr ? &last : nullptr, last != nullptr ? 1 : 0, &k);
    last = n;
  }
  cudaGraphExec_t x = nullptr;
  if (cudaGraphInstantiate(&x, g, 0) != cudaSuccess) state.SkipWithError("no graph");
  for (auto _ : state) {
    cudaGraphLaunch(x, s);
    cudaStreamSynchronize(s);
  }
  cudaGraphExecDestroy(x);
  cudaGraphDestroy(g);
  cudaStreamDestroy(s);
}
BENCHMARK(BM_graph_of_empty_kernels)->Name("graph_100_empty_kernels/kivcuda")->UseRealTime();

void BM_stream_launches_of_empty_kernels(benchmark::State& state) {
  cudaStream_t s = nullptr;
  cudaStreamCreate(&s);
  for (auto _ : state) {
    for (int i = 0; i < kKernels; ++i) graph_empty_kf<<<1, 32, 0, s>>>(nullptr);
    cudaStreamSynchronize(s);
  }
  cudaStreamDestroy(s);
}
BENCHMARK(BM_stream_launches_of_empty_kernels)
    ->Name("graph_100_empty_kernels/stream_launches")
    ->UseRealTime();

}  // namespace
