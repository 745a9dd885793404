// Kernels the translation cut at their barriers (hostrt/translate/barrier_split.cpp): the body
// becomes a generic function of a form, which it asks to run each region (the code between two
// barriers) for its threads, to give it per-thread storage for the locals that live across a
// barrier, and to evaluate the conditions of the loops and ifs that hold barriers.
//
// Two forms run the one body. thread_form is one thread, as on contexts: a region runs once, a
// barrier is __syncthreads. block_form is the whole block on its worker: a region is a loop over
// the block's threads (in the schedule's order), a barrier the end of one loop; threads that
// returned are left out of later regions, and the threads of a block that disagree on a
// condition fail the launch. The runtime's side (whether a launch may run split, the storage,
// the report) is hostrt/src/split.cpp's.
#ifndef KIVCU_HOSTRT_SPLIT_BLOCK_H
#define KIVCU_HOSTRT_SPLIT_BLOCK_H

#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "kivcu_hostrt/barrier.h"
#include "kivcu_hostrt/launch_entry.h"
#include "kivcu_hostrt/runtime.h"
#include "kivcu_hostrt/thread_loop.h"
#include "kivcu_hostrt/worker.h"

#if defined(KIVCUDA_HOST_NO_SPLIT) || !defined(__OPTIMIZE__)
// A unit compiled with KIVCUDA_HOST_NO_SPLIT, or without optimisation (-O0, a build to step
// through), keeps its kernels as they are written, as a debugger then shows them, thread by
// thread, with their own locals: the translation finds this declaration and splits none.
namespace kivcu_hostrt {
namespace detail {
struct kivcu_no_split_unit;
}  // namespace detail
}  // namespace kivcu_hostrt
#endif

namespace kivcu_hostrt {
namespace detail {

/// True if the calling worker may run its block split: KIVCUDA_HOST_SPLIT is not 0, and neither
/// synccheck nor racecheck is on (they watch the threads on contexts).
bool split_allowed();
/// Turns the split on or off for the launches that follow (the tests' switch; the environment's
/// KIVCUDA_HOST_SPLIT=0 turns it off at start).
void set_split(bool on);
/// The first block of a kernel that runs split: noted for ran_split, and said under
/// KIVCUDA_HOST_VERBOSE=1.
void split_announce(const char* kernel, std::atomic<bool>* said);
/// True once a block of the kernel of that name (as its launch spells it) has run split.
bool ran_split(const char* kernel);
/// The threads of the block disagree on a condition that leads to a barrier (line): reports it
/// and ends the block, failing the launch.
[[noreturn]] void split_divergent(int line, unsigned first, bool first_value, unsigned other);
/// Bytes of the calling worker's block storage, aligned to 64; valid until the next reset.
void* split_storage(std::size_t bytes);
/// The block storage is free again (at the start of each split block).
void split_storage_reset();
/// While a block runs split, threadIdx does not hold the running thread's position.
void split_positions_unknown(bool on);

// A region or a condition takes the thread's index in the block and, where the translation hides
// the built-in variable with a parameter, its position.
template <class Fn>
[[gnu::always_inline]] inline decltype(auto) call_region(Fn& f, unsigned k, uint3 t) {
  if constexpr (std::is_invocable_v<Fn&, unsigned, uint3>) {
    return f(k, t);
  } else {
    threadIdx = t;
    return f(k);
  }
}

/// One thread, as the context form runs it: its locals are its own.
struct thread_form {
  static constexpr bool contexts = true;
  bool left = false;

  template <class Ty>
  struct slot {
    Ty value;
    Ty& operator[](unsigned /*thread*/) { return value; }
  };
  template <class Ty>
  slot<Ty> slots() {
    return slot<Ty>{};
  }
  template <class Fn>
  [[gnu::always_inline]] void each(Fn&& f) {
    call_region(f, 0U, threadIdx);
  }
  template <class Fn>
  [[gnu::always_inline]] bool uniform(Fn&& f, int /*line*/) {
    return call_region(f, 0U, threadIdx);
  }
  template <class Fn>
  [[gnu::always_inline]] int sync_count(int kind, Fn&& f, int line) {
    return block_sync(kind, call_region(f, 0U, threadIdx) ? 1 : 0, line);
  }
  void leave(unsigned /*thread*/) { left = true; }
  bool done() const { return left; }
};

/// The whole block on its worker.
class block_form {
 public:
  static constexpr bool contexts = false;

  /// order: the threads' linear indices in the order they take, or nullptr for thread order.
  explicit block_form(const int* order)
      : order_(order), nx_(blockDim.x), ny_(blockDim.y), nz_(blockDim.z), n_(nx_ * ny_ * nz_) {
    live_ = n_;
  }
  block_form(const block_form&) = delete;
  block_form& operator=(const block_form&) = delete;

  /// A local that lives across a barrier: one per thread.
  template <class Ty>
  class slot_array {
   public:
    slot_array(Ty* p, unsigned n) : p_(p), n_(n) {
      if constexpr (!std::is_trivially_default_constructible_v<Ty>) {
        for (unsigned k = 0; k < n_; ++k) new (p_ + k) Ty();
      }
    }
    slot_array(const slot_array&) = delete;
    slot_array& operator=(const slot_array&) = delete;
    ~slot_array() {
      if constexpr (!std::is_trivially_destructible_v<Ty>) {
        for (unsigned k = 0; k < n_; ++k) p_[k].~Ty();
      }
    }
    Ty& operator[](unsigned k) { return p_[k]; }

