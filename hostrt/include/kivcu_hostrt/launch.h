// Kernel launches of the host runtime: the launcher behind KIVCU_LAUNCH, which copies the
// arguments once and hands the runtime the loop that runs a block's threads one after another.
// (cudaLaunchCooperativeKernel and the other launches by address are registration.h's.) Includes
// the launch's pieces, each a header of its own:
//   launch_entry.h       what a launch hands the runtime, and the call that runs it
//   thread_loop.h        the per-thread loop a worker runs for a block's threads
//   lockstep_claim.h     the offer of a work item's threads to a lockstep gridstride call
//   claim_split.h        the sharing of a running claim between a launch's participants
//   launch_arguments.h   the check of pointer arguments
//   translated_launch.h  launches written k<<<...>>>(args), through the kernel translation
#ifndef KIVCU_HOSTRT_LAUNCH_H
#define KIVCU_HOSTRT_LAUNCH_H

#include <atomic>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kivcu_hostrt/claim_split.h"
#include "kivcu_hostrt/launch_arguments.h"
#include "kivcu_hostrt/launch_entry.h"
#include "kivcu_hostrt/lockstep_claim.h"
#include "kivcu_hostrt/runtime.h"
#include "kivcu_hostrt/thread_loop.h"
#include "kivcu_hostrt/translated_launch.h"

namespace kivcu_hostrt {

template <class Call, class... _Pp>
class launch_call {
 public:
  launch_call(const Call& call, const char* name, extent grid, extent block,
              std::size_t shared_bytes, cudaStream_t stream, bool cooperative = false)
      : call_(call), name_(name), config_{grid, block, shared_bytes, stream, cooperative} {}
  launch_call(const Call& call, const char* name, const detail::launch_config& config)
      : call_(call), name_(name), config_(config) {}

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

}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_LAUNCH_H
