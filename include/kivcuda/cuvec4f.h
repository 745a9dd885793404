#ifndef KIVCUDA_CUVEC4F_H
#define KIVCUDA_CUVEC4F_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_CUVEC4F_H
