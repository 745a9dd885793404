// Small vectors and matrices over large arrays, on the host: 4x4 inverse and product in both
// precisions, 3x3 inverse, 3-D cross product and normalisation, each against GLM and Eigen's
// fixed-size types on the same inputs in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "kivcuda.h"

#if defined(KIVCU_HAVE_GLM)
#include <glm/glm.hpp>
#endif
#if defined(KIVCU_HAVE_EIGEN)
// Eigen serves as a host-side oracle only: keep it out of GPU code.
#define EIGEN_NO_CUDA 1
#include <Eigen/Dense>
#endif

namespace {

using namespace kivcuda;

constexpr int kCount = 1 << 14;  // elements per array (4x4 double: 2 MiB in, 2 MiB out)

// Well-conditioned random matrices (diagonally dominant), the same for every implementation.
template <class M>
std::vector<M> random_matrices(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<M> out(kCount);
  for (M& m : out) {
    for (int i = 0; i < M::order; ++i) {
      for (int j = 0; j < M::order; ++j) {
        m(i, j) = static_cast<typename M::value_type>(u(gen) + (i == j ? 4.0 : 0.0));
      }
    }
  }
  return out;
}
std::vector<cuvec3> random_vectors(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  std::vector<cuvec3> out(kCount);
  for (cuvec3& v : out) v = cuvec3(u(gen), u(gen), u(gen));
  return out;
}

// Runs out[i] = f(a[i], b[i]) over the arrays. The element types of the baselines have the same
// layout as ours (column-major, plain components), so they read the same bytes.
template <class In, class Out, class F>
void run_binary(benchmark::State& state, const std::vector<In>& a, const std::vector<In>& b, F f) {
  std::vector<Out> out(a.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = f(a[i], b[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<long long>(state.iterations()) * kCount);
}
template <class In, class Out, class F>
void run_unary(benchmark::State& state, const std::vector<In>& a, F f) {
  std::vector<Out> out(a.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = f(a[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<long long>(state.iterations()) * kCount);
}

// The same bytes in a baseline's element type (copied before timing starts).
template <class To, class From>
std::vector<To> as(const std::vector<From>& v) {
  static_assert(sizeof(To) == sizeof(From), "same layout");
  std::vector<To> out(v.size());
  std::memcpy(static_cast<void*>(out.data()), v.data(), sizeof(To) * v.size());
  return out;
}

template <class M>
const std::vector<M>& inputs_a() {
  static const std::vector<M> v = random_matrices<M>(1);
  return v;
}
template <class M>
const std::vector<M>& inputs_b() {
  static const std::vector<M> v = random_matrices<M>(2);
  return v;
}
const std::vector<cuvec3>& vec_a() {
  static const std::vector<cuvec3> v = random_vectors(3);
  return v;
}
const std::vector<cuvec3>& vec_b() {
  static const std::vector<cuvec3> v = random_vectors(4);
  return v;
}

// ---- kivcuda ----------------------------------------------------------------------------------

template <class M>
void BM_inverse(benchmark::State& state) {
  run_unary<M, M>(state, inputs_a<M>(), [](M m) { return m.inverse(); });
}
template <class M>
void BM_product(benchmark::State& state) {
  run_binary<M, M>(state, inputs_a<M>(), inputs_b<M>(),
                   [](const M& a, const M& b) { return a * b; });
}
void BM_cross(benchmark::State& state) {
  run_binary<cuvec3, cuvec3>(state, vec_a(), vec_b(),
                             [](const cuvec3& a, const cuvec3& b) { return cuvec3_cross(a, b); });
}
void BM_normalize(benchmark::State& state) {
  run_unary<cuvec3, cuvec3>(state, vec_a(), [](const cuvec3& a) { return cuvec3_normalize(a); });
}
BENCHMARK(BM_inverse<cumat4>)->Name("mat4_inverse/kivcuda");
BENCHMARK(BM_inverse<cumat4f>)->Name("mat4f_inverse/kivcuda");
BENCHMARK(BM_inverse<cumat3>)->Name("mat3_inverse/kivcuda");
BENCHMARK(BM_product<cumat4>)->Name("mat4_product/kivcuda");
BENCHMARK(BM_product<cumat4f>)->Name("mat4f_product/kivcuda");
BENCHMARK(BM_cross)->Name("vec3_cross/kivcuda");
BENCHMARK(BM_normalize)->Name("vec3_normalize/kivcuda");

// ---- GLM ----------------------------------------------------------------------------------------
#if defined(KIVCU_HAVE_GLM)
template <class M, class G>
void BM_glm_inverse(benchmark::State& state) {
  run_unary<G, G>(state, as<G>(inputs_a<M>()), [](const G& m) { return glm::inverse(m); });
}
template <class M, class G>
void BM_glm_product(benchmark::State& state) {
  run_binary<G, G>(state, as<G>(inputs_a<M>()), as<G>(inputs_b<M>()),
                   [](const G& a, const G& b) { return a * b; });
}
void BM_glm_cross(benchmark::State& state) {
  run_binary<glm::dvec3, glm::dvec3>(
      state, as<glm::dvec3>(vec_a()), as<glm::dvec3>(vec_b()),
      [](const glm::dvec3& a, const glm::dvec3& b) { return glm::cross(a, b); });
}
void BM_glm_normalize(benchmark::State& state) {
  run_unary<glm::dvec3, glm::dvec3>(state, as<glm::dvec3>(vec_a()),
                                    [](const glm::dvec3& a) { return glm::normalize(a); });
}
BENCHMARK(BM_glm_inverse<cumat4, glm::dmat4>)->Name("mat4_inverse/glm");
BENCHMARK(BM_glm_inverse<cumat4f, glm::mat4>)->Name("mat4f_inverse/glm");
BENCHMARK(BM_glm_inverse<cumat3, glm::dmat3>)->Name("mat3_inverse/glm");
BENCHMARK(BM_glm_product<cumat4, glm::dmat4>)->Name("mat4_product/glm");
BENCHMARK(BM_glm_product<cumat4f, glm::mat4>)->Name("mat4f_product/glm");
BENCHMARK(BM_glm_cross)->Name("vec3_cross/glm");
BENCHMARK(BM_glm_normalize)->Name("vec3_normalize/glm");
#endif

// ---- Eigen --------------------------------------------------------------------------------------
#if defined(KIVCU_HAVE_EIGEN)
// Eigen's fixed-size types with their default (aligned, vectorised) options.
template <class T, int N>
using emat = Eigen::Matrix<T, N, N>;
using evec3 = Eigen::Vector3d;

template <class M, class E>
void BM_eigen_inverse(benchmark::State& state) {
  run_unary<E, E>(state, as<E>(inputs_a<M>()), [](const E& m) { return E(m.inverse()); });
}
template <class M, class E>
void BM_eigen_product(benchmark::State& state) {
  run_binary<E, E>(state, as<E>(inputs_a<M>()), as<E>(inputs_b<M>()),
                   [](const E& a, const E& b) { return E(a * b); });
}
void BM_eigen_cross(benchmark::State& state) {
  run_binary<evec3, evec3>(state, as<evec3>(vec_a()), as<evec3>(vec_b()),
                           [](const evec3& a, const evec3& b) { return evec3(a.cross(b)); });
}
void BM_eigen_normalize(benchmark::State& state) {
  run_unary<evec3, evec3>(state, as<evec3>(vec_a()),
                          [](const evec3& a) { return evec3(a.normalized()); });
}
BENCHMARK(BM_eigen_inverse<cumat4, emat<double, 4>>)->Name("mat4_inverse/eigen");
BENCHMARK(BM_eigen_inverse<cumat4f, emat<float, 4>>)->Name("mat4f_inverse/eigen");
BENCHMARK(BM_eigen_inverse<cumat3, emat<double, 3>>)->Name("mat3_inverse/eigen");
BENCHMARK(BM_eigen_product<cumat4, emat<double, 4>>)->Name("mat4_product/eigen");
BENCHMARK(BM_eigen_product<cumat4f, emat<float, 4>>)->Name("mat4f_product/eigen");
BENCHMARK(BM_eigen_cross)->Name("vec3_cross/eigen");
BENCHMARK(BM_eigen_normalize)->Name("vec3_normalize/eigen");
#endif

}  // namespace
