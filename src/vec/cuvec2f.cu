#include "kivcuda/cuvec2f.h"
