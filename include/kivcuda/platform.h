// The one place that knows which platform the library is built for.
//
// Two backends compile the same sources:
//   KIVCUDA_BACKEND_CUDA  nvcc and the real CUDA runtime;
//   KIVCUDA_BACKEND_HOST  a C++ compiler and kivcu_hostrt, our CPU implementation of the runtime
//                         operations the library uses.
// The build system defines exactly one of them (the kivcuda::kivcuda target carries it).
// KIVCUDA_PTX_AUDIT, defined only by the arithmetic audit (audit/ptx_audit.py) on the cuda
// backend, keeps every KIVCU_HD and KIVCU_DEVICE function out of line in GPU code.
//
// Every other file of the library uses only the names defined here:
//   KIVCU_HD                        function compiled for host and GPU
//   KIVCU_DEVICE                    function for GPU code (a plain function on the host backend)
//   KIVCU_GLOBAL                    kernel
//   KIVCU_LAUNCH(k, grid, block[, shmem[, stream]])(args...)   kernel launch, as k<<<...>>>:
//                                   grid and block a count or a dim3, shmem the bytes of
//                                   dynamic shared memory, stream a cudaStream_t
//   kivcuda::dynamic_shared<T>()    the block's dynamic shared memory (extern __shared__ in CUDA)
//   KIVCU_DEVICE_PASS               1 while nvcc compiles GPU code, 0 otherwise
//   kivcuda::on_device()            true in GPU code and in emulated kernels
//   kivcuda::device_heap_free(p)    GPU-side heap free
//   kivcuda::gridstride(N, op)      grid-stride loop that the host backend runs in lockstep
//   kivcuda::gridstride_each(N, f)  the same for independent elements, in contiguous shares
//   kivcuda::detail::in_one_allocation(p, bytes)  what the runtime knows of a buffer's extent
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
#include <cstddef>
#include <cstdlib>

#if defined(__CUDACC__) && defined(KIVCUDA_PTX_AUDIT)
// The arithmetic audit (audit/) compiles every library function as a function of its own, so
// that the PTX of each one can be read apart from its callers. Only the audit defines this.
#define KIVCU_HD __host__ __device__ __noinline__
#define KIVCU_DEVICE __device__ __noinline__
#define KIVCU_GLOBAL __global__
#define KIVCU_LAUNCH(kernel, ...) kernel<<<__VA_ARGS__>>>
#elif defined(__CUDACC__)
#define KIVCU_HD __host__ __device__
#define KIVCU_DEVICE __device__
#define KIVCU_GLOBAL __global__
#define KIVCU_LAUNCH(kernel, ...) kernel<<<__VA_ARGS__>>>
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

#include <cstddef>
#include <cstdlib>

#include <kivcu_hostrt/lockstep.h>

#define KIVCU_HD
#define KIVCU_DEVICE
#define KIVCU_GLOBAL __global__
#if defined(KIVCUDA_TRANSLATED)
// The kernel translation reads CUDA's own spelling: a launch is a call of the kernel.
#define KIVCU_LAUNCH(kernel, ...) kernel<<<__VA_ARGS__>>>
#else
// The kernel is passed twice: as a pointer, for its parameter types, and inside a lambda that
// calls it, so that the runtime's per-thread loop calls a kernel named here directly (and can
// compile its body into the loop). A pointer variable works too: the lambda calls through its
// value, copied, since the launch may run after the variable is gone.
#define KIVCU_LAUNCH(kernel, ...)                                                          \
  ::kivcu_hostrt::launcher(                                                                \
      kernel, [=](const auto&... kivcu_launch_args_) { (kernel)(kivcu_launch_args_...); }, \
      #kernel, __VA_ARGS__)
#endif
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

/// The block's dynamic shared memory: the bytes asked for by the launch's third argument,
/// aligned for any type, one instance per block.
template <class T>
KIVCU_DEVICE inline T* dynamic_shared() {
#if KIVCU_DEVICE_PASS
  extern __shared__ __align__(16) unsigned char kivcu_dynamic_shared_[];
  return reinterpret_cast<T*>(kivcu_dynamic_shared_);
#elif defined(KIVCUDA_BACKEND_HOST)
  return reinterpret_cast<T*>(::kivcu_hostrt::detail::tls.dynamic_shared);
#else
  return nullptr;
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
/// A kernel that uses gridstride must do all of its work inside gridstride calls, and uses no
/// barrier, warp operation or shared memory. The host backend keeps the states of a range on the
/// worker's stack, at most 256 KiB of them (kivcu_hostrt::detail::kLockstepStateBytes); a range
/// whose states would take more runs its threads one after another instead, same results.
/// An operation whose steps read a buffer may also tell where: `const void* prefetch_address(int
/// i) const`, the memory step(s, i) reads. The host backend then fetches the rows ahead of those
/// it runs, which pays when many workers each run a short part of every row; it asks only for
/// indices below N, and the GPU path never calls it.
template <class Op>
KIVCU_DEVICE inline void gridstride(int N, const Op& op) {
#if defined(KIVCUDA_BACKEND_HOST)
  if (::kivcu_hostrt::lockstep_gridstride(N, op)) return;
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
/// A kernel that uses gridstride_each must do all of its work inside such calls, and uses no
/// barrier, warp operation or shared memory.
template <class F>
KIVCU_DEVICE inline void gridstride_each(int N, const F& f) {
#if defined(KIVCUDA_BACKEND_HOST)
  if (::kivcu_hostrt::lockstep_gridstride_each(N, f)) return;
#endif
  const long long S = static_cast<long long>(blockDim.x) * gridDim.x;
  for (long long i = blockIdx.x * blockDim.x + threadIdx.x; i < N; i += S) f(static_cast<int>(i));
}

namespace detail {
/// Whether [p, p + bytes) lies inside one live allocation. The host runtime keeps that record; the
/// CUDA runtime shows none, so there the answer is always yes.
inline bool in_one_allocation(const void* p, std::size_t bytes) {
#if defined(KIVCUDA_BACKEND_HOST)
  return ::kivcu_hostrt::in_one_allocation(p, bytes);
#else
  static_cast<void>(p);
  static_cast<void>(bytes);
  return true;
#endif
}
}  // namespace detail

}  // namespace kivcuda

#endif  // KIVCUDA_PLATFORM_H
