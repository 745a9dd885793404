// `#include <common_functions.h>` on the host backend: the functions of CUDA's runtime header (an
// internal header of the toolkit's, kept for old programs), as far as kivcu_hostrt/runtime.h
// declares them. It stands before the toolkit's copy on the include path, whose own includes would
// reach the toolkit's internal headers.
#ifndef KIVCU_HOSTRT_COMPAT_COMMON_FUNCTIONS_H
#define KIVCU_HOSTRT_COMPAT_COMMON_FUNCTIONS_H

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_COMMON_FUNCTIONS_H
