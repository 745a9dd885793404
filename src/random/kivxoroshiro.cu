#include "kivcuda/kivxoroshiro.h"

namespace kivcuda {
namespace random {
namespace xoroshiro {

// Constant-initialised to the all-zero state: zero before any code of the program runs.
xs64ss_state xs64ss_globalstate;
xs128pp_state xs128pp_globalstate;

void xs64ss_seed(std::uint32_t seed) {
  xs64ss_globalstate = xs64ss_state(seed);
}

void xs128pp_seed(std::uint64_t seed) {
  xs128pp_globalstate = xs128pp_state(seed);
}

}  // namespace xoroshiro
}  // namespace random
}  // namespace kivcuda
