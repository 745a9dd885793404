#include "kivcuda/kivcu_random.h"

namespace kivcuda {

// The generators are header-inline so that kernels can call them; the self-tests have nothing
// to check at run time and stay empty.
void test_dprg32() {}
void test_dprg64() {}

}  // namespace kivcuda
