// CUDA arrays: channel formats, arrays and mipmapped arrays (each array one device allocation,
// its elements packed), and the copies of a rectangle or of a run of bytes into and out of them.
#include <algorithm>
#include <set>

#include "arrays.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// The sides an array may have along each dimension, and the layers of a layered one: the limits
// of a GPU of compute capability 7.5 for layered and 3-D textures, kept for every shape here.
constexpr std::size_t kMaxSide = 65536;
// Cap on width and height for every shape, checked before the shape is known; a 3-D array then
// meets the tighter limit below.
constexpr std::size_t kMax3DSide = 16384;
// Applies to width, height and depth alike, but only to a plain 3-D array, where depth is a real
// side and not a number of layers or faces.
constexpr std::size_t kMaxLayers = 2048;

// One registry serves both kinds of handle. An array or mipmapped array is live exactly while its
// pointer is in its set, so membership is how a handle passed in by a program is checked before it
// is dereferenced.
struct array_table {
  // Guards both sets. The frees take it to remove the record and let it go before they call
  // cudaFree.
  std::mutex mu;
  // Holds the level arrays of mipmapped arrays as well as the arrays made singly, so a level can
  // be used in the copies like any other array.
  std::set<const cudaArray*> arrays;
  std::set<const cudaMipmappedArray*> mipmapped;
};
// Never destroyed, as the memory table: arrays may be freed by destructors of static objects.
array_table& arrays() {
  static array_table* const t = new array_table;
  return *t;
}

// Bytes per element and channels of a descriptor the arrays accept; false for the others.
bool channel_shape(const cudaChannelFormatDesc& d, std::size_t* elem, int* channels) {
  const int bits[4] = {d.x, d.y, d.z, d.w};
  int n = 0;
  while (n < 4 && bits[n] != 0) ++n;
  // The channels in use must come first with no gap: {8, 8, 0, 0} gives n = 2 and passes, {8, 0,
  // 8, 0} gives n = 1 and fails here on the third entry.
  for (int i = n; i < 4; ++i) {
    if (bits[i] != 0) return false;
  }
  // One, two or four channels are accepted; none or three are not.
  if (n == 0 || n == 3) return false;
  for (int i = 1; i < n; ++i) {
    if (bits[i] != bits[0]) return false;
  }
  // The normalized kinds are tested as a range of numbers, since bit width and channel count can
  // be computed from the position in that range.
  const int k = static_cast<int>(d.f);
  bool ok = false;
  if (d.f == cudaChannelFormatKindSigned || d.f == cudaChannelFormatKindUnsigned) {
    ok = bits[0] == 8 || bits[0] == 16 || bits[0] == 32;
  } else if (d.f == cudaChannelFormatKindFloat) {
    ok = bits[0] == 16 || bits[0] == 32;
  } else if (k >= cudaChannelFormatKindUnsignedNormalized8X1 &&
             k <= cudaChannelFormatKindSignedNormalized16X4) {
    // Kinds 5 to 16: unsigned 8, unsigned 16, signed 8, signed 16 bits, each of 1, 2, 4 channels.
    const int i = k - cudaChannelFormatKindUnsignedNormalized8X1;
    // The twelve kinds come in groups of three, alternating 8 and 16 bits, with 1, 2 and 4
    // channels inside a group. For i = 4, 4 / 3 = 1 is odd, so 16 bits, and 1 << (4 % 3) = 2
    // channels. The descriptor's own bits must agree with what its kind says.
    const int want_bits = (i / 3) % 2 == 0 ? 8 : 16;
    const int want_n = 1 << (i % 3);
    ok = bits[0] == want_bits && n == want_n;
  }
  if (!ok) return false;
  *elem = static_cast<std::size_t>(bits[0] / 8 * n);
  *channels = n;
  return true;
}

