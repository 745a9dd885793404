// `#include <surface_types.h>` on the host backend: the surface object's types, which the host
// runtime declares in kivcu_hostrt/surfaces.h. It stands before the toolkit's copy on the include
// path (see kivcu_hostrt/runtime.h).
#ifndef KIVCU_HOSTRT_COMPAT_SURFACE_TYPES_H
#define KIVCU_HOSTRT_COMPAT_SURFACE_TYPES_H

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_SURFACE_TYPES_H
