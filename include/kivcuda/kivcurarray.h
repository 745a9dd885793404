#ifndef KIVCUDA_KIVCURARRAY_H
#define KIVCUDA_KIVCURARRAY_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCURARRAY_H
