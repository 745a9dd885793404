// CUDA's atomic functions and memory fences on the host backend, for device and shared memory
// alike (both are host memory here).
//
// Each function returns the value the word held before the operation, as on a GPU. They are
// sequentially consistent, which is at least as strong as CUDA's relaxed device atomics: a program
// correct on a GPU is correct here. Read-modify-writes that the compilers' __atomic builtins do not
// offer (floating-point add, min, max, wrapping increment and decrement) are compare-and-swap
// loops; the float and double loops compare bit patterns, so -0.0 and NaN behave.
#ifndef KIVCU_HOSTRT_ATOMICS_H
#define KIVCU_HOSTRT_ATOMICS_H

namespace kivcu_hostrt {
namespace detail {

// Replaces *address by f(*address) atomically and returns the old value.
template <class _Tp, class _Fp>
inline _Tp atomic_update(_Tp* address, _Fp f) {
  _Tp old;
  __atomic_load(address, &old, __ATOMIC_RELAXED);
  _Tp desired = f(old);
  while (!__atomic_compare_exchange(address, &old, &desired, true, __ATOMIC_SEQ_CST,
                                    __ATOMIC_RELAXED)) {
    desired = f(old);
  }
  return old;
}

template <class _Tp>
inline _Tp atomic_cas(_Tp* address, _Tp compare, _Tp val) {
  __atomic_compare_exchange_n(address, &compare, val, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return compare;  // unchanged on success, the current value on failure: the old value either way
}

}  // namespace detail
}  // namespace kivcu_hostrt

// The overloads CUDA declares, no more, so that code that builds here builds with nvcc.
#define KIVCU_HOSTRT_ATOMIC_INTEGER(_Tp)                              \
  inline _Tp atomicExch(_Tp* address, _Tp val) {                      \
    return __atomic_exchange_n(address, val, __ATOMIC_SEQ_CST);       \
  }                                                                   \
  inline _Tp atomicCAS(_Tp* address, _Tp compare, _Tp val) {          \
    return ::kivcu_hostrt::detail::atomic_cas(address, compare, val); \
  }                                                                   \
  inline _Tp atomicAnd(_Tp* address, _Tp val) {                       \
    return __atomic_fetch_and(address, val, __ATOMIC_SEQ_CST);        \
  }                                                                   \
  inline _Tp atomicOr(_Tp* address, _Tp val) {                        \
    return __atomic_fetch_or(address, val, __ATOMIC_SEQ_CST);         \
  }                                                                   \
  inline _Tp atomicXor(_Tp* address, _Tp val) {                       \
    return __atomic_fetch_xor(address, val, __ATOMIC_SEQ_CST);        \
  }                                                                   \
  inline _Tp atomicAdd(_Tp* address, _Tp val) {                       \
    return __atomic_fetch_add(address, val, __ATOMIC_SEQ_CST);        \
  }                                                                   \
  inline _Tp atomicMin(_Tp* address, _Tp val) {                       \
    return ::kivcu_hostrt::detail::atomic_update(                     \
        address, [val](_Tp old) { return val < old ? val : old; });   \
  }                                                                   \
  inline _Tp atomicMax(_Tp* address, _Tp val) {                       \
    return ::kivcu_hostrt::detail::atomic_update(                     \
        address, [val](_Tp old) { return val > old ? val : old; });   \
  }

KIVCU_HOSTRT_ATOMIC_INTEGER(int)
KIVCU_HOSTRT_ATOMIC_INTEGER(unsigned int)
KIVCU_HOSTRT_ATOMIC_INTEGER(unsigned long long)
#undef KIVCU_HOSTRT_ATOMIC_INTEGER

inline int atomicSub(int* address, int val) {
  return __atomic_fetch_sub(address, val, __ATOMIC_SEQ_CST);
}
inline unsigned int atomicSub(unsigned int* address, unsigned int val) {
  return __atomic_fetch_sub(address, val, __ATOMIC_SEQ_CST);
}
inline long long atomicMin(long long* address, long long val) {
  return ::kivcu_hostrt::detail::atomic_update(
      address, [val](long long old) { return val < old ? val : old; });
}
inline long long atomicMax(long long* address, long long val) {
  return ::kivcu_hostrt::detail::atomic_update(
      address, [val](long long old) { return val > old ? val : old; });
}
inline long long atomicAnd(long long* address, long long val) {
  return __atomic_fetch_and(address, val, __ATOMIC_SEQ_CST);
}
inline long long atomicOr(long long* address, long long val) {
  return __atomic_fetch_or(address, val, __ATOMIC_SEQ_CST);
}
inline long long atomicXor(long long* address, long long val) {
  return __atomic_fetch_xor(address, val, __ATOMIC_SEQ_CST);
}
/// The 16-bit compare-and-swap (CUDA has no other 16-bit integer atomic).
inline unsigned short int atomicCAS(unsigned short int* address, unsigned short int compare,
                                    unsigned short int val) {
  return ::kivcu_hostrt::detail::atomic_cas(address, compare, val);
}

inline float atomicAdd(float* address, float val) {
  return ::kivcu_hostrt::detail::atomic_update(address, [val](float old) { return old + val; });
}
inline double atomicAdd(double* address, double val) {
  return ::kivcu_hostrt::detail::atomic_update(address, [val](double old) { return old + val; });
}
inline float atomicExch(float* address, float val) {
  float old;
  __atomic_exchange(address, &val, &old, __ATOMIC_SEQ_CST);
  return old;
}

/// ((old >= val) ? 0 : (old + 1)): counts up to val, then wraps to 0.
inline unsigned int atomicInc(unsigned int* address, unsigned int val) {
  return ::kivcu_hostrt::detail::atomic_update(
      address, [val](unsigned int old) { return old >= val ? 0U : old + 1U; });
}
/// (((old == 0) || (old > val)) ? val : (old - 1)): counts down to 0, then wraps to val.
inline unsigned int atomicDec(unsigned int* address, unsigned int val) {
  return ::kivcu_hostrt::detail::atomic_update(
      address, [val](unsigned int old) { return (old == 0U || old > val) ? val : old - 1U; });
}

// The scoped forms. A GPU's atomics of system scope are also atomic against the host and other
// devices, those of block scope only within the block; here every thread of every block and the
// host share one memory, and the plain functions are atomic against all of them, so both are the
// plain ones. The overloads are CUDA's, the same for both scopes.
#define KIVCU_HOSTRT_ATOMIC_SCOPED(_Name, _Tp)       \
  inline _Tp _Name##_system(_Tp* address, _Tp val) { \
    return _Name(address, val);                      \
  }                                                  \
  inline _Tp _Name##_block(_Tp* address, _Tp val) {  \
    return _Name(address, val);                      \
  }
