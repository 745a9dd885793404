#ifndef KIVCUDA_KIVCU_RANDOM_H
#define KIVCUDA_KIVCU_RANDOM_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCU_RANDOM_H
