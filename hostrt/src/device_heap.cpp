// The device heap: what malloc and free in a kernel reach. On a GPU a kernel's malloc takes device
// memory from a heap of cudaLimitMallocHeapSize bytes (8 MiB unless set), and what it returns may
// be passed to the next launch, whose kernel frees it. Here, while a work item runs, malloc,
// calloc, realloc and free of kernel code are served from a range of address space the runtime
// reserves for them and publishes as device memory that a kernel of every device reaches (as
// managed memory is), so that the launcher takes such a pointer as an argument. Every other call,
// and every call outside a kernel, goes to the C library's allocator; free and realloc tell the
// two apart by address, so memory of either kind may be released anywhere (a kernel's heap
// memory also by host code, which on a GPU only a kernel may do).
//
// operator new in a kernel (and so every allocation of the runtime itself, which uses new while
// it switches a block's threads) stays on the C library's heap: it is told apart by the caller of
// malloc, which then lies in operator new.
//
// Builds with AddressSanitizer or ThreadSanitizer do without: a sanitizer replaces malloc itself,
// so there kernel code allocates host memory, which a launch refuses as an argument.
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "internal.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KIVCU_HOSTRT_SANITIZED_MALLOC 1
#endif
#endif
#if (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)) && \
    !defined(KIVCU_HOSTRT_SANITIZED_MALLOC)
#define KIVCU_HOSTRT_SANITIZED_MALLOC 1
#endif

namespace kivcu_hostrt {
namespace internal {

#if defined(KIVCU_HOSTRT_SANITIZED_MALLOC)

bool device_heap_served() {
  return false;
}
std::size_t device_heap_used() {
  return 0;
}
std::mutex& device_heap_mutex() {
  static std::mutex unused;
  return unused;
}

#else

namespace {

constexpr std::size_t kHeapReserve = 64ULL << 30;     // address space; memory only as touched
constexpr std::size_t kHeapReserveFloor = 256 << 20;  // or at least, where that is refused
constexpr std::size_t kHeader = 16;                   // keeps blocks aligned as malloc's are
constexpr int kClasses = 48;                          // 16 B << k

// A block is its header (size class and the size asked for) and the bytes handed out; a free
// block links to the next free one of its class through its first bytes. What counts against
// the limit is the sizes asked for, as on a GPU.
struct header {
  int size_class;
  std::size_t asked;
};
static_assert(sizeof(header) <= kHeader, "the header fits before the block");

struct heap_state {
  std::uintptr_t next = 0;    // unused tail
  std::size_t used = 0;       // bytes asked for by the blocks handed out
  void* free[kClasses] = {};  // per class
};
// Constant-initialised, so that a free during start-up or at exit finds them.
std::atomic<std::uintptr_t> g_lo{0};  // published before g_hi: the address test takes no lock
std::atomic<std::uintptr_t> g_hi{0};
std::mutex g_heap_mu;
heap_state g_heap;

bool in_heap(const void* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return a < g_hi.load(std::memory_order_acquire) && a >= g_lo.load(std::memory_order_relaxed);
}

int size_class(std::size_t total) {
  int k = 0;
  while ((std::size_t{16} << k) < total) ++k;
  return k;
}

// The body of operator new, where a call of malloc from it returns to.
struct caller_range {
  std::uintptr_t lo = 0;
  std::uintptr_t hi = 0;
};
caller_range new_range() {
  caller_range r;
  void* (*const op)(std::size_t) = &::operator new;
  Dl_info info{};
  void* entry = nullptr;
  r.lo = reinterpret_cast<std::uintptr_t>(op);
  r.hi = r.lo + 256;  // if the symbol table cannot tell: operator new is a short loop
  const int found = dladdr1(reinterpret_cast<void*>(op), &info, &entry, RTLD_DL_SYMENT);
  const auto* sym = static_cast<const ElfW(Sym)*>(entry);
  if (found != 0 && sym != nullptr && sym->st_size != 0) {
    r.lo = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    r.hi = r.lo + sym->st_size;
  }
  return r;
}
// Read at start-up, before any kernel runs.
const caller_range g_new = new_range();

bool from_kernel_code(const void* caller) {
  if (!detail::tls.in_item) return false;
  const auto a = reinterpret_cast<std::uintptr_t>(caller);
  return a < g_new.lo || a >= g_new.hi;
}

header header_of(const void* p) {
  header hd{};
  std::memcpy(&hd, static_cast<const unsigned char*>(p) - kHeader, sizeof hd);
  return hd;
}

void* heap_alloc(std::size_t n) {
  if (n > (std::size_t{1} << 46)) return nullptr;
  const int k = size_class(n + kHeader);
  const std::size_t bytes = std::size_t{16} << k;
  heap_state& h = g_heap;
  // The launch's device sets the limit, which holds from now until the device is reset (as on
  // a GPU once a kernel has used the heap); all devices share the heap.
  const int device = launch_device();
  freeze_limit(device, cudaLimitMallocHeapSize);
  const std::size_t limit = device_limit(device, cudaLimitMallocHeapSize);
  std::lock_guard<std::mutex> lock(g_heap_mu);
  if (n > limit || h.used > limit - n) return nullptr;
  // The heap's blocks are device memory: they count against the devices' memory as
  // cudaMalloc's do, given back when freed.
  if (!hold_device_memory(n)) return nullptr;
  unsigned char* block = nullptr;
  if (h.free[k] != nullptr) {
    block = static_cast<unsigned char*>(h.free[k]);
    std::memcpy(&h.free[k], block + kHeader, sizeof(void*));
  } else {
    if (g_lo.load(std::memory_order_relaxed) == 0) {
      // Less where the system (or a tool such as valgrind) refuses so much address space.
      std::size_t reserve = kHeapReserve;
      void* p = MAP_FAILED;
      for (; reserve >= kHeapReserveFloor; reserve /= 2) {
        p = mmap(nullptr, reserve, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) break;
      }
      if (p == MAP_FAILED) {
        give_back_device_memory(n);
        return nullptr;
      }
      const auto lo = reinterpret_cast<std::uintptr_t>(p);
      publish_device_range(lo, reserve);
      h.next = lo;
      g_lo.store(lo, std::memory_order_relaxed);
      g_hi.store(lo + reserve, std::memory_order_release);
    }
    if (h.next + bytes > g_hi.load(std::memory_order_relaxed)) {
      give_back_device_memory(n);
      return nullptr;
    }
    block = reinterpret_cast<unsigned char*>(h.next);
    h.next += bytes;
  }
  h.used += n;
  const header hd{k, n};
  std::memcpy(block, &hd, sizeof hd);
  return block + kHeader;
}

void heap_free(void* p) {
  unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
  const header hd = header_of(p);
  std::lock_guard<std::mutex> lock(g_heap_mu);
  std::memcpy(block + kHeader, &g_heap.free[hd.size_class], sizeof(void*));
  g_heap.free[hd.size_class] = block;
  g_heap.used -= hd.asked;
  give_back_device_memory(hd.asked);
}

}  // namespace

bool device_heap_served() {
  return true;
}

std::size_t device_heap_used() {
  std::lock_guard<std::mutex> lock(g_heap_mu);
  return g_heap.used;
}

std::mutex& device_heap_mutex() {
  return g_heap_mu;
}

#endif

}  // namespace internal
}  // namespace kivcu_hostrt

