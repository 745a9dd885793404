// `#include <cooperative_groups/scan.h>` on the host backend.
#ifndef KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_SCAN_H
#define KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_SCAN_H

#include "kivcu_hostrt/cooperative_groups_scan.h"

#endif  // KIVCU_HOSTRT_COMPAT_COOPERATIVE_GROUPS_SCAN_H
