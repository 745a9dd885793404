#ifndef KIVCUDA_KIVXOROSHIRO_H
#define KIVCUDA_KIVXOROSHIRO_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVXOROSHIRO_H
