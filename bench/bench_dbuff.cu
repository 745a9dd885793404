// GPU buffer operations against the plain way of doing the same work on the host's cores.
//
// Every row works on the same buffer of 25,000,000 floats. On the host backend that buffer is
// the device allocation itself (device memory is host memory there), and the OpenMP baselines
// run on as many threads as the runtime has workers. On the cuda backend the baselines use a
// host copy of it.
//
//   dbuff_sum, dbuff_minmax  against an OpenMP reduction(+) / reduction(min, max) loop
//   dbuff_setall             against std::fill over one chunk per OpenMP thread (256 x 512 grid)
//   dbuff_rand_dpr32         against cuRAND's host generator (XORWOW, curandGenerateUniform) and
//                            std::mt19937 with std::uniform_real_distribution (one stream, one
//                            thread: a Mersenne Twister stream cannot be split)
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "kivcuda.h"

#if defined(KIVCU_HAVE_CURAND)
#if defined(KIVCUDA_BACKEND_CUDA)
#include <curand.h>
#else
// The host backend defines the runtime's names itself, so the toolkit's curand.h (which pulls in
// the CUDA runtime header) cannot be included here. The four entry points of cuRAND's host API
// that the baseline calls, declared by hand; the enumerations pass as int.
extern "C" {
struct curandGenerator_st;
typedef curandGenerator_st* curandGenerator_t;
int curandCreateGeneratorHost(curandGenerator_t* generator, int rng_type);
int curandSetPseudoRandomGeneratorSeed(curandGenerator_t generator, unsigned long long seed);
int curandGenerateUniform(curandGenerator_t generator, float* output, std::size_t num);
int curandDestroyGenerator(curandGenerator_t generator);
}
#define CURAND_RNG_PSEUDO_XORWOW 101
#define CURAND_STATUS_SUCCESS 0
#endif
#endif

namespace {

constexpr int kN = 25000000;

// The shared buffer: a device allocation filled once with values in [-1, 1), and the pointer
// the host baselines work on.
struct shared_buffer {
  float* device = nullptr;
  float* host = nullptr;
  std::vector<float> host_copy;
  int threads = 1;