// The shape of an array of the given descriptor, extent and flags (as cudaMalloc3DArray takes
// them); the error its allocation gives if there is none.
cudaError_t array_shape(const cudaChannelFormatDesc* desc, cudaExtent extent, unsigned flags,
                        cudaArray* a) {
  constexpr unsigned known = cudaArrayLayered | cudaArraySurfaceLoadStore | cudaArrayCubemap |
                             cudaArrayTextureGather | cudaArraySparse | cudaArrayDeferredMapping;
  // A bit outside the known flags is an invalid value, while a known flag this backend does not
  // offer gets cudaErrorNotSupported. Testing in this order keeps the two errors apart.
  if (desc == nullptr || (flags & ~known) != 0) return cudaErrorInvalidValue;
  if ((flags & (cudaArraySparse | cudaArrayDeferredMapping)) != 0) return cudaErrorNotSupported;
  std::size_t elem = 0;
  int channels = 0;
  if (!channel_shape(*desc, &elem, &channels)) return cudaErrorInvalidChannelDescriptor;
  const bool layered = (flags & cudaArrayLayered) != 0;
  const bool cube = (flags & cudaArrayCubemap) != 0;
  const std::size_t w = extent.width;
  const std::size_t h = extent.height;
  const std::size_t d = extent.depth;
  // Depth without height is refused unless the array is layered, because there depth counts
  // layers: width 64, height 0, depth 4 is four 1-D layers.
  if (w == 0 || (h == 0 && d != 0 && !layered) || w > kMaxSide || h > kMaxSide) {
    return cudaErrorInvalidValue;
  }
  // A first reading from the extent alone; the cube and layered cases below override it, since
  // their depth is a count and not a dimension.
  int dims = d != 0 ? 3 : (h != 0 ? 2 : 1);
  if (cube) {
    // Six square faces to a cube; layered, whole cubes one after the other.
    if (w != h || d == 0 || d % 6 != 0 || (!layered && d != 6) || d > kMaxLayers * 6) {
      return cudaErrorInvalidValue;
    }
    dims = 2;
  } else if (layered) {
    if (d == 0 || d > kMaxLayers) return cudaErrorInvalidValue;
    dims = h != 0 ? 2 : 1;
  } else if (dims == 3 && (w > kMax3DSide || h > kMax3DSide || d > kMax3DSide)) {
    return cudaErrorInvalidValue;
  }
  // Gathers read four texels of a plain 2-D array.
  if ((flags & cudaArrayTextureGather) != 0 && (dims != 2 || layered || cube)) {
    return cudaErrorInvalidValue;
  }
  // Nothing is written to the array until every check has passed, so a failed call leaves it as it
  // was.
  a->desc = *desc;
  a->extent = extent;
  a->flags = flags;
  a->dims = dims;
  a->elem = elem;
  a->channels = channels;
  a->width = w;
  // The extent keeps the zeros the caller gave, while height and slices are at least 1 so that
  // products of them give a size. A 1-D array of width 100 has extent (100, 0, 0), height 1 and
  // slices 1.
  a->height = std::max<std::size_t>(h, 1);
  a->slices = std::max<std::size_t>(d, 1);
  a->data = nullptr;
  // Starts as a free-standing array; the mipmapped allocation sets this after the call for the
  // arrays that are its levels.
  a->level = false;
  a->device = self().device;
  return cudaSuccess;
}

// Allocates for the arrays made: their bytes in one device allocation, laid out one after the
// other; records them as live.
cudaError_t allocate_arrays(const std::vector<cudaArray*>& made) {
  // The sum made here and the steps of the pointer below must use the same size per array, or the
  // last arrays would run past the end of the allocation.
  std::size_t bytes = 0;
  for (const cudaArray* a : made) bytes += a->slice() * a->slices;
  void* p = nullptr;
  // On failure no array has been recorded or given a data pointer, so the caller may simply delete
  // the ones it made.
  if (const cudaError_t e = allocate(&p, bytes, memory_kind::device)) return e;
  auto* next = static_cast<char*>(p);
  auto& t = arrays();
  std::lock_guard<std::mutex> lock(t.mu);
  for (cudaArray* a : made) {
    // The first array gets the start of the allocation. Freeing a mipmapped array relies on this:
    // it passes the data pointer of level 0 to cudaFree for the whole chain.
    a->data = next;
    next += a->slice() * a->slices;
    t.arrays.insert(a);
  }
  return cudaSuccess;
}

