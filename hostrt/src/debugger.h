// What a debugger reads of the running launch (debugger.cpp). Private to hostrt/src; the layout
// is the gdb extension's to read (gdb/kivcu_gdb.py, by the debug information of this file).
#ifndef KIVCU_HOSTRT_DEBUGGER_H
#define KIVCU_HOSTRT_DEBUGGER_H

#include <cstddef>

#include "kivcu_hostrt/launch.h"

extern "C" {
/// The launch the pool runs: written under the launch lock as it starts, `running` cleared as it
/// ends; `serial` counts launches.
struct kivcu_hostrt_debug_launch {
  const char* kernel;
  unsigned grid[3];
  unsigned block[3];
  std::size_t shared_bytes;
  const void* stream;
  int device;
  int cooperative;
  int running;
  unsigned long long serial;
};
extern kivcu_hostrt_debug_launch kivcu_hostrt_running_launch;
}

namespace kivcu_hostrt {
namespace internal {
void note_debug_launch(const detail::launch_config& cfg, const detail::kernel_entry& kernel,
                       int device);
void end_debug_launch();
/// The record for the scope of a launch's run, under the launch lock.
struct debug_launch_scope {
  debug_launch_scope(const detail::launch_config& cfg, const detail::kernel_entry& kernel,
                     int device) {
    note_debug_launch(cfg, kernel, device);
  }
  ~debug_launch_scope() { end_debug_launch(); }
  debug_launch_scope(const debug_launch_scope&) = delete;
  debug_launch_scope& operator=(const debug_launch_scope&) = delete;
};
}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_DEBUGGER_H
