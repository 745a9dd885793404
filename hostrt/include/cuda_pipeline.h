// `#include <cuda_pipeline.h>` on the host backend: asynchronous copy pipelines, which the host
// runtime does not provide. It stands before the toolkit's copy, whose declarations would clash
// with the host runtime's own.
#error \
    "kivcu_hostrt: <cuda_pipeline.h> (asynchronous copy pipelines) is not supported by the host runtime; build this source with the cuda backend"