// A copy's array argument: live, or the error the copy gives.
cudaError_t copy_array(cudaArray_const_t a, cudaArray** out) {
  *out = a == nullptr ? nullptr : live_array(a);
  return *out == nullptr ? cudaErrorInvalidResourceHandle : cudaSuccess;
}

// The older copies' view of an array: all its bytes as one row, a run starting at
// (wOffset, hOffset).
cudaError_t array_run(const cudaArray& a, std::size_t wOffset, std::size_t hOffset,
                      std::size_t count, box_layout* out) {
  const std::size_t total = a.slice() * a.slices;
  // With both offsets in range, start is at most total - 1, so the subtraction below cannot wrap
  // around. For rows of 16 bytes and 4 rows, offset (8, 1) gives start = 24 and leaves room for 40
  // bytes.
  if (wOffset >= a.row() || hOffset >= a.height * a.slices) return cudaErrorInvalidValue;
  const std::size_t start = hOffset * a.row() + wOffset;
  // Comparing with what is left, instead of adding count to start, keeps a huge count from
  // overflowing past the check.
  if (count > total - start) return cudaErrorInvalidValue;
  *out = box_layout{a.data + start, total, total};
  return cudaSuccess;
}

// An enum argument can carry any integer, so its number is tested against the five copy
// directions, 0 to 4.
bool valid_kind(cudaMemcpyKind kind) {
  return static_cast<int>(kind) >= 0 && static_cast<int>(kind) <= 4;
}

}  // namespace

// The pointer is looked up by address and not followed, so a freed or made-up handle gives null.
// The lock covers only the lookup: the array must stay allocated while the caller uses the result.
cudaArray* live_array(const cudaArray* a) {
  auto& t = arrays();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.arrays.count(a) != 0 ? const_cast<cudaArray*>(a) : nullptr;
}

// Drops the records of all arrays on one device. It deletes the host-side descriptions only and
// does not release the device memory they point to.
void forget_arrays(int device) {
  auto& t = arrays();
  std::lock_guard<std::mutex> lock(t.mu);
  // Mipmapped arrays go first: their levels are in the other set too, and if the second loop ran
  // first it would delete levels that are still read here through levels.front().
  for (auto it = t.mipmapped.begin(); it != t.mipmapped.end();) {
    const cudaMipmappedArray* m = *it;
    // A mipmapped array has at least one level, and its levels were all made by one call on one
    // device, so the first one speaks for the rest.
    if (m->levels.front()->device != device) {
      ++it;
      continue;
    }
    for (const cudaArray* a : m->levels) {
      // Taken out of the set before it is deleted, so that the second loop does not meet it again.
      t.arrays.erase(a);
      delete a;
    }
    delete m;
    it = t.mipmapped.erase(it);
  }
  for (auto it = t.arrays.begin(); it != t.arrays.end();) {
    if ((*it)->device != device) {
      ++it;
      continue;
    }
    delete *it;
    it = t.arrays.erase(it);
  }
}

cudaMipmappedArray* live_mipmapped_array(const cudaMipmappedArray* a) {
  auto& t = arrays();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.mipmapped.count(a) != 0 ? const_cast<cudaMipmappedArray*>(a) : nullptr;
}

}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::settle;

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
  return cudaChannelFormatDesc{x, y, z, w, f};
}

