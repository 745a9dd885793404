// Kernels as a CUDA programmer writes them, against the same computation as an OpenMP loop on as
// many threads as the runtime has workers, on the same buffers (device memory is host memory on
// the host backend).
//
//   saxpy_if           one element per thread, `if (i < n)`, 256 threads per block
//   saxpy_gridstride   a hand-written grid-stride loop, 256 blocks of 256 threads
//   saxpy_each         kivcuda::gridstride_each, 256 blocks of 256 threads
//     against          #pragma omp parallel for simd
//   empty_kernel       256 x 512 threads doing nothing, against an OpenMP parallel region and an
//                      omp for over 131072 empty iterations
//   block_reduce       per-block sums in shared memory with __syncthreads, 256 threads per
//                      block, against per-256-element sums in an omp for simd loop
//   matmul_tiled       1024 x 1024 floats, 16 x 16 tiles in shared memory, against the i-k-j loop
//                      (omp for over rows, simd over columns)
//   block_scan         inclusive scans of 256 ints per block, Hillis-Steele in shared memory (a
//                      barrier per step), against a running sum per block in an omp for
//   barrier_loop       a barrier in a loop whose trip count (8) is a kernel argument: each round
//                      a thread takes its neighbour's value, against the same rounds per block
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstddef>
#include <vector>

#include "kivcuda.h"

namespace {

int workers() {
#if defined(KIVCUDA_BACKEND_HOST)
  return kivcu_hostrt::worker_threads();
#else
  return omp_get_max_threads();
#endif
}

// Two device buffers of n floats, and the host pointers the baselines use.
struct buffers {
  float* x = nullptr;
  float* y = nullptr;
  float* hx = nullptr;
  float* hy = nullptr;
  std::vector<float> copy_x, copy_y;
  explicit buffers(std::size_t n) {
    std::vector<float> h(n);
    for (std::size_t i = 0; i < n; ++i) h[i] = static_cast<float>(i % 1000) * 0.001F;
    if (cudaMalloc(&x, n * sizeof(float)) != cudaSuccess ||
        cudaMalloc(&y, n * sizeof(float)) != cudaSuccess) {
      x = y = nullptr;
      cudaGetLastError();
      return;
    }
    cudaMemcpy(x, h.data(), n * sizeof(float), cudaMemcpyHostToDevice);
    cudaMemcpy(y, h.data(), n * sizeof(float), cudaMemcpyHostToDevice);
#if defined(KIVCUDA_BACKEND_HOST)
    hx = x;
    hy = y;
#else
    copy_x = h;
    copy_y = h;
    hx = copy_x.data();
    hy = copy_y.data();
#endif
  }
};

buffers& buffers_for(int n) {
  static buffers b24(std::size_t{1} << 24);
  static buffers b25(std::size_t{1} << 25);
  return n == (1 << 24) ? b24 : b25;
}

bool ready(benchmark::State& state, const buffers& b) {
  if (b.x == nullptr) {
    state.SkipWithError("no device buffer");
    return false;
  }
  state.counters["threads"] = workers();
  return true;
}

// ---- saxpy ----------------------------------------------------------------------------------

KIVCU_GLOBAL void saxpy_if_kf(int n, float a, const float* x, float* y) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) y[i] = a * x[i] + y[i];
}

KIVCU_GLOBAL void saxpy_gridstride_kf(int n, float a, const float* x, float* y) {
  for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n;
       i += static_cast<int>(blockDim.x * gridDim.x)) {
    y[i] = a * x[i] + y[i];
  }
}

struct saxpy_op {
  float a;
  const float* x;
  float* y;
  KIVCU_HD void operator()(int i) const { y[i] = a * x[i] + y[i]; }
};

KIVCU_GLOBAL void saxpy_each_kf(int n, float a, const float* x, float* y) {
  kivcuda::gridstride_each(n, saxpy_op{a, x, y});
}

void BM_saxpy_if(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  buffers& b = buffers_for(n);
  if (!ready(state, b)) return;
  for (auto _ : state) {
    KIVCU_LAUNCH(saxpy_if_kf, (n + 255) / 256, 256)(n, 1.0001F, b.x, b.y);
    cudaDeviceSynchronize();
  }
}

void BM_saxpy_gridstride(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  buffers& b = buffers_for(n);
  if (!ready(state, b)) return;
  for (auto _ : state) {
    KIVCU_LAUNCH(saxpy_gridstride_kf, 256, 256)(n, 1.0001F, b.x, b.y);
    cudaDeviceSynchronize();
  }
}

