// The kernel translation of the host backend: a pass over a preprocessed translation unit that
// turns CUDA's own spelling into calls of the host runtime.
//
//   k<<<grid, block[, shmem[, stream]]>>>(args)
//       -> (::kivcu_hostrt::detail::launch_scope("k", grid, block[, shmem[, stream]]), k(args))
//   __kivcu_global__ ... k(params) { body }        (__global__ under translation)
//       -> ... k(params) { ::kivcu_hostrt::detail::kernel_body(check, [=]() mutable { body }); }
//   extern __kivcu_shared__ T name[];              (extern __shared__, any order, any scope)
//       -> static thread_local T* const name = the dynamic shared memory of the worker;
//   __kivcu_shared__ T a[16], b;                   (__shared__)
//       -> static thread_local T a[16], b; and, in a function, the registration of a and b
//   clock()                                        (a call in a function body)
//       -> ::kivcu_hostrt::detail::caller_clock(): the device's clock in a kernel's thread
//
// It runs after preprocessing, so launches written inside macros are seen, and every token keeps
// its line: inserted text has no line breaks and removed text leaves its line breaks behind, so
// that the compiler's diagnostics point at the user's file and line.
#ifndef KIVCU_TRANSLATE_TRANSLATE_H
#define KIVCU_TRANSLATE_TRANSLATE_H

#include <string>

namespace kivcu_translate {

struct result {
  bool ok = false;
  std::string text;   // the translated unit (when ok)
  std::string error;  // "file:line:column: error: ..." (when not ok)
};

/// Translates a preprocessed unit; file names the unit until its first line marker.
result translate(const std::string& unit, const std::string& file);

}  // namespace kivcu_translate

#endif  // KIVCU_TRANSLATE_TRANSLATE_H
