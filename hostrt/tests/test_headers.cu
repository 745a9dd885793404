// The runtime headers a CUDA program includes are the host runtime's, even with the toolkit's
// copies on the system include path (/usr/local/include links to them on machines with the
// toolkit): each of ours answers first, and a toolkit copy reached by its full path afterwards adds
// nothing (it would redefine char1 and the rest). Host backend only.
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#if defined(KIVCUDA_BACKEND_HOST)

// cuComplex.h comes first on purpose: its vector types are the runtime's, which cuda_runtime.h
// then does not define again.
#include <cuComplex.h>

#include <builtin_types.h>
#include <common_functions.h>
#include <cuda_device_runtime_api.h>
#include <device_atomic_functions.h>
#include <device_double_functions.h>
#include <sm_20_atomic_functions.h>
#include <sm_20_intrinsics.h>
#include <sm_30_intrinsics.h>
#include <sm_32_atomic_functions.h>
#include <sm_32_intrinsics.h>
#include <sm_35_atomic_functions.h>
#include <sm_35_intrinsics.h>
#include <sm_60_atomic_functions.h>
#include <sm_61_intrinsics.h>
#include <channel_descriptor.h>
#include <cuda.h>
#include <cuda_bf16.h>
#include <cuda_fp8.h>
#include <cuda_profiler_api.h>
#include <cuda_runtime.h>
#include <cuda_runtime_api.h>
#include <device_functions.h>
#include <device_launch_parameters.h>
#include <driver_functions.h>
#include <driver_types.h>
#include <math_constants.h>
#include <math_functions.h>
#include <surface_indirect_functions.h>
#include <surface_types.h>
#include <texture_indirect_functions.h>
#include <texture_types.h>
#include <vector_functions.h>
#include <vector_types.h>

#if !defined(KIVCU_HOSTRT_CUDA_H) || !defined(KIVCU_HOSTRT_CUDA_RUNTIME_H) ||                     \
    !defined(KIVCU_HOSTRT_CUDA_BF16_H) || !defined(KIVCU_HOSTRT_CUDA_FP8_H) ||                    \
    !defined(KIVCU_HOSTRT_CUDA_RUNTIME_API_H) || !defined(KIVCU_HOSTRT_DRIVER_TYPES_H) ||         \
    !defined(KIVCU_HOSTRT_VECTOR_TYPES_H_TOP) ||                                                  \
    !defined(KIVCU_HOSTRT_DEVICE_LAUNCH_PARAMETERS_H) ||                                          \
    !defined(KIVCU_HOSTRT_CUDA_PROFILER_API_H) || !defined(KIVCU_HOSTRT_MATH_CONSTANTS_H) ||      \
    !defined(KIVCU_HOSTRT_COMPAT_BUILTIN_TYPES_H) || !defined(KIVCU_HOSTRT_COMPAT_CUCOMPLEX_H) || \
    !defined(KIVCU_HOSTRT_COMPAT_DEVICE_FUNCTIONS_H) ||                                           \
    !defined(KIVCU_HOSTRT_COMPAT_DRIVER_FUNCTIONS_H) ||                                           \
    !defined(KIVCU_HOSTRT_COMPAT_MATH_FUNCTIONS_H) ||                                             \
    !defined(KIVCU_HOSTRT_COMPAT_VECTOR_FUNCTIONS_H) ||                                           \
    !defined(KIVCU_HOSTRT_COMPAT_CHANNEL_DESCRIPTOR_H) ||                                         \
    !defined(KIVCU_HOSTRT_COMPAT_TEXTURE_TYPES_H) ||                                              \
    !defined(KIVCU_HOSTRT_COMPAT_TEXTURE_INDIRECT_FUNCTIONS_H) ||                                 \
    !defined(KIVCU_HOSTRT_COMPAT_SURFACE_TYPES_H) ||                                              \
    !defined(KIVCU_HOSTRT_COMPAT_SURFACE_INDIRECT_FUNCTIONS_H)
#error "a runtime header was answered by another copy than the host runtime's"
#endif

// What helper headers test to see the runtime.
#if !defined(__CUDA_RUNTIME_H__) || !defined(__DRIVER_TYPES_H__) || CUDART_VERSION != 13000 || \
    !defined(__cuda_cuda_h__) || CUDA_VERSION != 13000
#error "the runtime's macros are missing"
#endif

#if __has_include("/usr/local/cuda/include/cuda_runtime.h")
#include "/usr/local/cuda/include/cuComplex.h"
#include "/usr/local/cuda/include/cuda.h"
#include "/usr/local/cuda/include/cuda_bf16.h"
#include "/usr/local/cuda/include/cuda_fp8.h"
#include "/usr/local/cuda/include/device_atomic_functions.h"
#include "/usr/local/cuda/include/sm_20_atomic_functions.h"
#include "/usr/local/cuda/include/sm_61_intrinsics.h"
#include "/usr/local/cuda/include/cuda_profiler_api.h"
#include "/usr/local/cuda/include/cuda_runtime.h"
#include "/usr/local/cuda/include/cuda_runtime_api.h"
#include "/usr/local/cuda/include/device_launch_parameters.h"
#include "/usr/local/cuda/include/driver_functions.h"
#include "/usr/local/cuda/include/driver_types.h"
#include "/usr/local/cuda/include/math_constants.h"
#include "/usr/local/cuda/include/vector_functions.h"
#include "/usr/local/cuda/include/vector_types.h"
#include "/usr/local/cuda/include/channel_descriptor.h"
#include "/usr/local/cuda/include/surface_indirect_functions.h"
#include "/usr/local/cuda/include/surface_types.h"
#include "/usr/local/cuda/include/texture_indirect_functions.h"
#include "/usr/local/cuda/include/texture_types.h"
#endif

