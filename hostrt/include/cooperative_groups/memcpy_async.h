// `#include <cooperative_groups/memcpy_async.h>` on the host backend: cooperative groups'
// asynchronous copies, which the host runtime does not provide. It stands before the toolkit's
// copy, whose declarations would clash with the host runtime's own.
#error \
    "kivcu_hostrt: <cooperative_groups/memcpy_async.h> (cooperative groups' asynchronous copies) is not supported by the host runtime; build this source with the cuda backend"
