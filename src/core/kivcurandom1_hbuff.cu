// Module kivcurandom1_hbuff: random fills of host buffers. It defines no function and no kernel; it
// carries the constants.
#include "kivcuda/kivcurandom1_hbuff.h"
