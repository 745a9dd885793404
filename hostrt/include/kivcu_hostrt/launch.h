// Kernel launches of the host runtime: the launcher behind KIVCU_LAUNCH, which copies the
// arguments once and hands the runtime one call per emulated thread.
#ifndef KIVCU_HOSTRT_LAUNCH_H
#define KIVCU_HOSTRT_LAUNCH_H

#include <tuple>
#include <type_traits>
#include <utility>

#include "kivcu_hostrt/runtime.h"

namespace kivcu_hostrt {

/// ---- launches -------------------------------------------------------------------------------
/// A launch extent: a count, or a dim3 whose y and z must be 1 (one-dimensional grids only).
struct extent {
  long long x;
  bool one_dimensional;
  constexpr extent(long long n)
      : x(n), one_dimensional(true) {}  // NOLINT(google-explicit-constructor)
  constexpr extent(const dim3& d)       // NOLINT(google-explicit-constructor)
      : x(d.x), one_dimensional(d.y == 1 && d.z == 1) {}
};

namespace detail {
using thread_fn = void (*)(const void* ctx);
/// Runs fn once per emulated thread (or once per claimed range, see claim_threads) and returns
/// when all have finished. A rejected configuration runs nothing and becomes the last error.
void launch(extent nblocks, extent nthreads, thread_fn fn, const void* ctx);

/// Largest range of consecutive threads handed to one gridstride call.
constexpr int kMaxClaimedThreads = 1024;
/// Called by the first thread of a range that the runtime offers for lockstep execution; returns
/// true and the range [*t0, *t1) of threadIdx.x values if the caller may run them all.
bool claim_threads(int* t0, int* t1);
}  // namespace detail

template <class... P>
class launch_call {
 public:
  launch_call(void (*kernel)(P...), extent nblocks, extent nthreads)
      : kernel_(kernel), nblocks_(nblocks), nthreads_(nthreads) {}

  /// Arguments are copied once, converted to the kernel's parameter types, as by a call.
  template <class... A>
  void operator()(A&&... args) const {
    static_assert(sizeof...(A) == sizeof...(P), "wrong number of kernel arguments");
    struct context {
      void (*kernel)(P...);
      std::tuple<std::decay_t<P>...> args;
    };
    const context ctx{kernel_, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)};
    detail::launch(
        nblocks_, nthreads_,
        [](const void* c) {
          const auto* x = static_cast<const context*>(c);
          std::apply([x](const auto&... a) { x->kernel(a...); }, x->args);
        },
        &ctx);
  }

 private:
  void (*kernel_)(P...);
  extent nblocks_;
  extent nthreads_;
};

template <class... P>
launch_call<P...> launcher(void (*kernel)(P...), extent nblocks, extent nthreads) {
  return launch_call<P...>(kernel, nblocks, nthreads);
}

}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_LAUNCH_H
