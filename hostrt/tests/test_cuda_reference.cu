// The host runtime's names against the CUDA toolkit installed on this machine: every error code
// of the table has CUDA's value, name and text, every shared enumerator and flag CUDA's value,
// and every shared call CUDA's C signature (checked when this file compiles). Skips without a
// toolkit. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "cuda_names.h"
#include "kivcu_test.h"
#include "math_constants.h"

#if defined(KIVCU_CUDA_REFERENCE)
#include KIVCU_CUDA_REFERENCE
#endif

namespace {

#if defined(KIVCU_CUDA_REFERENCE)

TEST(CudaReference, EveryErrorCodeHasCudasValueNameAndText) {
  std::map<int, std::pair<std::string, std::string>> cuda;
#define KIVCU_REF_ERROR(code, name, text) cuda[code] = {name, text};
  KIVCU_CUDA_REFERENCE_ERRORS(KIVCU_REF_ERROR)
#undef KIVCU_REF_ERROR
  int ours = 0;
  for (int code = 0; code < 1000; ++code) {
    const auto e = static_cast<cudaError_t>(code);
    const std::string name = cudaGetErrorName(e);
    if (name == KIVCU_CUDA_REFERENCE_UNKNOWN) {
      // Not in our table: CUDA's answer for an unknown code, as the text too.
      EXPECT_STREQ(cudaGetErrorString(e), KIVCU_CUDA_REFERENCE_UNKNOWN) << code;
      continue;
    }
    ++ours;
    const auto it = cuda.find(code);
    ASSERT_NE(it, cuda.end()) << code << " " << name << " is no CUDA code";
    EXPECT_EQ(name, it->second.first) << code;
    EXPECT_EQ(std::string(cudaGetErrorString(e)), it->second.second) << name;
  }
  EXPECT_GE(ours, 30);  // the table was found through cudaGetErrorName
  EXPECT_STREQ(cudaGetErrorName(cudaErrorHostInjectedFault), "cudaErrorHostInjectedFault");
  EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(12345)), KIVCU_CUDA_REFERENCE_UNKNOWN);
}

TEST(CudaReference, EnumeratorsAndFlagsHaveCudasValues) {
#define KIVCU_REF_VALUE(name, value) EXPECT_EQ(static_cast<long long>(name), value) << #name;
  KIVCU_CUDA_REFERENCE_VALUES(KIVCU_REF_VALUE)
#undef KIVCU_REF_VALUE
}

TEST(CudaReference, MathConstantsHaveCudasBits){
#define KIVCU_REF_CONSTANT(name, size, bits)                    \
  {                                                             \
    const auto v = (name);                                      \
    unsigned long long b = 0;                                   \
    std::memcpy(&b, &v, sizeof v);                              \
    EXPECT_EQ(sizeof v, std::size_t{size}) << #name;            \
    EXPECT_EQ(b, bits) << #name << " = " << std::hexfloat << v; \
  }
    KIVCU_CUDA_REFERENCE_MATH_CONSTANTS(KIVCU_REF_CONSTANT)
#undef KIVCU_REF_CONSTANT
}

// Same fields at the same offsets, and the same size: no field more, none fewer.
#define KIVCU_REF_FIELD(field, offset, size)                    \
  EXPECT_EQ(offsetof(S, field), std::size_t{offset}) << #field; \
  EXPECT_EQ(sizeof(S::field), std::size_t{size}) << #field;
TEST(CudaReference, StructuresHaveExactlyCudasFields) {
  {
    using S = cudaDeviceProp;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaDeviceProp(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaDeviceProp});
  }
  {
    using S = cudaFuncAttributes;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaFuncAttributes(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaFuncAttributes});
  }
  {
    using S = cudaMemLocation;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaMemLocation(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaMemLocation});
  }
}
#undef KIVCU_REF_FIELD

#else

TEST(CudaReference, EveryErrorCodeHasCudasValueNameAndText) {
  GTEST_SKIP() << "no CUDA toolkit was found when this test was configured";
}

#endif

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