cudaError_t cudaGetChannelDesc(cudaChannelFormatDesc* desc, cudaArray_const_t array) {
  count_call();
  const cudaArray* a = array == nullptr ? nullptr : kivcu_hostrt::internal::live_array(array);
  // The handle is judged before the output pointer, so a call with both wrong reports the handle.
  if (a == nullptr) return fail(cudaErrorInvalidResourceHandle);
  if (desc == nullptr) return fail(cudaErrorInvalidValue);
  *desc = a->desc;
  return cudaSuccess;
}

cudaError_t cudaMalloc3DArray(cudaArray_t* array, const cudaChannelFormatDesc* desc,
                              cudaExtent extent, unsigned int flags) {
  namespace in = kivcu_hostrt::internal;
  // Owned here until the allocation succeeds, so each early return deletes it, and the caller's
  // handle is written only on success.
  auto made = std::make_unique<cudaArray>();
  cudaError_t e =
      array == nullptr ? cudaErrorInvalidValue : in::array_shape(desc, extent, flags, made.get());
  if (e != cudaSuccess) {
    count_call();
    return fail(e);
  }
  e = in::allocate_arrays({made.get()});
  if (e == cudaSuccess) *array = made.release();
  return e;
}

cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc,
                            std::size_t width, std::size_t height, unsigned int flags) {
  // Neither layers nor cubes: those are cudaMalloc3DArray's.
  if ((flags & (cudaArrayLayered | cudaArrayCubemap)) != 0) {
    count_call();
    return fail(cudaErrorInvalidValue);
  }
  // Depth 0 makes this 1-D when height is 0 and 2-D otherwise; the remaining checks are those of
  // the call it forwards to.
  return cudaMalloc3DArray(array, desc, make_cudaExtent(width, height, 0), flags);
}

cudaError_t cudaFreeArray(cudaArray_t array) {
  namespace in = kivcu_hostrt::internal;
  if (array == nullptr) {
    count_call();
    return cudaSuccess;
  }
  auto& t = in::arrays();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.arrays.find(array);
    // The first test guards the second: array->level is read only once the pointer is known to be
    // live. A level is refused because its bytes are part of the allocation of its mipmapped
    // array, which must be freed as a whole.
    if (it == t.arrays.end() || array->level) {
      count_call();
      return fail(cudaErrorInvalidResourceHandle);
    }
    // The record goes before the memory does, so no other thread can find the array once its bytes
    // are being released.
    t.arrays.erase(it);
  }
  std::unique_ptr<cudaArray> gone(array);
  return cudaFree(gone->data);  // counts the call
}

cudaError_t cudaArrayGetInfo(cudaChannelFormatDesc* desc, cudaExtent* extent, unsigned int* flags,
                             cudaArray_t array) {
  count_call();
  const cudaArray* a = array == nullptr ? nullptr : kivcu_hostrt::internal::live_array(array);
  if (a == nullptr) return fail(cudaErrorInvalidResourceHandle);
  // Each output is optional. The extent is the one asked for at allocation, with a zero height or
  // depth kept as zero.
  if (desc != nullptr) *desc = a->desc;
  if (extent != nullptr) *extent = a->extent;
  if (flags != nullptr) *flags = a->flags;
  return cudaSuccess;
}

