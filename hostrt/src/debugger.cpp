// What a debugger reads of the running launch, and the gdb extension that reads it. Launches run
// on the pool one at a time (launch_run.cpp's lock), so one record serves: the extension
// (gdb/kivcu_gdb.py) prints it with `kivcu kernel`, and finds each worker's block and GPU threads
// in the worker's own thread-locals. The script itself is in .debug_gdb_scripts, so that gdb loads
// it for every program linked with the runtime (where its auto-load safe-path allows).
#include "debugger.h"

// The section's entry: 4 (a Python script inline), the script's name on the first line, its text,
// a terminating zero. KIVCU_HOSTRT_GDB_SCRIPT is the script's path at build time.
#if defined(__ELF__) && defined(KIVCU_HOSTRT_GDB_SCRIPT)
asm(".pushsection \".debug_gdb_scripts\", \"MS\",%progbits,1\n"
    ".byte 4\n"
    ".ascii \"kivcu_gdb.py\\n\"\n"
    ".incbin \"" KIVCU_HOSTRT_GDB_SCRIPT
    "\"\n"
    ".byte 0\n"
    ".popsection\n");
#endif

extern "C" {
kivcu_hostrt_debug_launch kivcu_hostrt_running_launch = {};
}

namespace kivcu_hostrt {
namespace internal {

void note_debug_launch(const detail::launch_config& cfg, const detail::kernel_entry& kernel,
                       int device) {
  kivcu_hostrt_debug_launch& r = kivcu_hostrt_running_launch;
  r.kernel = kernel.name;
  r.grid[0] = static_cast<unsigned>(cfg.grid.x);
  r.grid[1] = static_cast<unsigned>(cfg.grid.y);
  r.grid[2] = static_cast<unsigned>(cfg.grid.z);
  r.block[0] = static_cast<unsigned>(cfg.block.x);
  r.block[1] = static_cast<unsigned>(cfg.block.y);
  r.block[2] = static_cast<unsigned>(cfg.block.z);
  r.shared_bytes = cfg.shared_bytes;
  r.stream = cfg.stream;
  r.device = device;
  r.cooperative = cfg.cooperative ? 1 : 0;
  ++r.serial;
  r.running = 1;
}

void end_debug_launch() {
  kivcu_hostrt_running_launch.running = 0;
}

}  // namespace internal
}  // namespace kivcu_hostrt
