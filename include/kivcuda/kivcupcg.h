// Module kivcupcg: the pcg generator. It holds nothing but the library constants.
#ifndef KIVCUDA_KIVCUPCG_H
#define KIVCUDA_KIVCUPCG_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCUPCG_H
