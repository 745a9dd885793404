// Launch overhead of the backend: an empty kernel on 256 x 512 threads against starting and
// joining one std::thread, the cheapest way to hand work to another core by hand.
#include <benchmark/benchmark.h>

#include <thread>

#include "kivcuda.h"

namespace {

KIVCU_GLOBAL void empty_kf(int* out) {
  if (out != nullptr) *out = 1;
}

void BM_launch_empty_kernel(benchmark::State& state) {
  for (auto _ : state) {
    KIVCU_LAUNCH(empty_kf, kivcuda::kivcu_defnblocks, kivcuda::kivcu_defnthreads)(nullptr);
    cudaDeviceSynchronize();
  }
}
BENCHMARK(BM_launch_empty_kernel)->Name("launch_empty_kernel/kivcuda")->UseRealTime();

void BM_baseline_thread_spawn_join(benchmark::State& state) {
  for (auto _ : state) {
    int x = 0;
    std::thread t([&x] { x = 1; });
    t.join();
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_baseline_thread_spawn_join)->Name("launch_empty_kernel/std_thread")->UseRealTime();

}  // namespace
