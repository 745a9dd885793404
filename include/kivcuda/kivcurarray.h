// curarray<T>: a ragged array (an array of sub-arrays of independent lengths) that lives on the
// host and is mirrored in GPU memory, so that a kernel given one pointer finds the length and the
// elements of every sub-array.
#ifndef KIVCUDA_KIVCURARRAY_H
#define KIVCUDA_KIVCURARRAY_H

#include <cstddef>

#include "kivcuda/kivcu_common.h"

namespace kivcuda {

template <class T>
class curarray;

namespace detail {

// The six fields of a curarray as plain data. The mirror is written and read as such an image,
// which never releases what it points to.
template <class T>
struct curarray_image {
  int device;
  curarray<T>* devptr;
  int length;
  int* sublengths;
  T** hostarrays;
  T** devarrays;
};

// Host half of the destructor: releases the mirror (if any) and all host storage, and leaves
// the object as a fresh one. Defined for the instantiated element types.
template <class T>
void curarray_destroy_host(curarray<T>* q);

}  // namespace detail

/// A ragged array on the host with a mirror in GPU memory.
///
/// The host object keeps, for each of its `length` sub-arrays, the length, the host buffer and
/// the GPU address of the GPU buffer. The mirror is a curarray<T> in the memory of GPU `device`
/// at `devptr`: its `sublengths` and `devarrays` are GPU arrays (the lengths and buffer addresses
/// as last sent), its `devptr` and `hostarrays` are null. curarray_device_new builds it,
/// curarray_push and curarray_pull carry changes across, curarray_device_delete releases it.
///
/// Invariants kept by every operation, also after a failed runtime call:
/// - a sub-array of positive length has a host buffer of that many elements; an empty one has
///   none;
/// - a length record of the mirror never exceeds the size of the GPU buffer recorded beside it,
///   and a sub-array recorded with a null buffer is recorded with length 0;
/// - GPU buffer addresses are held only while a mirror exists.
///
/// Host objects are not copyable: the copy would share the host buffers and the mirror, and both
/// destructors would release them. Pass objects by pointer (the free functions do).
///
/// Instantiated for `int` and `float`.
template <class T>
class curarray {
 public:
  int device;           // GPU holding the mirror; -1 when there is none
  curarray<T>* devptr;  // GPU address of the mirror; null when there is none
  int length;           // number of sub-arrays, never negative
  int* sublengths;      // length entries: the sub-array lengths
  T** hostarrays;       // length entries: host buffer of each sub-array, or null
  T** devarrays;        // length entries: GPU buffer of each sub-array, or null

  /// An empty array without mirror (also in GPU code).
  KIVCU_HD curarray()
      : device(-1),
        devptr(nullptr),
        length(0),
        sublengths(nullptr),
        hostarrays(nullptr),
        devarrays(nullptr) {}

  /// On the host, releases the mirror and every host and GPU buffer; a fresh object makes no
  /// runtime call. In GPU code it only resets the fields: a GPU-side curarray never owns what it
  /// points to (it is a view of a mirror built by the host).
  KIVCU_HD ~curarray() {
    if (!on_device()) {
      // The device pass never reaches this branch; the guard keeps host-only code out of it.
#if !KIVCU_DEVICE_PASS
      detail::curarray_destroy_host(this);
#endif
    }
    device = -1;
    devptr = nullptr;
    length = 0;
    sublengths = nullptr;
    hostarrays = nullptr;
    devarrays = nullptr;
  }

  curarray(const curarray&) = delete;
  curarray& operator=(const curarray&) = delete;

  /// Gives the array `n` empty sub-arrays (host only).
  ///
  /// Whatever the array held before, sub-arrays and mirror alike, is released first, so the
  /// result is always `n` empty sub-arrays without mirror. With `n` <= 0, or if the host arrays
  /// cannot be obtained, the array is left empty (`length` 0).
  void resize(int n);

