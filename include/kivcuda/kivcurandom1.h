#ifndef KIVCUDA_KIVCURANDOM1_H
#define KIVCUDA_KIVCURANDOM1_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCURANDOM1_H
