// The pool of contexts every worker draws from, bounded by the budget of mappings, and the
// contexts each worker holds from it between the blocks of a launch. Stacks are made by
// stack.cpp; a context's start and its switch are context.h's.
#include "context_pool.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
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

  // ThreadSanitizer, in a forked child: the fibers of the free contexts are dropped, so that
  // each gets one made in the child (see forget_parent_fibers).
  void forget_fibers() {
    std::lock_guard<std::mutex> lock(mu_);
    for (context* c : free_) drop_frames(*c);
  }

  void give(std::vector<context*>& cs) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (context* c : cs) {
        if (c->stack.usable() == bytes_) {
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
    // ThreadSanitizer keeps each context as a thread of its own, and runs out of those (and of
    // memory) long before the mappings run out.
    if (kThreadSanitizer) return std::min<std::size_t>(mappings().context_stacks, 4 * 1023);
    return mappings().context_stacks;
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
    if (!c->stack.map(bytes, colours_++)) return nullptr;
    return c.release();
  }

  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<context*> free_;
  std::size_t made_ = 0;     // contexts that exist, free or held
  std::size_t colours_ = 0;  // stacks mapped so far: each one's top is placed by its number
  std::size_t bytes_ = 0;    // their stacks' size
};

// Never destroyed: a kernel may be launched from a static object's destructor at exit.
context_pool& pool() {
  static context_pool* const p = new context_pool;
  return *p;
}

thread_local context_store* t_watched = nullptr;

}  // namespace

void restart_contexts(context_store& s, int n, void (*entry)()) {
  for (int i = 0; i < n; ++i) start_context(*s.held[static_cast<std::size_t>(i)], entry);
}

bool hold_contexts(context_store& s, int n, std::size_t bytes, void (*entry)()) {
  if (s.held_bytes == bytes && s.held.size() >= static_cast<std::size_t>(n)) return true;
  give_back_contexts(s, false);  // never wait for more while holding some
  if (!pool().take(static_cast<std::size_t>(n), bytes, s.held)) return false;
  for (context* c : s.held) start_context(*c, entry);
  s.held_bytes = bytes;
  ++s.version;
  return true;
}

void give_back_contexts(context_store& s, bool abandoned) {
  if (abandoned) {
    for (context* c : s.held) drop_frames(*c);
  }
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

void forget_parent_fibers() {
  if (t_watched != nullptr) give_back_contexts(*t_watched, true);
  pool().forget_fibers();
}

void watch_stacks(context_store* s) {
  t_watched = s;
}

bool on_stack_guard(const void* addr) {
  if (on_own_stack_guard(addr)) return true;
  const context_store* s = t_watched;
  if (s == nullptr) return false;
  for (const context* c : s->held) {
    if (c->stack.guards(addr)) return true;
  }
  return false;
}

}  // namespace internal
}  // namespace kivcu_hostrt
