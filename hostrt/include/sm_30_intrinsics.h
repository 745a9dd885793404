// `#include <sm_30_intrinsics.h>` on the host backend: the warp shuffles and votes of compute
// capability 3.0, as far as kivcu_hostrt/runtime.h declares them. It stands before the toolkit's
// copy on the include path, whose guard it defines so that a copy reached some other way adds
// nothing.
#ifndef KIVCU_HOSTRT_COMPAT_SM_30_INTRINSICS_H
#define KIVCU_HOSTRT_COMPAT_SM_30_INTRINSICS_H
#define __SM_30_INTRINSICS_H__

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_SM_30_INTRINSICS_H
