// `#include <cooperative_groups.h>` on the host backend (kivcu_hostrt/cooperative_groups.h).
#ifndef KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_H
#define KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_H

#include "kivcu_hostrt/cooperative_groups.h"

#endif  // KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_H
