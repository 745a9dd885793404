// Kernel launches of the host runtime: the launcher behind KIVCU_LAUNCH, which copies the
// arguments once and hands the runtime the loop that runs a block's threads one after another.
#ifndef KIVCU_HOSTRT_LAUNCH_H
#define KIVCU_HOSTRT_LAUNCH_H

#include <atomic>
#include <cstddef>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kivcu_hostrt/block.h"
#include "kivcu_hostrt/runtime.h"

namespace kivcu_hostrt {

/// ---- launches -------------------------------------------------------------------------------
/// A launch extent: a count (one dimension) or a dim3. Counts are kept wide so that negative or
/// oversized requests are rejected, not wrapped.
struct extent {
  long long x;
  long long y;
  long long z;
  constexpr extent(long long n)  // NOLINT(google-explicit-constructor)
      : x(n), y(1), z(1) {}
  constexpr extent(const dim3& d)  // NOLINT(google-explicit-constructor)
      : x(d.x), y(d.y), z(d.z) {}
};

namespace detail {
/// Runs the threads of the current block with threadIdx.x in [x0, x1) (every y and z), one
/// after another; the runtime has set blockIdx, blockDim and gridDim.
using range_fn = void (*)(const void* ctx, int x0, int x1);
/// Runs the one thread whose position threadIdx holds.
using thread_fn = void (*)(const void* ctx);

struct kernel_entry {
  range_fn run_range;
  thread_fn run_thread;
  const void* ctx;
  std::atomic<bool>* lockstep_seen;  // set once a launch of this kernel ran a lockstep claim
  const char* name;  // the kernel as the launch spells it ("k", "k<float, 4>", "(*fp)")
};

struct launch_config {
  extent grid;
  extent block;
  std::size_t shared_bytes;
  cudaStream_t stream;
  /// cudaLaunchCooperativeKernel: every block resident at once, grid_group::sync available.
  bool cooperative = false;
};

/// Runs the kernel over the grid and returns when all threads have finished. A rejected
/// configuration runs nothing and becomes the last error; the error is returned too.
cudaError_t launch(const launch_config& cfg, const kernel_entry& kernel);

/// The name of the kernel the calling worker runs (as its launch spells it), or nullptr outside a
/// kernel. Fault reports name the kernel with it.
const char* running_kernel_name();

/// Called by the per-thread loop once a thread has made the block cooperative: runs the block's
/// other threads to their end.
void leave_loop();

/// Largest range of consecutive threads handed to one gridstride call.
constexpr int kMaxClaimedThreads = 1024;
/// The most that the states of one lockstep range may take on a worker's stack.
constexpr std::size_t kLockstepStateBytes = 256 * 1024;
/// Called by the first thread of a range that the runtime offers for lockstep execution; returns
/// true and the range [*t0, *t1) of threadIdx.x values if the caller may run them all, which it
/// may only if the range has at most max_width threads. elements is the length of the caller's
/// gridstride loop (the runtime wakes its workers at once for a long one), rows the number of
/// separate runs of memory a claim of it reads per thread (1 for a contiguous share each).
bool claim_threads(int* t0, int* t1, std::size_t max_width, long long elements, long long rows);

/// A running gridstride claim that other participants of the launch may share: one that has
/// nothing left to run asks for the claim's last threads, and the claim hands them over at the
/// start of its next group of rows with copies of their states and of the operation, so that
/// every thread still takes its own elements in its own order. One per participant of the pool.
struct alignas(64) claim_split {
  // offered -> asked (by an asker) -> giving (by the claim) -> handed -> offered (by the taker,
  // once it holds its copies); an asker may take back its question before the claim gives.
  enum : int { idle, offered, asked, giving, handed };
  std::atomic<int> state{idle};
  std::atomic<long long> left{0};        // elements the claim has still to run (the askers' choice)
  std::atomic<int> outstanding{0};       // threads handed over and not yet finished
  void (*take)(claim_split*) = nullptr;  // runs what was handed over: lockstep_take<Op>
  long long first = 0;                   // global index of the claim's first thread
  long long stride = 0;
  int elements = 0;  // the gridstride loop's length
  // What was handed over: threads [k0, k1) of the claim, from the row whose first thread's
  // element is index row on; the operation and their states are in room.
  int k0 = 0;
  int k1 = 0;
  long long row = 0;
  unsigned char* room = nullptr;  // kSplitRoomBytes, the runtime's
};
/// Room for a handed-over operation (at most kSplitOpBytes) and the states after it.
constexpr std::size_t kSplitOpBytes = 1024;
constexpr std::size_t kSplitRoomBytes = kSplitOpBytes + kLockstepStateBytes;
/// The calling participant's offer for a claim about to run, or nullptr if nobody else runs the
/// launch.
claim_split* offer_split(void (*take)(claim_split*), long long first, long long stride, int _Np);
/// Called by the claim, which was asked, at the group of rows that starts at index row: the
/// threads it keeps, below width if it gives the rest (it then copies the operation and their
/// states into room and calls split_given).
int split_at(claim_split* s, long long row, int width);
void split_given(claim_split* s);
/// Called by the taker once it holds its copies: the claim may be asked again.
void split_taken(claim_split* s);
/// Ends the offer, and returns once every thread the claim handed over has finished (or the
/// launch has failed).
void withdraw_split(claim_split* s);

// What a worker runs per thread: the kernel called with the launch's copied arguments
// (KIVCU_LAUNCH without the translation) ...
template <class Call, class Args>
struct launch_context {
  static constexpr bool no_sync = false;
  static constexpr bool copied = false;
  const Call* call;
  Args args;
  void run() const { std::apply(*call, args); }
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
  const Body* body;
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

/// False, and the launch is to be refused, if p is neither null nor memory a kernel of the
/// current device may reach (see set_pointer_arguments); index counts the arguments from 1.
bool pointer_argument_reachable(const void* p, int index);
template <class _Ap>
bool argument_reachable(const _Ap& a, int index) {
  if constexpr (std::is_pointer_v<_Ap> && std::is_object_v<std::remove_pointer_t<_Ap>>) {
    return pointer_argument_reachable(a, index);
  } else {
    return true;
  }
}
/// Looks at every argument, so that each one at fault is named.
template <class... _Ap>
bool arguments_reachable(const _Ap&... a) {
  int index = 0;
  bool ok = true;
  ((++index, ok = argument_reachable(a, index) && ok), ...);
  static_cast<void>(index);  // unused by a kernel without arguments
  return ok;
}

/// ---- launches written k<<<...>>>(args) (the kernel translation) ----------------------------
/// The translation turns `k<<<grid, block, shmem, stream>>>(args)` into
/// `(launch_scope("k", grid, block, shmem, stream), k(args))`, and the body of every __global__
/// function into `kernel_body(check, [=]() mutable { body })`. The launch is thus a call of the
/// kernel, with its default arguments, conversions and null pointer constants; the kernel, called
/// while the scope is pending, hands its body with the initialised parameters to the runtime
/// instead of running it.
struct pending_launch {
  const char* name;
  launch_config config;
  bool taken;
  pending_launch* outer;  // a launch from inside the arguments of another
};
inline thread_local KIVCU_HOSTRT_TLS pending_launch* pending = nullptr;

/// A launch whose kernel did not take it: the kernel's body was compiled without the translation
/// and has run as a plain call. Reports it and fails the launch (cudaErrorInvalidDeviceFunction).
void not_translated(const char* name);

class launch_scope {
 public:
  launch_scope(const char* name, extent grid, extent block, std::size_t shared_bytes = 0,
               cudaStream_t stream = nullptr)
      : launch_{name, {grid, block, shared_bytes, stream}, false, pending} {
    pending = &launch_;
  }
  launch_scope(const launch_scope&) = delete;
  launch_scope& operator=(const launch_scope&) = delete;
  ~launch_scope() {
    pending = launch_.outer;
    if (!launch_.taken) not_translated(launch_.name);
  }

