#include "kivcuda/kivcusplitmix.h"
