// Kernels of the buffer reductions and the fill, as templates in a header: every translation
// unit that launches one instantiates its own copy, which is what a kernel template needs to be
// launchable from anywhere without relocatable device code.
#ifndef KIVCUDA_DETAIL_DOPS_KERNELS_H
#define KIVCUDA_DETAIL_DOPS_KERNELS_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/detail/scalar_fp.h"

namespace kivcuda {
namespace detail {

// The bodies of one GPU thread's grid-stride loop: init before its first element, step for each
// of its elements in order, finish after the last one (see kivcuda::gridstride).

template <class T>
struct sum_op {
  const T* buf;
  T* partial;
  KIVCU_HD T init(int) const { return T(0); }
  KIVCU_HD void step(T& s, int i) const { s = add_rn(s, buf[i]); }
  // Where step reads, for the host backend's loop to fetch rows ahead (never called on a GPU).
  const void* prefetch_address(int i) const { return buf + i; }
  KIVCU_HD void finish(const T& s, int I) const { partial[I] = s; }
};

template <class T>
struct minmax_state {
  T max;
  T min;
};

template <class T>
struct minmax_op {
  const T* buf;
  int N;
  T* maxes;
  T* mins;
  // The thread's first element seeds both values. Its own step then compares the element with
  // itself, which never replaces anything (strictly greater or smaller, NaN included), so every
  // element can take the same step.
  KIVCU_HD minmax_state<T> init(int I) const {
    if (I >= N) return minmax_state<T>{T(0), T(0)};
    return minmax_state<T>{buf[I], buf[I]};
  }
  const void* prefetch_address(int i) const { return buf + i; }  // as sum_op's
  // Written as selections rather than branches: v > m ? v : m keeps m for equal values and for
  // any NaN, exactly the strict comparison, and compiles to one max (min) instruction.
  KIVCU_HD void step(minmax_state<T>& s, int i) const {
    const T v = buf[i];
    s.max = v > s.max ? v : s.max;
    s.min = v < s.min ? v : s.min;
  }
  KIVCU_HD void finish(const minmax_state<T>& s, int I) const {
    if (I >= N) return;  // a thread without elements writes nothing
    maxes[I] = s.max;
    mins[I] = s.min;
  }
};

template <class T>
struct setall_op {
  T* buf;
  T value;
  KIVCU_HD void operator()(int i) const { buf[i] = value; }
};

}  // namespace detail

#if defined(KIVCU_GLOBAL)
/// Per-thread sums: thread I stores the sum of buf[I], buf[I + S], ... (added in that order) in
/// partial[I], and 0 if it has no element.
template <class T>
KIVCU_GLOBAL void dbuff_sum_kf(T* buf, int N, T* partial) {
  gridstride(N, detail::sum_op<T>{buf, partial});
}

/// Per-thread maxima and minima (maxima third): thread I's first element seeds both, later ones
/// replace them only when strictly greater or smaller. A thread with no element writes nothing.
template <class T>
KIVCU_GLOBAL void dbuff_minmax_kf(T* buf, int N, T* maxes, T* mins) {
  gridstride(N, detail::minmax_op<T>{buf, N, maxes, mins});
}

/// Grid-stride fill: buf[i] = value for every i below N.
template <class T>
KIVCU_GLOBAL void dbuff_setall_kf(T* buf, int N, T value) {
  // Every element is written once with the same value: which thread writes it is not observable.
  gridstride_each(N, detail::setall_op<T>{buf, value});
}
#endif

}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_DOPS_KERNELS_H
