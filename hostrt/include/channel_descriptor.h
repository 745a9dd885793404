// `#include <channel_descriptor.h>` on the host backend: cudaCreateChannelDesc and its template
// form, which the host runtime declares in kivcu_hostrt/arrays.h. It stands before the toolkit's
// copy on the include path (see kivcu_hostrt/runtime.h).
#ifndef KIVCU_HOSTRT_COMPAT_CHANNEL_DESCRIPTOR_H
#define KIVCU_HOSTRT_COMPAT_CHANNEL_DESCRIPTOR_H

#include "kivcu_hostrt/runtime.h"

#endif  // KIVCU_HOSTRT_COMPAT_CHANNEL_DESCRIPTOR_H
