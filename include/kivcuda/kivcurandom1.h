// The random front end: raw 32-bit values, bounded integers, uniform floats and doubles and
// standard normal draws, all from the xoroshiro64** generator (kivxoroshiro.h).
//
// Every draw takes the state to use as its last argument and advances it. In host code a null
// pointer selects the process-wide state global_rand_cpustate, which rand_seed seeds. GPU code
// has no process-wide state: there a null pointer draws from a fresh all-zero state, as if from
// an unseeded generator (see rand_seed), and nothing is stored; kernels pass a state of their own.
#ifndef KIVCUDA_KIVCURANDOM1_H
#define KIVCUDA_KIVCURANDOM1_H

#include <cmath>
#include <cstdint>

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/libm.h"
#include "kivcuda/detail/scalar_fp.h"
#include "kivcuda/kivxoroshiro.h"

namespace kivcuda {
namespace random {

/// Process-wide generator state of the front end, in host memory; all zero until rand_seed (or
/// a non-zero rand_state_increment) changes it. Host code only. It is separate from the states
/// of kivxoroshiro.h. Unguarded: host threads that draw with a null state must take turns.
extern xoroshiro::xs64ss_state global_rand_cpustate;

/// Seeds global_rand_cpustate with xs64ss_state(seed), both words at once. Host code only.
/// Until the first call every null-state draw sees the all-zero state: randui32 gives 0,
/// randint gives lo, randf and rand give 0, randnf and randn give +infinity.
/// @param seed the 32-bit seed; calling again restarts the sequence.
void rand_seed(std::uint32_t seed);

namespace detail {

// The state a draw works on. A non-null state is used as is. A null one means the process-wide
// state in host code; GPU code (and emulated kernels, which stand for GPU code) cannot reach
// that, so it gets the caller's scratch state instead, which is all zero.
KIVCU_HD inline xoroshiro::xs64ss_state* rand_resolve(xoroshiro::xs64ss_state* state,
                                                      xoroshiro::xs64ss_state* scratch) {
  if (state != nullptr) return state;
  if (on_device()) return scratch;
#if KIVCU_DEVICE_PASS
  // The device pass must not even name the host global.
  return scratch;
#else
  return &global_rand_cpustate;
#endif
}

// 2^-32, the scale from a 32-bit output to [0, 1].
constexpr float rand_scalef = 0x1p-32F;
constexpr double rand_scale = 0x1p-32;
// 2*pi of the normal draws, fixed to these exact bits: 6.2831855 (0x40C90FDB) in single
// precision and 6.283185307179587 (0x401921FB54442D19, twice the library's pi) in double.
constexpr float rand_twopif = 0x1.921FB6p+2F;
constexpr double rand_twopi = 0x1.921FB54442D19p+2;

}  // namespace detail

/// Adds inc to the first word of the state, then takes one step and discards its output.
/// With inc = 0 this is rand_next; a non-zero inc also lifts an all-zero state out of its
/// fixed point. In GPU code a null state changes nothing.
/// @param inc added to s0 as its two's-complement bit pattern (wraps around).
/// @param state the state to perturb; null means global_rand_cpustate in host code.
KIVCU_HD inline void rand_state_increment(std::int32_t inc, xoroshiro::xs64ss_state* state) {
  xoroshiro::xs64ss_state scratch;
  xoroshiro::xs64ss_state* p = detail::rand_resolve(state, &scratch);
  p->s0 += static_cast<std::uint32_t>(inc);
  xoroshiro::xs64ss_next(p);
}

/// Advances the state by one step and discards the output.
/// @param state the state to advance; null means global_rand_cpustate in host code.
KIVCU_HD inline void rand_next(xoroshiro::xs64ss_state* state) {
  xoroshiro::xs64ss_state scratch;
  xoroshiro::xs64ss_next(detail::rand_resolve(state, &scratch));
}

/// Returns the next raw 32-bit output of the generator.
/// @param state the state to draw from; null means global_rand_cpustate in host code.
/// @return the xoroshiro64** output.
KIVCU_HD inline std::uint32_t randui32(xoroshiro::xs64ss_state* state) {
  xoroshiro::xs64ss_state scratch;
  return xoroshiro::xs64ss_next(detail::rand_resolve(state, &scratch));
}

/// Returns lo plus bits 1 ... 16 of one output taken modulo hi - lo: a value in lo ... hi - 1
/// for hi > lo.
/// Only 65536 offsets exist, so a span above 65536 yields lo ... lo + 65535 only, and a span
/// that does not divide 65536 slightly favours the low offsets (plain modulo, no rejection).
/// For hi < lo the result lies in lo ... lo + (lo - hi) - 1. hi == lo, where the modulo would
/// divide by zero, returns lo (one step is still taken). The difference and the sum wrap
/// around in 32 bits, so no input overflows; for hi > lo the span is taken as an unsigned
/// 32-bit number, so that spans of 2^31 and more (up to lo = INT_MIN, hi = INT_MAX) keep the
/// rule above instead of wrapping to a negative divisor.
/// @param lo the smallest value.
/// @param hi one past the largest value.
/// @param state the state to draw from; null means global_rand_cpustate in host code.
/// @return the drawn integer.
KIVCU_HD inline std::int32_t randint(std::int32_t lo, std::int32_t hi,
                                     xoroshiro::xs64ss_state* state) {
  xoroshiro::xs64ss_state scratch;
  const std::uint32_t v = xoroshiro::xs64ss_next(detail::rand_resolve(state, &scratch));
  // Bits 1 ... 16 on purpose: bit 0 is skipped and the upper bits are not used.
  const std::int32_t k = static_cast<std::int32_t>((v >> 1) & 0xFFFFU);
  const std::uint32_t span = static_cast<std::uint32_t>(hi) - static_cast<std::uint32_t>(lo);
  if (span == 0) return lo;
  // For hi > lo the true span is 1 ... 2^32 - 1, which only the unsigned number holds. For
  // hi < lo the wrapped signed difference is the divisor; k >= 0, so the truncating remainder
  // is never negative, whatever its sign.
  const std::uint32_t r = hi > lo ? static_cast<std::uint32_t>(k) % span
                                  : static_cast<std::uint32_t>(k % static_cast<std::int32_t>(span));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(lo) + r);
}

/// Returns a uniform float in [0, 1]: the output rounded to single precision, times 2^-32.
/// All 32 bits take part; every output from 2^32 - 128 upward rounds to 2^32 and gives
/// exactly 1.0.
/// @param state the state to draw from; null means global_rand_cpustate in host code.
/// @return the uniform draw.
KIVCU_HD inline float randf(xoroshiro::xs64ss_state* state) {
  xoroshiro::xs64ss_state scratch;
  const std::uint32_t v = xoroshiro::xs64ss_next(detail::rand_resolve(state, &scratch));
  return ::kivcuda::detail::mul_rn(static_cast<float>(v), detail::rand_scalef);
}

/// Returns a uniform double in [0, 1 - 2^-32]: the output times 2^-32, exactly; never 1.
/// @param state the state to draw from; null means global_rand_cpustate in host code.
/// @return the uniform draw.
KIVCU_HD inline double rand(xoroshiro::xs64ss_state* state) {
  xoroshiro::xs64ss_state scratch;
  const std::uint32_t v = xoroshiro::xs64ss_next(detail::rand_resolve(state, &scratch));
  return ::kivcuda::detail::mul_rn(static_cast<double>(v), detail::rand_scale);
}

/// Returns a standard normal float by the cosine branch of Box-Muller: u1 = randf, then
/// u2 = randf (two steps, in this order), cos(2 pi u2) * sqrt(-2 ln u1).
/// Nothing is cached between calls. u1 = 0 gives +infinity, u1 = 1 gives zero.
/// @param state the state to draw from; null means global_rand_cpustate in host code.
/// @return the normal draw.
KIVCU_HD inline float randnf(xoroshiro::xs64ss_state* state) {
  xoroshiro::xs64ss_state scratch;
  xoroshiro::xs64ss_state* p = detail::rand_resolve(state, &scratch);
  const float u1 = randf(p);
  const float u2 = randf(p);
  namespace fp = ::kivcuda::detail;
  const float r = fp::sqrt_rn(fp::mul_rn(-2.0F, fp::libm::logf(u1)));
  return fp::mul_rn(fp::libm::cosf(fp::mul_rn(detail::rand_twopif, u2)), r);
}

/// Returns a standard normal double by the cosine branch of Box-Muller: u1 = rand, then
/// u2 = rand (two steps, in this order), cos(2 pi u2) * sqrt(-2 ln u1).
/// Nothing is cached between calls. u1 = 0 gives +infinity; rand never returns 1.
/// @param state the state to draw from; null means global_rand_cpustate in host code.
/// @return the normal draw.
KIVCU_HD inline double randn(xoroshiro::xs64ss_state* state) {
  xoroshiro::xs64ss_state scratch;
  xoroshiro::xs64ss_state* p = detail::rand_resolve(state, &scratch);
  const double u1 = rand(p);
  const double u2 = rand(p);
  namespace fp = ::kivcuda::detail;
  const double r = fp::sqrt_rn(fp::mul_rn(-2.0, fp::libm::log(u1)));
  return fp::mul_rn(fp::libm::cos(fp::mul_rn(detail::rand_twopi, u2)), r);
}

}  // namespace random
}  // namespace kivcuda

#endif  // KIVCUDA_KIVCURANDOM1_H
