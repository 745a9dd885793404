// kivcu_selftest: the banner, then every self-test routine of the library in a fixed order.
#include <cstdio>
#include <sys/stat.h>

#include "kivcuda.h"

int main() {
  std::printf("VARUZOVE3: Cuda Library Tests.\n");

  kivcuda::test_cuarray();

  kivcuda::test_kivcumath1();
  kivcuda::cmp::test_cucomp128_1();
  kivcuda::cmp::test_cucomp64_1();

  kivcuda::test_kivcurarray1();

  // random fill self-test

  std::fflush(stdout);
  return 0;
}
