#ifndef KIVCUDA_CUVEC2F_H
#define KIVCUDA_CUVEC2F_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_CUVEC2F_H
