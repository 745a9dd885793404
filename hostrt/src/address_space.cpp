// Where device memory lives. Each space (one per device, one shared by managed and page-locked
// host memory) takes its allocations from large ranges of address space reserved inaccessible;
// only the bodies of live allocations are ever readable or writable. So an access from a kernel
// past the end of an allocation lands on the guard that follows it, an access to released memory
// lands on pages made inaccessible again, and both fault; fault.cpp turns that fault into the
// error a GPU reports. Reserved ranges cost address space only, and a fault anywhere in them is
// known to be device memory without a lock, which a signal handler needs.
//
// Each reservation lies between two more, wide and never made accessible: a wild pointer made from
// a device pointer by a 32-bit index that overflowed (an int index times an element of up to 16
// bytes reaches 2^35 bytes either way) or by a misplaced sign lands there, not in host memory,
// and faults. They cost address space only; where it is short (under ThreadSanitizer, whose
// program ranges are a few TiB, or with many devices reserving at once) they are narrower, down
// to none where the system refuses them.
//
// Why not the heap with a check in every access: kernels are plain C++ reading plain pointers,
// and the library's own loops must stay as fast as a hand-written one; the hardware checks pages
// for free. The price is page granularity: an overrun shorter than the alignment slack, and
// any access from host code, are not caught (AddressSanitizer catches those, see
// docs/host-runtime.md).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <new>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

constexpr std::size_t kAlignment = 256;  // what cudaMalloc guarantees
// A space's first reservation is small and each next one twice the last, up to kArenaBytes: a
// process with thousands of emulated devices (KIVCUDA_HOST_DEVICES) then reserves 256 MiB of
// address space per device it uses, not 64 GiB (which would be more than the process has, and
// under ThreadSanitizer more than it leaves to the program).
constexpr std::size_t kArenaFirst = 256 << 20;
constexpr std::size_t kArenaBytes = 64ULL << 30;  // address space reserved at a time, at most
constexpr std::size_t kArenaFloor = 256 << 20;    // or at least, where that is refused
constexpr std::size_t kGuardBytes = 64 << 10;     // inaccessible pages after every allocation
// The wide guards on both sides of a reservation, and the address space all of them may take.
#if defined(KIVCU_HOSTRT_TSAN)
// ThreadSanitizer's program ranges: mappings go to its 1.5 TiB one below the stack. An int index
// times a 4-byte element still lands on the guard.
constexpr std::size_t kWideGuard = 1ULL << 34;
constexpr std::size_t kWideGuardTotal = 384ULL << 30;
#else
constexpr std::size_t kWideGuard = 1ULL << 36;
constexpr std::size_t kWideGuardTotal = 16ULL << 40;
#endif
constexpr std::size_t kHugePage = 2 << 20;            // transparent huge page size on x86-64
constexpr std::size_t kHugeFrom = 4 << 20;            // allocations that get huge pages
constexpr std::size_t kQuarantineSlots = 4096;        // released slots kept out of use ...
constexpr std::size_t kQuarantineBytes = 8ULL << 30;  // ... or this much address space
// Room for every device's space and the shared one, each grown several times.
constexpr int kMaxArenas = 2 * kMaxDevices;
// Every guarded allocation is a mapping of its own between inaccessible ones, and the system
// limits a process's mappings (see mappings()). Past the budget's guarded allocations, those up
// to kDenseLargeUpTo share the pages of dense blocks instead, without guards between them: small
// ones blocks of 4 MiB, larger ones blocks of 32 pieces of their size class, page-aligned so that
// a released piece gives its pages back. Larger allocations stay guarded; a few thousand of them
// are more memory than a machine has.
constexpr std::size_t kDenseUpTo = 64 << 10;
constexpr std::size_t kDenseLargeUpTo = 1 << 20;
constexpr std::size_t kDenseBlock = 4 << 20;
constexpr std::size_t kLargePiecesPerBlock = 32;
// A released small region stays accessible until the next launch, for the next allocation of its
// size to take at no cost: the library's wrappers allocate and release their temporaries on every
// call, and a system call per release would cost more than a small reduction does. Before a kernel
// runs, every such region is made inaccessible, so a kernel that uses released memory still faults.
// What goes uncaught is a stale pointer to memory that an allocation of exactly the same size took
// back before the launch; it aliases live memory, as it does on a GPU, whose allocator reuses too.
constexpr std::size_t kReuseUpTo = 1 << 20;
constexpr std::size_t kReuseSlots = 16;  // per space

// Published for the signal handler: entries are written before the count that covers them.
struct arena {
  std::atomic<std::uintptr_t> lo{0};
  std::atomic<std::uintptr_t> hi{0};
  std::atomic<int> space{kNoSpace};
};
arena g_arenas[kMaxArenas];
std::atomic<int> g_arena_count{0};