cudaError_t cudaMallocMipmappedArray(cudaMipmappedArray_t* mipmappedArray,
                                     const cudaChannelFormatDesc* desc, cudaExtent extent,
                                     unsigned int numLevels, unsigned int flags) {
  namespace in = kivcu_hostrt::internal;
  auto top = std::make_unique<cudaArray>();
  cudaError_t e = mipmappedArray == nullptr ? cudaErrorInvalidValue
                                            : in::array_shape(desc, extent, flags, top.get());
  // Layers and faces keep their number from level to level; the sides the level has halve.
  const bool layered = (flags & (cudaArrayLayered | cudaArrayCubemap)) != 0;
  // The number of levels follows the longest side that halves. Depth counts only for a 3-D array;
  // layers and faces do not shrink.
  const std::size_t largest =
      std::max({extent.width, extent.height, layered ? std::size_t{0} : extent.depth});
  // Counts the halvings down to 1: for 64, 64 >> 6 is 1 and 64 >> 7 is 0, so 7 levels; for 5 it is
  // 3. The loop runs only for an extent that passed its checks, which keeps the shift well below
  // the width of the type.
  unsigned most = 1;
  while (e == cudaSuccess && (largest >> most) != 0) ++most;
  if (e == cudaSuccess && numLevels > most) e = cudaErrorInvalidValue;
  if (e != cudaSuccess) {
    count_call();
    return fail(e);
  }
  // Zero levels asked for means the full chain down to a longest side of 1.
  const unsigned levels = numLevels == 0 ? most : numLevels;
  auto m = std::make_unique<cudaMipmappedArray>();
  m->desc = *desc;
  m->extent = extent;
  m->flags = flags;
  // Holds the levels while the allocation can still fail; m->levels has plain pointers to the same
  // arrays.
  std::vector<std::unique_ptr<cudaArray>> owned;
  for (unsigned l = 0; l < levels; ++l) {
    // A side of 0 stays 0, so a level keeps the dimensions of the top, and other sides stop at 1.
    // From 64 by 8, level 5 is 2 by 1.
    auto half = [l](std::size_t side) {
      return side == 0 ? side : std::max<std::size_t>(1, side >> l);
    };
    const cudaExtent le = make_cudaExtent(half(extent.width), half(extent.height),
                                          layered ? extent.depth : half(extent.depth));
    auto a = std::make_unique<cudaArray>();
    // The result needs no check: the top level passed, and halving keeps each side within its
    // limit, zero sides zero and cube faces square. The call also clears the level mark, so that
    // is set after it.
    in::array_shape(desc, le, flags, a.get());
    a->level = true;
    m->levels.push_back(a.get());
    owned.push_back(std::move(a));
  }
  e = in::allocate_arrays(m->levels);
  if (e != cudaSuccess) return e;
  // From here the plain pointers in m->levels own the arrays, and the calls that remove a
  // mipmapped array delete them one by one.
  for (auto& a : owned) a.release();
  auto& t = in::arrays();
  std::lock_guard<std::mutex> lock(t.mu);
  t.mipmapped.insert(m.get());
  *mipmappedArray = m.release();
  return cudaSuccess;
}

cudaError_t cudaGetMipmappedArrayLevel(cudaArray_t* levelArray,
                                       cudaMipmappedArray_const_t mipmappedArray,
                                       unsigned int level) {
  count_call();
  const cudaMipmappedArray* m = mipmappedArray == nullptr
                                    ? nullptr
                                    : kivcu_hostrt::internal::live_mipmapped_array(mipmappedArray);
  if (m == nullptr) return fail(cudaErrorInvalidResourceHandle);
  // Levels are numbered from 0. The array handed out still belongs to the mipmapped array:
  // cudaFreeArray refuses it, and it ends when its parent is freed.
  if (levelArray == nullptr || level >= m->levels.size()) return fail(cudaErrorInvalidValue);
  *levelArray = m->levels[level];
  return cudaSuccess;
}

cudaError_t cudaFreeMipmappedArray(cudaMipmappedArray_t mipmappedArray) {
  namespace in = kivcu_hostrt::internal;
  if (mipmappedArray == nullptr) {
    count_call();
    return cudaSuccess;
  }
  auto& t = in::arrays();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.mipmapped.find(mipmappedArray);
    if (it == t.mipmapped.end()) {
      count_call();
      return fail(cudaErrorInvalidResourceHandle);
    }
    // Parent and levels leave the table under one lock, so a level handle obtained earlier stops
    // being live at the same moment as its parent.
    t.mipmapped.erase(it);
    for (const cudaArray* a : mipmappedArray->levels) t.arrays.erase(a);
  }
  std::unique_ptr<cudaMipmappedArray> gone(mipmappedArray);
  // Read before the levels are deleted. One cudaFree releases the bytes of all levels, as they
  // share one allocation.
  void* data = gone->levels.front()->data;
  for (cudaArray* a : gone->levels) delete a;
  return cudaFree(data);  // counts the call
}

