// bfloat16 arithmetic as a GPU program writes it: __nv_bfloat162 pairs summed, multiplied and
// divided lane by lane, a negation and an absolute value, comparisons, conversions from float in
// the directed modes, a warp's __nv_bfloat162 sum with __shfl_xor_sync and a grid's count with
// atomicAdd on
// __nv_bfloat16. Each result is checked bit for bit against the exact value rounded once on the
// host. GPUs of compute capability 8.0 and later round bfloat16 arithmetic once; older ones (and
// code built for them) compute in float and round again, so the operands are chosen for results
// that float holds exactly (sums of exponents at most 14 apart, products of 16 bits): then both
// give the same bits. (CUDA's fused multiply-adds of bfloat16 need compute capability 8.0; the
// host runtime's tests check them.)
#include <cuda_bf16.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "conformance.h"

struct bf16_result {
  __nv_bfloat162 sum;
  __nv_bfloat162 product;
  __nv_bfloat162 quotient;
  __nv_bfloat16 moved;       // |-a.x - c|, rounded once
  __nv_bfloat16 rz, ru, rd;  // the float f converted in the directed modes
  int less;                  // __hlt(a.x, b.x) + 2 __hgt(a.y, b.y)
};

__global__ void bf16_kernel(const __nv_bfloat162* a, const __nv_bfloat162* b,
                            const __nv_bfloat16* c, const float* f, bf16_result* out,
                            __nv_bfloat162* warp_sum, __nv_bfloat16* count, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= n) return;
  const __nv_bfloat162 x = a[i];
  const __nv_bfloat162 y = b[i];
  bf16_result r;
  r.sum = __hadd2_rn(x, y);
  r.product = __hmul2_rn(x, y);
  r.quotient = __h2div(x, y);
  r.moved = __habs(__hneg(__low2bfloat16(x)) - c[i]);
  r.rz = __float2bfloat16_rz(f[i]);
  r.ru = __float2bfloat16_ru(f[i]);
  r.rd = __float2bfloat16_rd(f[i]);
  r.less = (__hlt(__low2bfloat16(x), __low2bfloat16(y)) ? 1 : 0) +
           (__hgt(__high2bfloat16(x), __high2bfloat16(y)) ? 2 : 0);
  out[i] = r;
  // Small integers: every partial sum is exact, so the order of the lanes does not matter.
  __nv_bfloat162 s = __halves2bfloat162(__int2bfloat16_rn(i % 8), __float2bfloat16(1.0f));
  for (int offset = 16; offset > 0; offset /= 2)
    s = __hadd2(s, __shfl_xor_sync(0xffffffffU, s, offset));
  if (threadIdx.x % 32 == 0) warp_sum[i / 32] = s;
  atomicAdd(count, __float2bfloat16(1.0f));
}