  shared_buffer() {
    std::vector<float> h(kN);
    std::uint32_t x = 1U;
    for (float& v : h) {
      x = x * 1664525U + 1013904223U;
      v = static_cast<float>(x >> 8) * 0x1p-23F - 1.0F;
    }
    if (cudaMalloc(&device, kN * sizeof(float)) == cudaSuccess) {
      cudaMemcpy(device, h.data(), kN * sizeof(float), cudaMemcpyHostToDevice);
    } else {
      device = nullptr;
    }
#if defined(KIVCUDA_BACKEND_HOST)
    host = device;
    threads = kivcu_hostrt::worker_threads();
#else
    host_copy = h;
    host = host_copy.data();
    threads = omp_get_max_threads();
#endif
    cudaGetLastError();
  }
};

shared_buffer& buffer() {
  static shared_buffer b;
  return b;
}

bool ready(benchmark::State& state) {
  if (buffer().device == nullptr || buffer().host == nullptr) {
    state.SkipWithError("no device buffer");
    return false;
  }
  state.counters["threads"] = buffer().threads;
  return true;
}

// ---- sum ------------------------------------------------------------------------------------

void BM_sum_kivcuda(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(kivcuda::dbuff_sum(buffer().device, kN));
}
BENCHMARK(BM_sum_kivcuda)->Name("dbuff_sum/kivcuda")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_sum_openmp(benchmark::State& state) {
  if (!ready(state)) return;
  const float* p = buffer().host;
  const int nt = buffer().threads;
  for (auto _ : state) {
    float s = 0.0F;
#pragma omp parallel for num_threads(nt) reduction(+ : s) schedule(static)
    for (int i = 0; i < kN; ++i) s += p[i];
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_sum_openmp)
    ->Name("dbuff_sum/openmp_reduction")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- minimum and maximum --------------------------------------------------------------------

void BM_minmax_kivcuda(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    float mn = 0.0F;
    float mx = 0.0F;
    kivcuda::dbuff_minmax(buffer().device, kN, &mn, &mx);
    benchmark::DoNotOptimize(mn);
    benchmark::DoNotOptimize(mx);
  }
}
BENCHMARK(BM_minmax_kivcuda)
    ->Name("dbuff_minmax/kivcuda")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_minmax_openmp(benchmark::State& state) {
  if (!ready(state)) return;
  const float* p = buffer().host;
  const int nt = buffer().threads;
  for (auto _ : state) {
    float mn = p[0];
    float mx = p[0];
#pragma omp parallel for num_threads(nt) reduction(min : mn) reduction(max : mx) schedule(static)
    for (int i = 0; i < kN; ++i) {
      mn = std::min(mn, p[i]);
      mx = std::max(mx, p[i]);
    }
    benchmark::DoNotOptimize(mn);
    benchmark::DoNotOptimize(mx);
  }
}
BENCHMARK(BM_minmax_openmp)
    ->Name("dbuff_minmax/openmp_reduction")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- fill -----------------------------------------------------------------------------------

void BM_setall_kivcuda(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    kivcuda::dbuff_setall(buffer().device, kN, 0.25F, kivcuda::kivcu_defnblocks,
                          kivcuda::kivcu_defnthreads);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_setall_kivcuda)
    ->Name("dbuff_setall/kivcuda")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_setall_parallel_fill(benchmark::State& state) {
  if (!ready(state)) return;
  float* p = buffer().host;
  const int nt = buffer().threads;
  for (auto _ : state) {
#pragma omp parallel num_threads(nt)
    {
      const long long t = omp_get_thread_num();
      const long long m = omp_get_num_threads();
      std::fill(p + kN * t / m, p + kN * (t + 1) / m, 0.25F);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_setall_parallel_fill)
    ->Name("dbuff_setall/openmp_std_fill")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- uniform random fill --------------------------------------------------------------------

void BM_rand_kivcuda(benchmark::State& state) {
  if (!ready(state)) return;
  int seed = 15;
  for (auto _ : state) {
    kivcuda::dbuff_rand_dpr32(buffer().device, kN, &seed, kivcuda::kivcu_defnblocks,
                              kivcuda::kivcu_defnthreads);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_rand_kivcuda)
    ->Name("dbuff_rand_dpr32/kivcuda")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

#if defined(KIVCU_HAVE_CURAND)
void BM_rand_curand_host(benchmark::State& state) {
  if (!ready(state)) return;
  curandGenerator_t gen = nullptr;
  if (curandCreateGeneratorHost(&gen, CURAND_RNG_PSEUDO_XORWOW) != CURAND_STATUS_SUCCESS) {
    state.SkipWithError("curandCreateGeneratorHost failed");
    return;
  }
  curandSetPseudoRandomGeneratorSeed(gen, 15ULL);
  float* p = buffer().host;
  for (auto _ : state) {
    if (curandGenerateUniform(gen, p, kN) != CURAND_STATUS_SUCCESS) {
      state.SkipWithError("curandGenerateUniform failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  curandDestroyGenerator(gen);
}
BENCHMARK(BM_rand_curand_host)
    ->Name("dbuff_rand_dpr32/curand_host_xorwow")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

void BM_rand_mt19937(benchmark::State& state) {
  if (!ready(state)) return;
  std::mt19937 gen(15U);
  std::uniform_real_distribution<float> dist(0.0F, 1.0F);
  float* p = buffer().host;
  for (auto _ : state) {
    for (int i = 0; i < kN; ++i) p[i] = dist(gen);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_rand_mt19937)
    ->Name("dbuff_rand_dpr32/std_mt19937")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
