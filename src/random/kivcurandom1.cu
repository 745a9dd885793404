#include "kivcuda/kivcurandom1.h"
