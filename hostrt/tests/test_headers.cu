// The runtime headers a CUDA program includes are the host runtime's, even with the toolkit's
// copies on the system include path (/usr/local/include links to them on machines with the
// toolkit): each of ours answers first, and a toolkit copy reached by its full path afterwards adds
// nothing (it would redefine char1 and the rest). Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cuda.h>
#include <cuda_profiler_api.h>
#include <cuda_runtime.h>
#include <cuda_runtime_api.h>
#include <device_launch_parameters.h>
#include <driver_types.h>
#include <math_constants.h>
#include <vector_types.h>

#if !defined(KIVCU_HOSTRT_CUDA_H) || !defined(KIVCU_HOSTRT_CUDA_RUNTIME_H) ||             \
    !defined(KIVCU_HOSTRT_CUDA_RUNTIME_API_H) || !defined(KIVCU_HOSTRT_DRIVER_TYPES_H) || \
    !defined(KIVCU_HOSTRT_VECTOR_TYPES_H_TOP) ||                                          \
    !defined(KIVCU_HOSTRT_DEVICE_LAUNCH_PARAMETERS_H) ||                                  \
    !defined(KIVCU_HOSTRT_CUDA_PROFILER_API_H) || !defined(KIVCU_HOSTRT_MATH_CONSTANTS_H)
#error "a runtime header was answered by another copy than the host runtime's"
#endif

// What helper headers test to see the runtime.
#if !defined(__CUDA_RUNTIME_H__) || !defined(__DRIVER_TYPES_H__) || CUDART_VERSION != 13000 || \
    !defined(__cuda_cuda_h__) || CUDA_VERSION != 13000
#error "the runtime's macros are missing"
#endif

#if __has_include("/usr/local/cuda/include/cuda_runtime.h")
#include "/usr/local/cuda/include/cuda.h"
#include "/usr/local/cuda/include/cuda_profiler_api.h"
#include "/usr/local/cuda/include/cuda_runtime.h"
#include "/usr/local/cuda/include/cuda_runtime_api.h"
#include "/usr/local/cuda/include/device_launch_parameters.h"
#include "/usr/local/cuda/include/driver_types.h"
#include "/usr/local/cuda/include/math_constants.h"
#include "/usr/local/cuda/include/vector_types.h"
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
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
