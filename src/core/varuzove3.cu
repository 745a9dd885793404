// Module varuzove3: the umbrella module of the library. It defines no function and no kernel; it
// carries the constants.
#include "kivcuda/varuzove3.h"
