// Module kivcurandom1_dbuff: random fills of GPU buffers. It defines no function and no kernel; it
// carries the constants.
#include "kivcuda/kivcurandom1_dbuff.h"
