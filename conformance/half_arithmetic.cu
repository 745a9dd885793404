// Half-precision arithmetic as a GPU program writes it: __half2 pairs summed, multiplied and
// divided lane by lane with the _rn forms (which nvcc does not fuse), a fused multiply-add,
// comparisons, conversions in the directed modes, a warp's __half2 sum with __shfl_xor_sync and a
// grid's count with atomicAdd on __half. Each result is checked bit for bit against the host's
// exact value rounded once.
#include <cuda_fp16.h>

#include <cmath>
#include <vector>

#include "conformance.h"

struct half_result {
  __half2 sum;
  __half2 product;
  __half2 quotient;
  __half fused;       // a.x * b.x + c, rounded once
  __half rz, ru, rd;  // the float f converted in the directed modes
  int less;           // __hlt(a.x, b.x) + 2 __hgt(a.y, b.y)
};

__global__ void half_kf(const __half2* a, const __half2* b, const __half* c, const float* f,
                        half_result* out, __half2* warp_sum, __half* count, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= n) return;
  const __half2 x = a[i];
  const __half2 y = b[i];
  half_result r;
  r.sum = __hadd2_rn(x, y);
  r.product = __hmul2_rn(x, y);
  r.quotient = __h2div(x, y);
  r.fused = __hfma(__low2half(x), __low2half(y), c[i]);
  r.rz = __float2half_rz(f[i]);
  r.ru = __float2half_ru(f[i]);
  r.rd = __float2half_rd(f[i]);
  r.less = (__hlt(__low2half(x), __low2half(y)) ? 1 : 0) +
           (__hgt(__high2half(x), __high2half(y)) ? 2 : 0);
  out[i] = r;
  // Small integers: every partial sum is exact, so the order of the lanes does not matter.
  __half2 s = __halves2half2(__int2half_rn(i % 32), __float2half(1.0f));
  for (int offset = 16; offset > 0; offset /= 2)
    s = __hadd2(s, __shfl_xor_sync(0xffffffffU, s, offset));
  if (threadIdx.x % 32 == 0) warp_sum[i / 32] = s;
  atomicAdd(count, __float2half(1.0f));
}

static unsigned short bits(__half h) {
  return __half_as_ushort(h);
}

// The exact value x rounded to a half in a directed mode: the nearest half, stepped one place
// if it lies on the wrong side of x.
static __half directed(double x, int mode) {  // mode 0: towards zero, 1: up, 2: down
  const __half n = __double2half(x);
  const double v = __half2float(n);
  if (v == x || std::isnan(x)) return n;
  const bool above = v > x;
  bool step_down = false;  // towards -infinity
  bool step_up = false;
  if (mode == 0) {
    step_down = above && x > 0;
    step_up = !above && x < 0;
  } else if (mode == 1) {
    step_up = !above;
  } else {
    step_down = above;
  }
  unsigned short b = bits(n);
  const bool negative = (b & 0x8000U) != 0;
  if (step_up) b = negative ? (b == 0x8000U ? 1U : b - 1U) : b + 1U;
  if (step_down) b = negative ? b + 1U : (b == 0U ? 0x8001U : b - 1U);
  return __ushort_as_half(b);
}

