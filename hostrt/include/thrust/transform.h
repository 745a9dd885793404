// `#include <thrust/transform.h>` on the host backend: Thrust, which the host runtime does not
// provide. It stands before the toolkit's copy, whose declarations would clash with the host
// runtime's own.
#error \
    "kivcu_hostrt: <thrust/transform.h> (Thrust) is not supported by the host runtime; build this source with the cuda backend"
