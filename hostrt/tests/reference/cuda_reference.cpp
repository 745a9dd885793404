// Writes what the CUDA toolkit's headers and runtime library say about the names the host
// runtime shares with them, as C++ that test_cuda_reference.cu includes: the name and text of
// every error code, the value of every enumerator and flag, and the type of every call. Built
// against the toolkit only (never the host runtime's headers), and only where one is installed.
#include <cuComplex.h>
#include <cuda.h>
#include <cuda_profiler_api.h>
#include <cuda_runtime_api.h>
#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

// math_constants.h spells its special values with these device functions, which a host compiler
// does not have.
namespace {
float __int_as_float(unsigned int i) {  // NOLINT(bugprone-reserved-identifier)
  float f;
  std::memcpy(&f, &i, sizeof f);
  return f;
}
double __longlong_as_double(unsigned long long i) {  // NOLINT(bugprone-reserved-identifier)
  double d;
  std::memcpy(&d, &i, sizeof d);
  return d;
}
}  // namespace
#include <math_constants.h>

#include "cuda_graph_names.h"
#include "cuda_names.h"

namespace {

std::string quoted(const char* s) {
  std::string q = "\"";
  for (; *s != '\0'; ++s) {
    if (*s == '"' || *s == '\\') q += '\\';
    q += *s;
  }
  return q + "\"";
}

// The object representation of a constant: its size and its bits.
template <class T>
std::pair<std::size_t, unsigned long long> representation(T v) {
  static_assert(sizeof(T) <= sizeof(unsigned long long), "a scalar constant");
  unsigned long long b = 0;
  std::memcpy(&b, &v, sizeof v);
  return {sizeof v, b};
}

// The bits of a float or a double, widened.
template <class T>
unsigned long long bits(T v) {
  return representation(v).second;
}

// What each function of cuComplex.h gives for one row of operands, in one precision: X(row, name,
// bits of the real part, bits of the imaginary part).
void print_complex(std::FILE* out, int row, double ar, double ai, double br, double bi) {
  const cuFloatComplex fa = make_cuFloatComplex(static_cast<float>(ar), static_cast<float>(ai));
  const cuFloatComplex fb = make_cuFloatComplex(static_cast<float>(br), static_cast<float>(bi));
  const cuDoubleComplex da = make_cuDoubleComplex(ar, ai);
  const cuDoubleComplex db = make_cuDoubleComplex(br, bi);
  const auto line = [&](const char* name, auto re, auto im) {
    std::fprintf(out, "  X(%d, \"%s\", 0x%llxULL, 0x%llxULL) \\\n", row, name, bits(re), bits(im));
  };
  line("cuCaddf", cuCaddf(fa, fb).x, cuCaddf(fa, fb).y);
  line("cuCsubf", cuCsubf(fa, fb).x, cuCsubf(fa, fb).y);
  line("cuCmulf", cuCmulf(fa, fb).x, cuCmulf(fa, fb).y);
  line("cuCdivf", cuCdivf(fa, fb).x, cuCdivf(fa, fb).y);
  line("cuCabsf", cuCabsf(fa), cuCabsf(fb));
  line("cuCfmaf", cuCfmaf(fa, fb, fa).x, cuCfmaf(fa, fb, fa).y);
  line("cuConjf", cuConjf(fa).x, cuConjf(fa).y);
  line("cuComplexFloatToDouble", cuComplexFloatToDouble(fa).x, cuComplexFloatToDouble(fa).y);
  line("cuCadd", cuCadd(da, db).x, cuCadd(da, db).y);
  line("cuCsub", cuCsub(da, db).x, cuCsub(da, db).y);
  line("cuCmul", cuCmul(da, db).x, cuCmul(da, db).y);
  line("cuCdiv", cuCdiv(da, db).x, cuCdiv(da, db).y);
  line("cuCabs", cuCabs(da), cuCabs(db));
  line("cuCfma", cuCfma(da, db, da).x, cuCfma(da, db, da).y);
  line("cuConj", cuConj(da).x, cuConj(da).y);
  line("cuComplexDoubleToFloat", cuComplexDoubleToFloat(da).x, cuComplexDoubleToFloat(da).y);
}

// True if the fields (offset, size) leave no gap wider than alignment padding.
bool covers(std::vector<std::pair<std::size_t, std::size_t>> fields, std::size_t size,
            std::size_t align) {
  std::sort(fields.begin(), fields.end());
  std::size_t end = 0;
  for (const auto& f : fields) {
    if (f.first < end || f.first - end >= align) return false;
    end = f.first + f.second;
  }
  return size - end < align;
}

std::string demangled(const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string s = status == 0 && d != nullptr ? d : t.name();
  std::free(d);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "// Written by kivcu_cuda_reference from the CUDA toolkit; do not edit.\n");
  std::fprintf(out, "#define KIVCU_CUDA_REFERENCE_ERRORS(X) \\\n");
  const std::string unknown = cudaGetErrorName(static_cast<cudaError_t>(12345));
  for (int code = 0; code < 1000; ++code) {
    const auto e = static_cast<cudaError_t>(code);
    if (cudaGetErrorName(e) == unknown) continue;
    std::fprintf(out, "  X(%d, %s, %s) \\\n", code, quoted(cudaGetErrorName(e)).c_str(),
                 quoted(cudaGetErrorString(e)).c_str());
  }
  std::fprintf(out, "\n#define KIVCU_CUDA_REFERENCE_UNKNOWN %s\n", quoted(unknown.c_str()).c_str());
  std::fprintf(out, "#define KIVCU_CUDA_REFERENCE_VALUES(X) \\\n");
#define KIVCU_PRINT_VALUE(name) \
  std::fprintf(out, "  X(%s, %lld) \\\n", #name, static_cast<long long>(name));
  KIVCU_CUDA_VALUES(KIVCU_PRINT_VALUE)
  KIVCU_CUDA_GRAPH_VALUES(KIVCU_PRINT_VALUE)
  std::fprintf(out, "\n");
  std::fprintf(out, "#define KIVCU_CUDA_REFERENCE_MATH_CONSTANTS(X) \\\n");
#define KIVCU_PRINT_CONSTANT(name)                                                     \
  std::fprintf(out, "  X(%s, %zu, 0x%llxULL) \\\n", #name, representation(name).first, \
               representation(name).second);
  KIVCU_CUDA_MATH_CONSTANTS(KIVCU_PRINT_CONSTANT)
  std::fprintf(out, "\n");

  // The fields of each structure, which must cover it with nothing left between them but
  // alignment, or the list (and so the comparison) would miss one.
#define KIVCU_PRINT_FIELD(field)                              \
  covered.emplace_back(offsetof(S, field), sizeof(S::field)); \
  std::fprintf(out, "  X(%s, %zu, %zu) \\\n", #field, covered.back().first, covered.back().second);
#define KIVCU_PRINT_STRUCT(name, fields)                                                     \
  {                                                                                          \
    using S = name;                                                                          \
    std::vector<std::pair<std::size_t, std::size_t>> covered;                                \
    std::fprintf(out, "#define KIVCU_CUDA_REFERENCE_FIELDS_%s(X) \\\n", #name);              \
    fields(KIVCU_PRINT_FIELD)                                                                \
        std::fprintf(out, "\n#define KIVCU_CUDA_REFERENCE_SIZE_%s %zu\n", #name, sizeof(S)); \
    if (!covers(covered, sizeof(S), alignof(S))) {                                           \
      std::fprintf(stderr, "%s has a field the list lacks\n", #name);                        \
      return 3;                                                                              \
    }                                                                                        \
  }
  KIVCU_PRINT_STRUCT(cudaDeviceProp, KIVCU_CUDA_DEVICE_PROP_FIELDS)
  KIVCU_PRINT_STRUCT(cudaFuncAttributes, KIVCU_CUDA_FUNC_ATTRIBUTES_FIELDS)
  KIVCU_PRINT_STRUCT(cudaMemLocation, KIVCU_CUDA_MEM_LOCATION_FIELDS)
  KIVCU_PRINT_STRUCT(cudaPitchedPtr, KIVCU_CUDA_PITCHED_PTR_FIELDS)
  KIVCU_PRINT_STRUCT(cudaExtent, KIVCU_CUDA_EXTENT_FIELDS)
  KIVCU_PRINT_STRUCT(cudaPos, KIVCU_CUDA_POS_FIELDS)
  KIVCU_PRINT_STRUCT(CUctxCreateParams, KIVCU_CUDA_CTX_CREATE_PARAMS_FIELDS)
  KIVCU_PRINT_STRUCT(cudaChannelFormatDesc, KIVCU_CUDA_CHANNEL_FORMAT_DESC_FIELDS)
  KIVCU_PRINT_STRUCT(cudaTextureDesc, KIVCU_CUDA_TEXTURE_DESC_FIELDS)
  KIVCU_PRINT_STRUCT(cudaResourceDesc, KIVCU_CUDA_RESOURCE_DESC_FIELDS)
  KIVCU_PRINT_STRUCT(cudaResourceViewDesc, KIVCU_CUDA_RESOURCE_VIEW_DESC_FIELDS)
  KIVCU_PRINT_STRUCT(cudaMemcpy3DParms, KIVCU_CUDA_MEMCPY_3D_PARMS_FIELDS)
  KIVCU_PRINT_STRUCT(cudaMemcpy3DPeerParms, KIVCU_CUDA_MEMCPY_3D_PEER_PARMS_FIELDS)
  KIVCU_PRINT_STRUCT(cudaLaunchConfig_t, KIVCU_CUDA_LAUNCH_CONFIG_FIELDS)
  KIVCU_PRINT_STRUCT(cudaLaunchAttribute, KIVCU_CUDA_LAUNCH_ATTRIBUTE_FIELDS)
  KIVCU_PRINT_STRUCT(cudaMemPoolProps, KIVCU_CUDA_MEM_POOL_PROPS_FIELDS)
  KIVCU_PRINT_STRUCT(cudaAccessPolicyWindow, KIVCU_CUDA_ACCESS_POLICY_WINDOW_FIELDS)
  KIVCU_PRINT_STRUCT(cudaLaunchAttributeValue, KIVCU_CUDA_LAUNCH_ATTRIBUTE_VALUE_FIELDS)
  KIVCU_CUDA_GRAPH_STRUCTS(KIVCU_PRINT_STRUCT)

  std::fprintf(out, "#define KIVCU_CUDA_REFERENCE_COMPLEX(X) \\\n");
  int complex_row = 0;
#define KIVCU_PRINT_COMPLEX(ar, ai, br, bi) print_complex(out, complex_row++, ar, ai, br, bi);
  KIVCU_CUDA_COMPLEX_OPERANDS(KIVCU_PRINT_COMPLEX)
  std::fprintf(out, "\n");

  // A type alias and a constant per call: the constant takes the host runtime's function of
  // exactly that type, or the test does not compile.
#define KIVCU_PRINT_CALL(name)                              \
  std::fprintf(out, "using kivcu_ref_t_%s = %s;\n", #name,  \
               demangled(typeid(decltype(&name))).c_str()); \
  std::fprintf(out, "constexpr kivcu_ref_t_%s kivcu_ref_%s = &%s;\n", #name, #name, #name);
  // The older array copies CUDA 13 still declares are marked deprecated there, as here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  KIVCU_CUDA_CALLS(KIVCU_PRINT_CALL)
  KIVCU_CUDA_GRAPH_CALLS(KIVCU_PRINT_CALL)
#pragma GCC diagnostic pop
  return std::fclose(out) == 0 ? 0 : 1;
}
