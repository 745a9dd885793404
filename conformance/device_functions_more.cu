// Device functions as kernels call them: the inverses of the error functions and of the normal
// distribution, the scaled complementary error function and the modified Bessel functions of
// orders 0 and 1 in both precisions, each within the ulps CUDA documents for it (against long
// double references on the host, which a GPU's host code cannot call these for); fdividef, which
// without -use_fast_math is IEEE division, to the bit; isnan, isinf, isfinite and signbit called
// unqualified with <cmath> alone; 8-bit floats made in a kernel, to the bit of the host's
// conversion; a kernel with a volatile pointer parameter; and a dim3 given to a uint3, as CUDA's
// dim3 converts.
#include <cuda_fp8.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "conformance.h"

constexpr int kPoints = 1024;

struct float_results {
  float erfinv, erfcinv, normcdf, normcdfinv, erfcx, i0, i1, quotient;
  int classes;               // isnan + 2 isinf + 4 isfinite + 8 signbit of the input
  unsigned char e4m3, e5m2;  // x * big as the fp8 types' constructors round it
};
struct double_results {
  double erfinv, normcdfinv, erfcx, i0, i1;
};

__global__ void float_functions(const float* u, const float* x, const float* big,
                                float_results* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= n) return;
  float_results r;
  r.erfinv = erfinvf(2.0f * u[i] - 1.0f);
  r.erfcinv = erfcinvf(2.0f * u[i]);
  r.normcdf = normcdff(x[i]);
  r.normcdfinv = normcdfinvf(u[i]);
  r.erfcx = erfcxf(x[i]);
  r.i0 = cyl_bessel_i0f(big[i]);
  r.i1 = cyl_bessel_i1f(big[i]);
  r.quotient = fdividef(x[i], big[i]);
  const float v = i % 4 == 0 ? x[i] * INFINITY : (i % 4 == 1 ? NAN : x[i]);
  r.classes =
      (isnan(v) ? 1 : 0) + (isinf(v) ? 2 : 0) + (isfinite(v) ? 4 : 0) + (signbit(v) ? 8 : 0);
  r.e4m3 = __nv_fp8_e4m3(x[i] * big[i]).__x;
  r.e5m2 = __nv_fp8_e5m2(x[i] * big[i]).__x;
  out[i] = r;
}

__global__ void double_functions(const double* u, const double* x, const double* big,
                                 double_results* out, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= n) return;
  out[i] = {erfinv(2.0 * u[i] - 1.0), normcdfinv(u[i]), erfcx(x[i]), cyl_bessel_i0(big[i]),
            cyl_bessel_i1(big[i])};
}

__global__ void count_volatile(volatile int* counter, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n && i % 3 == 0) atomicAdd(const_cast<int*>(counter), 1);
}

constexpr long double kTwoOverSqrtPi = 1.128379167095512573896158903121545172L;
constexpr long double kSqrt2 = 1.414213562373095048801688724209698079L;
constexpr long double kPi = 3.141592653589793238462643383279502884L;

template <class F>
static long double ulps(F got, long double ref) {
  if (std::isinf(ref) || std::isinf(got)) return static_cast<long double>(got) == ref ? 0 : 1e30L;
  if (std::isnan(got)) return 1e30L;
  const int digits = std::numeric_limits<F>::digits;
  const long double a = std::fabs(ref);
  const long double ulp = a < std::numeric_limits<F>::min()
                              ? std::ldexp(1.0L, std::numeric_limits<F>::min_exponent - digits)
                              : std::ldexp(1.0L, std::ilogb(a) - (digits - 1));
  return std::fabs(static_cast<long double>(got) - ref) / ulp;
}

