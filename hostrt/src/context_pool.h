// The pool of contexts every worker draws from, and the contexts one worker holds from it: how
// many may exist (the budget of mappings), who waits for them, and which stacks a worker runs
// kernel threads on. Making a stack is stack.h's, starting and switching a context context.h's.
// Private to hostrt/src; reserve_contexts and give_back_worker_contexts, which the worker pool
// calls, are in internal.h.
#ifndef KIVCU_HOSTRT_CONTEXT_POOL_H
#define KIVCU_HOSTRT_CONTEXT_POOL_H

#include <cstddef>
#include <vector>

#include "context.h"

namespace kivcu_hostrt {
namespace internal {

/// The contexts of one worker: its own stack and the state of a switch (context_switcher), and
/// those it holds from the shared pool (see hold_contexts). A held context is either fresh (it
/// starts the entry when switched to) or parked where its last thread ended, ready to run the
/// next one: a block's threads reuse the contexts of the block before without building their
/// frames again.
struct context_store : context_switcher {
  unsigned version = 0;        // changes whenever held does
  std::vector<context*> held;  // taken from the pool, until the worker's part of a launch ends
  std::size_t held_bytes = 0;  // their stacks' size
};

/// Makes the store hold at least n contexts of `bytes` (see context_stack_bytes), none with a
/// thread on it: those it holds if they serve, else it gives them back and takes n at once from
/// the pool shared by every worker, waiting while other blocks hold them; the ones taken start
/// entry(). False if the pool can never serve n.
bool hold_contexts(context_store& s, int n, std::size_t bytes, void (*entry)());
/// Gives every context the store holds back to the pool. `abandoned`: they may hold frames that
/// will never be resumed.
void give_back_contexts(context_store& s, bool abandoned);
/// Gives each of the first n held contexts a fresh start (see start_context).
void restart_contexts(context_store& s, int n, void (*entry)());
/// The store whose stacks the calling thread runs kernel threads on (see on_stack_guard).
void watch_stacks(context_store* s);
/// True if addr lies on the guard below a stack the calling thread runs kernel threads on: one of
/// its store's contexts, or its own stack. Async-signal-safe: the fault handler asks it.
bool on_stack_guard(const void* addr);

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_CONTEXT_POOL_H
