// `#include <cub/cub.cuh>` on the host backend: CUB, which the host runtime does not provide. It stands
// before the toolkit's copy, whose declarations would clash with the host runtime's own.
#error "kivcu_hostrt: <cub/cub.cuh> (CUB) is not supported by the host runtime; build this source with the cuda backend"
