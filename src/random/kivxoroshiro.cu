#include "kivcuda/kivxoroshiro.h"
