// `#include <sm_61_intrinsics.h>` on the host backend: the dot products of compute capability 6.1
// (__dp4a, __dp2a_lo, __dp2a_hi), as far as kivcu_hostrt/runtime.h declares them. It stands before
// the toolkit's copy on the include path, whose guard it defines so that a copy reached some other
// way adds nothing.
#ifndef KIVCU_HOSTRT_COMPAT_SM_61_INTRINSICS_H
#define KIVCU_HOSTRT_COMPAT_SM_61_INTRINSICS_H
#define __SM_61_INTRINSICS_H__

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_SM_61_INTRINSICS_H
