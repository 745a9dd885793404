#include "kivcuda/cuvec2.h"
