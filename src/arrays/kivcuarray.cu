#include "kivcuda/kivcuarray.h"

#include <cstdio>

#include "kivcuda/detail/scalar_fp.h"

namespace kivcuda {

template class cuarray<float>;
template class cuarray<int>;

// One GPU thread adds the elements in index order, storing the running sum after each addition.
KIVCU_GLOBAL void test_cuarray_sum_kf(cuarray<float>* dq, float* dsum) {
  *dsum = 0.0F;
  float sum = 0.0F;
  for (int i = 0; i < dq->length; ++i) {
    sum = detail::add_rn(sum, dq->data[i]);
    *dsum = sum;
  }
}

float test_cuarray_sum(cuarray<float>* q) {
  float* sum = nullptr;
  float result = 0.0F;
  cuarray<float>* dq = nullptr;
  cudaMalloc(&sum, sizeof(float));

  const int res = q->device_send(&dq);
  std::printf("error: res=%d\n", res);

  // Without a GPU copy the kernel would read through a null pointer; the failed send has left
  // its error pending, and it is reported below all the same.
  if (dq != nullptr) KIVCU_LAUNCH(test_cuarray_sum_kf, 1, 1)(dq, sum);
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));

  if (dq != nullptr) cudaMemcpy(&result, sum, sizeof(float), cudaMemcpyDeviceToHost);
  q->device_free(&dq);
  cudaFree(sum);
  return result;
}

void test_cuarray() {
  cuarray<float> q1;
  q1.resize(100);
  for (int i = 0; i < 100; ++i) q1.data[i] = static_cast<float>(i);
  std::printf("q1.length=%d\n", q1.length);
  std::printf("sum of array: %1.6g\n", static_cast<double>(test_cuarray_sum(&q1)));
}

}  // namespace kivcuda
