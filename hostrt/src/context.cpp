// Contexts: stacks with a guard below them, reserved without committing memory, made on demand and
// kept by their worker for the next block, and the hand-written switch between them.
#include "context.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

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
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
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

std::size_t page_bytes() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t round_to_pages(std::size_t n) {
  const std::size_t page = page_bytes();
  return (n + page - 1) / page * page;
}

thread_local const context_store* t_watched = nullptr;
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

context* new_context(context_store& s, void (*entry)(), std::size_t bytes) {
  context* c = nullptr;
  while (!s.free.empty() && c == nullptr) {
    c = s.free.back();
    s.free.pop_back();
    if (c->usable < bytes) {  // made for a smaller stack limit: dropped
      const auto it = std::find_if(s.stacks.begin(), s.stacks.end(),
                                   [c](const std::unique_ptr<context>& o) { return o.get() == c; });
      if (it != s.stacks.end()) s.stacks.erase(it);
      c = nullptr;
    }
  }
  if (c == nullptr) {
    auto owned = std::make_unique<context>();
    owned->guard = kGuardBytes;
    owned->mapped = kGuardBytes + bytes;
    void* m = mmap(nullptr, owned->mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    owned->mapping = m;
    // A thread that overruns its stack faults here.
    if (mprotect(m, kGuardBytes, PROT_NONE) != 0) throw std::bad_alloc();
    owned->bottom = static_cast<char*>(m) + kGuardBytes;
    owned->size = bytes;
    owned->usable = bytes;
#if defined(KIVCU_HOSTRT_TSAN)
    owned->tsan = __tsan_create_fiber(0);
#endif
    c = owned.get();
    s.stacks.push_back(std::move(owned));
  }
  c->bottom = static_cast<char*>(c->mapping) + c->guard;
  c->size = c->usable;
  char* top = static_cast<char*>(const_cast<void*>(c->bottom)) + c->size;
#if defined(KIVCU_HOSTRT_ASM_SWITCH)
  // The frame kivcu_hostrt_switch returns through: control words, six registers, then the entry
  // as return address, above it a null return address for the entry itself. The entry starts
  // with the stack aligned as after a call.
  auto* sp = reinterpret_cast<std::uint64_t*>(top - 72);
  unsigned mxcsr = 0;
  unsigned short fpucw = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("fnstcw %0" : "=m"(fpucw));
  sp[0] = mxcsr | (static_cast<std::uint64_t>(fpucw) << 32);
  for (int k = 1; k <= 6; ++k) sp[k] = 0;
  sp[7] = reinterpret_cast<std::uint64_t>(entry);
  sp[8] = 0;
  c->sp = sp;
#else
  getcontext(&c->uc);
  c->uc.uc_stack.ss_sp = const_cast<void*>(c->bottom);
  c->uc.uc_stack.ss_size = c->size;
  c->uc.uc_link = nullptr;
  makecontext(&c->uc, entry, 0);
  (void)top;
#endif
  return c;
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
  for (const auto& c : s->stacks) {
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
