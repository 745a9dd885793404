// The host runtime's names against the CUDA toolkit installed on this machine: every error code
// of the table has CUDA's value, name and text, every shared enumerator and flag CUDA's value,
// and every shared call CUDA's C signature (checked when this file compiles). Skips without a
// toolkit. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cuComplex.h>
#include <cuda.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "cuda_graph_names.h"
#include "cuda_names.h"
#include "kivcu_test.h"
#include "math_constants.h"

#if defined(KIVCU_CUDA_REFERENCE)
// It takes the address of every call, the deprecated array copies among them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include KIVCU_CUDA_REFERENCE
#pragma GCC diagnostic pop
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
  {
    using S = cudaPitchedPtr;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaPitchedPtr(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaPitchedPtr});
  }
  {
    using S = cudaExtent;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaExtent(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaExtent});
  }
  {
    using S = cudaPos;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaPos(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaPos});
  }
  {
    using S = cudaChannelFormatDesc;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaChannelFormatDesc(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaChannelFormatDesc});
  }
  {
    using S = cudaTextureDesc;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaTextureDesc(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaTextureDesc});
  }
  {
    using S = cudaResourceDesc;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaResourceDesc(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaResourceDesc});
  }
  {
    using S = cudaResourceViewDesc;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaResourceViewDesc(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaResourceViewDesc});
  }
  {
    using S = cudaMemcpy3DParms;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaMemcpy3DParms(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaMemcpy3DParms});
  }
  {
    using S = cudaMemcpy3DPeerParms;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaMemcpy3DPeerParms(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaMemcpy3DPeerParms});
  }
  {
    using S = CUctxCreateParams;
    KIVCU_CUDA_REFERENCE_FIELDS_CUctxCreateParams(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_CUctxCreateParams});
  }
  {
    using S = cudaLaunchConfig_t;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaLaunchConfig_t(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaLaunchConfig_t});
  }
  {
    using S = cudaLaunchAttribute;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaLaunchAttribute(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaLaunchAttribute});
    EXPECT_EQ(sizeof(cudaLaunchAttributeValue), sizeof(S::val));
  }
  {
    using S = cudaMemPoolProps;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaMemPoolProps(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaMemPoolProps});
  }
  {
    using S = cudaAccessPolicyWindow;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaAccessPolicyWindow(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaAccessPolicyWindow});
  }
  {
    using S = cudaLaunchAttributeValue;
    KIVCU_CUDA_REFERENCE_FIELDS_cudaLaunchAttributeValue(KIVCU_REF_FIELD)
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_cudaLaunchAttributeValue});
  }
