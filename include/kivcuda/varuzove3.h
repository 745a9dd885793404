// Module varuzove3: the umbrella module of the library. It holds nothing but the library constants.
#ifndef KIVCUDA_VARUZOVE3_H
#define KIVCUDA_VARUZOVE3_H

#include "kivcuda/kivcu_common.h"

#endif  // KIVCUDA_VARUZOVE3_H
