#include "kivcuda/kivcumath.h"

#include <cstdio>

namespace kivcuda {

// The double and float instances of the NaN-ignoring min and max.
template double min<double>(const double&, const double&);
template float min<float>(const float&, const float&);
template double max<double>(const double&, const double&);
template float max<float>(const float&, const float&);

void test_kivcumath1() {
  std::printf("pi = %1.16f\n", pi);
}

}  // namespace kivcuda
