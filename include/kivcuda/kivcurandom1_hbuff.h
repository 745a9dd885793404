// Module kivcurandom1_hbuff: random fills of host buffers. It holds nothing but the library
// constants.
#ifndef KIVCUDA_KIVCURANDOM1_HBUFF_H
#define KIVCUDA_KIVCURANDOM1_HBUFF_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCURANDOM1_HBUFF_H
