// Contexts: stacks with a guard below them, reserved without committing memory, made on demand and
// kept by their worker for the next block, and the hand-written switch between them.
#include "context.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "internal.h"

#if defined(KIVCU_HOSTRT_ASM_SWITCH)
asm(R"(
  .text
  .p2align 4
  .globl kivcu_hostrt_switch
  .hidden kivcu_hostrt_switch
  .type kivcu_hostrt_switch, @function
kivcu_hostrt_switch:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size kivcu_hostrt_switch, .-kivcu_hostrt_switch
)");
#endif

namespace kivcu_hostrt {
namespace internal {
namespace {

// CUDA's local memory per thread: a frame this large must run on any stack.
constexpr std::size_t kLocalMemoryBytes = 512 * 1024;
#if defined(KIVCU_HOSTRT_ASAN)
constexpr std::size_t kFrameScale = 2;  // instrumented frames are larger
constexpr std::size_t kRuntimeBytes = 1024 * 1024;
#else
constexpr std::size_t kFrameScale = 1;
constexpr std::size_t kRuntimeBytes = 64 * 1024;
#endif
// Below every stack: a frame of up to the local memory's size that starts on the stack and runs
// past its end lands here, not on a neighbour's stack. Address space only, no memory.
constexpr std::size_t kGuardBytes = 2 * kLocalMemoryBytes;
// Above every stack: room for its top to start lower (see context_pool::make).
constexpr std::size_t kColourBytes = 16 * 1024;

std::size_t page_bytes() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t round_to_pages(std::size_t n) {
  const std::size_t page = page_bytes();
  return (n + page - 1) / page * page;
}

thread_local context_store* t_watched = nullptr;
// The calling thread's own stack: its lowest usable byte, and how far below it counts as its guard.
thread_local std::uintptr_t t_own_bottom = 0;
thread_local std::size_t t_own_guard = 0;

bool on_guard(std::uintptr_t a, std::uintptr_t bottom, std::size_t guard) {
  return bottom != 0 && a < bottom && bottom - a <= guard;
}

}  // namespace

std::size_t context_stack_bytes(std::size_t limit) {
  return round_to_pages(kFrameScale * (kLocalMemoryBytes + limit) + kRuntimeBytes);
}

context::~context() {
#if defined(KIVCU_HOSTRT_TSAN)
  if (mapping != nullptr && tsan != nullptr) __tsan_destroy_fiber(tsan);
#endif
  if (mapping != nullptr) munmap(mapping, mapped);
}

namespace {

// The contexts every worker draws from, bounded by the process's budget of memory mappings (each
// context is two: its stack and its guard). A block takes all its contexts at once and waits
// while the pool cannot serve it: were threads to take one each as they start, two blocks half
// served could wait for each other forever. Contexts outlive launches; only a change of the stack
// size (cudaLimitStackSize) replaces them.
class context_pool {
 public:
  context_pool() : capacity_(capacity()) {}
  context_pool(const context_pool&) = delete;
  context_pool& operator=(const context_pool&) = delete;

  // Makes sure n contexts of `bytes` exist, mapping what is missing now; false if the budget or
  // the system refuses them.
  bool reserve(int n, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    return reserve_locked(static_cast<std::size_t>(n), bytes);
  }

  bool take(std::size_t n, std::size_t bytes, std::vector<context*>& out) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (bytes != bytes_) resize_locked(bytes);
      if (free_.size() >= n) break;
      // More are made while the budget lasts (a refusal of the system only means waiting);
      // else every context is held by a block that gives them all back: wait for those, unless
      // none is out (then waiting is in vain).
      const std::size_t out_now = made_ - free_.size();
      reserve_locked(std::min(capacity_, out_now + n), bytes);
      if (free_.size() >= n) break;
      if (made_ - free_.size() == 0) return false;
      freed_.wait(lock);
    }
    out.assign(free_.end() - static_cast<std::ptrdiff_t>(n), free_.end());
    free_.resize(free_.size() - n);
    return true;
  }

  void give(std::vector<context*>& cs) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (context* c : cs) {
        if (c->usable == bytes_) {
          free_.push_back(c);
        } else {
          delete c;
          --made_;
        }
      }
    }
    cs.clear();
    freed_.notify_all();
  }

 private:
  static std::size_t capacity() {
#if defined(KIVCU_HOSTRT_TSAN)
    // ThreadSanitizer keeps each context as a thread of its own, and runs out of those (and of
    // memory) long before the mappings run out.
    return std::min<std::size_t>(mappings().context_stacks, 4 * 1023);
#else
    return mappings().context_stacks;
#endif
  }

  // Contexts of another stack size are replaced: the free ones now, the others as they return.
  void resize_locked(std::size_t bytes) {
    for (context* c : free_) delete c;
    made_ -= free_.size();
    free_.clear();
    bytes_ = bytes;
  }

  bool reserve_locked(std::size_t n, std::size_t bytes) {
    if (bytes != bytes_) resize_locked(bytes);
    if (n > capacity_) return false;
    while (made_ < n) {
      context* c = make(bytes);
      if (c == nullptr) return false;
      free_.push_back(c);
      ++made_;
    }
    return true;
  }

  context* make(std::size_t bytes) {
    auto c = std::make_unique<context>();
    c->guard = kGuardBytes;
    c->mapped = kGuardBytes + bytes + kColourBytes;
    // Stack tops at one offset in their pages would all fall into the same cache sets: every
    // switch would then miss. Each context starts a different number of cache lines lower.
    c->colour = (colours_++ * 17 % (kColourBytes / 64)) * 64;
    void* m = mmap(nullptr, c->mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    c->mapping = m;
    // A thread that overruns its stack faults here; without the guard it would write on.
    if (mprotect(m, kGuardBytes, PROT_NONE) != 0) return nullptr;
    c->bottom = static_cast<char*>(m) + kGuardBytes;
    c->size = bytes + kColourBytes;
    c->usable = bytes;
    return c.release();
  }

  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<context*> free_;
  std::size_t made_ = 0;  // contexts that exist, free or held
  std::size_t colours_ = 0;
  std::size_t bytes_ = 0;  // their stacks' size
};

