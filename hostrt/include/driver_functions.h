// `#include <driver_functions.h>` on the host backend: make_cudaPitchedPtr, make_cudaPos and
// make_cudaExtent, which the host runtime declares with their types (kivcu_hostrt/host_memory.h).
// It stands before the toolkit's copy on the include path, whose guard it defines so that a copy
// reached some other way adds nothing.
#ifndef KIVCU_HOSTRT_COMPAT_DRIVER_FUNCTIONS_H
#define KIVCU_HOSTRT_COMPAT_DRIVER_FUNCTIONS_H
#define __DRIVER_FUNCTIONS_H__

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_DRIVER_FUNCTIONS_H
