#include "kivcuda/kivcurarray.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "kivcuda/detail/gpu_checked.h"
#include "kivcuda/kivcu_cudafunctions.h"

namespace kivcuda {

namespace {

using detail::device_scope;
using detail::gpu_alloc;
using detail::to_gpu;
using detail::to_host;

std::size_t entries(int n) {
  return static_cast<std::size_t>(n);
}

// Reads the mirror object of *q. The image is zeroed first so that a failed read leaves no
// stale addresses behind.
template <class T>
bool read_mirror(const curarray<T>* q, detail::curarray_image<T>* image) {
  *image = detail::curarray_image<T>{-1, nullptr, 0, nullptr, nullptr, nullptr};
  return to_host(image, q->devptr, sizeof(*image));
}

// The mirror's record arrays have the number of entries it was built with, which is the number
// its image carries. Push and pull work only while the host still has that many sub-arrays.
template <class T>
bool mirror_fits(const curarray<T>* q, const detail::curarray_image<T>& image) {
  if (image.length != q->length || q->length < 0) return false;
  return q->length == 0 || (image.sublengths != nullptr && image.devarrays != nullptr);
}

template <class T>
void release_host_storage(curarray<T>* q) {
  if (q->hostarrays != nullptr) {
    for (int i = 0; i < q->length; ++i) delete[] q->hostarrays[i];
  }
  delete[] q->sublengths;
  delete[] q->hostarrays;
  delete[] q->devarrays;
  q->sublengths = nullptr;
  q->hostarrays = nullptr;
  q->devarrays = nullptr;
  q->length = 0;
}

// The address of element k of a GPU buffer, computed as a number: k may lie beyond the buffer
// (a length that GPU code recorded), where pointer arithmetic would not be defined.
template <class T>
const void* element_address(const T* buffer, int k) {
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(buffer) +
                                       entries(k) * sizeof(T));
}

// The pull's trap for sub-array i, whose host length is n.
void trap_subarray(int i, int n) {
  char label[50];
  std::snprintf(label, sizeof(label), "%d dbg %d", i, n);
  cuda_errortrap(label);
}

// The body of a push, run on the mirror's GPU. See curarray_push for the results.
//
// The order is chosen so that a failure at any step leaves a mirror whose length records never
// exceed the buffers recorded beside them, and whose buffers are all owned exactly once:
//   1. new GPU buffers are allocated and filled while the old ones still exist;
//   2. if some sub-array shrinks, the mirror's lengths are first lowered to min(old, new),
//      which fits both the old and the new buffers;
//   3. the buffer addresses are written; if this fails the new buffers are released and the
//      host takes the mirror's addresses again (the push is undone);
//   4. only then are the replaced buffers released, the new lengths and the image written.
template <class T>
int push_on_device(curarray<T>* q) {
  detail::curarray_image<T> image;
  if (!read_mirror(q, &image)) return -1;
  if (!mirror_fits(q, image)) return 0;
  const int n = q->length;
  std::unique_ptr<T*[]> old_addr(new (std::nothrow) T*[entries(n)]());
  std::unique_ptr<int[]> rec_len(new (std::nothrow) int[entries(n)]());
  std::unique_ptr<int[]> new_len(new (std::nothrow) int[entries(n)]());
  if (!old_addr || !rec_len || !new_len) return -1;
  if (n > 0 && (!to_host(old_addr.get(), image.devarrays, entries(n) * sizeof(T*)) ||
                !to_host(rec_len.get(), image.sublengths, entries(n) * sizeof(int)))) {
    return -1;
  }

  int result = 1;
  bool lower_first = false;
  for (int i = 0; i < n; ++i) {
    const int len = q->sublengths[i];
    // A positive length without a buffer (left by GPU code) or an empty sub-array that still
    // holds one (left by an undone push) counts as a change, so the two always go together.
    const bool changed = len != rec_len[i] || q->devarrays[i] != old_addr[i] ||
                         (len > 0) != (q->devarrays[i] != nullptr);
    if (changed) {
      T* fresh = nullptr;
      if (len > 0 && !gpu_alloc(&fresh, entries(len) * sizeof(T))) result = -2;
      q->devarrays[i] = fresh;
    }
    if (len > 0 && q->devarrays[i] != nullptr && q->hostarrays[i] != nullptr &&
        !to_gpu(q->devarrays[i], q->hostarrays[i], entries(len) * sizeof(T))) {
      result = -2;
      // A new buffer that could not be filled holds nothing the host ever had: a pull would
      // bring it back as elements. It is given up; a kept buffer still holds elements the host
      // sent before.
      if (q->devarrays[i] != old_addr[i]) {
        cudaFree(q->devarrays[i]);
        q->devarrays[i] = nullptr;
      }
    }
    // A sub-array without a GPU buffer is recorded empty, so a kernel never meets a length
    // without elements and the next push tries again.
    new_len[i] = q->devarrays[i] != nullptr ? len : 0;
    if (new_len[i] < rec_len[i]) {
      rec_len[i] = new_len[i];
      lower_first = true;
    }
  }

  const bool lowered =
      !lower_first || to_gpu(image.sublengths, rec_len.get(), entries(n) * sizeof(int));
  if (!lowered || (n > 0 && !to_gpu(image.devarrays, q->devarrays, entries(n) * sizeof(T*)))) {
    for (int i = 0; i < n; ++i) {
      if (q->devarrays[i] != old_addr[i]) {
        cudaFree(q->devarrays[i]);
        q->devarrays[i] = old_addr[i];
      }
    }
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    if (q->devarrays[i] != old_addr[i]) cudaFree(old_addr[i]);
  }
  if (n > 0 && !to_gpu(image.sublengths, new_len.get(), entries(n) * sizeof(int))) result = -2;
  image.device = q->device;
  image.devptr = nullptr;
  image.length = q->length;
  image.hostarrays = nullptr;
  if (!to_gpu(q->devptr, &image, sizeof(image))) result = -2;
  return result;
}

}  // namespace