   private:
    Ty* p_;
    unsigned n_;
  };
  template <class Ty>
  slot_array<Ty> slots() {
    return slot_array<Ty>(static_cast<Ty*>(split_storage(sizeof(Ty) * n_)), n_);
  }

  template <class Fn>
  [[gnu::always_inline]] void each(Fn&& f) {
    if (order_ == nullptr && !any_left_) {
      if (ny_ == 1 && nz_ == 1) {
        row(f, nx_);
        return;
      }
      unsigned k = 0;
      for (unsigned z = 0; z < nz_; ++z) {
        for (unsigned y = 0; y < ny_; ++y) {
          for (unsigned x = 0; x < nx_; ++x) call_region(f, k++, uint3{x, y, z});
        }
      }
      return;
    }
    for (unsigned j = 0; j < n_; ++j) {
      const unsigned k = thread(j);
      if (any_left_ && left_[k] != 0) continue;
      call_region(f, k, position(k));
    }
  }

  /// The condition, the same for every thread that has not returned (false if none is left).
  template <class Fn>
  bool uniform(Fn&& f, int line) {
    bool have = false;
    bool value = false;
    unsigned first = 0;
    for (unsigned j = 0; j < n_; ++j) {
      const unsigned k = thread(j);
      if (any_left_ && left_[k] != 0) continue;
      const bool c = call_region(f, k, position(k));
      if (!have) {
        have = true;
        value = c;
        first = k;
      } else if (c != value) {
        split_divergent(line, first, value, k);
      }
    }
    return have && value;
  }

  /// __syncthreads_count, _and, _or: the predicate of every thread that has not returned.
  template <class Fn>
  int sync_count(int kind, Fn&& f, int /*line*/) {
    unsigned count = 0;
    for (unsigned j = 0; j < n_; ++j) {
      const unsigned k = thread(j);
      if (any_left_ && left_[k] != 0) continue;
      if (call_region(f, k, position(k))) ++count;
    }
    if (kind == kSyncAnd) return count == live_ ? 1 : 0;
    if (kind == kSyncOr) return count != 0 ? 1 : 0;
    return static_cast<int>(count);
  }

  void leave(unsigned k) {
    if (left_ == nullptr) {
      left_ = static_cast<unsigned char*>(split_storage(n_));
      for (unsigned i = 0; i < n_; ++i) left_[i] = 0;
    }
    if (left_[k] == 0) --live_;
    left_[k] = 1;
    any_left_ = true;
  }
  bool done() const { return live_ == 0; }

 private:
  template <class Fn>
  static KIVCU_HOSTRT_WIDE_LOOP void row(Fn& f, unsigned nx) {
    // A constant bound, as in the per-thread loop: an index computed from x in int arithmetic
    // then advances by one per thread, which the vectoriser needs.
    constexpr unsigned width = kMaxBlockDim[0];
    if (nx > width) __builtin_unreachable();
    for (unsigned x = 0; x < nx; ++x) call_region(f, x, uint3{x, 0, 0});
  }
  unsigned thread(unsigned j) const {
    return order_ != nullptr ? static_cast<unsigned>(order_[j]) : j;
  }
  uint3 position(unsigned k) const { return uint3{k % nx_, k / nx_ % ny_, k / (nx_ * ny_)}; }

  const int* order_;
  unsigned nx_, ny_, nz_, n_;
  unsigned live_;
  bool any_left_ = false;
  unsigned char* left_ = nullptr;
};

// The kernel's split body with its parameters: its context form runs as every other kernel's
// body does (the per-thread loop, contexts at a barrier); a whole block may run split instead.
template <class Body>
struct split_context {
  static constexpr bool no_sync = false;
  static constexpr bool copied = false;
  static constexpr bool positioned = false;
  using held_type = Body;
  const Body* body;
  std::atomic<bool>* announced;
  const Body* held() const { return body; }
  void hold(const Body* b) { body = b; }
  void run() const {
    Body b(*body);
    thread_form form;
    b(form);
  }
};

/// Runs the calling worker's block split; order as block_form's.
template <class Ctx>
void run_split_block(const void* c, const int* order) {
  const auto* x = static_cast<const Ctx*>(c);
  if (!x->announced->load(std::memory_order_relaxed)) {
    split_announce(tls.kernel != nullptr ? tls.kernel->name : nullptr, x->announced);
  }
  split_storage_reset();
  // A barrier reached other than through the split (an operator, a constructor) fails the launch.
  tls.no_stops = true;
  split_positions_unknown(true);
  auto b(*x->body);
  block_form form(order);
  b(form);
  split_positions_unknown(false);
  tls.no_stops = false;
}

template <class Ctx>
void run_split_range(const void* c, int x0, int x1) {
  if (x0 == 0 && x1 == static_cast<int>(blockDim.x) && tls.whole_block && split_allowed()) {
    run_split_block<Ctx>(c, nullptr);
    return;
  }
  run_rows<false>(static_cast<const Ctx*>(c), x0, x1);
}

}  // namespace detail
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_SPLIT_BLOCK_H
