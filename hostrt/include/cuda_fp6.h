// `#include <cuda_fp6.h>` on the host backend: 6-bit floating point, which the host runtime does
// not provide. It stands before the toolkit's copy, whose declarations would clash with the host
// runtime's own.
#error \
    "kivcu_hostrt: <cuda_fp6.h> (6-bit floating point) is not supported by the host runtime; build this source with the cuda backend"
