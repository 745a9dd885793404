// Module kivcupcg: the pcg generator. It defines no function and no kernel; it carries the
// constants.
#include "kivcuda/kivcupcg.h"