namespace detail {

template <class T>
void curarray_destroy_host(curarray<T>* q) {
  if (q->devptr != nullptr) curarray_device_delete(q);
  q->device = -1;
  release_host_storage(q);
}

}  // namespace detail

template <class T>
void curarray<T>::resize(int n) {
  if (devptr != nullptr) curarray_device_delete(this);
  release_host_storage(this);
  if (n <= 0) return;
  int* lengths = new (std::nothrow) int[entries(n)]();
  T** host = new (std::nothrow) T*[entries(n)]();
  T** dev = new (std::nothrow) T*[entries(n)]();
  if (lengths == nullptr || host == nullptr || dev == nullptr) {
    delete[] lengths;
    delete[] host;
    delete[] dev;
    return;
  }
  sublengths = lengths;
  hostarrays = host;
  devarrays = dev;
  length = n;
}

template <class T>
void curarray<T>::resize_subarray(int index, int n) {
  if (index < 0 || index >= length || n == sublengths[index]) return;
  T*& buffer = hostarrays[index];
  if (n <= 0) {
    delete[] buffer;
    buffer = nullptr;
    sublengths[index] = 0;
    return;
  }
  T* fresh = new (std::nothrow) T[entries(n)];
  if (fresh == nullptr) return;
  const int old = sublengths[index];
  const int keep = buffer == nullptr ? 0 : (old < n ? old : n);
  for (int k = 0; k < keep; ++k) fresh[k] = buffer[k];
  for (int k = keep; k < n; ++k) fresh[k] = T();
  delete[] buffer;
  buffer = fresh;
  sublengths[index] = n;
}

