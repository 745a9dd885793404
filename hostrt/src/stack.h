// Stacks for kernel threads: how large they are, a guard below each that stops an overrun, and
// the guard of the calling thread's own stack. Memory only: which thread runs on a stack is the
// switch's (context.h), and how many stacks exist and who holds them the pool's
// (context_pool.h). Private to hostrt/src.
#ifndef KIVCU_HOSTRT_STACK_H
#define KIVCU_HOSTRT_STACK_H

#include <cstddef>

namespace kivcu_hostrt {
namespace internal {

/// The usable bytes of a context's stack for a device whose cudaLimitStackSize is `limit`: room
/// for CUDA's largest local memory of a thread, the limit on top for recursion, and the runtime's
/// own frames.
std::size_t context_stack_bytes(std::size_t limit);

/// One mapping: a guard, then the stack, reserved without committing memory. An empty one (never
/// mapped) stands for a stack the system made, such as a worker's own.
class guarded_stack {
 public:
  guarded_stack() = default;
  guarded_stack(const guarded_stack&) = delete;
  guarded_stack& operator=(const guarded_stack&) = delete;
  ~guarded_stack();

  /// Maps a stack of `bytes` usable bytes (see context_stack_bytes); `serial`, which differs from
  /// stack to stack, places its top. False if the system refuses.
  bool map(std::size_t bytes, std::size_t serial);

  bool mapped() const { return mapping_ != nullptr; }
  /// The bytes a thread has at least.
  std::size_t usable() const { return usable_; }
  /// The stack's lowest byte, and the bytes from there to the mapping's end.
  char* lowest() const { return static_cast<char*>(mapping_) + guard_; }
  std::size_t extent() const { return mapped_ - guard_; }
  /// How far below the mapping's end a fresh stack starts (it grows down from there).
  std::size_t colour() const { return colour_; }
  /// True if addr lies on the guard. Async-signal-safe.
  bool guards(const void* addr) const;

 private:
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t guard_ = 0;
  std::size_t usable_ = 0;
  std::size_t colour_ = 0;  // how far below the mapping's end the stack starts
};

/// Notes where the calling thread's own stack ends (once per thread; see on_own_stack_guard).
void note_thread_stack();
/// True if addr lies on the guard below the calling thread's own stack (noted before), or on the
/// bound that bound_own_stack placed on it. Async-signal-safe.
bool on_own_stack_guard(const void* addr);

/// Gives the GPU threads that run on the calling thread's own stack from here the room a
/// context's stack has (`bytes`, see context_stack_bytes): a guard is placed that far below, and
/// stays while later calls find it there (a system call only when it moves).
void bound_own_stack(std::size_t bytes);
/// Host code that runs deeper than the bound on this thread: if addr lies on it, the bound is
/// lifted (until the next kernel) and true returned, the access to be retried. Async-signal-safe.
bool lift_own_bound(const void* addr);

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_STACK_H
