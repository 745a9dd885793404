// `#include <curand.h>` on the host backend: cuRAND, which the host runtime does not provide. It
// stands before the toolkit's copy, whose declarations would clash with the host runtime's own.
#error \
    "kivcu_hostrt: <curand.h> (cuRAND) is not supported by the host runtime; build this source with the cuda backend"
