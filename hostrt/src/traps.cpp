// A kernel that stops before its end: a failing assert, __trap(), or a memory fault (fault.cpp
// catches it), and the report of each.
//
// glibc's __assert_fail, which a failing assert calls, is noexcept and ends the process. A GPU
// instead prints the assertion with the block and thread, fails the launch with cudaErrorAssert
// and lets the process go on. So the runtime defines __assert_fail itself: inside a kernel's work
// item it leaves the item as a memory fault does (the launch then fails with 710, sticky); in any
// other code it hands the call to glibc's own, which prints and aborts as always.
#include <dlfcn.h>

#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

using assert_fn = void (*)(const char*, const char*, unsigned int, const char*);

[[noreturn]] void host_assert_fail(const char* assertion, const char* file, unsigned int line,
                                   const char* function) {
  static const auto next = reinterpret_cast<assert_fn>(dlsym(RTLD_NEXT, "__assert_fail"));
  if (next != nullptr) next(assertion, file, line, function);
  // glibc's message, should its function not be found.
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line,
               function != nullptr ? function : "?", assertion);
  std::abort();
}

// Where address a lies: in an allocation that was freed (with its first byte and size, from the
// quarantine that keeps released ranges out of use), and how far from the nearest live one, as
// compute-sanitizer describes it. The lock is only tried: the thread that faulted may have left
// it held (a kernel calling into the runtime).
std::string where_address(std::uintptr_t a) {
  char line[240];
  std::snprintf(line, sizeof line, "=========     Address 0x%" PRIxPTR " is out of bounds\n", a);
  std::string text = line;
  if (a < (64 << 10)) {
    return text + "=========     and is a null pointer plus " + std::to_string(a) + " bytes\n";
  }
  memory_table& m = memory();
  std::unique_lock<std::mutex> lock(m.mu, std::try_to_lock);
  if (!lock.owns_lock()) return text;
  std::uintptr_t freed = 0;
  std::size_t freed_size = 0;
  if (released_allocation(a, &freed, &freed_size)) {
    std::snprintf(line, sizeof line,
                  "=========     and is %" PRIuPTR " bytes inside an allocation at 0x%" PRIxPTR
                  " of size %zu bytes that was freed\n",
                  a - freed, freed, freed_size);
    text += line;
  }
  auto after = m.live.upper_bound(a);
  std::uintptr_t start = 0;
  std::size_t size = 0;
  std::uintptr_t distance = ~static_cast<std::uintptr_t>(0);
  bool is_after = false;
  if (after != m.live.begin()) {
    const auto before = std::prev(after);
    const std::uintptr_t end = before->first + before->second.size;
    if (a >= end) {
      start = before->first;
      size = before->second.size;
      distance = a - end;
      is_after = true;
    }
  }
  if (after != m.live.end() && after->first - a < distance) {
    start = after->first;
    size = after->second.size;
    distance = after->first - a;
    is_after = false;
  }
  if (size == 0) return text;
  std::snprintf(line, sizeof line,
                "=========     and is %" PRIuPTR " bytes %s the nearest allocation at 0x%" PRIxPTR
                " of size %zu bytes\n",
                distance, is_after ? "after" : "before", start, size);
  return text + line;
}

// "at kernel", and where in the source the faulting instruction is when the debug information
// says (compute-sanitizer's "at k in file.cu:12"). A memory fault's report always has the line;
// the others have it only with the place.
std::string at_line(const char* kernel, std::uintptr_t pc, bool always = false) {
  const std::string where = source_line(pc);
  if (where.empty()) return always ? "=========     at " + std::string(kernel) + "\n" : "";
  return "=========     at " + std::string(kernel) + " in " + where + "\n";
}

// The function a failing assert names. The kernel translation runs a kernel's body in a lambda
// inside it: the kernel is the function its user wrote, and a kernel returns void.
std::string assert_function(const char* function, const char* kernel) {
  if (function == nullptr) return kernel;
  const std::string f = function;
  const std::size_t lambda = f.find("::<lambda(");
  return lambda == std::string::npos ? f : "void " + f.substr(0, lambda);
}

}  // namespace

