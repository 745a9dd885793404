// The schedule of threads, lanes and blocks (KIVCUDA_HOST_SCHEDULE): forward, reverse, or a
// shuffle drawn from a seed. This room keeps the setting and makes the orders it gives a launch's
// blocks and a block's threads; launch_run.cpp runs the blocks in their order and block_order.cpp
// the threads.
// Each order is a function of the seed and of the block's place and size alone, never of which
// worker runs what: with one worker a run repeats exactly, with several the workers' own
// interleaving comes on top.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

struct schedule_setting {
  schedule_order order = schedule_order::forward;
  unsigned long long seed = 0;
};

bool parse(const char* text, schedule_setting* out) {
  if (std::strcmp(text, "forward") == 0) {
    *out = {schedule_order::forward, 0};
    return true;
  }
  if (std::strcmp(text, "reverse") == 0) {
    *out = {schedule_order::reverse, 0};
    return true;
  }
  constexpr char kShuffle[] = "shuffle";
  constexpr std::size_t kLen = sizeof kShuffle - 1;
  if (std::strncmp(text, kShuffle, kLen) != 0) return false;
  const char* seed = text + kLen;
  if (*seed == '\0') {
    *out = {schedule_order::shuffle, 0};
    return true;
  }
  if (*seed++ != ':' || *seed == '\0') return false;
  for (const char* c = seed; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  errno = 0;
  const unsigned long long v = std::strtoull(seed, nullptr, 10);
  if (errno == ERANGE) return false;
  *out = {schedule_order::shuffle, v};
  return true;
}

schedule_setting from_environment() {
  const char* v = std::getenv("KIVCUDA_HOST_SCHEDULE");  // NOLINT(concurrency-mt-unsafe): at start
  schedule_setting s;
  if (v != nullptr && !parse(v, &s)) {
    std::fprintf(stderr,
                 "kivcu_hostrt: KIVCUDA_HOST_SCHEDULE='%s' is not one of forward, reverse, "
                 "shuffle, shuffle:SEED (SEED a decimal number below 2^64); running with the "
                 "default, forward\n",
                 v);
    s = {};
  }
  return s;
}

// Read when the program starts, as the checks are (see checks.cpp).
const schedule_setting g_environment = from_environment();
std::atomic<schedule_order> g_order{g_environment.order};
std::atomic<unsigned long long> g_seed{g_environment.seed};

// SplitMix64's finaliser: every bit of the result depends on every bit of z.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

launch_order launch_schedule(long long blocks) {
  launch_order o{};
  o.order = g_order.load(std::memory_order_relaxed);
  o.seed = g_seed.load(std::memory_order_relaxed);
  o.blocks = blocks;
  if (o.order == schedule_order::shuffle && blocks > 1) {
    // A Feistel network on the smallest even number of bits that holds every block is a
    // permutation of that range; places beyond the blocks are walked past (at most four steps
    // on average), which leaves a permutation of the blocks. No table: grids may be huge.
    const int bits = 64 - __builtin_clzll(static_cast<unsigned long long>(blocks - 1));
    o.half_bits = static_cast<unsigned>((bits + 1) / 2);
    for (int r = 0; r < 4; ++r) o.keys[r] = mix(o.seed ^ mix(0xB10C0000ULL + r));
  }
  return o;
}

long long scheduled_block(const launch_order& o, long long i) {
  if (o.order == schedule_order::reverse) return o.blocks - 1 - i;
  if (o.order != schedule_order::shuffle || o.blocks <= 1) return i;
  const unsigned h = o.half_bits;
  const std::uint64_t mask = (1ULL << h) - 1;
  auto x = static_cast<std::uint64_t>(i);
  do {
    std::uint64_t left = x >> h;
    std::uint64_t right = x & mask;
    for (const std::uint64_t key : o.keys) {
      const std::uint64_t next = left ^ (mix(right ^ key) & mask);
      left = right;
      right = next;
    }
    x = left << h | right;
  } while (x >= static_cast<std::uint64_t>(o.blocks));
  return static_cast<long long>(x);
}

void thread_order(const launch_order& o, long long block, int n, int* order) {
  for (int j = 0; j < n; ++j) order[j] = o.order == schedule_order::reverse ? n - 1 - j : j;
  if (o.order != schedule_order::shuffle) return;
  // Fisher and Yates' shuffle, from a stream of SplitMix64 seeded by the seed and the block.
  std::uint64_t state = mix(o.seed ^ mix(static_cast<std::uint64_t>(block)));
  for (int j = n - 1; j > 0; --j) {
    state += 0x9E3779B97F4A7C15ULL;
    const auto k = static_cast<int>(mix(state) % static_cast<std::uint64_t>(j + 1));
    const int t = order[j];
    order[j] = order[k];
    order[k] = t;
  }
}

}  // namespace internal

void set_schedule(schedule_order order, unsigned long long seed) {
  internal::g_seed.store(order == schedule_order::shuffle ? seed : 0);
  internal::g_order.store(order);
}
schedule_order schedule() {
  return internal::g_order.load();
}
unsigned long long schedule_seed() {
  return internal::g_seed.load();
}
bool parse_schedule(const char* text, schedule_order* order, unsigned long long* seed) {
  internal::schedule_setting s;
  if (text == nullptr || order == nullptr || seed == nullptr || !internal::parse(text, &s)) {
    return false;
  }
  *order = s.order;
  *seed = s.seed;
  return true;
}

}  // namespace kivcu_hostrt