// Never destroyed: a kernel may be launched from a static object's destructor at exit.
context_pool& pool() {
  static context_pool* const p = new context_pool;
  return *p;
}

}  // namespace

namespace {
void prime(context* c, void (*entry)()) {
#if defined(KIVCU_HOSTRT_TSAN)
  // Made when a block first runs a thread on it, not when the launch reserves it: a launch that
  // never synchronises (say, in a child forked from a threaded process, where ThreadSanitizer's
  // own locks may be left held) then asks nothing of the sanitizer.
  if (c->tsan == nullptr) c->tsan = __tsan_create_fiber(0);
#endif
  c->bottom = static_cast<char*>(c->mapping) + c->guard;
  c->size = c->mapped - c->guard;
#if defined(KIVCU_HOSTRT_ASAN)
  // The frames of the context's last thread (parked, or dropped) leave their poison behind.
  __asan_unpoison_memory_region(c->bottom, c->size);
#endif
  char* top = static_cast<char*>(const_cast<void*>(c->bottom)) + c->size - c->colour;
#if defined(KIVCU_HOSTRT_ASM_SWITCH)
  // The frame kivcu_hostrt_switch returns through: six registers, then the entry as return
  // address, above it a null return address for the entry itself. The entry starts with the
  // stack aligned as after a call.
  auto* sp = reinterpret_cast<std::uint64_t*>(top - 64);
  for (int k = 0; k < 6; ++k) sp[k] = 0;
  sp[6] = reinterpret_cast<std::uint64_t>(entry);
  sp[7] = 0;
  c->sp = sp;
#else
  getcontext(&c->uc);
  c->uc.uc_stack.ss_sp = const_cast<void*>(c->bottom);
  c->uc.uc_stack.ss_size = c->size;
  c->uc.uc_link = nullptr;
  makecontext(&c->uc, entry, 0);
  (void)top;
#endif
}
}  // namespace

void restart_contexts(context_store& s, int n, void (*entry)()) {
  for (int i = 0; i < n; ++i) prime(s.held[static_cast<std::size_t>(i)], entry);
}

bool hold_contexts(context_store& s, int n, std::size_t bytes, void (*entry)()) {
  if (s.held_bytes == bytes && s.held.size() >= static_cast<std::size_t>(n)) return true;
  give_back_contexts(s, false);  // never wait for more while holding some
  if (!pool().take(static_cast<std::size_t>(n), bytes, s.held)) return false;
  for (context* c : s.held) prime(c, entry);
  s.held_bytes = bytes;
  ++s.version;
  return true;
}

void give_back_contexts(context_store& s, bool abandoned) {
#if defined(KIVCU_HOSTRT_ASAN)
  // Frames dropped without returning leave their poison on the stack.
  if (abandoned) {
    for (context* c : s.held) {
      __asan_unpoison_memory_region(static_cast<char*>(c->mapping) + c->guard,
                                    c->mapped - c->guard);
    }
  }
#endif
#if defined(KIVCU_HOSTRT_TSAN)
  // A fiber left by a jump (out of a fault's signal handler, or an assert) keeps ThreadSanitizer's
  // record of where it was, inside that handler too, which would make every allocation of the
  // context's next thread a signal-unsafe call: the next thread gets a fiber made anew.
  if (abandoned) {
    for (context* c : s.held) {
      if (c->tsan != nullptr) __tsan_destroy_fiber(c->tsan);
      c->tsan = nullptr;
    }
  }
#endif
#if !defined(KIVCU_HOSTRT_ASAN) && !defined(KIVCU_HOSTRT_TSAN)
  (void)abandoned;
#endif
  if (s.held.empty()) return;
  pool().give(s.held);
  s.held_bytes = 0;
  ++s.version;
}

bool reserve_contexts(int n, std::size_t stack_limit) {
  return pool().reserve(n, context_stack_bytes(stack_limit));
}

void give_back_worker_contexts() {
  if (t_watched != nullptr) give_back_contexts(*t_watched, false);
}

void watch_stacks(context_store* s) {
  t_watched = s;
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

bool on_stack_guard(const void* addr) {
  const auto a = reinterpret_cast<std::uintptr_t>(addr);
  if (on_guard(a, t_own_bottom, t_own_guard)) return true;
  const context_store* s = t_watched;
  if (s == nullptr) return false;
  for (const context* c : s->held) {
    if (on_guard(a, reinterpret_cast<std::uintptr_t>(c->mapping) + c->guard, c->guard)) return true;
  }
  return false;
}

void adopt_worker_stack(context_store& s) {
#if defined(KIVCU_HOSTRT_TSAN)
  s.main.tsan = __tsan_get_current_fiber();
#else
  (void)s;
#endif
}

}  // namespace internal
}  // namespace kivcu_hostrt
