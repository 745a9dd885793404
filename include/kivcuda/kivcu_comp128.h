#ifndef KIVCUDA_KIVCU_COMP128_H
#define KIVCUDA_KIVCU_COMP128_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCU_COMP128_H