// The root of erfc(t) = w next to t, one Newton step away.
static long double erfc_root_near(long double t, long double w) {
  return t + (std::erfc(t) - w) / (kTwoOverSqrtPi * std::exp(-t * t));
}
// erf^-1(y) next to x, through erfc where |y| >= 1/2 (1 - |y| is exact there).
static long double erfinv_ref(long double x, long double y) {
  if (std::fabs(y) < 0.5L) return x - (std::erf(x) - y) / (kTwoOverSqrtPi * std::exp(-x * x));
  const long double r = erfc_root_near(std::fabs(x), 1.0L - std::fabs(y));
  return y < 0 ? -r : r;
}
static long double normcdfinv_ref(long double x, long double p) {
  if (p > 0.5L) return -normcdfinv_ref(-x, 1.0L - p);
  return -kSqrt2 * erfc_root_near(-x / kSqrt2, 2.0L * p);
}
// Laplace's continued fraction from 2 on; below, the product.
static long double erfcx_ref(long double x) {
  if (x < 2.0L) return std::exp(x * x) * std::erfc(x);
  long double t = x;
  for (int k = x < 8.0L ? 20000 : 400; k >= 1; --k) t = x + 0.5L * k / t;
  return kTwoOverSqrtPi / 2.0L / t;
}
// I_0 = (1/pi) int_0^pi e^(x cos t) dt, I_1 = (x/pi) int_0^pi e^(x cos t) sin^2 t dt.
static long double bessel_ref(int n, long double x) {
  const long double ax = std::fabs(x);
  const int steps = 1500;
  long double sum = 0.0L;
  for (int k = 0; k <= steps; ++k) {
    const long double t = kPi * k / steps;
    const long double s = std::sin(t);
    sum += (k == 0 || k == steps ? 0.5L : 1.0L) * std::exp(ax * (std::cos(t) - 1.0L)) *
           (n == 0 ? 1.0L : s * s);
  }
  if (n == 1) sum *= ax;
  const long double half = std::exp(0.5L * ax);
  const long double r = half * (half * sum / steps);
  return n == 1 && x < 0 ? -r : r;
}

