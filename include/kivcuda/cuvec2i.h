#ifndef KIVCUDA_CUVEC2I_H
#define KIVCUDA_CUVEC2I_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_CUVEC2I_H