// A block of shared pages for small allocations; released when its last piece is.
struct dense_block {
  region where;
  std::uintptr_t next;  // first unused byte
  std::size_t live;     // pieces not yet released
  std::size_t bytes;    // the block's size class
};

// The bookkeeping of one space; under memory().mu.
struct space_state {
  std::map<std::uintptr_t, dense_block> dense;    // by base
  std::map<std::size_t, std::uintptr_t> filling;  // by block size: where new pieces come from
  int arenas = 0;                                 // reserved so far
  std::uintptr_t next = 0;                        // unused tail of the newest arena
  std::uintptr_t end = 0;
  std::map<std::uintptr_t, std::size_t> free;  // released ranges, adjacent ones merged
  std::vector<region> unsealed;                // released, still accessible, oldest first
  std::deque<region> quarantine;               // oldest first
  std::size_t quarantined = 0;
};

std::map<int, space_state>& spaces() {
  static auto* const s = new std::map<int, space_state>;  // never destroyed, like the table
  return *s;
}

std::size_t page_size() {
  static const std::size_t p = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return p;
}

std::uintptr_t round_up(std::uintptr_t x, std::size_t a) {
  return (x + a - 1) / a * a;
}

void give_back(space_state& st, std::uintptr_t b, std::size_t n) {
  auto it = st.free.lower_bound(b);
  if (it != st.free.end() && b + n == it->first) {
    n += it->second;
    it = st.free.erase(it);
  }
  if (it != st.free.begin()) {
    auto before = std::prev(it);
    if (before->first + before->second == b) {
      before->second += n;
      return;
    }
  }
  st.free.emplace(b, n);
}

// Cuts need bytes starting at a multiple of align from [b, b + n), returning the rest.
std::uintptr_t cut(space_state& st, std::uintptr_t b, std::size_t n, std::size_t need,
                   std::size_t align) {
  const std::uintptr_t at = round_up(b, align);
  if (at - b > n || n - (at - b) < need) return 0;
  if (at > b) give_back(st, b, at - b);
  const std::uintptr_t rest = at + need;
  if (b + n > rest) give_back(st, rest, b + n - rest);
  return at;
}

std::uintptr_t take_free(space_state& st, std::size_t need, std::size_t align) {
  for (auto it = st.free.begin(); it != st.free.end(); ++it) {
    const std::uintptr_t b = it->first;
    const std::size_t n = it->second;
    const std::uintptr_t at = round_up(b, align);
    if (at - b <= n && n - (at - b) >= need) {
      st.free.erase(it);
      return cut(st, b, n, need, align);
    }
  }
  return 0;
}

std::uintptr_t take_fresh(space_state& st, std::size_t need, std::size_t align) {
  const std::uintptr_t at = round_up(st.next, align);
  if (st.next == 0 || at + need > st.end || at < st.next) return 0;
  if (at > st.next) give_back(st, st.next, at - st.next);
  st.next = at + need;
  return at;
}

std::size_t g_wide_guards = 0;  // address space the wide guards hold; under memory().mu

// Reserves bytes of address space with a wide guard of up to `guard` bytes on each side (halved
// while the system refuses it, or the total would pass kWideGuardTotal); the reservation's first
// byte, or MAP_FAILED.
void* reserve_guarded(std::size_t bytes, std::size_t guard) {
  guard = std::min(guard, (kWideGuardTotal - g_wide_guards) / 2);
  for (;; guard /= 2) {
    if (guard < kGuardBytes) guard = 0;
    void* p = mmap(nullptr, bytes + 2 * guard, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) {
      g_wide_guards += 2 * guard;
      return static_cast<unsigned char*>(p) + guard;
    }
    if (guard == 0) return MAP_FAILED;
  }
}

bool reserve_arena(int space, space_state& st, std::size_t need) {
  const int k = g_arena_count.load(std::memory_order_relaxed);
  if (k >= kMaxArenas) return false;
  // Smaller reservations where the system (or a tool such as valgrind) refuses a large one.
  const std::size_t least = std::max(kArenaFloor, round_up(need, kHugePage) + 2 * kHugePage);
  const std::size_t wanted = std::min(kArenaBytes, kArenaFirst << std::min(st.arenas, 8));
  std::size_t bytes = std::max(wanted, least);
  void* p = MAP_FAILED;
  for (;; bytes /= 2) {
    const std::size_t b = std::max(bytes, least);
    p = reserve_guarded(b, kWideGuard);
    if (p != MAP_FAILED || b == least) {
      bytes = b;
      break;
    }
  }
  if (p == MAP_FAILED) return false;
  install_fault_handler();
  const auto lo = reinterpret_cast<std::uintptr_t>(p);
  g_arenas[k].lo.store(lo, std::memory_order_relaxed);
  g_arenas[k].hi.store(lo + bytes, std::memory_order_relaxed);
  g_arenas[k].space.store(space, std::memory_order_relaxed);
  g_arena_count.store(k + 1, std::memory_order_release);
  ++st.arenas;
  if (st.next != 0 && st.end > st.next) give_back(st, st.next, st.end - st.next);
  st.next = lo + kGuardBytes;  // the first allocation has a guard before it too
  st.end = lo + bytes;
  return true;
}

