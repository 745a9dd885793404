#include "kivcuda/kivcu_random.h"
