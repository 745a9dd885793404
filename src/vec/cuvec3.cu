#include "kivcuda/cuvec3.h"
