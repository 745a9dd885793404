#ifndef KIVCUDA_KIVCU_COMP64_H
#define KIVCUDA_KIVCU_COMP64_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCU_COMP64_H
