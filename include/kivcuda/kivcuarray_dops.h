// Operations on buffers in GPU memory: the sum, minimum and maximum reductions, the fill, the
// dpr32 random fills, and the writer of n-dimensional array records.
//
// The GPU-driving functions are synchronous: they launch one kernel, wait for it, report a
// pending runtime error as "kivcu::<name> error: <text>" on standard output and return normally.
#ifndef KIVCUDA_KIVCUARRAY_DOPS_H
#define KIVCUDA_KIVCUARRAY_DOPS_H

#include <cmath>
#include <cstdio>

#include "kivcuda/kivcu_common.h"
#include "kivcuda/kivcu_random.h"
#include "kivcuda/kivcuarray.h"
#include "kivcuda/detail/dops_kernels.h"

namespace kivcuda {

namespace detail {

/// A one-dimensional launch configuration.
struct launch_config {
  int nblocks;
  int nthreads;
  /// Number of launched threads, one partial-result slot each.
  int total() const { return nblocks * nthreads; }
};

// The reductions cut N elements into about sqrt(N) threads of about sqrt(N) elements each: a
// fixed number of blocks and floor(sqrt(N / blocks)) threads per block, clamped to 1 ... 512.
// The quotient is an integer division and its root is taken in single precision on purpose:
// the partition fixes the order of the additions, so changing either would change the bits of
// the sums. total() never exceeds N, so every thread owns at least one element.
inline int reduction_threads(int quotient) {
  const int b = static_cast<int>(::sqrtf(static_cast<float>(quotient)));
  return b < 1 ? 1 : (b > 512 ? 512 : b);
}

/// Configuration of dbuff_sum for N elements: 1 x 1 up to N = 100, else 10 blocks.
inline launch_config dbuff_sum_config(int N) {
  if (N <= 100) return launch_config{1, 1};
  return launch_config{10, reduction_threads(N / 10)};
}

/// Configuration of dbuff_minmax for N elements: 1 x 1 up to N = 25, else 25 blocks.
inline launch_config dbuff_minmax_config(int N) {
  if (N <= 25) return launch_config{1, 1};
  return launch_config{25, reduction_threads(N / 25)};
}

}  // namespace detail

// ---- n-dimensional array file ---------------------------------------------------------------

/// Writes one n-dimensional array record to an open stream: the dimension count, the sizes and
/// the elements, as raw 32-bit integers and raw T in host byte order, nothing around them.
///
/// The element count is the product of the sizes in 64-bit arithmetic, 0 as soon as one size is
/// not positive and 1 for a shape of length 0 or less; a product beyond the 64-bit range is held
/// at the largest 64-bit value (it can never equal a buffer length). Sizes are written when the
/// shape has at least one dimension, elements when the count is not 0 as well. The stream is
/// neither flushed nor closed, so records can follow one another.
/// @param fp stream open for writing; null prints "fwrite_ndarray: fp=NULL" and writes nothing
/// @param shape the dimension sizes (length = number of dimensions)
/// @param buf the elements; its length must equal the element count, otherwise the message
///        "fwrite_ndarray: buffer is size <length>, while shape is size <count>" is printed and
///        nothing is written
/// @return 1 when the whole record was handed to the stream; 0 when nothing was written (null
///         stream, null shape or buffer, sizes or elements to write behind a null data pointer,
///         or a mismatch); -1 when the stream took less than a field (a failed or short write,
///         e.g. a full disk or a read-only stream), after printing "fwrite_ndarray: write
///         failed: <the system's error text>"; the record is then truncated. Data still in the
///         stream's buffer can fail later, at flush or close.
template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buf);

// ---- reductions and fill --------------------------------------------------------------------

/// Sums a GPU buffer of N elements.
///
/// Each of detail::dbuff_sum_config(N).total() GPU threads adds its grid-stride elements in
/// order; the host then adds the partial sums in slot order, in T arithmetic. The partition
/// depends only on N, so the same buffer always gives the same bits. A null buffer or N <= 0
/// gives 0 without any runtime call. A runtime error (a failed allocation, launch, kernel or copy
/// back) prints "kivcu::dbuff_sum error: <text>" and gives 0: partial sums it may have left
/// undefined are not combined. A failing host allocation throws std::bad_alloc.
template <class T>
T dbuff_sum(T* buf, int N);

/// Finds the smallest and the largest element of a GPU buffer of N elements.
///
/// Comparisons are strict, in thread order on the GPU and then in slot order on the host: of
/// equal values the first one seen stays, a NaN met later never replaces anything and a NaN in
/// the first element makes both results NaN. A null buffer or N <= 0 stores 0 in both outputs.
/// A runtime error prints "kivcu::dbuff_minmax error: <text>" and stores 0 in both outputs. A
/// failing host allocation throws std::bad_alloc.
/// @param buf GPU buffer
/// @param N element count
/// @param min host address for the minimum, or null
/// @param max host address for the maximum, or null
template <class T>
void dbuff_minmax(T* buf, int N, T* min, T* max);

