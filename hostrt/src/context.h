// Contexts: the stacks a block's threads run on once it has become cooperative, the switch from
// one to another, and what the sanitizers are told about both. The scheduler in block.cpp decides
// which context runs; this room only makes, switches and recycles them. Private to hostrt/src.
#ifndef KIVCU_HOSTRT_CONTEXT_H
#define KIVCU_HOSTRT_CONTEXT_H

#include <cstddef>
#include <memory>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVCU_HOSTRT_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define KIVCU_HOSTRT_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KIVCU_HOSTRT_ASAN)
#define KIVCU_HOSTRT_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(KIVCU_HOSTRT_TSAN)
#define KIVCU_HOSTRT_TSAN 1
#endif
#if defined(KIVCU_HOSTRT_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(KIVCU_HOSTRT_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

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
  void* mapping = nullptr;  // guard, then the stack; null for the worker's own stack
  std::size_t mapped = 0;
  std::size_t guard = 0;
  std::size_t usable = 0;  // the stack's bytes a thread has at least (size: the sanitizer's view)
  std::size_t colour = 0;  // how far below the mapping's end the stack starts
  const void* bottom = nullptr;  // the usable stack, for the address sanitizer
  std::size_t size = 0;
  void* tsan = nullptr;

  context() = default;
  context(const context&) = delete;
  context& operator=(const context&) = delete;
  ~context();
};

/// The contexts of one worker: its own stack, those it holds from the shared pool (see
/// hold_contexts), and the state of a switch. A held context is either fresh (it starts the entry
/// when switched to) or parked where its last thread ended, ready to run the next one: a block's
/// threads reuse the contexts of the block before without building their frames again.
struct context_store {
  context main;  // the worker's own stack
  context* from = nullptr;
  std::vector<context*> held;  // taken from the pool, until the worker's part of a launch ends
  std::size_t held_bytes = 0;  // their stacks' size
  unsigned version = 0;        // changes whenever held does
  // racecheck: __tsan_switch_to_fiber_no_sync, so that a switch orders nothing between threads
  // (0 otherwise: the switch is an order, and ThreadSanitizer sees only the pool's threads).
  unsigned switch_flags = 0;
};

/// The usable bytes of a context's stack for a device whose cudaLimitStackSize is `limit`: room
/// for CUDA's largest local memory of a thread, the limit on top for recursion, and the runtime's
/// own frames.
std::size_t context_stack_bytes(std::size_t limit);
/// Makes the store hold at least n contexts of `bytes` (see context_stack_bytes), none with a
/// thread on it: those it holds if they serve, else it gives them back and takes n at once from
/// the pool shared by every worker, waiting while other blocks hold them; the ones taken start
/// entry(). False if the pool can never serve n.
bool hold_contexts(context_store& s, int n, std::size_t bytes, void (*entry)());
/// Gives every context the store holds back to the pool. `abandoned`: they may hold frames that
/// will never be resumed.
void give_back_contexts(context_store& s, bool abandoned);
/// The store whose stacks the calling thread runs kernel threads on (see on_stack_guard).
void watch_stacks(context_store* s);
/// Notes where the calling thread's own stack ends (once per thread; see on_stack_guard).
void note_thread_stack();
/// True if addr lies on the guard below a stack the calling thread runs kernel threads on: one of
/// its store's contexts, or its own stack. Async-signal-safe: the fault handler asks it.
bool on_stack_guard(const void* addr);
/// The worker's own stack becomes the store's main context (before its first switch of a block).
void adopt_worker_stack(context_store& s);

/// Gives each of the first n held contexts a fresh start: entry() on an empty stack (the frames
/// parked on them are dropped). Their fibers stay: ThreadSanitizer makes and destroys one in
/// about a millisecond.
void restart_contexts(context_store& s, int n, void (*entry)());

#if defined(KIVCU_HOSTRT_TSAN)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// racecheck's orders between GPU threads, as ThreadSanitizer is to see them: a release on an
// object by one thread, an acquire of it by another. Nothing outside ThreadSanitizer.
inline void order_release(const void* object) {
#if defined(KIVCU_HOSTRT_TSAN)
  __tsan_release(const_cast<void*>(object));
#else
  (void)object;
#endif
}
inline void order_acquire(const void* object) {
#if defined(KIVCU_HOSTRT_TSAN)
  __tsan_acquire(const_cast<void*>(object));
#else
  (void)object;
#endif
}

// What every context does first once it runs again (or for the first time) after a switch: tell
// AddressSanitizer which stack it left (fake: the stack it kept for the context left, if any).
inline void arrived(context_store& s, void* fake) {
#if defined(KIVCU_HOSTRT_ASAN)
  const void* bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(fake, &bottom, &size);
  s.from->bottom = bottom;
  s.from->size = size;
#else
  (void)s;
  (void)fake;
#endif
}

// After a jump out of a fault taken on a context's stack (fault.cpp), the thread is back on the
// worker's own stack without a switch: AddressSanitizer is told so, or its leak check would scan
// the abandoned context's stack in place of the worker's and report what the worker's frames
// hold as leaked.
inline void back_on_worker_stack(context_store& s) {
#if defined(KIVCU_HOSTRT_ASAN)
  if (s.main.bottom == nullptr) return;  // never left: nothing to tell
  __sanitizer_start_switch_fiber(nullptr, s.main.bottom, s.main.size);
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#else
  (void)s;
#endif
}

// The switch itself, with the sanitizers told which stack is entered and left.
inline void jump(context_store& s, context* from, context* to) {
#if defined(KIVCU_HOSTRT_ASAN)
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, to->bottom, to->size);
  s.from = from;
#endif
#if defined(KIVCU_HOSTRT_ASM_SWITCH)
  // Read before ThreadSanitizer is told of the switch: from then on it counts what runs as the
  // context's thread.
  void* const sp = to->sp;
#endif
#if defined(KIVCU_HOSTRT_TSAN)
  __tsan_switch_to_fiber(to->tsan, s.switch_flags);
#endif
#if defined(KIVCU_HOSTRT_ASM_SWITCH)
  kivcu_hostrt_switch(&from->sp, sp);
#else
  swapcontext(&from->uc, &to->uc);
#endif
#if defined(KIVCU_HOSTRT_ASAN)
  arrived(s, fake);
#else
  (void)s;
#endif
}

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_CONTEXT_H