 private:
  pending_launch launch_;
};

template <bool NoSync = false, class Check, class Body>
void kernel_body(const Check& check, const Body& body) {
  pending_launch* p = pending;
  if (p == nullptr || p->taken) {
    // Called as a plain function: by the per-thread loop of an untranslated KIVCU_LAUNCH, or by
    // host code.
    Body b(body);
    run_body(b);
    return;
  }
  p->taken = true;
  if (!check()) return;
  using ctx_t = body_context<Body, NoSync>;
  static std::atomic<bool> lockstep_seen{false};
  const ctx_t ctx{&body};
  launch(p->config, {&run_range<ctx_t>, &run_thread<ctx_t>, &ctx, &lockstep_seen, p->name});
}

/// The dynamic shared memory of the calling worker, where an `extern __shared__` array lives (the
/// translation's spelling of it); its place stays the same for the worker's life.
unsigned char* dynamic_shared_area();

}  // namespace detail

template <class Call, class... _Pp>
class launch_call {
 public:
  launch_call(const Call& call, const char* name, extent grid, extent block,
              std::size_t shared_bytes, cudaStream_t stream, bool cooperative = false)
      : call_(call), name_(name), config_{grid, block, shared_bytes, stream, cooperative} {}

  /// Arguments are copied once, converted to the kernel's parameter types, as by a call.
  template <class... _Ap>
  void operator()(_Ap&&... args) const {
    run(std::forward<_Ap>(args)...);
  }

