// `#include <cooperative_groups/reduce.h>` on the host backend.
#ifndef KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_REDUCE_H
#define KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_REDUCE_H

#include "kivcu_hostrt/cooperative_groups_reduce.h"

#endif  // KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_REDUCE_H