int main() {
  require_device();
  std::vector<float> u(kPoints), x(kPoints), big(kPoints);
  std::vector<double> ud(kPoints), xd(kPoints), bigd(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    // Probabilities from 1e-30 to 1 - 2^-24, arguments across the functions' ranges.
    const double t = (i + 0.5) / kPoints;
    u[i] =
        static_cast<float>(i % 2 == 0 ? std::pow(10.0, -30.0 * t) : 1.0 - std::pow(2.0, -24.0 * t));
    x[i] = static_cast<float>(-9.0 + 45.0 * t);
    big[i] = static_cast<float>(-90.0 + 180.0 * t);
    ud[i] = i % 2 == 0 ? std::pow(10.0, -300.0 * t) : 1.0 - std::pow(2.0, -53.0 * t);
    xd[i] = -26.0 + 66.0 * t;
    bigd[i] = -700.0 + 1400.0 * t;
  }
  float *du, *dx, *dbig;
  double *dud, *dxd, *dbigd;
  float_results* fout;
  double_results* dout;
  int* counter;
  CHECK(cudaMalloc(&du, kPoints * sizeof(float)));
  CHECK(cudaMalloc(&dx, kPoints * sizeof(float)));
  CHECK(cudaMalloc(&dbig, kPoints * sizeof(float)));
  CHECK(cudaMalloc(&dud, kPoints * sizeof(double)));
  CHECK(cudaMalloc(&dxd, kPoints * sizeof(double)));
  CHECK(cudaMalloc(&dbigd, kPoints * sizeof(double)));
  CHECK(cudaMalloc(&fout, kPoints * sizeof(float_results)));
  CHECK(cudaMalloc(&dout, kPoints * sizeof(double_results)));
  CHECK(cudaMalloc(&counter, sizeof(int)));
  CHECK(cudaMemcpy(du, u.data(), kPoints * sizeof(float), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(dx, x.data(), kPoints * sizeof(float), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(dbig, big.data(), kPoints * sizeof(float), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(dud, ud.data(), kPoints * sizeof(double), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(dxd, xd.data(), kPoints * sizeof(double), cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(dbigd, bigd.data(), kPoints * sizeof(double), cudaMemcpyHostToDevice));
  CHECK(cudaMemset(counter, 0, sizeof(int)));

  const dim3 block(128);
  const uint3 grid = dim3((kPoints + block.x - 1) / block.x);  // dim3 converts to uint3
  float_functions<<<grid, block>>>(du, dx, dbig, fout, kPoints);
  CHECK_LAUNCH();
  double_functions<<<grid, block>>>(dud, dxd, dbigd, dout, kPoints);
  CHECK_LAUNCH();
  count_volatile<<<grid, block>>>(counter, kPoints);
  CHECK_LAUNCH();

  std::vector<float_results> fr(kPoints);
  std::vector<double_results> dr(kPoints);
  int count = 0;
  CHECK(cudaMemcpy(fr.data(), fout, kPoints * sizeof(float_results), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(dr.data(), dout, kPoints * sizeof(double_results), cudaMemcpyDeviceToHost));
  CHECK(cudaMemcpy(&count, counter, sizeof(int), cudaMemcpyDeviceToHost));

  long long mismatches = 0;
  const auto within = [&](const char* name, int i, long double e, long double bound) {
    if (e <= bound) return;
    if (++mismatches <= 10)
      std::printf("%s at point %d: %.3Lg ulps, bound %.0Lg\n", name, i, e, bound);
  };
  for (int i = 0; i < kPoints; ++i) {
    const float_results& r = fr[i];
    const float y = 2.0f * u[i] - 1.0f;
    // The documented bounds: erfinvf 2, erfcinvf 4, normcdff 5, normcdfinvf 5, erfcxf 4,
    // cyl_bessel_i0f and i1f 6 ulps.
    if (std::fabs(y) < 1.0f) within("erfinvf", i, ulps(r.erfinv, erfinv_ref(r.erfinv, y)), 2);
    const float w = 2.0f * u[i];
    if (w < 2.0f) {
      const long double root =
          w < 1.0f ? erfc_root_near(r.erfcinv, w) : -erfc_root_near(-r.erfcinv, 2.0L - w);
      within("erfcinvf", i, ulps(r.erfcinv, root), 4);
    }
    within("normcdff", i,
           ulps(r.normcdf, 0.5L * std::erfc(-static_cast<long double>(x[i]) / kSqrt2)), 5);
    if (u[i] < 1.0f)
      within("normcdfinvf", i, ulps(r.normcdfinv, normcdfinv_ref(r.normcdfinv, u[i])), 5);
    within("erfcxf", i, ulps(r.erfcx, erfcx_ref(x[i])), 4);
    within("cyl_bessel_i0f", i, ulps(r.i0, bessel_ref(0, big[i])), 6);
    within("cyl_bessel_i1f", i, ulps(r.i1, bessel_ref(1, big[i])), 6);
    const float q = x[i] / big[i];
    if (std::memcmp(&q, &r.quotient, sizeof q) != 0 && !(std::isnan(q) && std::isnan(r.quotient)))
      within("fdividef", i, 1e30L, 0);
    const float v = i % 4 == 0 ? x[i] * INFINITY : (i % 4 == 1 ? NAN : x[i]);
    const int classes = (std::isnan(v) ? 1 : 0) + (std::isinf(v) ? 2 : 0) +
                        (std::isfinite(v) ? 4 : 0) + (std::signbit(v) ? 8 : 0);
    if (r.classes != classes) within("isnan/isinf/isfinite/signbit", i, 1e30L, 0);
    const float p = x[i] * big[i];
    if (r.e4m3 != __nv_cvt_float_to_fp8(p, __NV_SATFINITE, __NV_E4M3)) within("e4m3", i, 1e30L, 0);
    if (r.e5m2 != __nv_cvt_float_to_fp8(p, __NV_SATFINITE, __NV_E5M2)) within("e5m2", i, 1e30L, 0);

    const double_results& d = dr[i];
    // erfinv 5, normcdfinv 8, erfcx 4, cyl_bessel_i0 and i1 6 ulps.
    const double yd = 2.0 * ud[i] - 1.0;
    if (std::fabs(yd) < 1.0) within("erfinv", i, ulps(d.erfinv, erfinv_ref(d.erfinv, yd)), 5);
    if (ud[i] < 1.0)
      within("normcdfinv", i, ulps(d.normcdfinv, normcdfinv_ref(d.normcdfinv, ud[i])), 8);
    within("erfcx", i, ulps(d.erfcx, erfcx_ref(xd[i])), 4);
    within("cyl_bessel_i0", i, ulps(d.i0, bessel_ref(0, bigd[i])), 6);
    within("cyl_bessel_i1", i, ulps(d.i1, bessel_ref(1, bigd[i])), 6);
  }
  const int expected = (kPoints + 2) / 3;
  if (count != expected) {
    std::printf("volatile counter: %d, expected %d\n", count, expected);
    ++mismatches;
  }
  if (grid.x != 8 || grid.y != 1 || grid.z != 1) {
    std::printf("uint3 from dim3: %u %u %u\n", grid.x, grid.y, grid.z);
    ++mismatches;
  }
  CHECK(cudaFree(du));
  CHECK(cudaFree(dx));
  CHECK(cudaFree(dbig));
  CHECK(cudaFree(dud));
  CHECK(cudaFree(dxd));
  CHECK(cudaFree(dbigd));
  CHECK(cudaFree(fout));
  CHECK(cudaFree(dout));
  CHECK(cudaFree(counter));
  return verdict("device_functions_more", mismatches);
}