#define KIVCU_HOSTRT_ATOMIC_SCOPED_CAS(_Tp)                         \
  inline _Tp atomicCAS_system(_Tp* address, _Tp compare, _Tp val) { \
    return atomicCAS(address, compare, val);                        \
  }                                                                 \
  inline _Tp atomicCAS_block(_Tp* address, _Tp compare, _Tp val) {  \
    return atomicCAS(address, compare, val);                        \
  }
#define KIVCU_HOSTRT_ATOMIC_SCOPED_BITS(_Tp) \
  KIVCU_HOSTRT_ATOMIC_SCOPED(atomicMin, _Tp) \
  KIVCU_HOSTRT_ATOMIC_SCOPED(atomicMax, _Tp) \
  KIVCU_HOSTRT_ATOMIC_SCOPED(atomicAnd, _Tp) \
  KIVCU_HOSTRT_ATOMIC_SCOPED(atomicOr, _Tp)  \
  KIVCU_HOSTRT_ATOMIC_SCOPED(atomicXor, _Tp)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicAdd, int)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicAdd, unsigned int)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicAdd, unsigned long long)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicAdd, float)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicAdd, double)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicSub, int)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicSub, unsigned int)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicExch, int)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicExch, unsigned int)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicExch, unsigned long long)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicExch, float)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicInc, unsigned int)
KIVCU_HOSTRT_ATOMIC_SCOPED(atomicDec, unsigned int)
KIVCU_HOSTRT_ATOMIC_SCOPED_BITS(int)
KIVCU_HOSTRT_ATOMIC_SCOPED_BITS(long long)
KIVCU_HOSTRT_ATOMIC_SCOPED_BITS(unsigned int)
KIVCU_HOSTRT_ATOMIC_SCOPED_BITS(unsigned long long)
KIVCU_HOSTRT_ATOMIC_SCOPED_CAS(int)
KIVCU_HOSTRT_ATOMIC_SCOPED_CAS(unsigned int)
KIVCU_HOSTRT_ATOMIC_SCOPED_CAS(unsigned long long)
#undef KIVCU_HOSTRT_ATOMIC_SCOPED_BITS
#undef KIVCU_HOSTRT_ATOMIC_SCOPED_CAS
#undef KIVCU_HOSTRT_ATOMIC_SCOPED

namespace kivcu_hostrt {
namespace detail {
#if defined(__SANITIZE_THREAD__)
#define KIVCU_HOSTRT_FENCE_AS_RMW 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIVCU_HOSTRT_FENCE_AS_RMW 1
#endif
#endif
// All threads of all blocks share the host's memory, so every fence is a full one. ThreadSanitizer
// does not model fences; under it a sequentially consistent read-modify-write of one shared word
// orders the same and is seen by it.
inline void full_fence() {
#if defined(KIVCU_HOSTRT_FENCE_AS_RMW)
  static int word = 0;
  __atomic_fetch_add(&word, 0, __ATOMIC_SEQ_CST);
#else
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}
}  // namespace detail
}  // namespace kivcu_hostrt

inline void __threadfence() {
  ::kivcu_hostrt::detail::full_fence();
}
inline void __threadfence_block() {
  ::kivcu_hostrt::detail::full_fence();
}
inline void __threadfence_system() {
  ::kivcu_hostrt::detail::full_fence();
}

#endif  // KIVCU_HOSTRT_ATOMICS_H
