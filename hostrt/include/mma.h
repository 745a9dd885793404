// `#include <mma.h>` on the host backend: warp matrix multiply-accumulate, which the host runtime
// does not provide. It stands before the toolkit's copy, whose declarations would clash with the
// host runtime's own.
#error \
    "kivcu_hostrt: <mma.h> (warp matrix multiply-accumulate) is not supported by the host runtime; build this source with the cuda backend"
