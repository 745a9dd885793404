#include "kivcuda/kivcu_comp128.h"
