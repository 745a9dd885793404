// `#include <driver_types.h>` on the host backend: the runtime's types (cudaError_t,
// cudaDeviceProp, the enumerations, streams and events), declared in kivcu_hostrt/runtime.h. It
// stands before the toolkit's copy on the include path (see kivcu_hostrt/runtime.h).
#ifndef KIVCU_HOSTRT_DRIVER_TYPES_H
#define KIVCU_HOSTRT_DRIVER_TYPES_H

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_DRIVER_TYPES_H
