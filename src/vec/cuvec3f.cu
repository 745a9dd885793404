#include "kivcuda/cuvec3f.h"