/// Sets every element of a GPU buffer to value, on nblocks blocks of nthreads threads.
///
/// The configuration goes to the launch unchanged: one the runtime rejects (0, negative, too
/// many threads) runs nothing, leaves the buffer as it was and prints
/// "kivcu::dbuff_setall error: <text>". A null buffer or N <= 0 does nothing.
template <class T>
void dbuff_setall(T* buf, int N, T value, int nblocks = kivcu_defnblocks,
                  int nthreads = kivcu_defnthreads);

// ---- random fills ---------------------------------------------------------------------------

/// Fills n floats of GPU memory with uniform dpr32 draws in [0, 1].
///
/// GPU thread j (of nblocks * nthreads) gets its own seed: entry 0 is next(seed + 1) and entry
/// j is next(entry j-1 + j + 1), in wrap-around 32-bit arithmetic, starting from 1 for a null
/// seed pointer. Element e is written by thread e mod S (S the number of threads) as its
/// (e / S + 1)-th draw. The caller's seed receives the last thread's seed, so successive calls
/// continue the stream.
///
/// A null buffer or n <= 0 returns at once, seed untouched. A configuration with nblocks or
/// nthreads not positive derives no seeds (the seed keeps its value) and is still launched, so
/// that the runtime's error is reported; one with more than 2^31 - 1 threads, which 32-bit
/// thread indices cannot address, is not launched and reports the text of an invalid
/// configuration. If a seed array cannot be allocated or copied, the kernel is not launched, the
/// buffer keeps its contents and the failure is reported; the seed advances all the same. Every
/// report is "kivcu::dbuff_rand_dpr32 error: <text>".
/// @param buffer GPU buffer of at least n floats
/// @param n element count
/// @param seed host dpr32 seed, advanced by nblocks * nthreads derivation steps; may be null
/// @param nblocks number of blocks
/// @param nthreads threads per block
void dbuff_rand_dpr32(float* buffer, int n, int* seed, int nblocks = kivcu_defnblocks,
                      int nthreads = kivcu_defnthreads);

/// Fills n floats of GPU memory with standard normal dpr32 draws (dpr32_randnf, two steps of the
/// thread's seed per element).
///
/// Seeds, configuration handling and failures as for dbuff_rand_dpr32, whose message it prints.
/// For e < S and n >= 2S, element e equals sqrt(-2 log u) * cos(6.2831855 v) with u and v the
/// uniform fill's elements e and e + S for the same seed and grid.
/// @param buffer GPU buffer of at least n floats
/// @param n element count
/// @param seed host dpr32 seed, advanced as by dbuff_rand_dpr32; may be null
/// @param nblocks number of blocks
/// @param nthreads threads per block
void dbuff_rand_dpr32n(float* buffer, int n, int* seed, int nblocks = kivcu_defnblocks,
                       int nthreads = kivcu_defnthreads);

/// The 64-bit twin of dbuff_rand_dpr32; does nothing with any of its arguments.
void dbuff_rand_dpr64(float* buffer, int n, long long* seed, int nblocks = kivcu_defnblocks,
                      int nthreads = kivcu_defnthreads);

/// Self-test: fills a 5000 x 5000 GPU buffer with uniform, then normal draws (seed 15, 256 x
/// 512), prints the processor time of each fill and copy, and writes both arrays as two records
/// to "./test_scripts/test_dbuff_rand_dpr32.bin". The directory must exist; if the file cannot
/// be opened it prints "Error: Could not open <path> for writing." and does nothing else.
void test_dbuff_rand_dpr32();

// ---- kernels --------------------------------------------------------------------------------
// dbuff_sum_kf, dbuff_minmax_kf and dbuff_setall_kf are templates in detail/dops_kernels.h.
#if defined(KIVCU_GLOBAL)
/// Uniform fill; seeds has one entry per launched thread and is only read.
KIVCU_GLOBAL void dbuff_rand_dpr32_kf(float* buffer, int n, const int* seeds);
/// Normal fill; seeds has one entry per launched thread and is only read.
KIVCU_GLOBAL void dbuff_rand_dpr32n_kf(float* buffer, int n, const int* seeds);
#endif

extern template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
extern template float dbuff_sum<float>(float*, int);
extern template void dbuff_minmax<float>(float*, int, float*, float*);
extern template void dbuff_setall<float>(float*, int, float, int, int);

}  // namespace kivcuda

#endif  // KIVCUDA_KIVCUARRAY_DOPS_H
