// cuarray<T>: a length-prefixed host array that can be sent to GPU memory as a GPU-resident
// cuarray<T> object (the same two fields, with a GPU element pointer), so that a kernel finds the
// length and the elements behind one pointer.
#ifndef KIVCUDA_KIVCUARRAY_H
#define KIVCUDA_KIVCUARRAY_H

#include <cstddef>

#include "kivcuda/detail/gpu_checked.h"
#include "kivcuda/kivcu_common.h"

namespace kivcuda {

namespace detail {
/// The fields of a cuarray as plain data. The GPU-copy operations build and read GPU objects
/// through such images, which never release what they point to.
template <class T>
struct cuarray_image {
  int length;
  T* data;
};
}  // namespace detail

template <class T>
class cuarray {
 public:
  int length;  // number of elements
  T* data;     // the elements; null exactly when length is 0 (host objects)

  KIVCU_HD cuarray() : length(0), data(nullptr) {}

  /// Host arrays own their elements (array new); in GPU code they come from the GPU heap.
  KIVCU_HD ~cuarray() {
    if (data != nullptr) {
      if (on_device()) {
        device_heap_free(data);
      } else {
        delete[] data;
      }
      data = nullptr;
    }
    length = 0;
  }

  /// Copies are deep: each host array owns its own elements.
  cuarray(const cuarray& other) : length(0), data(nullptr) { assign(other); }
  cuarray& operator=(const cuarray& other) {
    if (this != &other) assign(other);
    return *this;
  }
  cuarray(cuarray&& other) noexcept : length(other.length), data(other.data) {
    other.length = 0;
    other.data = nullptr;
  }
  cuarray& operator=(cuarray&& other) noexcept {
    if (this != &other) {
      delete[] data;
      length = other.length;
      data = other.data;
      other.length = 0;
      other.data = nullptr;
    }
    return *this;
  }

  /// Gives the array n elements, keeping the leading ones and zeroing the new ones. n <= 0
  /// empties the array. A failing allocation throws std::bad_alloc and leaves the array as it was.
  void resize(int n);

  /// Makes the GPU copy behind *dptr equal this array: in place when the GPU copy has the same
  /// non-zero length, otherwise by rebuilding it. Returns 1, or -1 if the in-place copy failed,
  /// or a code of _device_send_overwrite; 0, doing nothing, for a null dptr.
  int device_send(cuarray<T>** dptr);

  /// Releases any GPU copy behind *dptr and builds a new one. Returns 1 on success; 0, doing
  /// nothing, for a null dptr; -1 if the GPU object could not be allocated, -2 if the GPU
  /// elements could not, or the object could not be written (the handle is then null and nothing
  /// is left allocated), -3 if copying the elements failed (the handle holds the copy, which
  /// device_free releases), -4 if the GPU object of an empty array could not be allocated or
  /// written (the handle is null).
  int _device_send_overwrite(cuarray<T>** dptr);

  /// Releases the GPU copy behind *dptr, elements first, and sets the handle to null. Returns 1
  /// when both were released; 0, doing nothing, for a null dptr or handle; -1 if the GPU object
  /// could not be read (it is the only record of where the elements are, so the read is tried
  /// twice) or a release failed: the elements may then be left allocated.
  int device_free(cuarray<T>** dptr);

 private:
  void assign(const cuarray& other);
};

static_assert(sizeof(cuarray<float>) == sizeof(detail::cuarray_image<float>),
              "cuarray and its image share one layout");

template <class T>
void cuarray<T>::assign(const cuarray& other) {
  T* fresh = nullptr;
  if (other.length > 0 && other.data != nullptr) {
    fresh = new T[static_cast<std::size_t>(other.length)];
    for (int i = 0; i < other.length; ++i) fresh[i] = other.data[i];
  }
  delete[] data;
  data = fresh;
  length = fresh != nullptr ? other.length : 0;
}

template <class T>
void cuarray<T>::resize(int n) {
  if (n <= 0) {
    delete[] data;
    data = nullptr;
    length = 0;
    return;
  }
  T* fresh = new T[static_cast<std::size_t>(n)];
  const int keep = data == nullptr ? 0 : (length < n ? length : n);
  for (int i = 0; i < keep; ++i) fresh[i] = data[i];
  for (int i = keep; i < n; ++i) fresh[i] = T(0);
  delete[] data;
  data = fresh;
  length = n;
}

template <class T>
int cuarray<T>::device_free(cuarray<T>** dptr) {
  if (dptr == nullptr || *dptr == nullptr) return 0;
  detail::cuarray_image<T> image{0, nullptr};
  const bool have_image = detail::to_host(&image, *dptr, sizeof(image)) ||
                          detail::to_host(&image, *dptr, sizeof(image));
  int result = have_image ? 1 : -1;
  if (have_image && cudaFree(image.data) != cudaSuccess) result = -1;
  if (cudaFree(*dptr) != cudaSuccess) result = -1;
  *dptr = nullptr;
  image = detail::cuarray_image<T>{0, nullptr};
  return result;
}

template <class T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr) {
  if (dptr == nullptr) return 0;
  device_free(dptr);
  const bool with_elements = length >= 0 && data != nullptr;
  if (!detail::gpu_alloc(dptr, sizeof(cuarray<T>))) return with_elements ? -1 : -4;
  const std::size_t bytes = with_elements ? static_cast<std::size_t>(length) * sizeof(T) : 0;
  detail::cuarray_image<T> image{0, nullptr};
  if (with_elements) {
    image.length = length;
    if (!detail::gpu_alloc(&image.data, bytes)) {
      cudaFree(*dptr);
      *dptr = nullptr;
      return -2;
    }
  }
  // An object whose image was not written holds garbage for its length and element address:
  // a kernel would read through it and device_free could not find the elements. Nothing of it
  // may stay behind the handle.
  if (!detail::to_gpu(*dptr, &image, sizeof(image))) {
    cudaFree(image.data);
    cudaFree(*dptr);
    *dptr = nullptr;
    return with_elements ? -2 : -4;
  }
  const bool copied = !with_elements || detail::to_gpu(image.data, data, bytes);
  image = detail::cuarray_image<T>{0, nullptr};
  return copied ? 1 : -3;
}

template <class T>
int cuarray<T>::device_send(cuarray<T>** dptr) {
  if (dptr == nullptr) return 0;
  if (*dptr == nullptr) return _device_send_overwrite(dptr);
  detail::cuarray_image<T> image{0, nullptr};
  if (detail::to_host(&image, *dptr, sizeof(image)) && image.length == length && length != 0) {
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(T);
    const bool copied = detail::to_gpu(image.data, data, bytes);
    image = detail::cuarray_image<T>{0, nullptr};
    return copied ? 1 : -1;
  }
  return _device_send_overwrite(dptr);
}

extern template class cuarray<float>;
extern template class cuarray<int>;

/// Self-test: builds a 100-element array, sums it on the GPU and prints three lines.
void test_cuarray();
/// Sends *q to the GPU, sums it there with one GPU thread, releases the GPU memory and returns
/// the sum (0 if it could not be copied back).
float test_cuarray_sum(cuarray<float>* q);

#if defined(KIVCU_GLOBAL)
KIVCU_GLOBAL void test_cuarray_sum_kf(cuarray<float>* dq, float* dsum);
#endif

}  // namespace kivcuda

#endif  // KIVCUDA_KIVCUARRAY_H