namespace {

// One side of a copy between an array and memory: the array (positions and widths in bytes), or
// plain memory.
struct copy_end {
  bool is_array;
  // The handle as the caller gave it, not yet checked; copy_between looks it up before using it.
  cudaArray_const_t array;
  kivcu_hostrt::internal::box_layout memory;
  std::size_t x;
  std::size_t y;
};
copy_end array_end(cudaArray_const_t a, std::size_t x, std::size_t y) {
  return copy_end{true, a, {}, x, y};
}
// The const is cast away because one type describes both sides of a copy; copy_between always
// takes the destination first and the source second.
copy_end memory_end(const void* p, std::size_t pitch) {
  return copy_end{false, nullptr, {static_cast<char*>(const_cast<void*>(p)), pitch, pitch}, 0, 0};
}

// The call counted, the work issued before it waited for (the sticky error then), the direction
// checked, then each side: an array live and
// the box within it (cudaErrorInvalidValue), plain memory with a pitch of at least the width
// (cudaErrorInvalidPitchValue). run: the older calls' run of width bytes through the array's rows.
cudaError_t copy_between(const copy_end& dst, const copy_end& src, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind, bool run) {
  namespace in = kivcu_hostrt::internal;
  count_call();
  if (const cudaError_t e = settle()) return e;  // a blocking copy: the work before it first
  if (!in::valid_kind(kind)) return fail(cudaErrorInvalidMemcpyDirection);
  // Entry 0 is the destination and entry 1 the source, so when both sides are wrong the
  // destination's error is the one returned.
  in::box_layout layout[2];
  const copy_end* ends[2] = {&dst, &src};
  for (int i = 0; i < 2; ++i) {
    const copy_end& c = *ends[i];
    if (!c.is_array) {
      if (!run && width > c.memory.pitch) return fail(cudaErrorInvalidPitchValue);
      // A null pointer is accepted when the copy is empty, that is when width or height is 0.
      if (c.memory.first == nullptr && width != 0 && height != 0) {
        return fail(cudaErrorInvalidValue);
      }
      layout[i] = c.memory;
      continue;
    }
    cudaArray* a = nullptr;
    if (const cudaError_t e = in::copy_array(c.array, &a)) return fail(e);
    // A run may go on past the end of a row into the next one, while a box must fit inside the
    // rows it touches. Offsets are checked even when the width is 0.
    if (run) {
      if (const cudaError_t e = in::array_run(*a, c.x, c.y, width, &layout[i])) return fail(e);
    } else if (!in::array_box(*a, c.x, c.y, 0, width, height, 1, &layout[i])) {
      return fail(cudaErrorInvalidValue);
    }
  }
  if (const cudaError_t e = in::copy_box(layout[0], layout[1], width, height, 1, kind)) {
    return fail(e);
  }
  return cudaSuccess;
}

// Shared by the copies that take a stream. The copy is carried out by the calling thread before
// this returns, and the stream is then told about it.
template <class Call>
cudaError_t on_stream(cudaStream_t stream, Call call) {
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) {
    // Counted here only because the copy is not reached; otherwise copy_between counts, and
    // counting in both places would make one call two.
    count_call();
    return fail(e);
  }
  const cudaError_t r = call();
  // Reached whether or not the copy succeeded; the copy's own result is what the caller gets.
  kivcu_hostrt::internal::stream_work_done(stream);
  return r;
}

}  // namespace

// wOffset and width are in bytes and hOffset and height in rows: for 4-byte elements, columns 2 to
// 4 are wOffset 8 and width 12.
cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset,
                                const void* src, std::size_t spitch, std::size_t width,
                                std::size_t height, cudaMemcpyKind kind) {
  return copy_between(array_end(dst, wOffset, hOffset), memory_end(src, spitch), width, height,
                      kind, false);
}

