// The runtime's offer of a work item's threads to a gridstride call that runs them in lockstep
// (lockstep.h): how many it may claim and how much room their states may take. The runtime's side
// is hostrt/src/launch.cpp's; the sharing of a running claim is claim_split.h's.
#ifndef KIVCU_HOSTRT_LOCKSTEP_CLAIM_H
#define KIVCU_HOSTRT_LOCKSTEP_CLAIM_H

#include <cstddef>

#include "kivcu_hostrt/runtime.h"

namespace kivcu_hostrt {
namespace detail {
/// Largest range of consecutive threads handed to one gridstride call.
constexpr int kMaxClaimedThreads = 1024;
/// The most that the states of one lockstep range may take on a worker's stack.
constexpr std::size_t kLockstepStateBytes = 256 * 1024;
/// Called by the first thread of a range that the runtime offers for lockstep execution; returns
/// true and the range [*t0, *t1) of threadIdx.x values if the caller may run them all, which it
/// may only if the range has at most max_width threads. elements is the length of the caller's
/// gridstride loop (the runtime wakes its workers at once for a long one), rows the number of
/// separate runs of memory a claim of it reads per thread (1 for a contiguous share each).
bool claim_threads(int* t0, int* t1, std::size_t max_width, long long elements, long long rows);
}  // namespace detail
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_LOCKSTEP_CLAIM_H
