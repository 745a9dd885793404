// Stateless float hashes and the dpr32/dpr64 linear congruential generators. Every function here
// except the two empty self-tests is one definition for host code and GPU code, so that a kernel
// thread can keep its own seed in a local variable.
#ifndef KIVCUDA_KIVCU_RANDOM_H
#define KIVCUDA_KIVCU_RANDOM_H

#include <cmath>
#include <cstdint>

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/libm.h"
#include "kivcuda/detail/scalar_fp.h"

namespace kivcuda {

/// Modulus of the dpr32 recurrence (2^29).
constexpr int dpr32_mod = 536870912;
/// Multiplier of the dpr32 recurrence.
constexpr int dpr32_mult = 25137;
/// Modulus of the dpr64 recurrence (2^32 - 1).
constexpr long long random_dpr64_mod = 4294967295LL;
/// Multiplier of the dpr64 recurrence.
constexpr long long random_dpr64_mult = 1201633LL;

namespace detail {

// Steps 4 and 5 of fhash1d_su: fmod(v * (v + offset), 10000), the sum first.
KIVCU_HD inline float fhash_step(float a, float offset) {
  return libm::fmodf(mul_rn(a, add_rn(a, offset)), 10000.0F);
}

// The chaining term of the multi-dimensional hashes: (1000*h)*h, then the next coordinate.
KIVCU_HD inline float fhash_chain(float h, float next) {
  return add_rn(mul_rn(mul_rn(1000.0F, h), h), next);
}

}  // namespace detail

/// Hashes one float to a float in [0, 1): a fixed chain of single-precision products folded with
/// fmod 10000.
///
/// Even in its argument (x and -x, 0 and -0 give the same value); an infinity or NaN gives NaN.
/// Every operation is one single-precision operation in the written order, never fused, and fmodf
/// is exact, so a GPU gives the host's bits for every argument.
KIVCU_HD inline float fhash1d_su(float x) {
  // |x| as x*[x>0] - x*[x<0], sums of products with 0/1 comparison results rather than a
  // branch, so that every GPU thread runs the same instructions. Either zero gives +0, an
  // infinity gives NaN (inf*0) and NaN stays NaN.
  float a = detail::sub_rn(detail::mul_rn(x, static_cast<float>(x > 0.0F)),
                           detail::mul_rn(x, static_cast<float>(x < 0.0F)));
  a = detail::libm::fmodf(a, 10000.0F);
  const float t = detail::add_rn(a, 3678.453F);
  const float b = detail::libm::fmodf(detail::add_rn(detail::mul_rn(t, a), 7890.453F), 10000.0F);
  const float c = detail::fhash_step(b, 8927.214F);
  const float d = detail::fhash_step(c, 3656.234F);
  // A true division: d * 1e-4F would round differently.
  return detail::div_rn(d, 10000.0F);
}

/// Hashes three floats to a float in [0, 1); the last coordinate is hashed first, so the
/// arguments do not commute.
KIVCU_HD inline float fhash3d_su(float x, float y, float z) {
  float h = fhash1d_su(z);
  h = fhash1d_su(detail::fhash_chain(h, y));
  return fhash1d_su(detail::fhash_chain(h, x));
}

/// Hashes four floats to a float in [0, 1); the chain of fhash3d_su over w, z, y, x.
KIVCU_HD inline float fhash4d_su(float x, float y, float z, float w) {
  float h = fhash1d_su(w);
  h = fhash1d_su(detail::fhash_chain(h, z));
  h = fhash1d_su(detail::fhash_chain(h, y));
  return fhash1d_su(detail::fhash_chain(h, x));
}

namespace detail {

// One dpr32 step of a seed value: (25137*s + 1) mod 2^29 in 0 ... 2^29 - 1.
// The product is formed in unsigned 32-bit arithmetic, which wraps by definition (the signed
// product would overflow for most seeds). Since 2^29 divides 2^32, the truncating signed
// remainder of the wrapped value, lifted by 2^29 when negative, is exactly its low 29 bits, so a
// mask gives the same value for every input, negative seeds included.
KIVCU_HD inline int dpr32_step(int s) {
  const std::uint32_t v =
      static_cast<std::uint32_t>(dpr32_mult) * static_cast<std::uint32_t>(s) + 1U;
  return static_cast<int>(v & static_cast<std::uint32_t>(dpr32_mod - 1));
}

// One dpr64 step: (1201633*s + 1) wrapped to 64 bits, truncating signed remainder by 2^32 - 1,
// lifted into 0 ... 2^32 - 2 when negative. The wrap-around is formed in unsigned arithmetic.
KIVCU_HD inline long long dpr64_step(long long s) {
  const std::uint64_t v =
      static_cast<std::uint64_t>(random_dpr64_mult) * static_cast<std::uint64_t>(s) + 1ULL;
  // Two's-complement reinterpretation of the wrapped value (well defined since C++20 and on
  // every compiler this library supports before it).
  const long long w = static_cast<long long>(v);
  const long long r = w % random_dpr64_mod;
  return r + random_dpr64_mod * static_cast<long long>(r < 0);
}

// 2^-29 and 2^-32 as floats (bits 0x31000000 and 0x2F800000).
constexpr float dpr32_scale = 0x1p-29F;
constexpr float dpr64_scale = 0x1p-32F;
// 2*pi in single precision, 6.2831855 (0x40C90FDB); fixed so that host and GPU use one angle.
constexpr float dpr_two_pi = 6.2831855F;

}  // namespace detail

/// Advances a dpr32 seed one step in place: s = (25137*s + 1) mod 2^29, taken in 0 ... 2^29 - 1
/// for every 32-bit input; a null pointer does nothing.
KIVCU_HD inline void dpr32_nextseed(int* seed) {
  if (seed != nullptr) *seed = detail::dpr32_step(*seed);
}

/// Draws a float in [0, 1] from a dpr32 seed and advances the seed one step.
///
/// The result is (float)s' * 2^-29 of the advanced seed s'; it is exactly 1.0 for every s' from
/// 2^29 - 16 upward (a 29-bit integer rounds to 2^29 in a 24-bit significand). A null pointer
/// draws from the seed 1 and stores nothing, so it returns 25138 * 2^-29 on every call.
KIVCU_HD inline float dpr32_randf(int* seed) {
  const int s = detail::dpr32_step(seed != nullptr ? *seed : 1);
  if (seed != nullptr) *seed = s;
  return detail::mul_rn(static_cast<float>(s), detail::dpr32_scale);
}

/// Draws a standard normal float from a dpr32 seed by the cosine branch of Box-Muller, advancing
/// the seed exactly two steps.
///
/// With u1 and u2 the two uniform draws in that order, the result is
/// cos(6.2831855*u2) * sqrt(-2*log(u1)). u1 = 0 gives an infinite result. A null pointer draws
/// from the seed 1 and stores nothing.
KIVCU_HD inline float dpr32_randnf(int* seed) {
  int s = seed != nullptr ? *seed : 1;
  const float u1 = dpr32_randf(&s);
  const float u2 = dpr32_randf(&s);
  const float r = detail::sqrt_rn(detail::mul_rn(-2.0F, detail::libm::logf(u1)));
  const float z = detail::mul_rn(detail::libm::cosf(detail::mul_rn(detail::dpr_two_pi, u2)), r);
  if (seed != nullptr) *seed = s;
  return z;
}

/// Advances a dpr64 seed one step in place: s = (1201633*s + 1) mod (2^32 - 1), taken in
/// 0 ... 2^32 - 2 for every 64-bit input; a null pointer does nothing.
KIVCU_HD inline void dpr64_nextseed(long long* seed) {
  if (seed != nullptr) *seed = detail::dpr64_step(*seed);
}

/// Draws a double in [0, 1] from a dpr64 seed and advances the seed one step: s' / (2^32 - 2),
/// exactly 1.0 for the largest state. A null pointer draws from the seed 0 (not 1) and stores
/// nothing.
KIVCU_HD inline double dpr64_randd(long long* seed) {
  const long long s = detail::dpr64_step(seed != nullptr ? *seed : 0);
  if (seed != nullptr) *seed = s;
  return detail::div_rn(static_cast<double>(s), 4294967294.0);
}

/// Draws a float in [0, 1] from a dpr64 seed and advances the seed one step: (float)s' * 2^-32,
/// exactly 1.0 for every s' from 2^32 - 128 upward. A null pointer draws from the seed 0 and
/// stores nothing.
KIVCU_HD inline float dpr64_randf(long long* seed) {
  const long long s = detail::dpr64_step(seed != nullptr ? *seed : 0);
  if (seed != nullptr) *seed = s;
  return detail::mul_rn(static_cast<float>(s), detail::dpr64_scale);
}

/// Self-test of the dpr32 generator; does nothing.
void test_dprg32();
/// Self-test of the dpr64 generator; does nothing.
void test_dprg64();

}  // namespace kivcuda

#endif  // KIVCUDA_KIVCU_RANDOM_H
