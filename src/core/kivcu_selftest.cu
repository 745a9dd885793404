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

  // The vector, matrix and dpr self-tests are entry points that check nothing and print nothing.
  kivcuda::test_cuvec2_1();
  kivcuda::test_cuvec2f_1();
  kivcuda::test_cudavect_logic1();
  kivcuda::test_cudavectf_logic1();
  kivcuda::test_dprg32();
  kivcuda::test_dprg64();

  // The random fill's self-test writes into ./test_scripts/ but does not create it. An existing
  // directory (EEXIST) is fine; any other failure shows as the self-test's own open error.
  static_cast<void>(mkdir("./test_scripts", 0755));
  kivcuda::test_dbuff_rand_dpr32();

  std::fflush(stdout);
  return 0;
}
