// `#include <cooperative_groups/memcpy_async.h>` on the host backend.
#ifndef KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_MEMCPY_ASYNC_H
#define KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_MEMCPY_ASYNC_H

#include "kivcu_hostrt/cooperative_groups_memcpy_async.h"

#endif  // KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_MEMCPY_ASYNC_H
