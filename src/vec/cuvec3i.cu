#include "kivcuda/cuvec3i.h"
