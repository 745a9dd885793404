// The one place that knows which platform the library is built for.
//
// Two backends compile the same sources:
//   KIVCUDA_BACKEND_CUDA  nvcc and the real CUDA runtime;
//   KIVCUDA_BACKEND_HOST  a C++ compiler and kivcu_hostrt, our CPU implementation of the runtime
//                         operations the library uses.
// The build system defines exactly one of them (the kivcuda::kivcuda target carries it).
//
// Every other file of the library uses only the names defined here:
//   KIVCU_HD                        function compiled for host and GPU
//   KIVCU_DEVICE                    function for GPU code (a plain function on the host backend)
//   KIVCU_GLOBAL                    kernel
//   KIVCU_LAUNCH(k, nblocks, nthreads)(args...)   one-dimensional kernel launch
//   KIVCU_DEVICE_PASS               1 while nvcc compiles GPU code, 0 otherwise
//   kivcuda::on_device()            true in GPU code and in emulated kernels
//   kivcuda::device_heap_free(p)    GPU-side heap free
//   kivcuda::gridstride(N, op)      grid-stride loop that the host backend runs in lockstep
//   kivcuda::gridstride_each(N, f)  the same for independent elements, in contiguous shares
#ifndef KIVCUDA_PLATFORM_H
#define KIVCUDA_PLATFORM_H

#if defined(KIVCUDA_BACKEND_CUDA) && defined(KIVCUDA_BACKEND_HOST)
#error "define only one of KIVCUDA_BACKEND_CUDA and KIVCUDA_BACKEND_HOST"
#endif
#if !defined(KIVCUDA_BACKEND_CUDA) && !defined(KIVCUDA_BACKEND_HOST)
#define KIVCUDA_BACKEND_HOST 1
#endif

#if defined(KIVCUDA_BACKEND_CUDA)

#include <cuda_runtime.h>
#include <cstdlib>

#if defined(__CUDACC__)
#define KIVCU_HD __host__ __device__
#define KIVCU_DEVICE __device__
#define KIVCU_GLOBAL __global__
#define KIVCU_LAUNCH(kernel, nblocks, nthreads) kernel<<<(nblocks), (nthreads)>>>
#else
// A plain C++ translation unit of the cuda build: host code only, no launches.
#define KIVCU_HD
#define KIVCU_DEVICE
#endif

#if defined(__CUDA_ARCH__)
#define KIVCU_DEVICE_PASS 1
#else
#define KIVCU_DEVICE_PASS 0
#endif

#else  // host backend

#include <cstdlib>

#include <kivcu_hostrt/runtime.h>

#define KIVCU_HD
#define KIVCU_DEVICE
#define KIVCU_GLOBAL
#define KIVCU_LAUNCH(kernel, nblocks, nthreads) \
  ::kivcu_hostrt::launcher(kernel, (nblocks), (nthreads))
#define KIVCU_DEVICE_PASS 0

#endif

