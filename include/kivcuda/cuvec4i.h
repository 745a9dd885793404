#ifndef KIVCUDA_CUVEC4I_H
#define KIVCUDA_CUVEC4I_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_CUVEC4I_H
