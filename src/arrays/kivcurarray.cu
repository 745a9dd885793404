#include "kivcuda/kivcurarray.h"
