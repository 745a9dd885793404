// The per-thread loop of the host runtime: what a worker runs for a block's threads, one after
// another, with the kernel's body (or its call with the launch's copied arguments) compiled into
// the loop. Inline: it is every kernel thread's path. What a launch hands the runtime is
// launch_entry.h's; the runtime's calls into this loop are hostrt/src/work_items.h's.
#ifndef KIVCU_HOSTRT_THREAD_LOOP_H
#define KIVCU_HOSTRT_THREAD_LOOP_H

#include <cstddef>
#include <limits>
#include <new>
#include <tuple>
#include <type_traits>

#include "kivcu_hostrt/block.h"
#include "kivcu_hostrt/runtime.h"

namespace kivcu_hostrt {
namespace detail {
/// Called by the per-thread loop once a thread has made the block cooperative: runs the block's
/// other threads to their end.
void leave_loop();

// What a worker runs per thread: the kernel called with the launch's copied arguments
// (KIVCU_LAUNCH without the translation) ...
template <class Call, class Args>
struct launch_context {
  static constexpr bool no_sync = false;
  static constexpr bool copied = false;
  using held_type = Call;
  const Call* call;
  Args args;
  void run() const { std::apply(*call, args); }
  const Call* held() const { return call; }
  void hold(const Call* c) { call = c; }
};

// ... or, after the translation, a copy of the kernel's body with its parameters, so that every
// thread starts from the parameters as the launch's call initialised them. NoSync: the
// translation found that the body can reach no barrier, warp operation or lockstep claim.
// A body that calls nothing may take the thread's position as parameters, which hide the
// built-in variables (see the translation); every other body reads the variables.
template <class Body>
constexpr bool takes_position = std::is_invocable_v<Body&, uint3, uint3, dim3, dim3>;
template <class Body>
inline void run_body(Body& b) {
  if constexpr (takes_position<Body>) {
    b(threadIdx, blockIdx, blockDim, gridDim);
  } else {
    b();
  }
}

template <class Body>
struct body_copy;
template <class Body, bool NoSync>
struct body_context {
  static constexpr bool no_sync = NoSync;
  static constexpr bool copied = std::is_trivially_copyable<Body>::value;
  static constexpr bool positioned = takes_position<Body>;
  using copy = body_copy<Body>;
  using held_type = Body;
  const Body* body;
  const Body* held() const { return body; }
  void hold(const Body* b) { body = b; }
  void run() const {
    Body b(*body);
    run_body(b);
  }
  void run_at(const uint3& t, const uint3& block, const dim3& dim, const dim3& grid) const {
    Body b(*body);
    b(t, block, dim, grid);
  }
};
// The parameters as the per-thread loop's own local: the kernel's stores cannot reach it, so the
// compiler keeps them in registers across threads instead of reading them again for each one.
template <class Body>
struct body_copy {
  static constexpr bool positioned = takes_position<Body>;
  Body body;
  void run() const {
    Body b(body);
    run_body(b);
  }
  void run_at(const uint3& t, const uint3& block, const dim3& dim, const dim3& grid) const {
    Body b(body);
    b(t, block, dim, grid);
  }
};

// A queued launch runs after its call has returned: it keeps a copy of its context and of what
// the context points to, made before the call returns.
template <class Ctx>
struct kept_context {
  typename Ctx::held_type held;
  Ctx ctx;
};
template <class Ctx>
void* keep_context(const void* c, void* room, std::size_t bytes, const void** kept) {
  using kept_t = kept_context<Ctx>;
  const Ctx& x = *static_cast<const Ctx*>(c);
  const bool fits = sizeof(kept_t) <= bytes && alignof(kept_t) <= alignof(std::max_align_t);
  void* at = fits ? room : ::operator new(sizeof(kept_t));
  kept_t* k = nullptr;
  try {
    k = new (at) kept_t{*x.held(), x};
  } catch (...) {
    if (!fits) ::operator delete(at);
    throw;
  }
  k->ctx.hold(&k->held);
  *kept = &k->ctx;
  return k;
}
template <class Ctx>
void drop_context(void* copy, void* room) {
  static_cast<kept_context<Ctx>*>(copy)->~kept_context<Ctx>();
  if (copy != room) ::operator delete(copy);
}
template <class Ctx>
void run_thread(const void* c) {
  static_cast<const Ctx*>(c)->run();
}

// Runs one thread; false if the loop must stop (see leave_loop).
template <class Ctx>
inline bool run_one(const Ctx* x, int t) {
  threadIdx.x = static_cast<unsigned>(t);
  x->run();
  if (__builtin_expect(tls.leave, false)) {
    if (tls.cooperative) leave_loop();
    return false;
  }
  return true;
}

// The kernel is known here, so its body is compiled into the loop, four threads per step: for a
// short kernel the loop's own steps are much of the cost.
template <class Ctx>
bool run_row(const Ctx* x, int x0, int x1) {
  int t = x0;
  for (; t + 4 <= x1; t += 4) {
    if (!run_one(x, t) || !run_one(x, t + 1) || !run_one(x, t + 2) || !run_one(x, t + 3)) {
      return false;
    }
  }
  for (; t < x1; ++t) {
    if (!run_one(x, t)) return false;
  }
  return true;
}

// A body that synchronises nothing runs without a stop after each thread: a loop the compiler
// may vectorise. The parameters are copied into the loop's own frame, so that the kernel's stores
// cannot reach them, and a body that takes its position (takes_position) is handed it in
// registers: nothing is stored per thread. Where the block's first global x index plus its width
// fits an int, as it does but for grids past 2^31 threads, the loop's first copy is where the
// compiler knows so: a kernel's index, computed in unsigned arithmetic and converted to int, then
// advances by one per thread, which the vectoriser needs.
//
// A build for plain x86-64 also compiles the loop for x86-64-v4 (AVX-512), chosen when the
// program loads on a processor that has it: its masked loads and stores vectorise a body whose
// accesses an `if` guards, which SSE2 cannot. The results are the same (IEEE arithmetic either
// way; contraction stays as the build sets it, off in the package's flags).
// (Clang does not multiversion templates. Under a sanitizer the choice, made while the program
// is relocated, would run instrumented code before the sanitizer's runtime is ready.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__AVX512F__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) &&                          \
    !defined(KIVCU_HOSTRT_NO_WIDE_LOOP)
#define KIVCU_HOSTRT_WIDE_LOOP __attribute__((target_clones("arch=x86-64-v4", "default")))
#else
#define KIVCU_HOSTRT_WIDE_LOOP
#endif
template <class Ctx>
KIVCU_HOSTRT_WIDE_LOOP bool run_row_without_stops(const Ctx* c, int x0, int x1) {
  // A constant, not the array's element: the compiler reads that too late for the ranges.
  constexpr int width = kMaxBlockDim[0];
  if (x0 < 0 || x1 > width) __builtin_unreachable();
  const Ctx x = *c;
  const uint3 block = blockIdx;
  const dim3 dim = blockDim;
  const bool fits =
      block.x * dim.x <= static_cast<unsigned>(std::numeric_limits<int>::max() - width);
  if constexpr (Ctx::positioned) {
    const dim3 grid = gridDim;
    const unsigned y = threadIdx.y;
    const unsigned z = threadIdx.z;
    if (fits) {
#pragma GCC unroll 4
      for (int t = x0; t < x1; ++t) x.run_at({static_cast<unsigned>(t), y, z}, block, dim, grid);
    } else {
#pragma GCC unroll 4
      for (int t = x0; t < x1; ++t) x.run_at({static_cast<unsigned>(t), y, z}, block, dim, grid);
    }
  } else if (fits) {
#pragma GCC unroll 4
    for (int t = x0; t < x1; ++t) {
      threadIdx.x = static_cast<unsigned>(t);
      x.run();
    }
  } else {
#pragma GCC unroll 4
    for (int t = x0; t < x1; ++t) {
      threadIdx.x = static_cast<unsigned>(t);
      x.run();
    }
  }
  return true;
}

template <bool NoSync, class _Xp>
void run_rows(const _Xp* x, int x0, int x1) {
  const auto row = [&] {
    if constexpr (NoSync) {
      return run_row_without_stops(x, x0, x1);
    } else {
      return run_row(x, x0, x1);
    }
  };
  const unsigned ny = blockDim.y;
  const unsigned nz = blockDim.z;
  threadIdx.y = 0;
  threadIdx.z = 0;
  if (ny == 1 && nz == 1) {
    row();
    return;
  }
  for (unsigned z = 0; z < nz; ++z) {
    threadIdx.z = z;
    for (unsigned y = 0; y < ny; ++y) {
      threadIdx.y = y;
      if (!row()) return;
    }
  }
}

template <class Ctx>
void run_range(const void* c, int x0, int x1) {
  const auto* x = static_cast<const Ctx*>(c);
  // Should such a body synchronise all the same (through an operator or a constructor), the
  // runtime fails the launch instead of letting the threads after it run on.
  tls.no_stops = Ctx::no_sync;
  if constexpr (Ctx::copied) {
    const typename Ctx::copy local{*x->body};
    run_rows<Ctx::no_sync>(&local, x0, x1);
  } else {
    run_rows<Ctx::no_sync>(x, x0, x1);
  }
  tls.no_stops = false;
}

}  // namespace detail
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_THREAD_LOOP_H
