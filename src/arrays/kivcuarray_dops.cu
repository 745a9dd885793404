#include "kivcuda/kivcuarray_dops.h"
