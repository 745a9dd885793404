// Where a worker keeps the static __shared__ variables its blocks declare (shared_memory.h): each
// one gets pages of its own, its last byte at the end of a page and a guard (PROT_NONE) after it,
// so that an access past its end faults. fault.cpp takes the fault for the kernel's, traps.cpp
// reports it as a __shared__ access. Also the order ThreadSanitizer is to see between a worker's
// first pass through a declaration and the later ones.
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "internal.h"
#include "sanitizer.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

struct guarded_variable {
  const void* storage;  // the worker's thread_local that the translation declared
  std::size_t bytes;
  unsigned char* map;  // the variable's pages, then the guard
  std::size_t map_bytes;
  unsigned char* guard;
  unsigned char* start;  // where the variable lives, its end at the guard (or at most an
                         // alignment's slack before it)
};

struct guarded_set;
// A plain pointer to the calling thread's set, for the fault handler, which must not start a
// thread_local's construction.
thread_local const guarded_set* t_set = nullptr;

struct guarded_set {
  std::vector<guarded_variable> vars;
  guarded_set() = default;
  guarded_set(const guarded_set&) = delete;
  guarded_set& operator=(const guarded_set&) = delete;
  ~guarded_set() {
    t_set = nullptr;
    for (const guarded_variable& g : vars) munmap(g.map, g.map_bytes);
  }
};

thread_local std::unique_ptr<guarded_set> t_owner;

std::size_t page_bytes() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// An access up to a block's whole shared window past the end lands on the guard: beyond it the
// next mapping may be anything.
std::size_t guard_bytes() {
  const std::size_t page = page_bytes();
  return (kSharedMemoryPerBlock + page - 1) / page * page;
}

}  // namespace

void prepare_shared_guards() {
  if (t_owner) return;
  t_owner = std::make_unique<guarded_set>();
  t_owner->vars.reserve(16);
  t_set = t_owner.get();
}

void* guarded_shared(void* storage, std::size_t bytes, std::size_t align) {
  if (const guarded_set* const s = t_set) {  // each thread of each block passes here
    for (const guarded_variable& g : s->vars) {
      if (g.storage == storage && g.bytes == bytes) return g.start;
    }
  }
  const std::size_t page = page_bytes();
  if (bytes == 0 || align == 0 || align > page) return storage;
  prepare_shared_guards();
  const std::size_t data = (bytes + page - 1) / page * page;
  const std::size_t total = data + guard_bytes();
  void* const m =
      mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return storage;  // unguarded: the check is lost, not the kernel
  unsigned char* const map = static_cast<unsigned char*>(m);
  if (mprotect(map, data, PROT_READ | PROT_WRITE) != 0) {
    munmap(map, total);
    return storage;
  }
  const std::uintptr_t start =
      (reinterpret_cast<std::uintptr_t>(map + data) - bytes) & ~(std::uintptr_t{align} - 1);
  t_owner->vars.push_back(
      {storage, bytes, map, total, map + data, reinterpret_cast<unsigned char*>(start)});
  return t_owner->vars.back().start;
}

bool on_shared_guard(std::uintptr_t address, std::uintptr_t* start, std::size_t* bytes) {
  const guarded_set* const s = t_set;
  if (s == nullptr) return false;
  for (const guarded_variable& g : s->vars) {
    const auto guard = reinterpret_cast<std::uintptr_t>(g.guard);
    if (address >= guard && address < reinterpret_cast<std::uintptr_t>(g.map) + g.map_bytes) {
      *start = reinterpret_cast<std::uintptr_t>(g.start);
      *bytes = g.bytes;
      return true;
    }
  }
  return false;
}

}  // namespace internal

namespace detail {

namespace {
// The variable whose place the calling worker has just made: its first pass through the
// declaration, which the block's other threads are to come after.
thread_local const void* t_just_placed = nullptr;
}  // namespace

void* place_shared(void* storage, std::size_t bytes, std::size_t align) {
  t_just_placed = storage;
  return internal::guarded_shared(storage, bytes, align);
}

void order_shared_enter(const void* storage) {
  internal::order_acquire(storage);
}

void order_shared_leave(const void* storage) {
  if (t_just_placed != storage) return;
  t_just_placed = nullptr;
  internal::order_release(storage);
}

}  // namespace detail
}  // namespace kivcu_hostrt
