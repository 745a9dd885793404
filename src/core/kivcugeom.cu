// Module kivcugeom: geometry. It defines no function and no kernel; it carries the constants.
#include "kivcuda/kivcugeom.h"
