// GPU buffer operations against the way a performance engineer would do the same work on the
// host's cores.
//
// The rows run at N = 1e3, 1e4, 1e6, 1e7 and 25,000,000 floats, a prefix of one shared buffer. On
// the host backend that buffer is the device allocation itself (device memory is host memory
// there), and the OpenMP baselines run on as many threads as the runtime has workers
// (KIVCUDA_HOST_THREADS), so both sides of a ratio use the same count. On the cuda backend the
// baselines use a host copy of it.
//
//   dbuff_sum, dbuff_minmax  against `parallel for simd` reduction(+) / reduction(min, max) loops
//   dbuff_setall             against a `parallel for simd` fill
//   dbuff_rand_dpr32         against one dpr32 stream per OpenMP thread over a contiguous share
//                            (the same generator, so the same work per element), and at 25M
//                            against cuRAND's host generator (XORWOW, curandGenerateUniform) and
//                            std::mt19937 with std::uniform_real_distribution (one stream, one
//                            thread: a Mersenne Twister stream cannot be split)
//
// The baselines are vectorised: built with -fopt-info-vec-optimized, GCC reports "loop
// vectorized using 16 byte vectors" (32 with -march=native) for the sum, min/max and fill loops
// below, and objdump -d of kivcu_bench shows their bodies as packed addps / minps, maxps / movups
// (movaps) instructions. The dpr32 stream is a chain of dependent steps and stays scalar.
//
// Each row waits, before its timed loop, until the other system's idle threads have stopped
// using processor time (bench/idle_between_systems.h): libgomp's team spins for milliseconds
// after a parallel region, which would otherwise tax the first runs of the library's next row.
//
// Commands (a shared machine: a spinning OpenMP team at all cores collides with other processes,
// so the all-core rows let idle OpenMP threads sleep; the 2-core rows keep OpenMP's default
// policy, which is what a user's small machine runs):
//
//   all cores: OMP_WAIT_POLICY=passive build/host/kivcu_bench --benchmark_filter=dbuff
//              --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//   2 cores:   KIVCUDA_HOST_THREADS=2 OMP_NUM_THREADS=2 taskset -c 0,1 build/host/kivcu_bench
//              --benchmark_filter=dbuff --benchmark_repetitions=5
//              --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "idle_between_systems.h"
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
  std::vector<float> values;  // the buffer's contents, to restore after a fill row
  int threads = 1;

  shared_buffer() : values(kN) {
    std::uint32_t x = 1U;
    for (float& v : values) {
      x = x * 1664525U + 1013904223U;
      v = static_cast<float>(x >> 8) * 0x1p-23F - 1.0F;
    }
    if (cudaMalloc(&device, kN * sizeof(float)) == cudaSuccess) {
      restore();
    } else {
      device = nullptr;
    }
#if defined(KIVCUDA_BACKEND_HOST)
    host = device;
    threads = kivcu_hostrt::worker_threads();
#else
    host_copy = values;
    host = host_copy.data();
    threads = omp_get_max_threads();
#endif
    cudaGetLastError();
  }

  // The reductions read values in [-1, 1): a fill row leaves constants behind, which would give
  // min/max rows branch patterns of their own.
  void restore() {
    if (device != nullptr) {
      cudaMemcpy(device, values.data(), kN * sizeof(float), cudaMemcpyHostToDevice);
    }
    if (!host_copy.empty()) host_copy = values;
  }
};

shared_buffer& buffer() {
  static shared_buffer b;
  return b;
}

bool ready(benchmark::State& state, kivcu_bench::row_system system) {
  kivcu_bench::enter_row(system);
  if (buffer().device == nullptr || buffer().host == nullptr) {
    state.SkipWithError("no device buffer");
    return false;
  }
  state.counters["threads"] = buffer().threads;
  return true;
}

int rows_n(const benchmark::State& state) {
  return static_cast<int>(state.range(0));
}

void finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Every row at every size; 25M, the size of the library's self-test, last.
void sizes(benchmark::internal::Benchmark* b) {
  for (const int n : {1000, 10000, 1000000, 10000000, kN}) b->Arg(n);
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// ---- sum ------------------------------------------------------------------------------------

void BM_sum_kivcuda(benchmark::State& state) {
  if (!ready(state, kivcu_bench::row_system::kivcuda)) return;
  const int n = rows_n(state);
  for (auto _ : state) benchmark::DoNotOptimize(kivcuda::dbuff_sum(buffer().device, n));
  finish(state);
}
BENCHMARK(BM_sum_kivcuda)->Name("dbuff_sum/kivcuda")->Apply(sizes);

void BM_sum_openmp(benchmark::State& state) {
  if (!ready(state, kivcu_bench::row_system::openmp)) return;
  const int n = rows_n(state);
  const float* p = buffer().host;
  const int nt = buffer().threads;
  for (auto _ : state) {
    float s = 0.0F;
#pragma omp parallel for simd num_threads(nt) reduction(+ : s) schedule(static)
    for (int i = 0; i < n; ++i) s += p[i];
    benchmark::DoNotOptimize(s);
  }
  finish(state);
}
BENCHMARK(BM_sum_openmp)->Name("dbuff_sum/openmp_simd")->Apply(sizes);

// ---- minimum and maximum --------------------------------------------------------------------

void BM_minmax_kivcuda(benchmark::State& state) {
  if (!ready(state, kivcu_bench::row_system::kivcuda)) return;
  const int n = rows_n(state);
  for (auto _ : state) {
    float mn = 0.0F;
    float mx = 0.0F;
    kivcuda::dbuff_minmax(buffer().device, n, &mn, &mx);
    benchmark::DoNotOptimize(mn);
    benchmark::DoNotOptimize(mx);
  }
  finish(state);
}
BENCHMARK(BM_minmax_kivcuda)->Name("dbuff_minmax/kivcuda")->Apply(sizes);

void BM_minmax_openmp(benchmark::State& state) {
  if (!ready(state, kivcu_bench::row_system::openmp)) return;
  const int n = rows_n(state);
  const float* p = buffer().host;
  const int nt = buffer().threads;
  for (auto _ : state) {
    float mn = p[0];
    float mx = p[0];
    // Selections on values, not std::min / std::max on references: those are branches that
    // keep the loop from being vectorised.
    // clang-format off
#pragma omp parallel for simd num_threads(nt) reduction(min : mn) reduction(max : mx) schedule(static)
    // clang-format on
    for (int i = 0; i < n; ++i) {
      const float v = p[i];
      mn = v < mn ? v : mn;
      mx = v > mx ? v : mx;
    }
    benchmark::DoNotOptimize(mn);
    benchmark::DoNotOptimize(mx);
  }
  finish(state);
}
BENCHMARK(BM_minmax_openmp)->Name("dbuff_minmax/openmp_simd")->Apply(sizes);

// ---- fill -----------------------------------------------------------------------------------

void BM_setall_kivcuda(benchmark::State& state) {
  if (!ready(state, kivcu_bench::row_system::kivcuda)) return;
  const int n = rows_n(state);
  for (auto _ : state) {
    kivcuda::dbuff_setall(buffer().device, n, 0.25F, kivcuda::kivcu_defnblocks,
                          kivcuda::kivcu_defnthreads);
    benchmark::ClobberMemory();
  }
  finish(state);
  buffer().restore();
}
BENCHMARK(BM_setall_kivcuda)->Name("dbuff_setall/kivcuda")->Apply(sizes);

void BM_setall_openmp(benchmark::State& state) {
  if (!ready(state, kivcu_bench::row_system::openmp)) return;
  const int n = rows_n(state);
  float* p = buffer().host;
  const int nt = buffer().threads;
  for (auto _ : state) {
#pragma omp parallel for simd num_threads(nt) schedule(static)
    for (int i = 0; i < n; ++i) p[i] = 0.25F;
    benchmark::ClobberMemory();
  }
  finish(state);
  buffer().restore();
}
BENCHMARK(BM_setall_openmp)->Name("dbuff_setall/openmp_simd")->Apply(sizes);

// ---- uniform random fill --------------------------------------------------------------------

void BM_rand_kivcuda(benchmark::State& state) {
  if (!ready(state, kivcu_bench::row_system::kivcuda)) return;
  const int n = rows_n(state);
  int seed = 15;
  for (auto _ : state) {
    kivcuda::dbuff_rand_dpr32(buffer().device, n, &seed, kivcuda::kivcu_defnblocks,
                              kivcuda::kivcu_defnthreads);
    benchmark::ClobberMemory();
  }
  finish(state);
  buffer().restore();
}
BENCHMARK(BM_rand_kivcuda)->Name("dbuff_rand_dpr32/kivcuda")->Apply(sizes);

// One dpr32 stream per OpenMP thread, each over its contiguous share, continuing from call to
// call as the library's per-thread streams would.
void BM_rand_openmp(benchmark::State& state) {
  if (!ready(state, kivcu_bench::row_system::openmp)) return;
  const int n = rows_n(state);
  float* p = buffer().host;
  const int nt = buffer().threads;
  std::vector<int> seeds(static_cast<std::size_t>(nt));
  int s0 = 15;
  for (int& s : seeds) {
    kivcuda::dpr32_nextseed(&s0);
    s = s0;
  }
  for (auto _ : state) {
#pragma omp parallel num_threads(nt)
    {
      const long long t = omp_get_thread_num();
      const long long m = omp_get_num_threads();
      int s = seeds[static_cast<std::size_t>(t)];
      const long long end = n * (t + 1) / m;
      for (long long i = n * t / m; i < end; ++i) p[i] = kivcuda::dpr32_randf(&s);
      seeds[static_cast<std::size_t>(t)] = s;
    }
    benchmark::ClobberMemory();
  }
  finish(state);
  buffer().restore();
}
BENCHMARK(BM_rand_openmp)->Name("dbuff_rand_dpr32/openmp_dpr32")->Apply(sizes);

#if defined(KIVCU_HAVE_CURAND)
void BM_rand_curand_host(benchmark::State& state) {
  if (!ready(state, kivcu_bench::row_system::other)) return;
  const int n = rows_n(state);
  curandGenerator_t gen = nullptr;
  if (curandCreateGeneratorHost(&gen, CURAND_RNG_PSEUDO_XORWOW) != CURAND_STATUS_SUCCESS) {
    state.SkipWithError("curandCreateGeneratorHost failed");
    return;
  }
  curandSetPseudoRandomGeneratorSeed(gen, 15ULL);
  float* p = buffer().host;
  for (auto _ : state) {
    if (curandGenerateUniform(gen, p, static_cast<std::size_t>(n)) != CURAND_STATUS_SUCCESS) {
      state.SkipWithError("curandGenerateUniform failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  curandDestroyGenerator(gen);
  finish(state);
  buffer().restore();
}
BENCHMARK(BM_rand_curand_host)
    ->Name("dbuff_rand_dpr32/curand_host_xorwow")
    ->Arg(kN)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
#endif

void BM_rand_mt19937(benchmark::State& state) {
  if (!ready(state, kivcu_bench::row_system::other)) return;
  const int n = rows_n(state);
  std::mt19937 gen(15U);
  std::uniform_real_distribution<float> dist(0.0F, 1.0F);
  float* p = buffer().host;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) p[i] = dist(gen);
    benchmark::ClobberMemory();
  }
  finish(state);
  buffer().restore();
}
BENCHMARK(BM_rand_mt19937)
    ->Name("dbuff_rand_dpr32/std_mt19937")
    ->Arg(kN)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
