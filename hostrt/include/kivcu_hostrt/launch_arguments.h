// The launcher's check of a kernel's arguments: every pointer argument must be null or memory a
// kernel of the current device may reach. The runtime's side is hostrt/src/arguments.cpp's; the
// launcher that calls it launch.h's.
#ifndef KIVCU_HOSTRT_LAUNCH_ARGUMENTS_H
#define KIVCU_HOSTRT_LAUNCH_ARGUMENTS_H

#include <type_traits>

namespace kivcu_hostrt {
namespace detail {
/// False, and the launch is to be refused, if p is neither null nor memory a kernel of the
/// current device may reach (see set_pointer_arguments); index counts the arguments from 1.
bool pointer_argument_reachable(const void* p, int index);
// Every data pointer is checked, whatever it points to: void, const and volatile ones too (a
// kernel taking void* writes through a cast). Function pointers are not data.
template <class _Ap>
bool argument_reachable(const _Ap& a, int index) {
  if constexpr (std::is_pointer_v<_Ap> && !std::is_function_v<std::remove_pointer_t<_Ap>>) {
    return pointer_argument_reachable(const_cast<const void*>(static_cast<const volatile void*>(a)),
                                      index);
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
}  // namespace detail
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_LAUNCH_ARGUMENTS_H
