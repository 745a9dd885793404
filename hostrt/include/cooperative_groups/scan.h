// `#include <cooperative_groups/scan.h>` on the host backend: cooperative groups' scans, which the
// host runtime does not provide. It stands before the toolkit's copy, whose declarations would
// clash with the host runtime's own.
#error \
    "kivcu_hostrt: <cooperative_groups/scan.h> (cooperative groups' scans) is not supported by the host runtime; build this source with the cuda backend"
