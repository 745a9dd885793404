// `#include <texture_types.h>` on the host backend: textures, which the host runtime does not
// provide. It stands before the toolkit's copy, whose declarations would clash with the host
// runtime's own.
#error \
    "kivcu_hostrt: <texture_types.h> (textures) is not supported by the host runtime; build this source with the cuda backend"
