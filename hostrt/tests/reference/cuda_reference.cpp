// Writes what the CUDA toolkit's headers and runtime library say about the names the host
// runtime shares with them, as C++ that test_cuda_reference.cu includes: the name and text of
// every error code, the value of every enumerator and flag, and the type of every call. Built
// against the toolkit only (never the host runtime's headers), and only where one is installed.
#include <cuda_runtime_api.h>
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <typeinfo>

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
  std::fprintf(out, "\n");
  // A type alias and a constant per call: the constant takes the host runtime's function of
  // exactly that type, or the test does not compile.
#define KIVCU_PRINT_CALL(name)                              \
  std::fprintf(out, "using kivcu_ref_t_%s = %s;\n", #name,  \
               demangled(typeid(decltype(&name))).c_str()); \
  std::fprintf(out, "constexpr kivcu_ref_t_%s kivcu_ref_%s = &%s;\n", #name, #name, #name);
  KIVCU_CUDA_CALLS(KIVCU_PRINT_CALL)
  return std::fclose(out) == 0 ? 0 : 1;
}
