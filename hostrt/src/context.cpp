// Contexts and the switch between them: the hand-written switch of x86-64 and what a context's
// end tells ThreadSanitizer. The rest of the switch is inline in context.h; stacks are
// stack.cpp's, the pool of contexts context_pool.cpp's.
#include "context.h"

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

// The worker's own context has no stack of its own, and its fiber is the worker thread's.
context::~context() {
  if (stack.mapped() && tsan != nullptr) tsan_fiber_destroy(tsan);
}

void adopt_worker_stack(context_switcher& s) {
  if (kThreadSanitizer) s.main.tsan = tsan_fiber_current();
}

}  // namespace internal
}  // namespace kivcu_hostrt