template <class T>
int curarray_device_new(curarray<T>* q) {
  if (q == nullptr) return 0;
  if (q->devptr != nullptr) curarray_device_delete(q);
  int dev = 0;
  if (cudaGetDevice(&dev) != cudaSuccess) {
    q->device = -1;
    return -1;
  }
  q->device = dev;
  const int n = q->length;
  detail::curarray_image<T> image{dev, nullptr, n, nullptr, nullptr, nullptr};
  int result = 1;
  bool ok = true;
  if (n > 0) {
    ok = gpu_alloc(&image.sublengths, entries(n) * sizeof(int)) &&
         to_gpu(image.sublengths, q->sublengths, entries(n) * sizeof(int));
  }
  for (int i = 0; ok && i < n; ++i) {
    if (q->devarrays[i] != nullptr) {
      cudaFree(q->devarrays[i]);
      q->devarrays[i] = nullptr;
    }
    const int len = q->sublengths[i];
    if (len <= 0) continue;
    const bool filled = gpu_alloc(&q->devarrays[i], entries(len) * sizeof(T)) &&
                        (q->hostarrays[i] == nullptr ||
                         to_gpu(q->devarrays[i], q->hostarrays[i], entries(len) * sizeof(T)));
    if (!filled) {
      // Record the sub-array as empty, without buffer: the mirror must not promise elements it
      // has no buffer for, nor a buffer that never received the host's elements (a pull would
      // bring its contents back). If even that cannot be written, the mirror is given up.
      cudaFree(q->devarrays[i]);
      q->devarrays[i] = nullptr;
      static const int zero = 0;
      ok = to_gpu(image.sublengths + i, &zero, sizeof(int));
      result = -2;
    }
  }
  if (ok && n > 0) {
    ok = gpu_alloc(&image.devarrays, entries(n) * sizeof(T*)) &&
         to_gpu(image.devarrays, q->devarrays, entries(n) * sizeof(T*));
  }
  curarray<T>* mirror = nullptr;
  if (ok) ok = gpu_alloc(&mirror, sizeof(curarray<T>)) && to_gpu(mirror, &image, sizeof(image));
  if (!ok) {
    // Without every record array and the mirror object there is no usable mirror: release what
    // was obtained, so that GPU buffers exist only while a mirror does.
    cudaFree(mirror);
    cudaFree(image.devarrays);
    cudaFree(image.sublengths);
    for (int i = 0; i < n; ++i) {
      if (q->devarrays[i] != nullptr) {
        cudaFree(q->devarrays[i]);
        q->devarrays[i] = nullptr;
      }
    }
    q->device = -1;
    return -1;
  }
  q->devptr = mirror;
  return result;
}

template <class T>
int curarray_push(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return 0;
  const device_scope on_mirror_device(q->device);
  const int result = push_on_device(q);
  cuda_errortrap("curarray_push cuda error:");
  return result;
}

template <class T>
int curarray_pull(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return 0;
  const device_scope on_mirror_device(q->device);
  cuda_errortrap("dbg1");
  detail::curarray_image<T> image;
  const bool have_image = read_mirror(q, &image);
  const int n = q->length < 0 ? 0 : q->length;
  std::unique_ptr<T*[]> rec_addr(new (std::nothrow) T*[entries(n)]());
  std::unique_ptr<int[]> rec_len(new (std::nothrow) int[entries(n)]());
  cuda_errortrap("dbg2");
  if (!have_image || !rec_addr || !rec_len) return -1;
  if (!mirror_fits(q, image)) return 0;
  const bool have_records =
      n == 0 || (to_host(rec_addr.get(), image.devarrays, entries(n) * sizeof(T*)) &&
                 to_host(rec_len.get(), image.sublengths, entries(n) * sizeof(int)));
  cuda_errortrap("dbg3");
  if (!have_records) return -1;

  int result = 1;
  for (int i = 0; i < n; ++i) {
    // GPU code may have installed another buffer; the object owns the one the mirror names.
    q->devarrays[i] = rec_addr[i];
    const int len = rec_len[i] > 0 ? rec_len[i] : 0;
    const T* src = q->devarrays[i];
    T*& buffer = q->hostarrays[i];
    if (q->sublengths[i] == len) {
      if (buffer == nullptr || src == nullptr || len == 0) continue;
      if (!to_host(buffer, src, entries(len) * sizeof(T))) result = -2;
      trap_subarray(i, q->sublengths[i]);
      continue;
    }
    if (len == 0) {
      delete[] buffer;
      buffer = nullptr;
      q->sublengths[i] = 0;
      continue;
    }
    if (src == nullptr) {
      // A length without a buffer (left by GPU code): zeros, which the next push sends.
      T* fresh = new (std::nothrow) T[entries(len)]();
      if (fresh == nullptr) {
        result = -2;
        continue;
      }
      delete[] buffer;
      buffer = fresh;
      q->sublengths[i] = len;
      continue;
    }
    // A new length is taken only once its elements are on the host. The last element is read
    // first, so that a length beyond the GPU buffer is refused before a host buffer of that
    // length is asked for; the elements then go into a buffer of their own, and the old one is
    // given up only when they all arrived. Whatever fails, the sub-array keeps its host buffer
    // and length.
    T last{};
    T* fresh = nullptr;
    const bool taken = to_host(&last, element_address(src, len - 1), sizeof(T)) &&
                       (fresh = new (std::nothrow) T[entries(len)]) != nullptr &&
                       to_host(fresh, src, entries(len) * sizeof(T));
    if (taken) {
      delete[] buffer;
      buffer = fresh;
      q->sublengths[i] = len;
    } else {
      delete[] fresh;
      result = -2;
    }
    trap_subarray(i, q->sublengths[i]);
  }
  return result;
}