void report_exit(const kernel_exit& x, const char* kernel, bool located) {
  const std::string where = located ? position_text(x.thread, x.block)
                                    : "by one of threads (" + std::to_string(x.claim_t0) + ".." +
                                          std::to_string(x.claim_t1 - 1) + ",0,0) from block (" +
                                          std::to_string(x.block.x) + ",0,0) on";
  switch (x.cause) {
    case cudaErrorAssert: {
      // What a GPU prints, whatever the checks.
      char line[160];
      std::snprintf(line, sizeof line, ": block: [%u,%u,%u], thread: [%u,%u,%u] ", x.block.x,
                    x.block.y, x.block.z, x.thread.x, x.thread.y, x.thread.z);
      std::string text = std::string(x.file) + ":" + std::to_string(x.line) + ": " +
                         assert_function(x.function, kernel) + line;
      if (!located) text += "(" + where + ") ";
      device_output(text + "Assertion `" + x.assertion + "` failed.\n");
      return;
    }
    case cudaErrorIllegalAddress: {
      if (!check_on(check_memcheck)) return;
      const bool shared = x.shared_bytes != 0;
      std::string text = std::string("========= Invalid ") +
                         (shared ? "__shared__ " : "__global__ ") + (x.write ? "write" : "read");
      if (x.access_bytes != 0) text += " of size " + std::to_string(x.access_bytes) + " bytes";
      text += "\n" + at_line(kernel, x.pc, true) + "=========     " + where + "\n";
      if (shared) {
        char var[240];
        std::snprintf(var, sizeof var,
                      "=========     Address 0x%" PRIxPTR
                      " is out of bounds\n=========     and is %" PRIuPTR
                      " bytes after the __shared__ variable at 0x%" PRIxPTR " of size %zu bytes\n",
                      x.address, x.address - (x.shared_start + x.shared_bytes), x.shared_start,
                      x.shared_bytes);
        text += var;
      } else {
        text += where_address(x.address);
      }
      report(text + "=========\n");
      return;
    }
    case cudaErrorHardwareStackError:
      if (!check_on(check_memcheck)) return;
      report("========= Stack overflow in kernel " + std::string(kernel) + "\n" +
             at_line(kernel, x.pc) + "=========     " + where + "\n=========     past the " +
             std::to_string(launch_stack_limit()) + " bytes of cudaLimitStackSize\n=========\n");
      return;
    default:
      if (x.division != nullptr) {  // whatever the checks, as the launch fails for it
        report("========= " + std::string(x.division) + " in kernel " + kernel + "\n" +
               at_line(kernel, x.pc) + "=========     " + where + "\n=========\n");
        return;
      }
      if (!check_on(check_memcheck)) return;
      report("========= Trap (__trap) in kernel " + std::string(kernel) +
             "\n=========     " + where + "\n=========\n");
      return;
  }
}

void report_exception(const char* kernel, const char* what) {
  if (!check_on(check_memcheck)) return;
  report("========= Exception escaped the kernel " + std::string(kernel) +
         (what != nullptr ? std::string(": ") + what : std::string()) +
         "\n=========     " + position_text(threadIdx, blockIdx) + "\n=========\n");
}

}  // namespace internal

namespace detail {

void trap() {
  using namespace internal;
  if (!can_leave_kernel()) std::abort();  // host code: as a trap instruction ends a process
  last_exit().cause = cudaErrorLaunchFailure;
  leave_kernel();
}

}  // namespace detail
}  // namespace kivcu_hostrt

extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept {
  using namespace kivcu_hostrt::internal;
  if (!can_leave_kernel()) host_assert_fail(assertion, file, line, function);
  kernel_exit& x = last_exit();
  x.cause = cudaErrorAssert;
  x.assertion = assertion;
  x.file = file;
  x.line = line;
  x.function = function;
  leave_kernel();
}
