// Host speed of the xoroshiro and SplitMix generators and of the front end's uniform and normal
// draws, against the standard library's Mersenne Twisters with the standard distributions. Every
// iteration makes kBatch draws from one generator and folds them into a sink, the same way on both
// sides, so the ratios compare the cost of one draw.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "kivcuda.h"

namespace {

namespace xs = kivcuda::random::xoroshiro;
namespace kr = kivcuda::random;

constexpr int kBatch = 1024;

template <class Draw>
void run_batches(benchmark::State& state, Draw draw) {
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(draw());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// 32-bit outputs: xoroshiro64** against the 32-bit Mersenne Twister.
void BM_next_u32_kivcuda(benchmark::State& state) {
  xs::xs64ss_state s(12345U);
  run_batches(state, [&s] { return xs::xs64ss_next(&s); });
}
BENCHMARK(BM_next_u32_kivcuda)->Name("next_u32/kivcuda");

void BM_next_u32_mt19937(benchmark::State& state) {
  std::mt19937 g(12345U);
  run_batches(state, [&g] { return g(); });
}
BENCHMARK(BM_next_u32_mt19937)->Name("next_u32/mt19937");

// 64-bit outputs: xoroshiro128+ and SplitMix64 against the 64-bit Mersenne Twister.
void BM_next_u64_xs128pp_kivcuda(benchmark::State& state) {
  xs::xs128pp_state s(12345ULL);
  run_batches(state, [&s] { return xs::xs128pp_next(&s); });
}
BENCHMARK(BM_next_u64_xs128pp_kivcuda)->Name("next_u64_xs128pp/kivcuda");

void BM_next_u64_xs128pp_mt19937_64(benchmark::State& state) {
  std::mt19937_64 g(12345ULL);
  run_batches(state, [&g] { return g(); });
}
BENCHMARK(BM_next_u64_xs128pp_mt19937_64)->Name("next_u64_xs128pp/mt19937_64");

void BM_next_u64_splitmix_kivcuda(benchmark::State& state) {
  std::uint64_t x = 12345ULL;
  run_batches(state, [&x] { return xs::splitmix64_nextint(&x); });
}
BENCHMARK(BM_next_u64_splitmix_kivcuda)->Name("next_u64_splitmix/kivcuda");

void BM_next_u64_splitmix_mt19937_64(benchmark::State& state) {
  std::mt19937_64 g(12345ULL);
  run_batches(state, [&g] { return g(); });
}
BENCHMARK(BM_next_u64_splitmix_mt19937_64)->Name("next_u64_splitmix/mt19937_64");

// Uniform floats in [0, 1].
void BM_randf_kivcuda(benchmark::State& state) {
  xs::xs64ss_state s(12345U);
  run_batches(state, [&s] { return kr::randf(&s); });
}
BENCHMARK(BM_randf_kivcuda)->Name("randf/kivcuda");

void BM_randf_mt19937(benchmark::State& state) {
  std::mt19937 g(12345U);
  std::uniform_real_distribution<float> dist(0.0F, 1.0F);
  run_batches(state, [&g, &dist] { return dist(g); });
}
BENCHMARK(BM_randf_mt19937)->Name("randf/mt19937");

// Standard normal doubles.
void BM_randn_kivcuda(benchmark::State& state) {
  xs::xs64ss_state s(12345U);
  run_batches(state, [&s] { return kr::randn(&s); });
}
BENCHMARK(BM_randn_kivcuda)->Name("randn/kivcuda");

void BM_randn_mt19937(benchmark::State& state) {
  std::mt19937 g(12345U);
  std::normal_distribution<double> dist(0.0, 1.0);
  run_batches(state, [&g, &dist] { return dist(g); });
}
BENCHMARK(BM_randn_mt19937)->Name("randn/mt19937");

void BM_randn_mt19937_64(benchmark::State& state) {
  std::mt19937_64 g(12345ULL);
  std::normal_distribution<double> dist(0.0, 1.0);
  run_batches(state, [&g, &dist] { return dist(g); });
}
BENCHMARK(BM_randn_mt19937_64)->Name("randn/mt19937_64");

}  // namespace
