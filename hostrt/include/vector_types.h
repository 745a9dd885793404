// `#include <vector_types.h>` on the host backend: char1 ... double4 and dim3
// (kivcu_hostrt/vector_types.h and kivcu_hostrt/runtime.h). It stands before the toolkit's copy on
// the include path (see kivcu_hostrt/runtime.h).
#ifndef KIVCU_HOSTRT_VECTOR_TYPES_H_TOP
#define KIVCU_HOSTRT_VECTOR_TYPES_H_TOP

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_VECTOR_TYPES_H_TOP
