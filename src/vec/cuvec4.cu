#include "kivcuda/cuvec4.h"
