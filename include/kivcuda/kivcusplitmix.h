#ifndef KIVCUDA_KIVCUSPLITMIX_H
#define KIVCUDA_KIVCUSPLITMIX_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_KIVCUSPLITMIX_H
