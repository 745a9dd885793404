// Stacks for kernel threads: their sizes, the guard below each, reserved without committing
// memory, and the guard of a thread's own stack. What runs on them is left to the switch
// (context.cpp), how many there are to the pool (context_pool.cpp).
#include "stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "sanitizer.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// CUDA's local memory per thread: a frame this large must run on any stack.
constexpr std::size_t kLocalMemoryBytes = 512 * 1024;
// Instrumented frames are larger, and so is the runtime's share.
constexpr std::size_t kFrameScale = kAddressSanitizer ? 2 : 1;
constexpr std::size_t kRuntimeBytes = kAddressSanitizer ? 1024 * 1024 : 64 * 1024;
// Below every stack: a frame of up to the local memory's size that starts on the stack and runs
// past its end lands here, not on a neighbour's stack. Address space only, no memory.
constexpr std::size_t kGuardBytes = 2 * kLocalMemoryBytes;
// Above every stack: room for its top to start lower (see guarded_stack::map).
constexpr std::size_t kColourBytes = 16 * 1024;

std::size_t page_bytes() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t round_to_pages(std::size_t n) {
  const std::size_t page = page_bytes();
  return (n + page - 1) / page * page;
}

// The calling thread's own stack: its lowest usable byte, and how far below it counts as its guard.
thread_local std::uintptr_t t_own_bottom = 0;
thread_local std::size_t t_own_guard = 0;

// The bound of GPU threads on the thread's own stack: [t_bound_lo, t_bound_hi) made inaccessible,
// or none (0). A kernel entered up to kBoundSlack above where the bound was placed from keeps it.
thread_local std::uintptr_t t_bound_lo = 0;
thread_local std::uintptr_t t_bound_hi = 0;
constexpr std::size_t kBoundSlack = 64 * 1024;

void lift_bound() {
  if (t_bound_hi == 0) return;
  mprotect(reinterpret_cast<void*>(t_bound_lo), t_bound_hi - t_bound_lo, PROT_READ | PROT_WRITE);
  t_bound_lo = 0;
  t_bound_hi = 0;
}

// The process's first thread's stack grows as it is used: pages below its deepest use so far
// are not mapped yet, and must be before they can be made a guard.
// (Counted: under AddressSanitizer the frames may lie elsewhere.)
constexpr std::size_t kGrowStep = 16 * 1024;
[[gnu::noinline]] void grow_stack(std::size_t steps) {
  volatile char pad[kGrowStep];
  pad[0] = 0;
  if (steps > 1) grow_stack(steps - 1);
  asm volatile("" : : "r"(pad) : "memory");
}

bool on_guard(std::uintptr_t a, std::uintptr_t bottom, std::size_t guard) {
  return bottom != 0 && a < bottom && bottom - a <= guard;
}

}  // namespace

std::size_t context_stack_bytes(std::size_t limit) {
  return round_to_pages(kFrameScale * (kLocalMemoryBytes + limit) + kRuntimeBytes);
}

guarded_stack::~guarded_stack() {
  if (mapping_ != nullptr) munmap(mapping_, mapped_);
}

bool guarded_stack::map(std::size_t bytes, std::size_t serial) {
  guard_ = kGuardBytes;
  mapped_ = kGuardBytes + bytes + kColourBytes;
  // Stack tops at one offset in their pages would all fall into the same cache sets: every
  // switch would then miss. Each stack starts a different number of cache lines lower.
  colour_ = (serial * 17 % (kColourBytes / 64)) * 64;
  void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return false;
  mapping_ = m;
  // A thread that overruns its stack faults here; without the guard it would write on.
  if (mprotect(m, kGuardBytes, PROT_NONE) != 0) return false;
  usable_ = bytes;
  return true;
}

bool guarded_stack::guards(const void* addr) const {
  return on_guard(reinterpret_cast<std::uintptr_t>(addr),
                  reinterpret_cast<std::uintptr_t>(mapping_) + guard_, guard_);
}

void note_thread_stack() {
  if (t_own_bottom != 0) return;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* lo = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (pthread_attr_getstack(&attr, &lo, &size) == 0 &&
      pthread_attr_getguardsize(&attr, &guard) == 0) {
    // A thread's guard lies at the low end of what it reports as its stack; below the process's
    // first thread's stack the system keeps a gap instead. Either way a frame that runs past the
    // end faults within about a local memory's size of it.
    const std::size_t g = std::max(guard, page_bytes());
    t_own_bottom = reinterpret_cast<std::uintptr_t>(lo) + g;
    t_own_guard = g + kGuardBytes;
  }
  pthread_attr_destroy(&attr);
}

bool on_own_stack_guard(const void* addr) {
  const auto a = reinterpret_cast<std::uintptr_t>(addr);
  return on_guard(a, t_own_bottom, t_own_guard) || (a >= t_bound_lo && a < t_bound_hi);
}

void bound_own_stack(std::size_t bytes) {
  const char here = 0;
  const auto sp = reinterpret_cast<std::uintptr_t>(&here);
  const std::size_t page = page_bytes();
  if (sp < bytes + kGuardBytes) return;
  const std::uintptr_t top = (sp - bytes) / page * page;
  if (t_bound_hi != 0 && t_bound_hi <= top && top - t_bound_hi <= kBoundSlack) return;  // in place
  lift_bound();
  // Where the system's own guard is nearer (a small stack), it is the bound.
  if (t_own_bottom == 0 || top - kGuardBytes < t_own_bottom) return;
  void* const lo = reinterpret_cast<void*>(top - kGuardBytes);
  if (mprotect(lo, kGuardBytes, PROT_NONE) != 0) {
    grow_stack((sp - (top - kGuardBytes)) / kGrowStep + 1);
    if (mprotect(lo, kGuardBytes, PROT_NONE) != 0) return;
  }
  t_bound_lo = top - kGuardBytes;
  t_bound_hi = top;
}

bool lift_own_bound(const void* addr) {
  const auto a = reinterpret_cast<std::uintptr_t>(addr);
  if (a < t_bound_lo || a >= t_bound_hi) return false;
  lift_bound();
  return true;
}

}  // namespace internal
}  // namespace kivcu_hostrt
