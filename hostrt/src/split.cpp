// The runtime's side of kernels cut at their barriers (split_block.h): whether a block may run
// split (KIVCUDA_HOST_SPLIT, the checks), the note KIVCUDA_HOST_VERBOSE asks for, the worker's
// block storage for the locals that live across a barrier, and the report of a block whose
// threads disagree on a condition that leads to a barrier. The order of the threads under a
// schedule is block_order.cpp's, the report's words checks.cpp's.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "kivcu_hostrt/split_block.h"

namespace kivcu_hostrt {
namespace detail {
namespace {

bool env_off(const char* name) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once at start-up
  return v != nullptr && std::strcmp(v, "0") == 0;
}

bool env_on(const char* name) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once at start-up
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// True if a debugger traces the process (TracerPid in /proc/self/status is not 0).
bool traced() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return false;
  char line[256];
  long pid = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      pid = std::strtol(line + 10, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return pid != 0;
}

// KIVCUDA_HOST_SPLIT=0 keeps every block on contexts, and so does a debugger that traces the
// process from its start unless KIVCUDA_HOST_SPLIT=1 asks for the split: a debugger shows a GPU
// thread's frames and locals on its context (the gdb extension's commands), and steps through
// the kernel as written.
std::atomic<bool>& split_setting() {
  static std::atomic<bool> on{!env_off("KIVCUDA_HOST_SPLIT") &&
                              (env_on("KIVCUDA_HOST_SPLIT") || !traced())};
  return on;
}

constexpr std::size_t kAlign = 64;
constexpr std::size_t kFirstChunk = std::size_t{1} << 16;

// The worker's block storage: chunks that stay where they are while a block runs, so that the
// slots handed out before stay valid when a later one needs a new chunk.
struct block_storage {
  struct chunk {
    std::unique_ptr<unsigned char[]> bytes;
    unsigned char* base;  // bytes aligned to kAlign
    std::size_t size;     // from base on
  };
  std::vector<chunk> chunks;
  std::size_t current = 0;  // the chunk handed out from
  std::size_t used = 0;     // bytes of it handed out
};
thread_local block_storage t_storage;

std::string thread_text(unsigned k) {
  const unsigned nx = blockDim.x;
  const unsigned ny = blockDim.y;
  return "(" + std::to_string(k % nx) + "," + std::to_string(k / nx % ny) + "," +
         std::to_string(k / (nx * ny)) + ")";
}

std::mutex& split_names_lock() {
  static std::mutex m;
  return m;
}
std::set<std::string>& split_names() {
  static std::set<std::string> names;
  return names;
}

}  // namespace

void set_split(bool on) {
  split_setting().store(on, std::memory_order_relaxed);
}

bool split_allowed() {
  return split_setting().load(std::memory_order_relaxed) &&
         !internal::check_on(check_synccheck | check_racecheck);
}

void split_announce(const char* kernel, std::atomic<bool>* said) {
  static const bool verbose = env_on("KIVCUDA_HOST_VERBOSE");
  if (said->exchange(true)) return;
  const std::string name = kernel != nullptr ? kernel : "(kernel)";
  {
    const std::lock_guard<std::mutex> lock(split_names_lock());
    split_names().insert(name);
  }
  if (verbose) std::fprintf(stderr, "kivcu_hostrt: %s runs split at its barriers\n", name.c_str());
}

bool ran_split(const char* kernel) {
  const std::lock_guard<std::mutex> lock(split_names_lock());
  return split_names().count(kernel) != 0;
}

void* split_storage(std::size_t bytes) {
  block_storage& s = t_storage;
  bytes = (bytes + kAlign - 1) / kAlign * kAlign;
  while (s.current < s.chunks.size() && s.used + bytes > s.chunks[s.current].size) {
    ++s.current;
    s.used = 0;
  }
  if (s.current == s.chunks.size()) {
    std::size_t size = s.chunks.empty() ? kFirstChunk : s.chunks.back().size * 2;
    while (size < bytes) size *= 2;
    auto raw = std::make_unique<unsigned char[]>(size + kAlign);
    const auto at = reinterpret_cast<std::uintptr_t>(raw.get());
    unsigned char* base = raw.get() + ((at + kAlign - 1) / kAlign * kAlign - at);
    s.chunks.push_back({std::move(raw), base, size});
    s.used = 0;
  }
  void* p = s.chunks[s.current].base + s.used;
  s.used += bytes;
  return p;
}

void split_positions_unknown(bool on) {
  // Where a thread of a split block stops (a fault, an assert), the position is not in threadIdx:
  // the runtime then runs the block's threads again one by one on contexts to find the thread
  // that stops, as for a lockstep claim (work_items.cpp).
  internal::self().claimed = on;
}

void split_storage_reset() {
  t_storage.current = 0;
  t_storage.used = 0;
}

void split_divergent(int line, unsigned first, bool first_value, unsigned other) {
  internal::sync_hazard("Barrier error: threads of block (" + std::to_string(blockIdx.x) + "," +
                            std::to_string(blockIdx.y) + "," + std::to_string(blockIdx.z) +
                            ") disagree on the condition at line " + std::to_string(line) +
                            ", which leads to a barrier",
                        "=========     thread " + thread_text(first) + " takes it as " +
                            (first_value ? "true" : "false") + ", thread " + thread_text(other) +
                            " as " + (first_value ? "false" : "true") + "\n");
  throw internal::block_stuck{};
}

}  // namespace detail
}  // namespace kivcu_hostrt
