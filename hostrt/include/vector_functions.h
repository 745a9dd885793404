// `#include <vector_functions.h>` on the host backend: the make_ functions of the vector types
// (make_int2, make_float4, ...), which the host runtime declares with the types in
// kivcu_hostrt/vector_types.h. It stands before the toolkit's copy on the include path, whose guard
// it defines so that a copy reached some other way adds nothing.
#ifndef KIVCU_HOSTRT_COMPAT_VECTOR_FUNCTIONS_H
#define KIVCU_HOSTRT_COMPAT_VECTOR_FUNCTIONS_H
#define __VECTOR_FUNCTIONS_H__

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_VECTOR_FUNCTIONS_H