#define KIVCU_REF_STRUCT(name, fields)                                       \
  {                                                                          \
    using S = name;                                                          \
    KIVCU_CUDA_REFERENCE_FIELDS_##name(KIVCU_REF_FIELD)                      \
        EXPECT_EQ(sizeof(S), std::size_t{KIVCU_CUDA_REFERENCE_SIZE_##name}); \
  }
  KIVCU_CUDA_GRAPH_STRUCTS(KIVCU_REF_STRUCT)
#undef KIVCU_REF_STRUCT
}
#undef KIVCU_REF_FIELD

// The bits of a float or a double, widened; every NaN the same, since the operations' NaNs are.
template <class T>
unsigned long long bits_of(T v) {
  if (std::isnan(v)) return ~0ULL;
  unsigned long long b = 0;
  std::memcpy(&b, &v, sizeof v);
  return b;
}

TEST(CudaReference, ComplexFunctionsGiveCudasBits) {
  struct operands {
    double ar, ai, br, bi;
  };
  const std::vector<operands> rows = {
#define KIVCU_REF_OPERANDS(ar, ai, br, bi) {ar, ai, br, bi},
      KIVCU_CUDA_COMPLEX_OPERANDS(KIVCU_REF_OPERANDS)
#undef KIVCU_REF_OPERANDS
  };
  using parts = std::pair<unsigned long long, unsigned long long>;
  const auto of = [](auto c) { return parts{bits_of(c.x), bits_of(c.y)}; };
  const std::map<std::string, std::function<parts(cuFloatComplex, cuFloatComplex)>> single = {
      {"cuCaddf", [&](cuFloatComplex a, cuFloatComplex b) { return of(cuCaddf(a, b)); }},
      {"cuCsubf", [&](cuFloatComplex a, cuFloatComplex b) { return of(cuCsubf(a, b)); }},
      {"cuCmulf", [&](cuFloatComplex a, cuFloatComplex b) { return of(cuCmulf(a, b)); }},
      {"cuCdivf", [&](cuFloatComplex a, cuFloatComplex b) { return of(cuCdivf(a, b)); }},
      {"cuCabsf",
       [&](cuFloatComplex a, cuFloatComplex b) {
         return parts{bits_of(cuCabsf(a)), bits_of(cuCabsf(b))};
       }},
      {"cuCfmaf", [&](cuFloatComplex a, cuFloatComplex b) { return of(cuCfmaf(a, b, a)); }},
      {"cuConjf", [&](cuFloatComplex a, cuFloatComplex) { return of(cuConjf(a)); }},
      {"cuComplexFloatToDouble",
       [&](cuFloatComplex a, cuFloatComplex) { return of(cuComplexFloatToDouble(a)); }},
  };
  const std::map<std::string, std::function<parts(cuDoubleComplex, cuDoubleComplex)>> twice = {
      {"cuCadd", [&](cuDoubleComplex a, cuDoubleComplex b) { return of(cuCadd(a, b)); }},
      {"cuCsub", [&](cuDoubleComplex a, cuDoubleComplex b) { return of(cuCsub(a, b)); }},
      {"cuCmul", [&](cuDoubleComplex a, cuDoubleComplex b) { return of(cuCmul(a, b)); }},
      {"cuCdiv", [&](cuDoubleComplex a, cuDoubleComplex b) { return of(cuCdiv(a, b)); }},
      {"cuCabs",
       [&](cuDoubleComplex a, cuDoubleComplex b) {
         return parts{bits_of(cuCabs(a)), bits_of(cuCabs(b))};
       }},
      {"cuCfma", [&](cuDoubleComplex a, cuDoubleComplex b) { return of(cuCfma(a, b, a)); }},
      {"cuConj", [&](cuDoubleComplex a, cuDoubleComplex) { return of(cuConj(a)); }},
      {"cuComplexDoubleToFloat",
       [&](cuDoubleComplex a, cuDoubleComplex) { return of(cuComplexDoubleToFloat(a)); }},
  };
  int checked = 0;
  const auto check = [&](int row, const char* name, unsigned long long re, unsigned long long im) {
    const operands& o = rows.at(static_cast<std::size_t>(row));
    parts want{re, im};
    // The reference's NaNs, as bits_of reads them.
    const bool is_single = single.count(name) != 0 && std::string(name) != "cuComplexFloatToDouble";
    const auto nan_to_all = [&](unsigned long long b, bool narrow) {
      if (narrow) {
        float f;
        const auto u = static_cast<unsigned>(b);
        std::memcpy(&f, &u, sizeof f);
        return bits_of(f);
      }
      double d;
      std::memcpy(&d, &b, sizeof d);
      return bits_of(d);
    };
    const bool narrow_result = is_single || std::string(name) == "cuComplexDoubleToFloat";
    want = {nan_to_all(want.first, narrow_result), nan_to_all(want.second, narrow_result)};
    parts got;
    if (single.count(name) != 0) {
      got =
          single.at(name)(make_cuFloatComplex(static_cast<float>(o.ar), static_cast<float>(o.ai)),
                          make_cuFloatComplex(static_cast<float>(o.br), static_cast<float>(o.bi)));
    } else {
      got = twice.at(name)(make_cuDoubleComplex(o.ar, o.ai), make_cuDoubleComplex(o.br, o.bi));
    }
    EXPECT_EQ(got, want) << name << " of row " << row;
    ++checked;
  };
#define KIVCU_REF_COMPLEX(row, name, re, im) check(row, name, re, im);
  KIVCU_CUDA_REFERENCE_COMPLEX(KIVCU_REF_COMPLEX)
#undef KIVCU_REF_COMPLEX
  EXPECT_EQ(checked, static_cast<int>(rows.size() * (single.size() + twice.size())));
}

#else

TEST(CudaReference, EveryErrorCodeHasCudasValueNameAndText) {
  GTEST_SKIP() << "no CUDA toolkit was found when this test was configured";
}

#endif

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
