// Shared by the fuzz targets: a failed property stops the run with a message, so that libFuzzer
// keeps the input that broke it.
#ifndef KIVCU_FUZZ_CHECK_H
#define KIVCU_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                            \
      std::fprintf(stderr, "\n");                                                   \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// The library reports on standard output; the fuzzer's own output is on standard error.
#define FUZZ_QUIET_STDOUT()                                          \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {               \
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1; \
    return 0;                                                        \
  }

#endif  // KIVCU_FUZZ_CHECK_H
