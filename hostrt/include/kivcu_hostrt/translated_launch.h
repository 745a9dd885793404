// Launches written k<<<...>>>(args), as the kernel translation (hostrt/translate/) rewrites them:
// the pending launch that a kernel called in its scope takes, the kernel's body handed to the
// runtime, and the dynamic shared memory an `extern __shared__` array names. The per-thread loop
// is thread_loop.h's, the launch entry launch_entry.h's.
#ifndef KIVCU_HOSTRT_TRANSLATED_LAUNCH_H
#define KIVCU_HOSTRT_TRANSLATED_LAUNCH_H

#include <atomic>
#include <cstddef>

#include "kivcu_hostrt/launch_entry.h"
#include "kivcu_hostrt/runtime.h"
#include "kivcu_hostrt/split_block.h"
#include "kivcu_hostrt/thread_loop.h"

namespace kivcu_hostrt {
namespace detail {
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
  launch(p->config, {&run_range<ctx_t>, &run_thread<ctx_t>, &ctx, &lockstep_seen, p->name,
                     &keep_context<ctx_t>, &drop_context<ctx_t>});
}

/// A kernel the translation cut at its barriers: its body, [=](auto& form) mutable { ... }, runs
/// one thread (thread_form) as kernel_body's does, or a whole block (block_form, split_block.h).
template <class Check, class Body>
void kernel_body_split(const Check& check, const Body& body) {
  pending_launch* p = pending;
  if (p == nullptr || p->taken) {
    Body b(body);
    thread_form form;
    b(form);
    return;
  }
  p->taken = true;
  if (!check()) return;
  using ctx_t = split_context<Body>;
  static std::atomic<bool> lockstep_seen{false};
  static std::atomic<bool> announced{false};
  const ctx_t ctx{&body, &announced};
  launch(p->config, {&run_split_range<ctx_t>, &run_thread<ctx_t>, &ctx, &lockstep_seen, p->name,
                     &keep_context<ctx_t>, &drop_context<ctx_t>, &run_split_block<ctx_t>});
}

/// The dynamic shared memory of the calling worker, where an `extern __shared__` array lives (the
/// translation's spelling of it); its place stays the same for the worker's life.
unsigned char* dynamic_shared_area();
}  // namespace detail
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_TRANSLATED_LAUNCH_H