void BM_saxpy_each(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  buffers& b = buffers_for(n);
  if (!ready(state, b)) return;
  for (auto _ : state) {
    KIVCU_LAUNCH(saxpy_each_kf, 256, 256)(n, 1.0001F, b.x, b.y);
    cudaDeviceSynchronize();
  }
}

void BM_saxpy_openmp(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  buffers& b = buffers_for(n);
  if (!ready(state, b)) return;
  const float* x = b.hx;
  float* y = b.hy;
  const int nt = workers();
  for (auto _ : state) {
#pragma omp parallel for simd num_threads(nt) schedule(static)
    for (int i = 0; i < n; ++i) y[i] = 1.0001F * x[i] + y[i];
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_saxpy_if)->Name("saxpy_if/kivcuda")->Arg(1 << 24)->Arg(1 << 25)->UseRealTime();
BENCHMARK(BM_saxpy_gridstride)
    ->Name("saxpy_gridstride/kivcuda")
    ->Arg(1 << 24)
    ->Arg(1 << 25)
    ->UseRealTime();
BENCHMARK(BM_saxpy_each)->Name("saxpy_each/kivcuda")->Arg(1 << 24)->Arg(1 << 25)->UseRealTime();
BENCHMARK(BM_saxpy_openmp)->Name("saxpy/openmp_simd")->Arg(1 << 24)->Arg(1 << 25)->UseRealTime();

// ---- empty kernel ---------------------------------------------------------------------------

KIVCU_GLOBAL void empty_kf() {}

void BM_empty_kernel(benchmark::State& state) {
  for (auto _ : state) {
    KIVCU_LAUNCH(empty_kf, 256, 512)();
    cudaDeviceSynchronize();
  }
  state.counters["threads"] = workers();
}
BENCHMARK(BM_empty_kernel)->Name("empty_kernel_256x512/kivcuda")->UseRealTime();

void BM_empty_region(benchmark::State& state) {
  const int nt = workers();
  for (auto _ : state) {
    int x = 0;
#pragma omp parallel num_threads(nt)
    benchmark::DoNotOptimize(x);
  }
  state.counters["threads"] = nt;
}
BENCHMARK(BM_empty_region)->Name("empty_kernel_256x512/openmp_region")->UseRealTime();

void BM_empty_for(benchmark::State& state) {
  const int nt = workers();
  for (auto _ : state) {
#pragma omp parallel for num_threads(nt) schedule(static)
    for (int i = 0; i < 256 * 512; ++i) benchmark::DoNotOptimize(i);
  }
  state.counters["threads"] = nt;
}
BENCHMARK(BM_empty_for)->Name("empty_kernel_256x512/openmp_for")->UseRealTime();

// ---- block reduction in shared memory -------------------------------------------------------

constexpr int kReduceN = 1 << 24;
constexpr int kReduceBlock = 256;

KIVCU_GLOBAL void block_reduce_kf(const float* x, float* partial) {
  __shared__ float s[kReduceBlock];
  const unsigned t = threadIdx.x;
  s[t] = x[blockIdx.x * kReduceBlock + t];
  __syncthreads();
  for (unsigned half = kReduceBlock / 2; half > 0; half /= 2) {
    if (t < half) s[t] += s[t + half];
    __syncthreads();
  }
  if (t == 0) partial[blockIdx.x] = s[0];
}

struct reduce_buffers {
  float* partial = nullptr;
  std::vector<float> host_partial;
  reduce_buffers() : host_partial(kReduceN / kReduceBlock) {
    if (cudaMalloc(&partial, host_partial.size() * sizeof(float)) != cudaSuccess) {
      partial = nullptr;
      cudaGetLastError();
    }
  }
};

reduce_buffers& reduce_out() {
  static reduce_buffers r;
  return r;
}

void BM_block_reduce(benchmark::State& state) {
  buffers& b = buffers_for(kReduceN);
  if (!ready(state, b) || reduce_out().partial == nullptr) return;
  for (auto _ : state) {
    KIVCU_LAUNCH(block_reduce_kf, kReduceN / kReduceBlock, kReduceBlock)(b.x, reduce_out().partial);
    cudaDeviceSynchronize();
  }
}
BENCHMARK(BM_block_reduce)->Name("block_reduce_2^24/kivcuda")->UseRealTime();

void BM_block_reduce_openmp(benchmark::State& state) {
  buffers& b = buffers_for(kReduceN);
  if (!ready(state, b)) return;
  const float* x = b.hx;
  float* out = reduce_out().host_partial.data();
  const int nt = workers();
  for (auto _ : state) {
#pragma omp parallel for num_threads(nt) schedule(static)
    for (int k = 0; k < kReduceN / kReduceBlock; ++k) {
      float s = 0.0F;
#pragma omp simd reduction(+ : s)
      for (int j = 0; j < kReduceBlock; ++j) s += x[k * kReduceBlock + j];
      out[k] = s;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_block_reduce_openmp)->Name("block_reduce_2^24/openmp_simd")->UseRealTime();

// ---- tiled matrix product -------------------------------------------------------------------

constexpr int kMatN = 1024;
constexpr int kTile = 16;

KIVCU_GLOBAL void matmul_tiled_kf(const float* a, const float* b, float* c, int n) {
  __shared__ float as[kTile][kTile];
  __shared__ float bs[kTile][kTile];
  const int tx = static_cast<int>(threadIdx.x);
  const int ty = static_cast<int>(threadIdx.y);
  const int row = static_cast<int>(blockIdx.y) * kTile + ty;
  const int col = static_cast<int>(blockIdx.x) * kTile + tx;
  float acc = 0.0F;
  for (int t = 0; t < n / kTile; ++t) {
    as[ty][tx] = a[row * n + t * kTile + tx];
    bs[ty][tx] = b[(t * kTile + ty) * n + col];
    __syncthreads();
    for (int k = 0; k < kTile; ++k) acc += as[ty][k] * bs[k][tx];
    __syncthreads();
  }
  c[row * n + col] = acc;
}

struct matrices {
  float* a = nullptr;
  float* b = nullptr;
  float* c = nullptr;
  std::vector<float> ha, hb, hc;
  matrices() : ha(kMatN * kMatN), hb(kMatN * kMatN), hc(kMatN * kMatN) {
    for (int i = 0; i < kMatN * kMatN; ++i) {
      ha[i] = static_cast<float>(i % 17) * 0.25F;
      hb[i] = static_cast<float>(i % 13) * 0.5F;
    }
    const std::size_t bytes = ha.size() * sizeof(float);
    if (cudaMalloc(&a, bytes) != cudaSuccess || cudaMalloc(&b, bytes) != cudaSuccess ||
        cudaMalloc(&c, bytes) != cudaSuccess) {
      a = nullptr;
      cudaGetLastError();
      return;
    }
    cudaMemcpy(a, ha.data(), bytes, cudaMemcpyHostToDevice);
    cudaMemcpy(b, hb.data(), bytes, cudaMemcpyHostToDevice);
  }
};

matrices& mats() {
  static matrices m;
  return m;
}

void BM_matmul_tiled(benchmark::State& state) {
  matrices& m = mats();
  if (m.a == nullptr) {
    state.SkipWithError("no device buffer");
    return;
  }
  for (auto _ : state) {
    KIVCU_LAUNCH(matmul_tiled_kf, dim3(kMatN / kTile, kMatN / kTile), dim3(kTile, kTile))
    (m.a, m.b, m.c, kMatN);
    cudaDeviceSynchronize();
  }
  state.counters["threads"] = workers();
}
BENCHMARK(BM_matmul_tiled)
    ->Name("matmul_tiled_1024/kivcuda")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_matmul_openmp(benchmark::State& state) {
  matrices& m = mats();
  const float* a = m.ha.data();
  const float* b = m.hb.data();
  float* c = m.hc.data();
  const int nt = workers();
  for (auto _ : state) {
#pragma omp parallel for num_threads(nt) schedule(static)
    for (int i = 0; i < kMatN; ++i) {
      float* ci = c + static_cast<std::size_t>(i) * kMatN;
      for (int j = 0; j < kMatN; ++j) ci[j] = 0.0F;
      for (int k = 0; k < kMatN; ++k) {
        const float aik = a[i * kMatN + k];
        const float* bk = b + static_cast<std::size_t>(k) * kMatN;
#pragma omp simd
        for (int j = 0; j < kMatN; ++j) ci[j] += aik * bk[j];
      }
    }
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = nt;
}
BENCHMARK(BM_matmul_openmp)
    ->Name("matmul_tiled_1024/openmp_ikj")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- inclusive block scan, Hillis-Steele ----------------------------------------------------

constexpr int kScanN = 1 << 24;
constexpr int kScanBlock = 256;

KIVCU_GLOBAL void block_scan_kf(const int* in, int* out) {
  __shared__ int buf[2][kScanBlock];
  const int t = static_cast<int>(threadIdx.x);
  const int i = static_cast<int>(blockIdx.x) * kScanBlock + t;
  int cur = 0;
  buf[cur][t] = in[i];
  __syncthreads();
  for (int offset = 1; offset < kScanBlock; offset *= 2) {
    const int next = 1 - cur;
    buf[next][t] = t >= offset ? buf[cur][t] + buf[cur][t - offset] : buf[cur][t];
    cur = next;
    __syncthreads();
  }
  out[i] = buf[cur][t];
}

// Two device buffers of kScanN ints (input i % 7 - 3), and the baselines' host copies.
struct int_buffers {
  int* in = nullptr;
  int* out = nullptr;
  std::vector<int> hin, hout;
  int_buffers() : hin(kScanN), hout(kScanN) {
    for (int i = 0; i < kScanN; ++i) hin[i] = i % 7 - 3;
    const std::size_t bytes = hin.size() * sizeof(int);
    if (cudaMalloc(&in, bytes) != cudaSuccess || cudaMalloc(&out, bytes) != cudaSuccess) {
      in = nullptr;
      cudaGetLastError();
      return;
    }
    cudaMemcpy(in, hin.data(), bytes, cudaMemcpyHostToDevice);
  }
};

int_buffers& ints() {
  static int_buffers b;
  return b;
}

void BM_block_scan(benchmark::State& state) {
  int_buffers& b = ints();
  if (b.in == nullptr) {
    state.SkipWithError("no device buffer");
    return;
  }
  for (auto _ : state) {
    KIVCU_LAUNCH(block_scan_kf, kScanN / kScanBlock, kScanBlock)(b.in, b.out);
    cudaDeviceSynchronize();
  }
  state.counters["threads"] = workers();
}
BENCHMARK(BM_block_scan)->Name("block_scan_2^24/kivcuda")->UseRealTime();

void BM_block_scan_openmp(benchmark::State& state) {
  int_buffers& b = ints();
  const int* in = b.hin.data();
  int* out = b.hout.data();
  const int nt = workers();
  for (auto _ : state) {
#pragma omp parallel for num_threads(nt) schedule(static)
    for (int k = 0; k < kScanN / kScanBlock; ++k) {
      int sum = 0;
      for (int j = 0; j < kScanBlock; ++j) {
        sum += in[k * kScanBlock + j];
        out[k * kScanBlock + j] = sum;
      }
    }
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = nt;
}
BENCHMARK(BM_block_scan_openmp)->Name("block_scan_2^24/openmp_for")->UseRealTime();

// ---- a barrier in a loop with its trip count from an argument -------------------------------

constexpr int kLoopRounds = 8;

KIVCU_GLOBAL void barrier_loop_kf(const int* in, int* out, int rounds) {
  __shared__ int s[kScanBlock];
  const int t = static_cast<int>(threadIdx.x);
  const int i = static_cast<int>(blockIdx.x) * kScanBlock + t;
  int v = in[i];
  for (int r = 0; r < rounds; ++r) {
    s[t] = v;
    __syncthreads();
    v = s[(t + 1) % kScanBlock] * 3 + r;
    __syncthreads();
  }
  out[i] = v;
}

void BM_barrier_loop(benchmark::State& state) {
  int_buffers& b = ints();
  if (b.in == nullptr) {
    state.SkipWithError("no device buffer");
    return;
  }
  for (auto _ : state) {
    KIVCU_LAUNCH(barrier_loop_kf, kScanN / kScanBlock, kScanBlock)(b.in, b.out, kLoopRounds);
    cudaDeviceSynchronize();
  }
  state.counters["threads"] = workers();
}
BENCHMARK(BM_barrier_loop)->Name("barrier_loop_2^24/kivcuda")->UseRealTime();

void BM_barrier_loop_openmp(benchmark::State& state) {
  int_buffers& b = ints();
  const int* in = b.hin.data();
  int* out = b.hout.data();
  const int nt = workers();
  for (auto _ : state) {
#pragma omp parallel for num_threads(nt) schedule(static)
    for (int k = 0; k < kScanN / kScanBlock; ++k) {
      int v[kScanBlock];
      int w[kScanBlock];
      for (int j = 0; j < kScanBlock; ++j) v[j] = in[k * kScanBlock + j];
      for (int r = 0; r < kLoopRounds; ++r) {
#pragma omp simd
        for (int j = 0; j < kScanBlock - 1; ++j) w[j] = v[j + 1] * 3 + r;
        w[kScanBlock - 1] = v[0] * 3 + r;
        for (int j = 0; j < kScanBlock; ++j) v[j] = w[j];
      }
      for (int j = 0; j < kScanBlock; ++j) out[k * kScanBlock + j] = v[j];
    }
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = nt;
}
BENCHMARK(BM_barrier_loop_openmp)->Name("barrier_loop_2^24/openmp_simd")->UseRealTime();

}  // namespace