namespace {

TEST(HostHeaders, AnswerEveryRuntimeName) {
  const dim3 d = make_uint3(2, 3, 4);
  EXPECT_EQ(d.x * d.y * d.z, 24U);
  int version = 0;
  ASSERT_EQ(cudaRuntimeGetVersion(&version), cudaSuccess);
  EXPECT_EQ(version, CUDART_VERSION);
  EXPECT_EQ(CUDART_PI_F, 3.14159265358979F);
  EXPECT_EQ(cudaComputeModeDefault, 0);
  EXPECT_EQ(cudaProfilerStart(), cudaSuccess);
  EXPECT_EQ(cudaProfilerStop(), cudaSuccess);
  int driver = 0;
  ASSERT_EQ(cuDriverGetVersion(&driver), CUDA_SUCCESS);
  EXPECT_EQ(driver, CUDA_VERSION);
  const float4 f = make_float4(1, 2, 3, 4);
  EXPECT_EQ(f.w, 4.0F);
  const cudaExtent e = make_cudaExtent(2, 3, 4);
  const cudaPitchedPtr p = make_cudaPitchedPtr(nullptr, 64, 2, 3);
  const cudaPos at = make_cudaPos(5, 6, 7);
  EXPECT_EQ(e.width * e.height * e.depth, 24U);
  EXPECT_EQ(p.pitch + p.xsize + p.ysize, 69U);
  EXPECT_EQ(at.x + at.y + at.z, 18U);
  EXPECT_EQ(__popc(0xF0U), 4);    // device_functions.h
  EXPECT_EQ(rsqrtf(4.0F), 0.5F);  // math_functions.h
}

// cuComplex.h's functions, beside the bit-for-bit comparison with the toolkit's
// (test_cuda_reference.cu): the types are the vector types, and the scaled operations keep
// results that an unscaled formula would lose.
TEST(HostHeaders, ComplexNumbers) {
  static_assert(std::is_same<cuFloatComplex, float2>::value, "cuFloatComplex is float2");
  static_assert(std::is_same<cuDoubleComplex, double2>::value, "cuDoubleComplex is double2");
  static_assert(std::is_same<cuComplex, cuFloatComplex>::value, "cuComplex is cuFloatComplex");
  const cuComplex a = make_cuComplex(1, 2);
  const cuComplex b = make_cuFloatComplex(3, -4);
  const cuComplex m = cuCmulf(a, b);
  EXPECT_EQ(cuCrealf(m), 11.0F);
  EXPECT_EQ(cuCimagf(m), 2.0F);
  const cuComplex q = cuCdivf(m, b);  // (11 + 2i) / (3 - 4i) = 1 + 2i
  EXPECT_FLOAT_EQ(cuCrealf(q), 1.0F);
  EXPECT_FLOAT_EQ(cuCimagf(q), 2.0F);
  EXPECT_EQ(cuCabsf(b), 5.0F);
  EXPECT_EQ(cuCabsf(make_cuFloatComplex(-0.0F, 0.0F)), 0.0F);
  EXPECT_EQ(cuCabsf(make_cuFloatComplex(3e30F, 4e30F)), 5e30F);      // the squares overflow float
  EXPECT_EQ(cuCabs(make_cuDoubleComplex(3e-200, -4e-200)), 5e-200);  // theirs underflow double
  EXPECT_EQ(cuCabsf(make_cuFloatComplex(HUGE_VALF, 1.0F)), HUGE_VALF);
  const cuComplex big =
      cuCdivf(make_cuFloatComplex(1e38F, 1e38F), make_cuFloatComplex(1e38F, 1e38F));
  EXPECT_EQ(cuCrealf(big), 1.0F);
  EXPECT_EQ(cuCimagf(big), 0.0F);
  const cuComplex fma = cuCfmaf(a, b, make_cuFloatComplex(1, 1));  // a * b + (1 + i)
  EXPECT_EQ(cuCrealf(fma), 12.0F);
  EXPECT_EQ(cuCimagf(fma), 3.0F);
  EXPECT_EQ(cuCimagf(cuConjf(a)), -2.0F);
  EXPECT_EQ(cuCrealf(cuCaddf(a, b)), 4.0F);
  EXPECT_EQ(cuCimag(cuCsub(make_cuDoubleComplex(1, 2), make_cuDoubleComplex(3, -4))), 6.0);
  const cuDoubleComplex wide = cuComplexFloatToDouble(make_cuFloatComplex(0.1F, 0.2F));
  EXPECT_EQ(cuCreal(wide), static_cast<double>(0.1F));
  EXPECT_EQ(cuCimagf(cuComplexDoubleToFloat(wide)), 0.2F);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
