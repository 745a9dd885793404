// Writes the raw output of one generator to standard output as a stream of 32-bit words in host
// byte order, for `dieharder -g 200`, until the reader closes the pipe.
//
//   dieharder_feed xs64ss       xoroshiro64** from xs64ss_state(seed), one word per step
//   dieharder_feed xs128pp      xoroshiro128+ from xs128pp_state(seed), each 64-bit output as
//                               its low word, then its high word
//   dieharder_feed xs128pp_hi   xoroshiro128+, only the high 32 bits of each output
//   dieharder_feed splitmix64   SplitMix64 from the seed, low word then high word
//   dieharder_feed dpr32        the dpr32 LCG (v = 25137 s + 1 mod 2^29) from the seed, its 29-bit
//                               states packed back to back into the bit stream, so that no bit of
//                               the stream is a constant padding bit
//
// Usage: dieharder_feed GENERATOR [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kivcuda/kivcusplitmix.h"
#include "kivcuda/kivxoroshiro.h"

namespace xs = kivcuda::random::xoroshiro;

namespace {

constexpr std::size_t kWords = 1 << 16;

bool emit(const std::vector<std::uint32_t>& buf) {
  return std::fwrite(buf.data(), sizeof(std::uint32_t), buf.size(), stdout) == buf.size();
}

// The dpr32 recurrence of kivcu_random.h, restated here so that the feeder needs no library
// build: 32-bit wrap-around product, then the low 29 bits.
std::uint32_t dpr32_step(std::uint32_t s) {
  return (25137U * s + 1U) & ((1U << 29) - 1U);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s xs64ss|xs128pp|xs128pp_hi|splitmix64|dpr32 [seed]\n", argv[0]);
    return 2;
  }
  const char* gen = argv[1];
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 20261220ULL;
  std::vector<std::uint32_t> buf(kWords);

  if (std::strcmp(gen, "xs64ss") == 0) {
    xs::xs64ss_state s(static_cast<std::uint32_t>(seed));
    do {
      for (auto& w : buf) w = xs::xs64ss_next(&s);
    } while (emit(buf));
  } else if (std::strcmp(gen, "xs128pp") == 0 || std::strcmp(gen, "xs128pp_hi") == 0) {
    const bool hi_only = std::strcmp(gen, "xs128pp_hi") == 0;
    xs::xs128pp_state s(seed);
    do {
      for (std::size_t i = 0; i < kWords;) {
        const std::uint64_t v = xs::xs128pp_next(&s);
        if (!hi_only) buf[i++] = static_cast<std::uint32_t>(v);
        buf[i++] = static_cast<std::uint32_t>(v >> 32);
      }
    } while (emit(buf));
  } else if (std::strcmp(gen, "splitmix64") == 0) {
    std::uint64_t x = seed;
    do {
      for (std::size_t i = 0; i < kWords; i += 2) {
        const std::uint64_t v = xs::splitmix64_nextint(&x);
        buf[i] = static_cast<std::uint32_t>(v);
        buf[i + 1] = static_cast<std::uint32_t>(v >> 32);
      }
    } while (emit(buf));
  } else if (std::strcmp(gen, "dpr32") == 0) {
    std::uint32_t s = static_cast<std::uint32_t>(seed);
    std::uint64_t acc = 0;  // pending bits, lowest first
    int nacc = 0;
    do {
      for (auto& w : buf) {
        while (nacc < 32) {
          s = dpr32_step(s);
          acc |= static_cast<std::uint64_t>(s) << nacc;
          nacc += 29;
        }
        w = static_cast<std::uint32_t>(acc);
        acc >>= 32;
        nacc -= 32;
      }
    } while (emit(buf));
  } else {
    std::fprintf(stderr, "unknown generator %s\n", gen);
    return 2;
  }
  return 0;
}
