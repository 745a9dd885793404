// Contexts: stacks with a guard page below them, made on demand and kept by their worker for the
// next block, and the hand-written switch between them.
#include "context.h"

#include <sys/mman.h>
#include <unistd.h>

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

#if defined(KIVCU_HOSTRT_ASAN)
constexpr std::size_t kStackBytes = 1024 * 1024;  // instrumented frames are larger
#else
constexpr std::size_t kStackBytes = 256 * 1024;
#endif

}  // namespace

context::~context() {
#if defined(KIVCU_HOSTRT_TSAN)
  if (mapping != nullptr && tsan != nullptr) __tsan_destroy_fiber(tsan);
#endif
  if (mapping != nullptr) munmap(mapping, mapped);
}

context* new_context(context_store& s, void (*entry)()) {
  context* c = nullptr;
  if (!s.free.empty()) {
    c = s.free.back();
    s.free.pop_back();
  } else {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto owned = std::make_unique<context>();
    owned->mapped = kStackBytes + page;
    void* m = mmap(nullptr, owned->mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    owned->mapping = m;
    mprotect(m, page, PROT_NONE);  // a thread that overruns its stack faults here
    owned->bottom = static_cast<char*>(m) + page;
    owned->size = kStackBytes;
#if defined(KIVCU_HOSTRT_TSAN)
    owned->tsan = __tsan_create_fiber(0);
#endif
    c = owned.get();
    s.stacks.push_back(std::move(owned));
  }
#if defined(KIVCU_HOSTRT_ASAN)
  // A stack left by a block that was abandoned may still carry its frames' poison.
  __asan_unpoison_memory_region(c->bottom, c->size);
#endif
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

void adopt_worker_stack(context_store& s) {
#if defined(KIVCU_HOSTRT_TSAN)
  s.main.tsan = __tsan_get_current_fiber();
#else
  (void)s;
#endif
}

}  // namespace internal
}  // namespace kivcu_hostrt