  /// The same, returning the launch's error (also the last error), as cudaLaunchKernel does.
  template <class... _Ap>
  cudaError_t run(_Ap&&... args) const {
    static_assert(sizeof...(_Ap) == sizeof...(_Pp), "wrong number of kernel arguments");
    using args_t = std::tuple<std::decay_t<_Pp>...>;
    using ctx_t = detail::launch_context<Call, args_t>;
    static std::atomic<bool> lockstep_seen{false};
    const ctx_t ctx{&call_, args_t(std::forward<_Ap>(args)...)};
    if (!std::apply([](const auto&... a) { return detail::arguments_reachable(a...); }, ctx.args)) {
      return cudaErrorInvalidValue;
    }
    return detail::launch(config_, {&detail::run_range<ctx_t>, &detail::run_thread<ctx_t>, &ctx,
                                    &lockstep_seen, name_});
  }

 private:
  Call call_;
  const char* name_;
  detail::launch_config config_;
};

/// The kernel pointer gives the parameter types; call invokes the kernel itself, so that a kernel
/// named at the launch is called directly. name is the kernel as the launch spells it, a string
/// that outlives the launch (KIVCU_LAUNCH passes a literal).
template <class Call, class... _Pp>
launch_call<Call, _Pp...> launcher(void (*)(_Pp...), const Call& call, const char* name,
                                   extent grid, extent block, std::size_t shared_bytes = 0,
                                   cudaStream_t stream = nullptr) {
  return launch_call<Call, _Pp...>(call, name, grid, block, shared_bytes, stream);
}

namespace detail {
template <class... _Pp, std::size_t... _Ip>
cudaError_t launch_cooperative(void (*func)(_Pp...), dim3 grid, dim3 block, void** args,
                               std::size_t shared_bytes, cudaStream_t stream,
                               std::index_sequence<_Ip...>) {
  const auto call = [func](const auto&... a) { func(a...); };
  return launch_call<decltype(call), _Pp...>(call, "cudaLaunchCooperativeKernel", grid, block,
                                             shared_bytes, stream, true)
      .run(*static_cast<std::decay_t<_Pp>*>(args[_Ip])...);
}
}  // namespace detail
}  // namespace kivcu_hostrt

/// Launches func with every block resident at once, so that its threads may wait for the whole
/// grid (cooperative_groups::grid_group::sync). The grid may hold at most as many blocks as the
/// device has multiprocessors (one block each, as cudaOccupancyMaxActiveBlocksPerMultiprocessor
/// reports): more is cudaErrorCooperativeLaunchTooLarge. args points to the arguments, one
/// pointer per parameter of func.
template <class... _Pp>
cudaError_t cudaLaunchCooperativeKernel(void (*func)(_Pp...), dim3 gridDim, dim3 blockDim,
                                        void** args, std::size_t sharedMem = 0,
                                        cudaStream_t stream = nullptr) {
  if (func == nullptr || (sizeof...(_Pp) > 0 && args == nullptr)) return cudaErrorInvalidValue;
  return kivcu_hostrt::detail::launch_cooperative(func, gridDim, blockDim, args, sharedMem, stream,
                                                  std::index_sequence_for<_Pp...>{});
}

#endif  // KIVCU_HOSTRT_LAUNCH_H
