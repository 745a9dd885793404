// `#include <cuda_bf16.h>` on the host backend: bfloat16 arithmetic, which the host runtime does
// not provide. It stands before the toolkit's copy, whose declarations would clash with the host
// runtime's own.
#error \
    "kivcu_hostrt: <cuda_bf16.h> (bfloat16 arithmetic) is not supported by the host runtime; build this source with the cuda backend"