#if !defined(KIVCU_HOSTRT_SANITIZED_MALLOC)

extern "C" {
void* __libc_malloc(std::size_t n);                    // NOLINT(bugprone-reserved-identifier)
void __libc_free(void* p);                             // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(std::size_t n, std::size_t size);  // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void* p, std::size_t n);          // NOLINT(bugprone-reserved-identifier)

namespace heap = kivcu_hostrt::internal;

void* malloc(std::size_t n) {
  if (heap::from_kernel_code(__builtin_return_address(0))) {
    void* p = heap::heap_alloc(n);
    if (p == nullptr) errno = ENOMEM;
    return p;
  }
  return __libc_malloc(n);
}

void free(void* p) {
  if (heap::in_heap(p)) {
    heap::heap_free(p);
    return;
  }
  __libc_free(p);
}

void* calloc(std::size_t n, std::size_t size) {
  if (heap::from_kernel_code(__builtin_return_address(0))) {
    if (size != 0 && n > static_cast<std::size_t>(-1) / size) {
      errno = ENOMEM;
      return nullptr;
    }
    void* p = heap::heap_alloc(n * size);
    if (p == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    return std::memset(p, 0, n * size);
  }
  return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t n) {
  const bool kernel = heap::from_kernel_code(__builtin_return_address(0));
  if (p == nullptr && kernel) return malloc(n);
  if (!heap::in_heap(p)) return __libc_realloc(p, n);
  // Heap memory stays in the heap, wherever it is resized.
  const std::size_t had = heap::header_of(p).asked;
  void* q = heap::heap_alloc(n);
  if (q == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(q, p, std::min(had, n));
  heap::heap_free(p);
  return q;
}
}  // extern "C"

#endif