template <class T>
int curarray_device_delete(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return 0;
  int result = 1;
  {
    const device_scope on_mirror_device(q->device);
    // The image is the only record of where the two record arrays are, and the object forgets
    // the mirror when this call ends; so a failed read is tried once more before they are given
    // up (push and pull, in contrast, leave a state that a later call can work from).
    detail::curarray_image<T> image;
    const bool have_image = read_mirror(q, &image) || read_mirror(q, &image);
    for (int i = 0; i < q->length; ++i) {
      if (q->devarrays[i] != nullptr) {
        cudaFree(q->devarrays[i]);
        q->devarrays[i] = nullptr;
      }
    }
    if (have_image) {
      cudaFree(image.devarrays);
      cudaFree(image.sublengths);
    } else {
      result = -1;
    }
    cudaFree(q->devptr);
    q->device = -1;
    q->devptr = nullptr;
  }
  return result;
}

template class curarray<int>;
template void detail::curarray_destroy_host<int>(curarray<int>* q);
template int curarray_device_new<int>(curarray<int>* q);
template int curarray_push<int>(curarray<int>* q);
template int curarray_pull<int>(curarray<int>* q);
template int curarray_device_delete<int>(curarray<int>* q);

// float: sub-arrays of a field, for instance the chunks and halos of a distributed 1-D array.
template class curarray<float>;
template void detail::curarray_destroy_host<float>(curarray<float>* q);
template int curarray_device_new<float>(curarray<float>* q);
template int curarray_push<float>(curarray<float>* q);
template int curarray_pull<float>(curarray<float>* q);
template int curarray_device_delete<float>(curarray<float>* q);

namespace {

// Thread I fills the sub-arrays I, I + S, ...: each GPU thread owns whole sub-arrays, so no two
// threads write one buffer.
struct kivcurarray1_fill_op {
  curarray<int>* d;
  KIVCU_DEVICE int init(int /*thread*/) const { return 0; }
  KIVCU_DEVICE void step(int& /*state*/, int i) const {
    const int n = d->sublengths[i];
    int* buffer = d->devarrays[i];
    if (buffer == nullptr) return;
    for (int k = 0; k < n; ++k) buffer[k] = k;
  }
  KIVCU_DEVICE void finish(int& /*state*/, int /*thread*/) const {}
};

int sublength_or_zero(const curarray<int>& q, int i) {
  return i < q.length ? q.sublengths[i] : 0;
}

void print_first_five(const curarray<int>& q) {
  for (int i = 0; i < 5; ++i) std::printf("array[%d], size %d\n", i, sublength_or_zero(q, i));
}

}  // namespace

KIVCU_GLOBAL void test_kivcurarray1_kf1(curarray<int>* d) {
  gridstride(d->length, kivcurarray1_fill_op{d});
}

void test_kivcurarray1() {
  std::printf("test_kivcurarray1:\n");
  curarray<int>* q = new (std::nothrow) curarray<int>();
  if (q == nullptr) return;
  int dev = 0;
  if (cudaGetDevice(&dev) == cudaSuccess) q->device = dev;
  q->resize(100);

  curarray_device_new(q);
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));

  for (int i = 0; i < 100; ++i) q->resize_subarray(i, 5);
  curarray_push(q);
  curarray_pull(q);
  cuda_errortrap("debug: error trap 2");
  print_first_five(*q);

  for (int i = 0; i < 100; ++i) {
    q->resize_subarray(i, i % 5);
    cuda_errortrap("debug: error trap resize2");
  }
  curarray_push(q);
  curarray_pull(q);

  // No wait before the pull: its copies run after the kernel. Without a mirror the kernel would
  // read through a null pointer; the error that left none is reported by the traps all the same.
  if (q->devptr != nullptr) KIVCU_LAUNCH(test_kivcurarray1_kf1, 128, 1)(q->devptr);
  cuda_errortrap("debug: error trap kf1");
  curarray_pull(q);
  cuda_errortrap("debug: error trap pull2");
  print_first_five(*q);

  delete q;
  cuda_errortrap("debug: error trap 3");
}

}  // namespace kivcuda
