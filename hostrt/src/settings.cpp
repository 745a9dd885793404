// Settings read from the environment and the test hooks: fault injection and call counting.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "internal.h"

namespace kivcu_hostrt {
namespace {

// Process-wide atomics join two sets of functions: the outer ones arm, switch or read them, and
// those in internal consult or advance them. A countdown of 0 is disarmed, and each query of an
// armed one uses up a step. The mapping budget is worked out on first use and then stays fixed.
std::atomic<unsigned long long> g_api_calls{0};
std::atomic<int> g_malloc_countdown{0};
std::atomic<int> g_memcpy_countdown{0};
std::atomic<bool> g_lockstep{true};

// Returns true if an armed countdown reaches its target with this call.
bool injected(std::atomic<int>& countdown) {
  int n = countdown.load();
  while (n > 0) {
    // A failed exchange reloads n, so concurrent callers take different steps. Armed with 3, the
    // count goes to 2, 1, then 0, and only that last step returns true.
    if (countdown.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

}  // namespace

namespace internal {

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once at start-up
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // Text after the digits, as in 8x, gives the fallback; so does an overflowing number, which
  // strtol clamps to a limit of long.
  if (*end != '\0' || n < 1 || n > 4096) return fallback;
  return static_cast<int>(n);
}

int hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

const mapping_budget& mappings() {
  static const mapping_budget b = [] {
    constexpr std::size_t kDefaultLimit = 65530;  // the kernel's default
    constexpr std::size_t kReserve = 4096;
    std::size_t limit = kDefaultLimit;
    if (std::FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
      unsigned long long n = 0;
      if (std::fscanf(f, "%llu", &n) == 1 && n > 0) limit = static_cast<std::size_t>(n);
      std::fclose(f);
    }
    // Capping the reserve at half keeps the subtraction from wrapping: 65530 gives shares of
    // 15358, and 1000 reserves 500 and gives 125.
    const std::size_t reserve = std::min(kReserve, limit / 2);
    const std::size_t share = (limit - reserve) / 4;  // half the rest, two mappings apiece
    return mapping_budget{limit, share, share};
  }();
  return b;
}

bool lockstep_enabled() {
  return g_lockstep.load(std::memory_order_relaxed);
}

void count_call() {
  g_api_calls.fetch_add(1, std::memory_order_relaxed);
  thread_state& s = self();
  if (!s.device_started) {  // here rather than in the record's initialiser, which stays constant
    s.device_started = true;
    if (!s.device_chosen) s.device = first_valid_device();
  }
  s.runtime_used = true;
}

bool malloc_fault_injected() {
  return injected(g_malloc_countdown);
}

bool memcpy_fault_injected() {
  return injected(g_memcpy_countdown);
}

}  // namespace internal

void set_lockstep(bool enabled) {
  g_lockstep.store(enabled);
}
bool lockstep() {
  return g_lockstep.load();
}

unsigned long long api_calls() {
  return g_api_calls.load();
}
void fail_nth_malloc(int n) {
  // A negative n disarms, as 0 does.
  g_malloc_countdown.store(std::max(0, n));
}
void fail_nth_memcpy(int n) {
  g_memcpy_countdown.store(std::max(0, n));
}
void clear_faults() {
  g_malloc_countdown.store(0);
  g_memcpy_countdown.store(0);
}

}  // namespace kivcu_hostrt
