// SplitMix generators over one caller-owned 32-bit or 64-bit word. They expand a single seed
// into the two words of a xoroshiro state (kivxoroshiro.h) and are fast generators in their
// own right: the 64-bit one is SplitMix64 as published.
#ifndef KIVCUDA_KIVCUSPLITMIX_H
#define KIVCUDA_KIVCUSPLITMIX_H

#include <cstdint>

#include "kivcuda/kivcu_common.h"

namespace kivcuda {
namespace random {
namespace xoroshiro {

// The increments are the golden-ratio "gammas" (2^w / phi, made odd); the multipliers of the
// 64-bit finaliser are those of SplitMix64, and the 32-bit ones form a well-known 32-bit
// finaliser with the shifts 16, 15, 15. Outputs are compared bit for bit with published
// sequences: do not change any of these constants.
constexpr std::uint32_t splitmix32_gamma = 0x9E3779B9U;
constexpr std::uint32_t splitmix32_mult1 = 0x21F0AAADU;
constexpr std::uint32_t splitmix32_mult2 = 0x735A2D97U;
constexpr std::uint64_t splitmix64_gamma = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t splitmix64_mult1 = 0xBF58476D1CE4E5B9ULL;
constexpr std::uint64_t splitmix64_mult2 = 0x94D049BB133111EBULL;

/// Advances the 32-bit SplitMix word by the golden gamma and returns the mix of the new value.
/// @param x the generator word, advanced in place; must not be null.
/// @return 32 mixed bits of the advanced word.
KIVCU_HD constexpr std::uint32_t splitmix32_next(std::uint32_t* x) {
  *x += splitmix32_gamma;
  std::uint32_t z = *x;
  z = (z ^ (z >> 16)) * splitmix32_mult1;
  z = (z ^ (z >> 15)) * splitmix32_mult2;
  return z ^ (z >> 15);
}

/// Advances the 64-bit SplitMix word by the golden gamma without producing an output.
/// @param x the generator word, advanced in place; must not be null.
KIVCU_HD constexpr void splitmix64_next(std::uint64_t* x) {
  *x += splitmix64_gamma;
}

/// Advances the 64-bit SplitMix word and returns the SplitMix64 output for the new value.
/// From x = 0 the outputs are 0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4, 0x06C45D188009454F, ...
/// @param x the generator word, advanced in place; must not be null.
/// @return 64 mixed bits of the advanced word.
KIVCU_HD constexpr std::uint64_t splitmix64_nextint(std::uint64_t* x) {
  *x += splitmix64_gamma;
  std::uint64_t z = *x;
  z = (z ^ (z >> 30)) * splitmix64_mult1;
  z = (z ^ (z >> 27)) * splitmix64_mult2;
  return z ^ (z >> 31);
}

}  // namespace xoroshiro
}  // namespace random
}  // namespace kivcuda

#endif  // KIVCUDA_KIVCUSPLITMIX_H
