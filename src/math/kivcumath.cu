#include "kivcuda/kivcumath.h"
