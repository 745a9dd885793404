// The failures of the launch running: the first one recorded, one that sticks to the device, and
// whether a participant abandoned the launch (a memory fault), which the others read between
// their items and while they wait on a running claim. Written by the run (launch_run.cpp), by
// kernel code through kernel_error and kernel_fault (launch_errors.cpp), read by the sharing of
// claims (claim_sharing.cpp), taken by the run and by cooperative launches at their end. What an
// error's code, name and text are is the error table's (errors.cpp).
#ifndef KIVCU_HOSTRT_LAUNCH_ERRORS_H
#define KIVCU_HOSTRT_LAUNCH_ERRORS_H

#include <atomic>

#include "kivcu_hostrt/runtime.h"

namespace kivcu_hostrt {
namespace internal {

class launch_errors {
 public:
  void record(cudaError_t e) {
    int expected = cudaSuccess;
    error_.compare_exchange_strong(expected, e);
  }
  // A failure that leaves the device unusable until cudaDeviceReset, as on a GPU. It is the
  // launch's error whatever was recorded before it.
  void record_sticky(cudaError_t e) {
    int expected = cudaSuccess;
    sticky_.compare_exchange_strong(expected, e);
  }
  /// A participant left its items: the others stop too.
  void abandon() { abandoning_.store(true, std::memory_order_relaxed); }
  bool abandoned() const { return abandoning_.load(std::memory_order_relaxed); }
  /// The launch's error, at its end; the records start afresh for the next launch.
  cudaError_t take() {
    abandoning_.store(false, std::memory_order_relaxed);
    const auto first = static_cast<cudaError_t>(error_.exchange(cudaSuccess));
    const auto lasting = static_cast<cudaError_t>(sticky_.exchange(cudaSuccess));
    return lasting != cudaSuccess ? lasting : first;
  }

 private:
  std::atomic<int> error_{cudaSuccess};
  std::atomic<int> sticky_{cudaSuccess};
  std::atomic<bool> abandoning_{false};
};

/// One launch runs at a time (the launch lock), so one record serves. Constant-initialised and
/// trivially destroyed: reached without a guard, and usable to the process's end.
inline launch_errors& launch_failures() {
  static launch_errors records;
  return records;
}

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_LAUNCH_ERRORS_H
