// Module kivcurandom1_dbuff: random fills of GPU buffers. It holds nothing but the library
// constants.
#ifndef KIVCUDA_KIVCURANDOM1_DBUFF_H
#define KIVCUDA_KIVCURANDOM1_DBUFF_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCURANDOM1_DBUFF_H
