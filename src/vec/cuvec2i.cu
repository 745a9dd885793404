#include "kivcuda/cuvec2i.h"
