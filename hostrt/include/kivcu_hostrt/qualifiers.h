// The CUDA qualifiers, spelled as in CUDA, for sources compiled by a plain C++ compiler.
//
// On the host backend every function runs on the host, so the execution-space qualifiers mean
// nothing and vanish. `__forceinline__` keeps its meaning. A `__constant__` variable is a plain,
// writable global: cudaMemcpyToSymbol writes it, so it must not become const. A `__managed__`
// variable, which host code and kernels both reach, is a plain global too, kept in a section of
// its own so that the launcher knows its address as one a kernel may be given. `__shared__` belongs
// to the execution engine (one instance per block) and is defined with it.
//
// `__noinline__` is not defined: the C++ standard library spells `__attribute__((__noinline__))`,
// which such a macro would break.
#ifndef KIVCU_HOSTRT_QUALIFIERS_H
#define KIVCU_HOSTRT_QUALIFIERS_H

// Under the kernel translation (kivcu_gpu_sources, kivcu-c++) a kernel's definition is marked for
// it: its body becomes what a launch hands to the runtime.
#ifndef __global__
#if defined(KIVCUDA_TRANSLATED)
#define __global__ __kivcu_global__
#else
#define __global__
#endif
#endif
// So are the variables __device__ and __constant__ define, which register with the runtime, and
// __launch_bounds__, which the kernel's registration reads.
#ifndef __device__
#if defined(KIVCUDA_TRANSLATED)
#define __device__ __kivcu_device__
#else
#define __device__
#endif
#endif
#ifndef __host__
#define __host__
#endif
#ifndef __forceinline__
#define __forceinline__ inline __attribute__((always_inline))
#endif
#ifndef __constant__
#if defined(KIVCUDA_TRANSLATED)
#define __constant__ __kivcu_constant__
#else
#define __constant__
#endif
#endif
#ifndef __managed__
#define __managed__ __attribute__((section("kivcu_managed")))
#endif
#ifndef __align__
#define __align__(n) __attribute__((aligned(n)))
#endif
#ifndef __launch_bounds__
#if defined(KIVCUDA_TRANSLATED)
#define __launch_bounds__(...) __kivcu_launch_bounds__(__VA_ARGS__)
#else
#define __launch_bounds__(...)
#endif
#endif

// A device function that a user's own host definition of the same signature may stand beside:
// helper_math.h defines `inline int max(int a, int b)`, min and rsqrtf for C++ units, where the
// toolkit's header declares none, and so does any header whose CUDA branch the unit does not
// take. Such a function is a template whose one parameter is never deduced: a call chooses it as
// it would the plain function, and a user's definition is another function, which compiles beside
// it and wins the call (a non-template beats a template of the same signature).
#define KIVCU_HOSTRT_YIELDING template <class = void>

#endif  // KIVCU_HOSTRT_QUALIFIERS_H
