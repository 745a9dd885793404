// `#include <cublas_v2.h>` on the host backend: cuBLAS, which the host runtime does not provide. It
// stands before the toolkit's copy, whose declarations would clash with the host runtime's own.
#error \
    "kivcu_hostrt: <cublas_v2.h> (cuBLAS) is not supported by the host runtime; build this source with the cuda backend"
