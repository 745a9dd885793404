// Contexts and the switch between them: where a kernel thread's registers wait while another runs,
// the frame a fresh context starts from, and what the sanitizers are told of each switch (the
// calls themselves are sanitizer.h's). The stack a context runs on is stack.h's; which contexts a
// worker holds is the pool's (context_pool.h); which one runs next is the block scheduler's.
// Private to hostrt/src.
#ifndef KIVCU_HOSTRT_CONTEXT_H
#define KIVCU_HOSTRT_CONTEXT_H

#include <cstddef>
#include <cstdint>

#include "sanitizer.h"
#include "stack.h"

// swapcontext saves and restores the signal mask with a system call on every switch; on x86-64 a
// switch of the callee-saved registers by hand costs a few nanoseconds instead.
#if defined(__x86_64__) && !defined(KIVCU_HOSTRT_UCONTEXT)
#define KIVCU_HOSTRT_ASM_SWITCH 1
/// Saves the callee-saved registers and the stack pointer on the current stack (its top stored in
/// *save), then restores the same from the stack whose top is `to` and returns there. The SSE and
/// x87 control words are not switched: a worker's contexts share them, as a GPU has no rounding
/// or exception modes to set per thread (restoring them cost more than the rest of the switch).
extern "C" void kivcu_hostrt_switch(void** save, void* to);
#else
#include <ucontext.h>
#endif

namespace kivcu_hostrt {
namespace internal {

struct context {
#if defined(KIVCU_HOSTRT_ASM_SWITCH)
  void* sp = nullptr;
#else
  ucontext_t uc{};
#endif
  guarded_stack stack;  // empty for the worker's own stack
  // The sanitizers' view: the stack's extent as AddressSanitizer last reported it, and the fiber
  // ThreadSanitizer keeps for the context.
  const void* bottom = nullptr;
  std::size_t size = 0;
  void* tsan = nullptr;

  context() = default;
  context(const context&) = delete;
  context& operator=(const context&) = delete;
  ~context();
};

/// A worker's side of a switch: its own stack, the context it left last, and how
/// ThreadSanitizer is to take a switch.
struct context_switcher {
  context main;  // the worker's own stack
  context* from = nullptr;
  // racecheck: __tsan_switch_to_fiber_no_sync, so that a switch orders nothing between threads
  // (0 otherwise: the switch is an order, and ThreadSanitizer sees only the pool's threads).
  unsigned switch_flags = 0;
};

/// The worker's own stack becomes its main context (before its first switch of a block).
void adopt_worker_stack(context_switcher& s);

/// Gives c a fresh start: entry() on its empty stack, the frames parked there dropped. Its fiber
/// stays: ThreadSanitizer makes and destroys one in about a millisecond.
inline void start_context(context& c, void (*entry)()) {
  // Made when a block first runs a thread on it, not when the launch reserves it: a launch that
  // never synchronises (say, in a child forked from a threaded process, where ThreadSanitizer's
  // own locks may be left held) then asks nothing of the sanitizer.
  if (kThreadSanitizer && c.tsan == nullptr) c.tsan = tsan_fiber_create();
  char* const lowest = c.stack.lowest();
  const std::size_t extent = c.stack.extent();
  c.bottom = lowest;
  c.size = extent;
  // The frames of the context's last thread (parked, or dropped) leave their poison behind.
  asan_unpoison(lowest, extent);
  char* const top = lowest + extent - c.stack.colour();
#if defined(KIVCU_HOSTRT_ASM_SWITCH)
  // The frame kivcu_hostrt_switch returns through: six registers, then the entry as return
  // address, above it a null return address for the entry itself. The entry starts with the
  // stack aligned as after a call.
  auto* sp = reinterpret_cast<std::uint64_t*>(top - 64);
  for (int k = 0; k < 6; ++k) sp[k] = 0;
  sp[6] = reinterpret_cast<std::uint64_t>(entry);
  sp[7] = 0;
  c.sp = sp;
#else
  getcontext(&c.uc);
  c.uc.uc_stack.ss_sp = lowest;
  c.uc.uc_stack.ss_size = extent;
  c.uc.uc_link = nullptr;
  makecontext(&c.uc, entry, 0);
  (void)top;
#endif
}

/// c's frames are dropped without having returned (its next thread starts it afresh): the
/// sanitizers forget them.
inline void drop_frames(context& c) {
  asan_unpoison(c.stack.lowest(), c.stack.extent());
  // A fiber left by a jump (out of a fault's signal handler, or an assert) keeps
  // ThreadSanitizer's record of where it was, inside that handler too, which would make every
  // allocation of the context's next thread a signal-unsafe call: the next thread gets a fiber
  // made anew.
  if (kThreadSanitizer) {
    if (c.tsan != nullptr) tsan_fiber_destroy(c.tsan);
    c.tsan = nullptr;
  }
}

// What every context does first once it runs again (or for the first time) after a switch: tell
// AddressSanitizer which stack it left (fake: the stack it kept for the context left, if any).
inline void arrived(context_switcher& s, void* fake) {
  if (kAddressSanitizer) asan_switch_finish(fake, &s.from->bottom, &s.from->size);
}

// After a jump out of a fault taken on a context's stack (fault.cpp), the thread is back on the
// worker's own stack without a switch: AddressSanitizer is told so, or its leak check would scan
// the abandoned context's stack in place of the worker's and report what the worker's frames
// hold as leaked.
inline void back_on_worker_stack(context_switcher& s) {
  if (!kAddressSanitizer || s.main.bottom == nullptr) return;  // never left: nothing to tell
  asan_switch_for_good(s.main.bottom, s.main.size);
  asan_switch_finish(nullptr, nullptr, nullptr);
}

// The switch itself, with the sanitizers told which stack is entered and left.
inline void jump(context_switcher& s, context* from, context* to) {
  void* const fake = asan_switch_start(to->bottom, to->size);
  if (kAddressSanitizer) s.from = from;
#if defined(KIVCU_HOSTRT_ASM_SWITCH)
  // Read before ThreadSanitizer is told of the switch: from then on it counts what runs as the
  // context's thread.
  void* const sp = to->sp;
  tsan_fiber_switch(to->tsan, s.switch_flags);
  kivcu_hostrt_switch(&from->sp, sp);
#else
  tsan_fiber_switch(to->tsan, s.switch_flags);
  swapcontext(&from->uc, &to->uc);
#endif
  arrived(s, fake);
}

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_CONTEXT_H
