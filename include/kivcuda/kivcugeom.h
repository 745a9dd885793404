// Module kivcugeom: geometry. It holds nothing but the library constants.
#ifndef KIVCUDA_KIVCUGEOM_H
#define KIVCUDA_KIVCUGEOM_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCUGEOM_H