cudaError_t cudaMemcpy2DFromArray(void* dst, std::size_t dpitch, cudaArray_const_t src,
                                  std::size_t wOffset, std::size_t hOffset, std::size_t width,
                                  std::size_t height, cudaMemcpyKind kind) {
  return copy_between(memory_end(dst, dpitch), array_end(src, wOffset, hOffset), width, height,
                      kind, false);
}

cudaError_t cudaMemcpy2DArrayToArray(cudaArray_t dst, std::size_t wOffsetDst,
                                     std::size_t hOffsetDst, cudaArray_const_t src,
                                     std::size_t wOffsetSrc, std::size_t hOffsetSrc,
                                     std::size_t width, std::size_t height, cudaMemcpyKind kind) {
  return copy_between(array_end(dst, wOffsetDst, hOffsetDst),
                      array_end(src, wOffsetSrc, hOffsetSrc), width, height, kind, false);
}

cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset,
                                     const void* src, std::size_t spitch, std::size_t width,
                                     std::size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
  return on_stream(stream, [&] {
    return cudaMemcpy2DToArray(dst, wOffset, hOffset, src, spitch, width, height, kind);
  });
}

cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, std::size_t dpitch, cudaArray_const_t src,
                                       std::size_t wOffset, std::size_t hOffset, std::size_t width,
                                       std::size_t height, cudaMemcpyKind kind,
                                       cudaStream_t stream) {
  return on_stream(stream, [&] {
    return cudaMemcpy2DFromArray(dst, dpitch, src, wOffset, hOffset, width, height, kind);
  });
}

// The memory side is a single row whose pitch is count, so the copy has height 1 however many rows
// of the array the run crosses.
cudaError_t cudaMemcpyToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset,
                              const void* src, std::size_t count, cudaMemcpyKind kind) {
  return copy_between(array_end(dst, wOffset, hOffset), memory_end(src, count), count, 1, kind,
                      true);
}

cudaError_t cudaMemcpyFromArray(void* dst, cudaArray_const_t src, std::size_t wOffset,
                                std::size_t hOffset, std::size_t count, cudaMemcpyKind kind) {
  return copy_between(memory_end(dst, count), array_end(src, wOffset, hOffset), count, 1, kind,
                      true);
}

// Both sides are runs, so the two arrays may have different row lengths; only the bytes left after
// each start must cover count.
cudaError_t cudaMemcpyArrayToArray(cudaArray_t dst, std::size_t wOffsetDst, std::size_t hOffsetDst,
                                   cudaArray_const_t src, std::size_t wOffsetSrc,
                                   std::size_t hOffsetSrc, std::size_t count, cudaMemcpyKind kind) {
  return copy_between(array_end(dst, wOffsetDst, hOffsetDst),
                      array_end(src, wOffsetSrc, hOffsetSrc), count, 1, kind, true);
}

cudaError_t cudaMemcpyToArrayAsync(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset,
                                   const void* src, std::size_t count, cudaMemcpyKind kind,
                                   cudaStream_t stream) {
  return on_stream(stream, [&] {
    return copy_between(array_end(dst, wOffset, hOffset), memory_end(src, count), count, 1, kind,
                        true);
  });
}

cudaError_t cudaMemcpyFromArrayAsync(void* dst, cudaArray_const_t src, std::size_t wOffset,
                                     std::size_t hOffset, std::size_t count, cudaMemcpyKind kind,
                                     cudaStream_t stream) {
  // The lambda captures by reference, which holds because on_stream calls it before returning and
  // does not keep it.
  return on_stream(stream, [&] {
    return copy_between(memory_end(dst, count), array_end(src, wOffset, hOffset), count, 1, kind,
                        true);
  });
}
