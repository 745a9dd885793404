// The GPU error trap.
#ifndef KIVCUDA_KIVCU_CUDAFUNCTIONS_H
#define KIVCUDA_KIVCU_CUDAFUNCTIONS_H

#include "kivcuda/kivcu_common.h"

namespace kivcuda {

/// Fetches and clears the calling thread's last runtime error. With none pending it prints nothing
/// and returns 0; otherwise it prints "<msg> :<error text>" and a newline and returns 1.
int cuda_errortrap(const char* msg);

}  // namespace kivcuda

#endif  // KIVCUDA_KIVCU_CUDAFUNCTIONS_H
