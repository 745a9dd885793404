// What the rooms of arrays, 3-D memory, textures and surfaces share: the record behind a CUDA
// array and the copy of a box between two pitched layouts. Private to hostrt/src.
//
//   arrays.cpp     channel formats, arrays and mipmapped arrays, the copies into and out of them
//   memory_3d.cpp  pitched 3-D allocations, cudaMemcpy3D (arrays too), cudaMemset3D, copy_box
//   textures.cpp   texture objects and the fetches of kernels
//   surfaces.cpp   surface objects and the reads and writes of kernels
#ifndef KIVCU_HOSTRT_SRC_ARRAYS_H
#define KIVCU_HOSTRT_SRC_ARRAYS_H

#include <cstddef>
#include <vector>

#include "internal.h"

/// An array's memory and shape. Elements are packed: rows of width elements, height rows (1 for
/// a 1-D array) to a slice, slices (depth slices, layers or cube faces) one after the other.
struct cudaArray {
  cudaChannelFormatDesc desc;
  cudaExtent extent;  // as allocated
  unsigned flags;
  int dims;            // 1, 2 or 3: the dimensions of one layer, or the array's own
  std::size_t elem;    // bytes per element
  int channels;        // 1, 2 or 4
  std::size_t width;   // elements per row
  std::size_t height;  // rows per slice, at least 1
  std::size_t slices;  // depth, layers or faces, at least 1
  char* data;          // a device allocation of width * elem * height * slices bytes
  bool level;          // a level of a mipmapped array, which owns it
  int device;          // current when it was made
  std::size_t row() const { return width * elem; }
  std::size_t slice() const { return row() * height; }
};

struct cudaMipmappedArray {
  cudaChannelFormatDesc desc;
  cudaExtent extent;
  unsigned flags;
  std::vector<cudaArray*> levels;
};

namespace kivcu_hostrt {
namespace internal {

/// A box's first byte in a layout of rows pitch bytes apart and slices slice bytes apart.
struct box_layout {
  char* first;
  std::size_t pitch;
  std::size_t slice;
};
/// Copies depth slices of height rows of width bytes: checks the direction (as cudaMemcpy), the
/// span each side touches against the live allocations (as cudaMemcpy2D), then copies. Counts no
/// call and records no error.
cudaError_t copy_box(const box_layout& dst, const box_layout& src, std::size_t width,
                     std::size_t height, std::size_t depth, cudaMemcpyKind kind);
/// The array if it is live, else nullptr.
cudaArray* live_array(const cudaArray* a);
cudaMipmappedArray* live_mipmapped_array(const cudaMipmappedArray* a);
/// The layout of the box of width bytes, height rows and depth slices at (x bytes, y, z) of the
/// array; false if it does not lie inside the array.
bool array_box(const cudaArray& a, std::size_t x, std::size_t y, std::size_t z, std::size_t width,
               std::size_t height, std::size_t depth, box_layout* out);

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_SRC_ARRAYS_H
