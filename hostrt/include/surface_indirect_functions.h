// `#include <surface_indirect_functions.h>` on the host backend: the surface reads and writes of
// surface objects, which the host runtime declares in kivcu_hostrt/surfaces.h. It stands before the
// toolkit's copy on the include path (see kivcu_hostrt/runtime.h).
#ifndef KIVCU_HOSTRT_COMPAT_SURFACE_INDIRECT_FUNCTIONS_H
#define KIVCU_HOSTRT_COMPAT_SURFACE_INDIRECT_FUNCTIONS_H

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_SURFACE_INDIRECT_FUNCTIONS_H
