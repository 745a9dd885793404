#ifndef KIVCUDA_CUVEC2_H
#define KIVCUDA_CUVEC2_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_CUVEC2_H
