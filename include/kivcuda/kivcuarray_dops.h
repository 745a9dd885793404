#ifndef KIVCUDA_KIVCUARRAY_DOPS_H
#define KIVCUDA_KIVCUARRAY_DOPS_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCUARRAY_DOPS_H
