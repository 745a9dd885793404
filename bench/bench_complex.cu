// Complex multiply, divide, exp and log over 2^20 elements on one host thread: cucomp128 and
// cucomp64 against std::complex<double> and std::complex<float>, compiled with the project's
// default flags (no -ffast-math, no -fcx-limited-range). std::complex keeps C99 Annex G
// semantics (NaN recovery in the product, scaling in the quotient); the library's types use the
// plain textbook formulas, which is what the ratios show.
#include <benchmark/benchmark.h>

#include <complex>
#include <cstddef>
#include <random>
#include <vector>

#include "kivcuda.h"

namespace {

constexpr std::size_t kN = std::size_t{1} << 20;

using kivcuda::cmp::cucomp128;
using kivcuda::cmp::cucomp64;

// Parts of magnitude 0.1 to 2 with random signs: no zero divisor and no zero for log.
template <class C>
std::vector<C> make_operands(unsigned seed) {
  using T = typename C::value_type;
  std::vector<C> v;
  v.reserve(kN);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.1, 2.0);
  std::bernoulli_distribution negative(0.5);
  for (std::size_t i = 0; i < kN; ++i) {
    const double re = negative(gen) ? -u(gen) : u(gen);
    const double im = negative(gen) ? -u(gen) : u(gen);
    v.emplace_back(static_cast<T>(re), static_cast<T>(im));
  }
  return v;
}

// The same operands for both implementations.
template <class C>
const std::vector<C>& operands(int which) {
  static const std::vector<C> sets[2] = {make_operands<C>(12345), make_operands<C>(67890)};
  return sets[which];
}

// std::complex twin of a library value type.
template <class C>
using std_of = std::complex<typename C::value_type>;

template <class C>
std::vector<std_of<C>> as_std(const std::vector<C>& v) {
  std::vector<std_of<C>> out;
  out.reserve(v.size());
  for (const C& z : v) out.emplace_back(z.re, z.im);
  return out;
}

// out[i] = op(a[i], b[i]) over the whole array, once per iteration.
template <class Z, class Op>
void run_binary(benchmark::State& state, const std::vector<Z>& a, const std::vector<Z>& b, Op op) {
  std::vector<Z> out(a.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = op(a[i], b[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<long long>(state.iterations()) *
                          static_cast<long long>(a.size()));
}

template <class C, class Op>
void lib_binary(benchmark::State& state, Op op) {
  run_binary(state, operands<C>(0), operands<C>(1), op);
}
template <class C, class Op>
void std_binary(benchmark::State& state, Op op) {
  static const std::vector<std_of<C>> a = as_std(operands<C>(0));
  static const std::vector<std_of<C>> b = as_std(operands<C>(1));
  run_binary(state, a, b, op);
}

template <class C>
void BM_mul_lib(benchmark::State& s) {
  lib_binary<C>(s, [](const C& x, const C& y) { return x * y; });
}
template <class C>
void BM_mul_std(benchmark::State& s) {
  std_binary<C>(s, [](const std_of<C>& x, const std_of<C>& y) { return x * y; });
}
template <class C>
void BM_div_lib(benchmark::State& s) {
  lib_binary<C>(s, [](const C& x, const C& y) { return x / y; });
}
template <class C>
void BM_div_std(benchmark::State& s) {
  std_binary<C>(s, [](const std_of<C>& x, const std_of<C>& y) { return x / y; });
}
template <class C>
void BM_exp_lib(benchmark::State& s) {
  lib_binary<C>(s, [](const C& x, const C&) { return kivcuda::cmp::exp(x); });
}
template <class C>
void BM_exp_std(benchmark::State& s) {
  std_binary<C>(s, [](const std_of<C>& x, const std_of<C>&) { return std::exp(x); });
}
template <class C>
void BM_log_lib(benchmark::State& s) {
  lib_binary<C>(s, [](const C& x, const C&) { return kivcuda::cmp::log(x); });
}
template <class C>
void BM_log_std(benchmark::State& s) {
  std_binary<C>(s, [](const std_of<C>& x, const std_of<C>&) { return std::log(x); });
}

BENCHMARK(BM_mul_lib<cucomp128>)->Name("cmul128/kivcuda")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mul_std<cucomp128>)->Name("cmul128/std_complex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_div_lib<cucomp128>)->Name("cdiv128/kivcuda")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_div_std<cucomp128>)->Name("cdiv128/std_complex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exp_lib<cucomp128>)->Name("cexp128/kivcuda")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exp_std<cucomp128>)->Name("cexp128/std_complex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_log_lib<cucomp128>)->Name("clog128/kivcuda")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_log_std<cucomp128>)->Name("clog128/std_complex")->Unit(benchmark::kMillisecond);

BENCHMARK(BM_mul_lib<cucomp64>)->Name("cmul64/kivcuda")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mul_std<cucomp64>)->Name("cmul64/std_complex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_div_lib<cucomp64>)->Name("cdiv64/kivcuda")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_div_std<cucomp64>)->Name("cdiv64/std_complex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exp_lib<cucomp64>)->Name("cexp64/kivcuda")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exp_std<cucomp64>)->Name("cexp64/std_complex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_log_lib<cucomp64>)->Name("clog64/kivcuda")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_log_std<cucomp64>)->Name("clog64/std_complex")->Unit(benchmark::kMillisecond);

}  // namespace
