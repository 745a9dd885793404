// xoroshiro generators with explicit state objects: xoroshiro64** (32-bit outputs, state
// xs64ss_state) and xoroshiro128+ (64-bit outputs, state xs128pp_state), with a jump of 2^64
// steps for the 128-bit engine and one process-wide state of each kind for host code.
//
// The states are plain two-word values: copy them into a kernel, give every GPU thread its own,
// and never advance one state from two threads at once. A state whose words are both zero is a
// fixed point (every step returns 0); seed it with the one-word constructors or the seeding
// functions.
#ifndef KIVCUDA_KIVXOROSHIRO_H
#define KIVCUDA_KIVXOROSHIRO_H

#include <cstdint>

#include "kivcuda/kivcu_common.h"
#include "kivcuda/kivcusplitmix.h"

namespace kivcuda {
namespace random {
namespace xoroshiro {

/// Output multiplier of xoroshiro64** (the published constant).
constexpr std::uint32_t xs64ss_mult = 0x9E3779BBU;

/// State of the xoroshiro64** generator: two 32-bit words, s0 first.
struct xs64ss_state {
  std::uint32_t s0;
  std::uint32_t s1;

  /// The all-zero state, a fixed point of the generator.
  KIVCU_HD constexpr xs64ss_state() : s0(0), s1(0) {}

  /// The state expanded from one seed by splitmix32_next: the first output is skipped, the
  /// second becomes s0 and the third s1.
  /// @param seed the 32-bit seed; every value, 0 included, gives a non-zero state.
  KIVCU_HD constexpr explicit xs64ss_state(std::uint32_t seed) : s0(0), s1(0) {
    std::uint32_t x = seed;
    splitmix32_next(&x);  // skipped on purpose: the words are the second and third outputs
    s0 = splitmix32_next(&x);
    s1 = splitmix32_next(&x);
  }

  /// The state with the given words.
  /// @param a the first word s0.
  /// @param b the second word s1.
  KIVCU_HD constexpr xs64ss_state(std::uint32_t a, std::uint32_t b) : s0(a), s1(b) {}
};

/// State of the xoroshiro128+ generator: two 64-bit words, s0 first.
struct xs128pp_state {
  std::uint64_t s0;
  std::uint64_t s1;

  /// The all-zero state, a fixed point of the generator.
  KIVCU_HD constexpr xs128pp_state() : s0(0), s1(0) {}

  /// The state expanded from one seed by SplitMix64: the words are the second and third
  /// SplitMix64 outputs of the stream that starts at the seed (the first is skipped).
  /// @param seed the 64-bit seed; every value, 0 included, gives a non-zero state.
  KIVCU_HD constexpr explicit xs128pp_state(std::uint64_t seed) : s0(0), s1(0) {
    std::uint64_t x = seed;
    splitmix64_next(&x);  // advance only: skips the first output, as the 32-bit constructor does
    s0 = splitmix64_nextint(&x);
    s1 = splitmix64_nextint(&x);
  }