static unsigned short bits(__nv_bfloat16 h) {
  return __bfloat16_as_ushort(h);
}
static float value(unsigned short b) {
  const std::uint32_t u = static_cast<std::uint32_t>(b) << 16;
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// The exact value x (a long double that holds it) rounded to the bfloat16 nearest it, ties to
// even, or in a directed mode: the largest bfloat16 not above |x| by a search over the ordered
// patterns, then one step where the mode or the distance says so.
static unsigned short round_bf16(long double x, int mode) {  // 0 nearest, 1 zero, 2 up, 3 down
  if (std::isnan(x)) return 0x7fff;
  const bool negative = std::signbit(x);
  const long double a = std::fabs(x);
  unsigned lo = 0, hi = 0x7f80;
  if (a >= 0x1p128L) {
    lo = hi = 0x7f80;
  } else {
    while (hi - lo > 1) {
      const unsigned mid = (lo + hi) / 2;
      (value(static_cast<unsigned short>(mid)) <= a ? lo : hi) = mid;
    }
  }
  unsigned r = lo;
  const long double below = a - value(static_cast<unsigned short>(lo));
  if (below != 0 && lo != hi) {
    const long double next = hi == 0x7f80 ? 0x1p128L : value(static_cast<unsigned short>(hi));
    const long double above = next - a;
    if (mode == 0) r = below < above ? lo : (above < below ? hi : ((lo & 1U) ? hi : lo));
    if (mode == 2) r = negative ? lo : hi;
    if (mode == 3) r = negative ? hi : lo;
  }
  return static_cast<unsigned short>((negative ? 0x8000U : 0U) | r);
}

int main() {
  require_device();
  const int n = 4096;
  std::vector<__nv_bfloat162> a(n), b(n);
  std::vector<__nv_bfloat16> c(n);
  std::vector<float> f(n);
  unsigned state = 12345;
  const auto next = [&state] {
    state = state * 1664525U + 1013904223U;
    return state;
  };
  // Operands of exponents within [-7, 7].
  const auto draw = [&] {
    const unsigned u = next();
    const unsigned e = 127 - 7 + (u >> 8) % 15;
    return __ushort_as_bfloat16(
        static_cast<unsigned short>((u & 0x8000U) | (e << 7) | (u & 0x7fU)));
  };
  for (int i = 0; i < n; ++i) {
    a[i] = __halves2bfloat162(draw(), draw());
    b[i] = __halves2bfloat162(draw(), draw());
    c[i] = draw();
    const std::uint32_t u = next();
    std::memcpy(&f[i], &u, sizeof u);
    if (std::isnan(f[i])) f[i] = 1.0f;
  }
  __nv_bfloat162 *da, *db, *dwarp;
  __nv_bfloat16 *dc, *dcount;
  float* df;
  bf16_result* dout;
  CHECK(cudaMalloc(&da, n * sizeof(__nv_bfloat162)));
  CHECK(cudaMalloc(&db, n * sizeof(__nv_bfloat162)));
  CHECK(cudaMalloc(&dc, n * sizeof(__nv_bfloat16)));
  CHECK(cudaMalloc(&df, n * sizeof(float)));
  CHECK(cudaMalloc(&dout, n * sizeof(bf16_result)));
  CHECK(cudaMalloc(&dwarp, n / 32 * sizeof(__nv_bfloat162)));
  CHECK(cudaMalloc(&dcount, sizeof(__nv_bfloat16)));
  CHECK(cudaMemcpy(da, a.data(), n * sizeof(__nv_bfloat162), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(db, b.data(), n * sizeof(__nv_bfloat162), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(dc, c.data(), n * sizeof(__nv_bfloat16), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(df, f.data(), n * sizeof(float), cudaMemcpyHostToDevice));
  CHECK(cudaMemset(dcount, 0, sizeof(__nv_bfloat16)));
  bf16_kernel<<<n / 128, 128>>>(da, db, dc, df, dout, dwarp, dcount, n);
  CHECK_LAUNCH();
  std::vector<bf16_result> out(n);
  std::vector<__nv_bfloat162> warp(n / 32);
  __nv_bfloat16 count;
  CHECK(cudaMemcpy(out.data(), dout, n * sizeof(bf16_result), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(warp.data(), dwarp, n / 32 * sizeof(__nv_bfloat162), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(&count, dcount, sizeof(__nv_bfloat16), cudaMemcpyDeviceToHost));

  long long mismatches = 0;
  const auto expect = [&](const char* what, int i, unsigned short got, unsigned short want) {
    if (got == want) return;
    if (++mismatches <= 10) std::printf("%s at %d: %04x, expected %04x\n", what, i, got, want);
  };
  const auto ld = [](__nv_bfloat16 h) { return static_cast<long double>(value(bits(h))); };
  for (int i = 0; i < n; ++i) {
    const bf16_result& r = out[i];
    const __nv_bfloat16 ax = __low2bfloat16(a[i]), ay = __high2bfloat16(a[i]);
    const __nv_bfloat16 bx = __low2bfloat16(b[i]), by = __high2bfloat16(b[i]);
    expect("sum.x", i, bits(r.sum.x), round_bf16(ld(ax) + ld(bx), 0));
    expect("sum.y", i, bits(r.sum.y), round_bf16(ld(ay) + ld(by), 0));
    expect("product.x", i, bits(r.product.x), round_bf16(ld(ax) * ld(bx), 0));
    expect("product.y", i, bits(r.product.y), round_bf16(ld(ay) * ld(by), 0));
    expect("quotient.x", i, bits(r.quotient.x), round_bf16(ld(ax) / ld(bx), 0));
    expect("quotient.y", i, bits(r.quotient.y), round_bf16(ld(ay) / ld(by), 0));
    const long double moved = std::fabs(-ld(ax) - ld(c[i]));
    if (moved != 0) expect("difference", i, bits(r.moved), round_bf16(moved, 0));
    expect("rz", i, bits(r.rz), round_bf16(f[i], 1));
    expect("ru", i, bits(r.ru), round_bf16(f[i], 2));
    expect("rd", i, bits(r.rd), round_bf16(f[i], 3));
    const int less = (ld(ax) < ld(bx) ? 1 : 0) + (ld(ay) > ld(by) ? 2 : 0);
    if (r.less != less) expect("comparisons", i, static_cast<unsigned short>(r.less), less);
  }
  for (int w = 0; w < n / 32; ++w) {
    expect("warp sum.x", w, bits(warp[w].x), bits(__float2bfloat16(112.0f)));
    expect("warp sum.y", w, bits(warp[w].y), bits(__float2bfloat16(32.0f)));
  }
  // 4096 ones: the count stops at 256, where adding one is a tie that rounds to even.
  expect("count", 0, bits(count), bits(__float2bfloat16(256.0f)));
  CHECK(cudaFree(da));
  CHECK(cudaFree(db));
  CHECK(cudaFree(dc));
  CHECK(cudaFree(df));
  CHECK(cudaFree(dout));
  CHECK(cudaFree(dwarp));
  CHECK(cudaFree(dcount));
  return verdict("bfloat16_arithmetic", mismatches);
}
