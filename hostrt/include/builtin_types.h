// `#include <builtin_types.h>` on the host backend: the runtime's built-in types (the vector types,
// dim3, cudaError_t and the other driver types), from kivcu_hostrt/runtime.h; textures and surfaces
// are not there. It stands before the toolkit's copy on the include path, whose guard it defines so
// that a copy reached some other way adds nothing.
#ifndef KIVCU_HOSTRT_COMPAT_BUILTIN_TYPES_H
#define KIVCU_HOSTRT_COMPAT_BUILTIN_TYPES_H

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_BUILTIN_TYPES_H
