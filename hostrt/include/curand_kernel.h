// `#include <curand_kernel.h>` on the host backend: cuRAND's device API, which the host runtime
// does not provide. It stands before the toolkit's copy, whose declarations would clash with the
// host runtime's own.
#error \
    "kivcu_hostrt: <curand_kernel.h> (cuRAND's device API) is not supported by the host runtime; build this source with the cuda backend"
