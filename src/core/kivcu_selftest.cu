// kivcu_selftest: the banner, then every self-test routine of the library in a fixed order.
//
// Standard output carries exactly the routines' lines. What the program itself has to say (no
// usable GPU, an error left behind) goes to standard error, and the exit status is 0 only when a
// GPU answered and no routine left a runtime error behind: without a GPU every routine reports
// the runtime's errors in its own words and a script would otherwise see a clean run.
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "kivcuda.h"

namespace {

// The runtime names a missing driver after its version check; say what it means in practice.
const char* plain_reason(cudaError_t err) {
  const char* name = cudaGetErrorName(err);
  if (std::strcmp(name, "cudaErrorInsufficientDriver") == 0) {
    return "no NVIDIA driver is loaded, or it is older than the CUDA runtime this program was "
           "built with";
  }
  if (std::strcmp(name, "cudaErrorNoDevice") == 0) return "the driver sees no GPU";
  return "the runtime cannot use a GPU";
}

// True when the runtime can use at least one GPU; otherwise says why on standard error. The
// probe's own error is cleared so that the first routine's lines are the same as on any run.
bool gpu_usable() {
  int count = 0;
  const cudaError_t err = cudaGetDeviceCount(&count);
  cudaGetLastError();
  if (err == cudaSuccess && count > 0) return true;
  if (err != cudaSuccess) {
    std::fprintf(stderr,
                 "kivcu_selftest: no usable GPU was found: %s (cudaGetDeviceCount: %s, %s)\n",
                 plain_reason(err), cudaGetErrorName(err), cudaGetErrorString(err));
  } else {
    std::fprintf(stderr,
                 "kivcu_selftest: no usable GPU was found: the runtime reports 0 devices\n");
  }
  std::fprintf(stderr,
               "kivcu_selftest: the self-tests still run and report the runtime's errors; the fill "
               "times and ./test_scripts/test_dbuff_rand_dpr32.bin then hold no GPU results; the "
               "exit status is 1\n");
  return false;
}

void test_dbuff_rand_dpr32_in_its_directory() {
  // The random fill's self-test writes into ./test_scripts/ but does not create it. An existing
  // directory (EEXIST) is fine; any other failure shows as the self-test's own open error.
  static_cast<void>(mkdir("./test_scripts", 0755));
  kivcuda::test_dbuff_rand_dpr32();
}

struct routine {
  const char* name;
  void (*run)();
};

// The order is the one the output lines are known by.
const routine routines[] = {
    {"test_cuarray", kivcuda::test_cuarray},
    {"test_kivcumath1", kivcuda::test_kivcumath1},
    {"test_cucomp128_1", kivcuda::cmp::test_cucomp128_1},
    {"test_cucomp64_1", kivcuda::cmp::test_cucomp64_1},
    {"test_kivcurarray1", kivcuda::test_kivcurarray1},
    // The vector, matrix and dpr self-tests are entry points that check nothing and print nothing.
    {"test_cuvec2_1", kivcuda::test_cuvec2_1},
    {"test_cuvec2f_1", kivcuda::test_cuvec2f_1},
    {"test_cudavect_logic1", kivcuda::test_cudavect_logic1},
    {"test_cudavectf_logic1", kivcuda::test_cudavectf_logic1},
    {"test_dprg32", kivcuda::test_dprg32},
    {"test_dprg64", kivcuda::test_dprg64},
    {"test_dbuff_rand_dpr32", test_dbuff_rand_dpr32_in_its_directory},
};

}  // namespace

int main() {
  bool ok = gpu_usable();  // said before anything else, so that it reads first on a terminal
  std::printf("VARUZOVE3: Cuda Library Tests.\n");

  for (const routine& r : routines) {
    r.run();
    // Peek, not get: an error a routine leaves pending stays where the runtime put it.
    const cudaError_t err = cudaPeekAtLastError();
    if (err != cudaSuccess && ok) {
      std::fflush(stdout);
      std::fprintf(stderr, "kivcu_selftest: %s left a runtime error pending: %s\n", r.name,
                   cudaGetErrorString(err));
      ok = false;
    }
  }
  // A kernel fault leaves the device in an error state that every later call returns.
  const cudaError_t err = cudaDeviceSynchronize();
  if (err != cudaSuccess && ok) {
    std::fprintf(stderr, "kivcu_selftest: the GPU is in an error state after the self-tests: %s\n",
                 cudaGetErrorString(err));
    ok = false;
  }

  std::fflush(stdout);
  return ok ? 0 : 1;
}