  /// Gives sub-array `index` the length `n` on the host side only (host only).
  ///
  /// Growing keeps the elements and appends zeros, shrinking keeps the leading elements, `n` <= 0
  /// empties the sub-array. An `index` outside 0 .. `length` - 1, or `n` equal to the current
  /// length, changes nothing; so does a host buffer that cannot be obtained. curarray_push
  /// carries the change to the GPU.
  void resize_subarray(int index, int n);
};

static_assert(sizeof(curarray<int>) == sizeof(detail::curarray_image<int>),
              "curarray and its image share one layout");
static_assert(offsetof(curarray<int>, devarrays) ==
                  offsetof(detail::curarray_image<int>, devarrays),
              "curarray and its image share one layout");

/// Builds the mirror of `*q` on the current GPU, from scratch.
///
/// An existing mirror is released first (on its own GPU). `device` becomes the current GPU.
/// Every sub-array of positive length gets a new GPU buffer holding its host elements.
/// Returns 1 on success; 0 for a null `q`; -1 if no mirror could be built (no current GPU, or a
/// record array or the mirror object could not be allocated or written: everything obtained is
/// released, `device` is -1); -2 if the mirror was built but some sub-array's GPU buffer could
/// not be allocated or filled (such a sub-array is recorded in the mirror with length 0 and no
/// buffer). Runtime errors are left pending for the caller's error trap.
template <class T>
int curarray_device_new(curarray<T>* q);

/// Makes the mirror and the GPU buffers of `*q` agree with the host.
///
/// Runs on the mirror's GPU and restores the caller's current GPU. A sub-array whose length or
/// buffer address differs from the mirror's record gets a new GPU buffer (the one the mirror
/// names is released); the others keep theirs. The elements of every non-empty sub-array are
/// copied. Pending runtime errors are reported by the trap "curarray_push cuda error:".
///
/// New buffers are obtained and filled before the ones they replace are released, and the
/// buffer addresses are written before the lengths (after lowering the lengths of shrinking
/// sub-arrays first), so that no failure leaves a length record beyond its buffer or a buffer
/// owned twice.
///
/// Returns at once with 0, without any runtime call, for a null `q` or without mirror; returns 0
/// after reading the mirror if its number of sub-arrays is not `length` (nothing changed).
/// Returns -1, after reporting, if the mirror or its records could not be read or a temporary
/// could not be obtained (nothing changed), or if the lowered lengths or the buffer addresses could
/// not be written (the push is undone: the new buffers are released and the mirror keeps the
/// buffers it had). Returns -2 if a later step failed: a sub-array whose GPU buffer could not be
/// allocated, or a new one that could not be filled, is recorded in the mirror with length 0 and no
/// buffer, so that a later push tries again (a kept buffer whose fill failed keeps elements sent
/// before). Returns 1 otherwise.
template <class T>
int curarray_push(curarray<T>* q);

/// Makes the host side of `*q` agree with the mirror and the GPU buffers.
///
/// Runs on the mirror's GPU and restores the caller's current GPU. Takes every buffer address
/// and length that GPU code recorded in the mirror (the host buffer is replaced when the length
/// changed) and copies the elements of every sub-array that has a host and a GPU buffer. Traps
/// "dbg1", "dbg2", "dbg3" and one "<i> dbg <length>" per copied sub-array report pending errors.
///
/// Returns at once with 0, without any runtime call, for a null `q` or without mirror; returns 0
/// after reading the mirror if its number of sub-arrays is not `length`. Returns -1 if the mirror
/// or its records could not be read, or a temporary could not be obtained (the host side is left
/// unchanged). A sub-array takes a new length only once all its elements have arrived in a new
/// host buffer: the last recorded element is read before that buffer is asked for, so a length
/// beyond the GPU buffer costs no host memory. A sub-array whose last element or elements cannot
/// be read, or whose new host buffer cannot be obtained, keeps its old host buffer, length and
/// elements; the result is then -2, as it is when an element copy of a sub-array whose length
/// did not change failed.
/// Returns 1 otherwise.
template <class T>
int curarray_pull(curarray<T>* q);

/// Releases the mirror of `*q` and every GPU buffer, on the mirror's GPU, and restores the
/// caller's current GPU.
///
/// Without mirror (or for a null `q`) it returns 0 at once, without any runtime call. Returns 1
/// when released. The mirror object is the only record of where its two record arrays are, so a
/// failed read of it is tried once more; if that fails too, the result is -1 and the two record
/// arrays are left behind (the GPU buffers and the mirror object are still released). Errors are
/// left pending. Afterwards `device` is -1 and `devptr` null.
template <class T>
int curarray_device_delete(curarray<T>* q);

extern template class curarray<int>;
extern template int curarray_device_new<int>(curarray<int>* q);
extern template int curarray_push<int>(curarray<int>* q);
extern template int curarray_pull<int>(curarray<int>* q);
extern template int curarray_device_delete<int>(curarray<int>* q);
extern template class curarray<float>;
extern template int curarray_device_new<float>(curarray<float>* q);
extern template int curarray_push<float>(curarray<float>* q);
extern template int curarray_pull<float>(curarray<float>* q);
extern template int curarray_device_delete<float>(curarray<float>* q);

/// Self-test of the mirrored array: builds 100 sub-arrays, pushes and pulls them, lets a kernel
/// fill them and prints the heading and ten "array[i], size n" lines.
void test_kivcurarray1();

#if defined(KIVCU_GLOBAL)
/// Stores k into element k of every sub-array of the mirror `d` (grid-stride over sub-arrays).
KIVCU_GLOBAL void test_kivcurarray1_kf1(curarray<int>* d);
#endif

}  // namespace kivcuda

#endif  // KIVCUDA_KIVCURARRAY_H
