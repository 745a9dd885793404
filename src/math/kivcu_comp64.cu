#include "kivcuda/kivcu_comp64.h"