  /// The state with the given words.
  /// @param a the first word s0.
  /// @param b the second word s1.
  KIVCU_HD constexpr xs128pp_state(std::uint64_t a, std::uint64_t b) : s0(a), s1(b) {}
};

// Both states travel to and from GPU memory as raw bytes.
static_assert(sizeof(xs64ss_state) == 8, "xs64ss_state is two 32-bit words");
static_assert(sizeof(xs128pp_state) == 16, "xs128pp_state is two 64-bit words");

namespace detail {
// Left rotation of a 32-bit word; only called with the fixed counts 5, 26 and 13.
KIVCU_HD constexpr std::uint32_t rotl32(std::uint32_t x, int k) {
  return (x << k) | (x >> (32 - k));
}
}  // namespace detail

/// Rotates x left by k bits.
/// The count is taken modulo 64 (k & 63), so 0 and 64 leave x unchanged and a negative k
/// rotates right by -k; no count shifts by the word width.
/// @param x the word to rotate.
/// @param k the rotation count; the generator uses 24 and 37.
/// @return x rotated left by k mod 64 bits.
KIVCU_HD constexpr std::uint64_t xs128pp_rotl(std::uint64_t x, int k) {
  // A plain (x << k) | (x >> (64 - k)) would shift by 64 for k = 0 and is undefined outside
  // 1 ... 63; reducing the count keeps every k a rotation.
  const unsigned s = static_cast<unsigned>(k) & 63U;
  return s == 0 ? x : (x << s) | (x >> (64U - s));
}

/// Returns the next 32-bit output of xoroshiro64** and advances the state.
/// From (1, 2) the outputs are 0xE2AC153F, 0x30817EAA, 0x607A3436, ...
/// @param state the generator state, advanced in place; must not be null.
/// @return rotl(s0 * 0x9E3779BB, 5) * 5 of the old s0.
KIVCU_HD constexpr std::uint32_t xs64ss_next(xs64ss_state* state) {
  std::uint32_t s0 = state->s0;
  std::uint32_t s1 = state->s1;
  const std::uint32_t result = detail::rotl32(s0 * xs64ss_mult, 5) * 5U;
  s1 ^= s0;
  s0 = detail::rotl32(s0, 26) ^ s1 ^ (s1 << 9);
  s1 = detail::rotl32(s1, 13);
  state->s0 = s0;
  state->s1 = s1;
  return result;
}

/// Returns the next 64-bit output of xoroshiro128+ and advances the state.
/// This is the engine with the rotation and shift constants 24, 16, 37 and the plain sum
/// s0 + s1 as output (the "pp" in the names notwithstanding). From (1, 2) the outputs are
/// 0x3, 0x6001030003, 0x20C102C302000C03, ...
/// The lowest output bits are weak (bit 0 is an LFSR bit); use the upper bits for floats.
/// @param state the generator state, advanced in place; must not be null.
/// @return the sum of the old words.
KIVCU_HD constexpr std::uint64_t xs128pp_next(xs128pp_state* state) {
  const std::uint64_t s0 = state->s0;
  std::uint64_t s1 = state->s1;
  const std::uint64_t result = s0 + s1;
  s1 ^= s0;
  state->s0 = xs128pp_rotl(s0, 24) ^ s1 ^ (s1 << 16);
  state->s1 = xs128pp_rotl(s1, 37);
  return result;
}

/// Replaces the state by the state 2^64 steps of xs128pp_next ahead, at the cost of 128 steps.
/// Jumping a seeded state 0, 1, 2, ... times gives non-overlapping streams of 2^64 outputs, for
/// example one per GPU thread.
/// @param state the generator state, replaced in place; must not be null.
KIVCU_HD inline void xs128pp_jump(xs128pp_state* state) {
  // The jump polynomial of this engine (24, 16, 37), word 0 first; it is only valid for exactly
  // this step function.
  static constexpr std::uint64_t JUMP[2] = {0xDF900294D8F554A5ULL, 0x170865DF4B3201FCULL};
  std::uint64_t acc0 = 0;
  std::uint64_t acc1 = 0;
  for (int i = 0; i < 2; ++i) {
    for (int b = 0; b < 64; ++b) {
      if ((JUMP[i] & (std::uint64_t{1} << b)) != 0) {
        acc0 ^= state->s0;
        acc1 ^= state->s1;
      }
      xs128pp_next(state);
    }
  }
  state->s0 = acc0;
  state->s1 = acc1;
}

/// Process-wide xoroshiro64** state in host memory, all zero until xs64ss_seed is called.
/// Host code only; unguarded, so threads that share it must take turns. No library function
/// draws from it: pass its address to xs64ss_next.
extern xs64ss_state xs64ss_globalstate;

/// Process-wide xoroshiro128+ state in host memory, all zero until xs128pp_seed is called.
/// Host code only; unguarded, so threads that share it must take turns. No library function
/// draws from it: pass its address to xs128pp_next.
extern xs128pp_state xs128pp_globalstate;

/// Sets xs64ss_globalstate to xs64ss_state(seed), both words at once. Host code only.
/// @param seed the 32-bit seed.
void xs64ss_seed(std::uint32_t seed);

/// Sets xs128pp_globalstate to xs128pp_state(seed), both words at once. Host code only.
/// @param seed the 64-bit seed.
void xs128pp_seed(std::uint64_t seed);

}  // namespace xoroshiro
}  // namespace random
}  // namespace kivcuda

#endif  // KIVCUDA_KIVXOROSHIRO_H
