// `#include <cuda_fp8.h>` on the host backend: 8-bit floating point, which the host runtime does
// not provide. It stands before the toolkit's copy, whose declarations would clash with the host
// runtime's own.
#error \
    "kivcu_hostrt: <cuda_fp8.h> (8-bit floating point) is not supported by the host runtime; build this source with the cuda backend"
