// The host runtime's execution of kivcuda::gridstride and kivcuda::gridstride_each.
//
// The runtime hands each work item, a range of consecutive threads of one block, to the first
// thread of the range; for a kernel known to claim, the range may run on into the following
// blocks (the worker's contiguous share of the grid), so that each row is one long run. A
// gridstride call made by that thread may claim the whole range and run it here; every other thread
// of a claimed range then returns at once. A call that cannot claim (lockstep off, or not the first
// thread of its range) returns false and runs as on a GPU.
//
// The runtime's offer of a range is lockstep_claim.h's, the record through which a running claim
// hands threads to another participant claim_split.h's, and the runtime's side of both
// hostrt/src/launch.cpp's and claim_sharing.cpp's.
#ifndef KIVCU_HOSTRT_LOCKSTEP_H
#define KIVCU_HOSTRT_LOCKSTEP_H

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "kivcu_hostrt/claim_split.h"
#include "kivcu_hostrt/lockstep_claim.h"
#include "kivcu_hostrt/runtime.h"

namespace kivcu_hostrt {

/// True for an operation with `const void* prefetch_address(int i) const`: the memory that
/// step(s, i) reads.
template <class Op, class = void>
struct has_prefetch_address : std::false_type {};
template <class Op>
struct has_prefetch_address<Op,
                            std::void_t<decltype(std::declval<const Op&>().prefetch_address(0))>>
    : std::true_type {};

/// Advances threads [0, width) of a claimed range, whose states are st, by groups of eight rows
/// from the row whose first thread's element is index row, while whole groups are left and
/// nobody asks through split for a share of them; returns where it stopped.
template <class Op, class State>
[[gnu::always_inline]] inline long long lockstep_groups(const Op& o, State* st, const int width,
                                                        long long row, const long long stride,
                                                        const int _Np, detail::claim_split* split) {
  // Rows are advanced eight at a time: each thread takes its eight elements in order, so that
  // eight runs of memory (on as many pages) are in flight at once, and the threads are taken
  // eight at a time in loops of fixed length that the compiler can turn into vector instructions
  // across threads. Each thread's own steps keep their order, whatever the grouping, so the
  // results are those of running the threads one after another.
  for (; row + 7 * stride + width <= _Np; row += 8 * stride) {
    if (split != nullptr) {
      split->left.store((_Np - row) / stride * width, std::memory_order_relaxed);
      if (split->state.load(std::memory_order_relaxed) == detail::claim_split::asked) break;
    }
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
    // The range's part of a row is a short run when many workers share the grid (a few hundred
    // bytes: the hardware prefetcher does not get going within it, nor across the jump of a grid
    // to the next row). An operation that tells where it reads then has the eight rows after
    // these fetched while these run, as long as all of them are below N. Longer runs are left to
    // the hardware: eight rows ahead of them no longer fit the first-level cache beside the eight
    // in use (measured on 2 workers: up to 30 % slower).
    constexpr int kShortRun = 512;
    [[maybe_unused]] const long long next = row + 8 * stride;
    [[maybe_unused]] const bool ahead = width <= kShortRun && next + 7 * stride + width <= _Np;
    int k = 0;
    for (; k + 8 <= width; k += 8) {
      if constexpr (has_prefetch_address<Op>::value) {
        if (ahead) {
          for (int j = 0; j < 8; ++j) {
            __builtin_prefetch(o.prefetch_address(static_cast<int>(next + j * stride + k)));
          }
        }
      }
      for (int u = 0; u < 8; ++u) {
        State& s = st[k + u];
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
      State& s = st[k];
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
  return row;
}

/// Advances threads [0, width) of a claimed range, whose states are st, from the row whose first
/// thread's element is index row to the end; returns the threads it ran to the end (the others
/// were handed to another participant of the launch, which asked through split).
template <class Op, class State>
[[gnu::always_inline]] inline int lockstep_rows(const Op& op, State* st, int width, long long row,
                                                long long stride, int _Np,
                                                detail::claim_split* split) {
  // A private copy of the operation: stores through the kernel's pointers then cannot alias its
  // fields, so the compiler keeps them in registers across the rows.
  const Op o(op);
  for (;;) {
    row = lockstep_groups(o, st, width, row, stride, _Np, split);
    if (row + 7 * stride + width > _Np) break;
    // Asked for a share: the last threads go, with copies of their states and of the operation.
    if constexpr (splits<Op, State>) {
      const int keep = detail::split_at(split, row, width);
      if (keep < width) {
        std::memcpy(split->room, &o, sizeof(Op));
        std::memcpy(split->room + detail::kSplitOpBytes, st + keep,
                    sizeof(State) * static_cast<std::size_t>(width - keep));
        detail::split_given(split);
        width = keep;
      }
    } else {
      break;  // never asked: it made no offer
    }
  }
  for (; row < _Np; row += stride) {  // the last rows, the final one possibly partial
    const long long left = _Np - row;
    const int lim = left < width ? static_cast<int>(left) : width;
    const int r = static_cast<int>(row);
    int k = 0;
    for (; k + 8 <= lim; k += 8) {
      for (int u = 0; u < 8; ++u) o.step(st[k + u], r + k + u);
    }
    for (; k < lim; ++k) o.step(st[k], r + k);
  }
  return width;
}

/// Runs the threads a claim handed over (see detail::claim_split), on the participant that asked:
/// from copies of the operation and of their states, from the row where the claim stopped.
template <class Op>
void lockstep_take(detail::claim_split* s) {
  using state_t = decltype(std::declval<const Op&>().init(0));
  alignas(Op) unsigned char op_bytes[sizeof(Op)];
  std::memcpy(op_bytes, s->room, sizeof(Op));
  const Op& o = *std::launder(reinterpret_cast<const Op*>(op_bytes));
  const int width = s->k1 - s->k0;
  const long long first = s->first + s->k0;
  const long long row = s->row;
  const long long stride = s->stride;
  const int _Np = s->elements;
  auto* st = static_cast<state_t*>(__builtin_alloca_with_align(
      sizeof(state_t) * static_cast<std::size_t>(width), alignof(state_t) * 8));
  std::memcpy(static_cast<void*>(st), s->room + detail::kSplitOpBytes,
              sizeof(state_t) * static_cast<std::size_t>(width));
  detail::split_taken(s);
  detail::claim_split* mine = detail::offer_split(&lockstep_take<Op>, first, stride, _Np);
  const int kept = lockstep_rows(o, st, width, row, stride, _Np, mine);
  for (int k = 0; k < kept; ++k) o.finish(st[k], static_cast<int>(first + k));
  if (mine != nullptr) detail::withdraw_split(mine);
}

/// Runs a gridstride operation for the claimed range of threads, each thread's steps in its own
/// order, many threads side by side; false if the calling thread holds no claimable range, or if
/// the states of its range would take more than kLockstepStateBytes (its threads then run one
/// after another, each with its own state).
template <class Op>
inline bool lockstep_gridstride(int _Np, const Op& op) {
  using state_t = decltype(op.init(0));
  int t0 = 0;
  int t1 = 0;
  if (detail::claim_threads(&t0, &t1, detail::kLockstepStateBytes / sizeof(state_t), _Np,
                            _Np / (static_cast<long long>(blockDim.x) * gridDim.x))) {
    const Op o(op);  // read by every piece below, which each take their own copy
    // A range claimed by an earlier gridstride call of the same kernel may be wider than the
    // states of this one allow: it is then advanced in pieces, each thread still in its own order.
    const std::size_t fit = detail::kLockstepStateBytes / sizeof(state_t);
    const int most =
        fit < 1 ? 1 : (fit < static_cast<std::size_t>(t1 - t0) ? static_cast<int>(fit) : t1 - t0);
    // One state per thread of a piece, on this worker's stack: a fresh object that nothing else
    // points into, which the compiler may keep in registers and vectorise over.
    auto* st = static_cast<state_t*>(__builtin_alloca_with_align(
        sizeof(state_t) * static_cast<std::size_t>(most), alignof(state_t) * 8));
    const long long base = static_cast<long long>(blockIdx.x) * blockDim.x;
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (int p0 = t0; p0 < t1; p0 += most) {
      const int width = t1 - p0 < most ? t1 - p0 : most;
      for (int k = 0; k < width; ++k) new (&st[k]) state_t(o.init(static_cast<int>(base + p0 + k)));
      detail::claim_split* split = nullptr;
      if constexpr (splits<Op, state_t>) {
        split = detail::offer_split(&lockstep_take<Op>, base + p0, stride, _Np);
      }
      const int kept = lockstep_rows(o, st, width, base + p0, stride, _Np, split);
      for (int k = 0; k < kept; ++k) o.finish(st[k], static_cast<int>(base + p0 + k));
      if (split != nullptr) detail::withdraw_split(split);
      if (!std::is_trivially_destructible<state_t>::value) {
        for (int k = 0; k < width; ++k) st[k].~state_t();
      }
    }
    return true;
  }
  return false;
}

/// Runs f for the claimed range's contiguous share of [0, N); false if the calling thread holds
/// no claimable range.
template <class _Fp>
inline bool lockstep_gridstride_each(int _Np, const _Fp& f) {
  int t0 = 0;
  int t1 = 0;
  if (detail::claim_threads(&t0, &t1, detail::kMaxClaimedThreads, _Np, 1)) {
    const _Fp g(f);  // a private copy, so that stores through its pointers cannot alias it
    const long long total = static_cast<long long>(blockDim.x) * gridDim.x;
    const long long base = static_cast<long long>(blockIdx.x) * blockDim.x;
    // Thread g of the grid owns elements [g q + min(g, r), (g + 1) q + min(g + 1, r)), q and r
    // the quotient and remainder of N by the thread count: the ranges tile [0, N).
    const long long n = _Np > 0 ? _Np : 0;
    const long long q = n / total;
    const long long r = n % total;
    const auto start = [&](long long t) { return t * q + (t < r ? t : r); };
    const int first = static_cast<int>(start(base + t0));
    const int end = static_cast<int>(start(base + t1));
    // The elements are independent and their order cannot be observed, so they may be taken in
    // vectors whatever the pointers in f alias: eight at a time, in a loop of fixed length that
    // the compiler turns into vector instructions without a run-time alias check.
    int i = first;
    for (; i + 8 <= end; i += 8) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
      for (int u = 0; u < 8; ++u) g(i + u);
    }
    for (; i < end; ++i) g(i);
    return true;
  }
  return false;
}

}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_LOCKSTEP_H
