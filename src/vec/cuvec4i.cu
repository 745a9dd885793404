#include "kivcuda/cuvec4i.h"