namespace kivcuda {

/// True in GPU code; on the host backend, true while the calling thread runs an emulated kernel.
KIVCU_HD inline bool on_device() {
#if KIVCU_DEVICE_PASS
  return true;
#elif defined(KIVCUDA_BACKEND_HOST)
  return ::kivcu_hostrt::in_kernel();
#else
  return false;
#endif
}

/// Releases memory that GPU code obtained from the GPU heap (malloc in a kernel).
KIVCU_HD inline void device_heap_free(void* p) {
#if KIVCU_DEVICE_PASS
  free(p);
#else
  std::free(p);  // kernels of the host backend allocate from the host heap
#endif
}

/// Grid-stride loop over N elements, written as an operation with three steps so that the host
/// backend can run many GPU threads side by side:
///   auto s = op.init(I);          per thread, I its global index
///   op.step(s, i);                for i = I, I + S, I + 2S, ... below N, in that order
///   op.finish(s, I);              per thread
/// On a GPU every thread runs its own loop. On the host backend the runtime hands a whole range of
/// consecutive threads to the first of them, which advances all their loops row by row; each thread
/// still sees its own elements in its own order, so the results are identical bit for bit.
/// A kernel that uses gridstride must do all of its work inside gridstride calls.
template <class Op>
KIVCU_DEVICE inline void gridstride(int N, const Op& op) {
#if defined(KIVCUDA_BACKEND_HOST)
  int t0 = 0;
  int t1 = 0;
  if (::kivcu_hostrt::detail::claim_threads(&t0, &t1)) {
    // A private copy of the operation: stores through the kernel's pointers then cannot alias
    // its fields, so the compiler keeps them in registers across the rows.
    const Op o(op);
    using state_t = decltype(o.init(0));
    constexpr int kMax = ::kivcu_hostrt::detail::kMaxClaimedThreads;
    state_t st[kMax];
    const long long base = static_cast<long long>(blockIdx.x) * blockDim.x;
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    const int width = t1 - t0;
    for (int k = 0; k < width; ++k) st[k] = o.init(static_cast<int>(base + t0 + k));
    // Rows are advanced eight at a time: each thread takes its eight elements in order, so that
    // eight runs of memory (on as many pages) are in flight at once, and the threads are taken
    // eight at a time in loops of fixed length that the compiler can turn into vector
    // instructions across threads. Each thread's own steps keep their order, whatever the
    // grouping, so the results are those of running the threads one after another.
    long long row = base + t0;
    for (; row + 7 * stride + width <= N; row += 8 * stride) {
      // Eight complete rows: every index below stays below N. The eight steps of a thread are
      // written out, not looped over, so that the eight-thread group unrolls completely.
      const int r0 = static_cast<int>(row);
      const int r1 = static_cast<int>(row + stride);
      const int r2 = static_cast<int>(row + 2 * stride);
      const int r3 = static_cast<int>(row + 3 * stride);
      const int r4 = static_cast<int>(row + 4 * stride);
      const int r5 = static_cast<int>(row + 5 * stride);
      const int r6 = static_cast<int>(row + 6 * stride);
      const int r7 = static_cast<int>(row + 7 * stride);
      int k = 0;
      for (; k + 8 <= width; k += 8) {
        for (int u = 0; u < 8; ++u) {
          state_t& s = st[k + u];
          const int i = k + u;
          o.step(s, r0 + i);
          o.step(s, r1 + i);
          o.step(s, r2 + i);
          o.step(s, r3 + i);
          o.step(s, r4 + i);
          o.step(s, r5 + i);
          o.step(s, r6 + i);
          o.step(s, r7 + i);
        }
      }
      for (; k < width; ++k) {
        state_t& s = st[k];
        o.step(s, r0 + k);
        o.step(s, r1 + k);
        o.step(s, r2 + k);
        o.step(s, r3 + k);
        o.step(s, r4 + k);
        o.step(s, r5 + k);
        o.step(s, r6 + k);
        o.step(s, r7 + k);
      }
    }
    for (; row < N; row += stride) {  // the last rows, the final one possibly partial
      const long long left = N - row;
      const int lim = left < width ? static_cast<int>(left) : width;
      const int r = static_cast<int>(row);
      int k = 0;
      for (; k + 8 <= lim; k += 8) {
        for (int u = 0; u < 8; ++u) o.step(st[k + u], r + k + u);
      }
      for (; k < lim; ++k) o.step(st[k], r + k);
    }
    for (int k = 0; k < width; ++k) o.finish(st[k], static_cast<int>(base + t0 + k));
    return;
  }
#endif
  const int I = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const long long S = static_cast<long long>(blockDim.x) * gridDim.x;
  auto st = op.init(I);
  for (long long i = I; i < N; i += S) op.step(st, static_cast<int>(i));
  op.finish(st, I);
}

/// Grid-stride loop over independent elements: f(i) for every i below N, each exactly once, with
/// no state carried from one element to the next. On a GPU it is the usual grid-stride loop. On
/// the host backend which thread takes which element cannot be observed, so each range of
/// consecutive threads that the runtime hands to one worker takes an equal contiguous share of
/// [0, N) instead: long runs of memory, as a plain parallel loop writes them.
/// A kernel that uses gridstride_each must do all of its work inside such calls.
template <class F>
KIVCU_DEVICE inline void gridstride_each(int N, const F& f) {
#if defined(KIVCUDA_BACKEND_HOST)
  int t0 = 0;
  int t1 = 0;
  if (::kivcu_hostrt::detail::claim_threads(&t0, &t1)) {
    const F g(f);  // a private copy, so that stores through its pointers cannot alias it
    const long long total = static_cast<long long>(blockDim.x) * gridDim.x;
    const long long base = static_cast<long long>(blockIdx.x) * blockDim.x;
    // Thread g of the grid owns elements [g q + min(g, r), (g + 1) q + min(g + 1, r)), q and r
    // the quotient and remainder of N by the thread count: the ranges tile [0, N).
    const long long n = N > 0 ? N : 0;
    const long long q = n / total;
    const long long r = n % total;
    const auto start = [&](long long t) { return t * q + (t < r ? t : r); };
    const long long end = start(base + t1);
    for (long long i = start(base + t0); i < end; ++i) g(static_cast<int>(i));
    return;
  }
#endif
  const long long S = static_cast<long long>(blockDim.x) * gridDim.x;
  for (long long i = blockIdx.x * blockDim.x + threadIdx.x; i < N; i += S) f(static_cast<int>(i));
}

}  // namespace kivcuda

#endif  // KIVCUDA_PLATFORM_H
