// What kernel code records as its launch's failure: the entry points of the launch's error
// records (launch_errors.h) for the rooms that fail a running kernel (checks, blocks, faults).
#include "launch_errors.h"

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {

void kernel_error(cudaError_t e) {
  launch_failures().record(e);
}

void kernel_fault(cudaError_t e) {
  launch_failures().record_sticky(e);
}

}  // namespace internal
}  // namespace kivcu_hostrt