int main() {
  require_device();
  const int n = 4096;
  std::vector<__half2> a(n), b(n);
  std::vector<__half> c(n);
  std::vector<float> f(n);
  unsigned state = 12345U;
  const auto next = [&state]() {
    state = state * 1664525U + 1013904223U;
    return state >> 8;
  };
  // Halves between 2^-6 and 2^6 of both signs, and floats around them that need rounding.
  const auto random_half = [&]() {
    const double m = 1.0 + static_cast<double>(next() % 1024) / 1024;
    const int e = static_cast<int>(next() % 13) - 6;
    return __double2half((next() & 1U) ? -std::ldexp(m, e) : std::ldexp(m, e));
  };
  for (int i = 0; i < n; ++i) {
    a[i] = __halves2half2(random_half(), random_half());
    b[i] = __halves2half2(random_half(), random_half());
    c[i] = random_half();
    f[i] = std::ldexp(1.0f + static_cast<float>(next()) / 16777216.0f,
                      static_cast<int>(next() % 40) - 24);
    if (i % 7 == 0) f[i] = -f[i];
  }
  // Edge cases: a subnormal sum, an overflowing product, a tie to even, a rounding just past one.
  a[0] = __halves2half2(__ushort_as_half(0x0001U), __ushort_as_half(0x7bffU));
  b[0] = __halves2half2(__ushort_as_half(0x0001U), __ushort_as_half(0x4000U));
  a[1] = __halves2half2(__double2half(1.0), __double2half(2049.0 / 1024));
  b[1] = __halves2half2(__double2half(0x1p-11), __double2half(-1.0));
  f[2] = 65519.0f;
  f[3] = 1e-9f;

  __half2 *da = nullptr, *db = nullptr, *dw = nullptr;
  __half *dc = nullptr, *dcount = nullptr;
  float* df = nullptr;
  half_result* dout = nullptr;
  CHECK(cudaMalloc(&da, n * sizeof(__half2)));
  CHECK(cudaMalloc(&db, n * sizeof(__half2)));
  CHECK(cudaMalloc(&dc, n * sizeof(__half)));
  CHECK(cudaMalloc(&df, n * sizeof(float)));
  CHECK(cudaMalloc(&dout, n * sizeof(half_result)));
  CHECK(cudaMalloc(&dw, n / 32 * sizeof(__half2)));
  CHECK(cudaMalloc(&dcount, sizeof(__half)));
  CHECK(cudaMemcpy(da, a.data(), n * sizeof(__half2), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(db, b.data(), n * sizeof(__half2), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(dc, c.data(), n * sizeof(__half), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(df, f.data(), n * sizeof(float), cudaMemcpyHostToDevice));
  CHECK(cudaMemset(dcount, 0, sizeof(__half)));
  half_kf<<<n / 256, 256>>>(da, db, dc, df, dout, dw, dcount, n);
  CHECK_LAUNCH();
  std::vector<half_result> out(n);
  std::vector<__half2> warp(n / 32);
  __half count;
  CHECK(cudaMemcpy(out.data(), dout, n * sizeof(half_result), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(warp.data(), dw, n / 32 * sizeof(__half2), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(&count, dcount, sizeof(__half), cudaMemcpyDeviceToHost));

  long long bad = 0;
  for (int i = 0; i < n; ++i) {
    const half_result& r = out[i];
    const double ax = __low2float(a[i]), ay = __high2float(a[i]);
    const double bx = __low2float(b[i]), by = __high2float(b[i]);
    // Sums and products of halves are exact in double; quotients are never close enough to a
    // half-way point for their double rounding to matter; so one more rounding gives IEEE's.
    bad += bits(__low2half(r.sum)) != bits(__double2half(ax + bx));
    bad += bits(__high2half(r.sum)) != bits(__double2half(ay + by));
    bad += bits(__low2half(r.product)) != bits(__double2half(ax * bx));
    bad += bits(__high2half(r.product)) != bits(__double2half(ay * by));
    bad += bits(__low2half(r.quotient)) != bits(__double2half(ax / bx));
    bad += bits(__high2half(r.quotient)) != bits(__double2half(ay / by));
    // Within these magnitudes a * b + c is exact in double too.
    bad += bits(r.fused) != bits(__double2half(ax * bx + static_cast<double>(__half2float(c[i]))));
    bad += bits(r.rz) != bits(directed(f[i], 0));
    bad += bits(r.ru) != bits(directed(f[i], 1));
    bad += bits(r.rd) != bits(directed(f[i], 2));
    bad += r.less != (ax < bx ? 1 : 0) + (ay > by ? 2 : 0);
  }
  for (int w = 0; w < n / 32; ++w) {
    bad += __low2float(warp[w]) != 496.0f;  // 0 + 1 + ... + 31
    bad += __high2float(warp[w]) != 32.0f;
  }
  bad += __half2float(count) != 2048.0f;  // 2048 + 1 rounds back to 2048 (a tie, to even)
  CHECK(cudaFree(da));
  CHECK(cudaFree(db));
  CHECK(cudaFree(dc));
  CHECK(cudaFree(df));
  CHECK(cudaFree(dout));
  CHECK(cudaFree(dw));
  CHECK(cudaFree(dcount));
  return verdict("half_arithmetic", bad);
}
