// `#include <channel_descriptor.h>` on the host backend: texture channel descriptors, which the
// host runtime does not provide. It stands before the toolkit's copy, whose declarations would
// clash with the host runtime's own.
#error \
    "kivcu_hostrt: <channel_descriptor.h> (texture channel descriptors) is not supported by the host runtime; build this source with the cuda backend"
