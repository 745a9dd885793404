#ifndef KIVCUDA_CUVEC4_H
#define KIVCUDA_CUVEC4_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_CUVEC4_H
