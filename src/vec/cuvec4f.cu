#include "kivcuda/cuvec4f.h"
