// `#include <sm_32_atomic_functions.h>` on the host backend: the atomic functions of compute
// capability 3.2, as far as kivcu_hostrt/runtime.h declares them. It stands before the toolkit's
// copy on the include path, whose guard it defines so that a copy reached some other way adds
// nothing.
#ifndef KIVCU_HOSTRT_COMPAT_SM_32_ATOMIC_FUNCTIONS_H
#define KIVCU_HOSTRT_COMPAT_SM_32_ATOMIC_FUNCTIONS_H
#define __SM_32_ATOMIC_FUNCTIONS_H__

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_SM_32_ATOMIC_FUNCTIONS_H
