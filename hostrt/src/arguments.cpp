// The launcher's look at pointer arguments. A GPU takes any pointer as an argument; one to plain
// host memory faults when the kernel follows it, unless the GPU reaches all host memory (HMM,
// ATS), which the GPUs this library targets do not. On this backend such a kernel would just
// work, so the launch is refused before it runs, with a line on standard error saying which
// argument; a program meant for a GPU that reaches host memory can ask for a warning instead.
// Pointers into device memory pass, released ones too: following those faults here as on a GPU.
// Registered host memory passes. Memory of another device passes once the current device has
// enabled peer access to it; before that it gets the warning only (the program may have enabled
// access through some other way a GPU offers).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

// The linker's bounds of the section that __managed__ variables live in (absent without any).
extern "C" char __start_kivcu_managed[]
    __attribute__((weak));  // NOLINT(bugprone-reserved-identifier)
extern "C" char __stop_kivcu_managed[]
    __attribute__((weak));  // NOLINT(bugprone-reserved-identifier)

namespace kivcu_hostrt {
namespace internal {

bool managed_variable(const void* p) {
  const char* c = static_cast<const char*>(p);
  return __start_kivcu_managed != nullptr && c >= __start_kivcu_managed && c < __stop_kivcu_managed;
}

}  // namespace internal

namespace {

pointer_arguments initial_policy() {
  const char* v = std::getenv("KIVCUDA_HOST_POINTER_ARGS");  // NOLINT(concurrency-mt-unsafe)
  return v != nullptr && std::strcmp(v, "warn") == 0 ? pointer_arguments::warn
                                                     : pointer_arguments::refuse;
}

std::atomic<pointer_arguments>& policy() {
  static std::atomic<pointer_arguments> p{initial_policy()};
  return p;
}

}  // namespace

void set_pointer_arguments(pointer_arguments p) {
  policy().store(p);
}

namespace detail {

bool pointer_argument_reachable(const void* p, int index) {
  if (p == nullptr) return true;
  const int space = internal::space_of(p);
  const int dev = internal::self().device;
  if (space == internal::kSharedSpace || space == dev || internal::managed_variable(p)) return true;
  if (space >= 0 && internal::peer_enabled(dev, space)) return true;
  if (space == internal::kNoSpace) {
    auto& m = internal::memory();
    std::lock_guard<std::mutex> lock(m.mu);
    if (m.registered_covers(p, 1)) return true;  // cudaHostRegister
  }
  const bool refuse = space == internal::kNoSpace &&
                      policy().load(std::memory_order_relaxed) == pointer_arguments::refuse;
  char what[48];
  if (space == internal::kNoSpace) {
    std::snprintf(what, sizeof what, "host memory");
  } else {
    std::snprintf(what, sizeof what, "memory of device %d", space);
  }
  std::fprintf(stderr,
               "kivcu_hostrt: kernel argument %d (%p) is %s, which a kernel on device %d %s\n",
               index, p, what, dev,
               space == internal::kNoSpace ? "cannot reach without unified memory"
                                           : "reaches only with peer access");
  if (refuse) std::fprintf(stderr, "kivcu_hostrt: launch refused (cudaErrorInvalidValue)\n");
  if (!refuse) return true;
  internal::count_call();
  internal::fail(cudaErrorInvalidValue);
  return false;
}

}  // namespace detail
}  // namespace kivcu_hostrt
