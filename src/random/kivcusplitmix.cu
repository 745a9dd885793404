// Module kivcusplitmix: the SplitMix generators are header-inline so that kernels can call them;
// this unit holds no host-only code of its own.
#include "kivcuda/kivcusplitmix.h"
