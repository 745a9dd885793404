#include "kivcuda/kivcurandom1.h"

namespace kivcuda {
namespace random {

// Constant-initialised to the all-zero state: zero before any code of the program runs.
xoroshiro::xs64ss_state global_rand_cpustate;

void rand_seed(std::uint32_t seed) {
  global_rand_cpustate = xoroshiro::xs64ss_state(seed);
}

}  // namespace random
}  // namespace kivcuda