void release_quarantine(space_state& st, std::size_t keep) {
  while (st.quarantine.size() > keep ||
         (!st.quarantine.empty() && st.quarantined > kQuarantineBytes)) {
    const region s = st.quarantine.front();
    st.quarantine.pop_front();
    st.quarantined -= s.bytes;
    give_back(st, s.base, s.bytes);
  }
}

std::size_t g_guarded = 0;  // live guarded slots, all spaces; under memory().mu

void* map_guarded(int space, space_state& st, std::size_t size, region* s);

std::size_t dense_block_bytes(std::size_t rounded) {
  std::size_t size_class = kDenseUpTo;
  while (size_class < rounded) size_class *= 2;
  return std::max(kDenseBlock, size_class * kLargePiecesPerBlock);
}

// Replacing the body with a fresh inaccessible mapping returns its memory to the system and
// makes every later access fault, until the range is handed out again.
void make_inaccessible(const region& s) {
  mmap(reinterpret_cast<void*>(s.base), s.body, PROT_NONE,
       MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
}

// A piece of a dense block: its region has no bytes of its own, only the block's base and the
// piece's first byte and size.
void* map_dense(int space, space_state& st, std::size_t size, region* s) {
  const bool large = size > kDenseUpTo;
  const std::size_t rounded = round_up(size, large ? page_size() : kAlignment);
  const std::size_t block_bytes = dense_block_bytes(rounded);
  std::uintptr_t& filling = st.filling[block_bytes];
  auto it = st.dense.find(filling);
  if (it == st.dense.end() ||
      it->second.next + rounded > it->second.where.base + it->second.where.body) {
    if (it != st.dense.end() && it->second.live == 0) {
      ++g_guarded;  // unmapped as the guarded region it is
      unmap_slot(space, it->second.where);
      st.dense.erase(it);
    }
    filling = 0;
    region block{};
    void* p = map_guarded(space, st, block_bytes, &block);
    if (p == nullptr) return nullptr;
    --g_guarded;  // counted as a block, not as one allocation
    try {
      it = st.dense.emplace(block.base, dense_block{block, block.base, 0, block_bytes}).first;
    } catch (const std::bad_alloc&) {
      make_inaccessible(block);
      throw;
    }
    filling = block.base;
  }
  dense_block& b = it->second;
  const std::uintptr_t at = b.next;
  b.next += rounded;
  b.live += 1;
  *s = region{b.where.base, 0, 0, large ? rounded : 0, at};
  return reinterpret_cast<void*>(at);
}

// Makes a released region inaccessible and puts it in the quarantine. If the bookkeeping cannot
// grow (std::bad_alloc), the range stays inaccessible and out of use for good: address space is
// given up, never the rule that released memory faults. The same holds for every range whose
// record could not be kept, below.
void seal(space_state& st, const region& s) {
  make_inaccessible(s);
  try {
    st.quarantine.push_back(s);
    st.quarantined += s.bytes;
    release_quarantine(st, kQuarantineSlots);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

std::atomic<int> g_unsealed{0};

void seal_released_now() {
  std::lock_guard<std::mutex> lock(memory().mu);
  for (auto& [space, st] : spaces()) {
    for (const region& s : st.unsealed) seal(st, s);
    g_unsealed.fetch_sub(static_cast<int>(st.unsealed.size()), std::memory_order_release);
    st.unsealed.clear();
  }
}

void* map_slot(int space, std::size_t size, region* s) {
  space_state& st = spaces()[space];
  if (g_guarded >= mappings().guarded_allocations && size <= kDenseLargeUpTo) {
    return map_dense(space, st, size, s);
  }
  return map_guarded(space, st, size, s);
}

namespace {
void* map_guarded(int space, space_state& st, std::size_t size, region* s) {
  // Large allocations start their body on a huge-page boundary, so that they can be given huge
  // pages: a kernel streaming through a large buffer then misses the TLB once per 2 MiB instead of
  // per 4 KiB. They are asked for only on request (KIVCUDA_HOST_HUGE_PAGES=1): measured on the
  // library's buffer operations, a huge-page buffer made the small random fills slower, not
  // faster.
  const std::size_t align = size >= kHugeFrom ? kHugePage : page_size();
  const std::size_t rounded = round_up(size, kAlignment);
  const std::size_t body = round_up(rounded, align);
  const std::size_t need = body + kGuardBytes;
  for (auto it = st.unsealed.rbegin(); it != st.unsealed.rend(); ++it) {
    // Only an allocation of the same size takes a released one back: a stale pointer into it
    // then aliases memory laid out as before. One of another size would leave a stale pointer
    // reaching live memory where it did not before, silently.
    if (it->body == body && it->used == rounded) {  // the most recent of its size: still cached
      *s = *it;
      s->size = size;
      st.unsealed.erase(std::next(it).base());
      g_unsealed.fetch_sub(1, std::memory_order_release);
      ++g_guarded;
      return reinterpret_cast<void*>(s->base + body - rounded);
    }
  }
  std::uintptr_t at = take_free(st, need, align);
  if (at == 0) at = take_fresh(st, need, align);
  if (at == 0) {
    release_quarantine(st, 0);  // out of fresh space: reuse before reserving more
    at = take_free(st, need, align);
  }
  if (at == 0 && reserve_arena(space, st, need)) at = take_fresh(st, need, align);
  if (at == 0) return nullptr;
  // A mapping of its own, without MAP_NORESERVE: the system accounts for the memory as it does
  // for the heap, so a request it cannot back fails here rather than at first touch.
  void* p = mmap(reinterpret_cast<void*>(at), body, PROT_READ | PROT_WRITE,
                 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    mmap(reinterpret_cast<void*>(at), body, PROT_NONE,
         MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    give_back(st, at, need);
    return nullptr;
  }
  static const bool huge_pages = env_int("KIVCUDA_HOST_HUGE_PAGES", 0) == 1;
  if (huge_pages && align == kHugePage) madvise(p, body, MADV_HUGEPAGE);
  *s = region{at, body, need, rounded};
  s->size = size;
  ++g_guarded;
  return reinterpret_cast<void*>(at + body - rounded);
}
}  // namespace

void unmap_slot(int space, const region& s) {
  space_state& st = spaces()[space];
  if (s.bytes == 0) {  // a piece of a dense block
    auto it = st.dense.find(s.base);
    if (it == st.dense.end()) return;
    // A large piece's pages go back to the system at once: its block may live on for long.
    if (s.used != 0) madvise(reinterpret_cast<void*>(s.first), s.used, MADV_DONTNEED);
    if (--it->second.live > 0 || it->first == st.filling[it->second.bytes]) return;
    const region block = it->second.where;
    st.dense.erase(it);
    ++g_guarded;  // unmapped below as the guarded region it is
    unmap_slot(space, block);
    return;
  }
  --g_guarded;
  if (s.body > kReuseUpTo) {
    seal(st, s);
    return;
  }
  try {
    st.unsealed.push_back(s);
  } catch (const std::bad_alloc&) {
    seal(st, s);
    return;
  }
  g_unsealed.fetch_add(1, std::memory_order_release);
  if (st.unsealed.size() > kReuseSlots) {
    // Out of the list before it is sealed: an inaccessible region must never be handed back.
    const region oldest = st.unsealed.front();
    st.unsealed.erase(st.unsealed.begin());
    g_unsealed.fetch_sub(1, std::memory_order_release);
    seal(st, oldest);
  }
}

void publish_device_range(std::uintptr_t lo, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(memory().mu);  // arenas are added under it
  const int k = g_arena_count.load(std::memory_order_relaxed);
  if (k >= kMaxArenas) return;
  install_fault_handler();
  g_arenas[k].lo.store(lo, std::memory_order_relaxed);
  g_arenas[k].hi.store(lo + bytes, std::memory_order_relaxed);
  g_arenas[k].space.store(kSharedSpace, std::memory_order_relaxed);
  g_arena_count.store(k + 1, std::memory_order_release);
}

bool released_allocation(std::uintptr_t a, std::uintptr_t* start, std::size_t* size) {
  for (const auto& [space, st] : spaces()) {
    const auto holds = [&](const region& r) {
      const std::uintptr_t first = r.base + r.body - r.used;
      if (r.bytes == 0 || a < first || a >= r.base + r.body) return false;
      *start = first;
      *size = r.size;
      return true;
    };
    for (auto it = st.quarantine.rbegin(); it != st.quarantine.rend(); ++it) {
      if (holds(*it)) return true;
    }
    for (const region& r : st.unsealed) {
      if (holds(r)) return true;
    }
  }
  return false;
}

int space_of(const void* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const int n = g_arena_count.load(std::memory_order_acquire);
  for (int k = 0; k < n; ++k) {
    if (a >= g_arenas[k].lo.load(std::memory_order_relaxed) &&
        a < g_arenas[k].hi.load(std::memory_order_relaxed)) {
      return g_arenas[k].space.load(std::memory_order_relaxed);
    }
  }
  return kNoSpace;
}

}  // namespace internal
}  // namespace kivcu_hostrt
