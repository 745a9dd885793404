// Launches: the checks a launch configuration must pass, the lockstep offer to gridstride loops,
// and synchronisation.
#include "internal.h"

namespace kivcu_hostrt {
namespace {
constexpr long long kMaxBlocks = 2147483647LL;
constexpr long long kMaxThreadsPerBlock = 1024;
}  // namespace

namespace detail {

bool claim_threads(int* t0, int* t1) {
  internal::thread_state& me = internal::self();
  if (!me.claimed) {
    if (!me.claimable || static_cast<int>(threadIdx.x) != me.claim_t0) return false;
    me.claimed = true;
  }
  *t0 = me.claim_t0;
  *t1 = me.claim_t1;
  return true;
}

void launch(extent nblocks, extent nthreads, thread_fn fn, const void* ctx) {
  internal::count_call();
  if (!nblocks.one_dimensional || !nthreads.one_dimensional || nblocks.x <= 0 ||
      nblocks.x > kMaxBlocks || nthreads.x <= 0 || nthreads.x > kMaxThreadsPerBlock) {
    internal::fail(cudaErrorInvalidConfiguration);
    return;
  }
  if (internal::self().in_kernel) {  // no dynamic parallelism
    internal::fail(cudaErrorNotSupported);
    return;
  }
  const auto plan =
      internal::plan_for(nblocks.x, static_cast<int>(nthreads.x), internal::pool_threads());
  const cudaError_t e = internal::run_on_pool(plan, fn, ctx);
  if (e != cudaSuccess) internal::fail(e);
}

}  // namespace detail
}  // namespace kivcu_hostrt

cudaError_t cudaDeviceSynchronize() {
  kivcu_hostrt::internal::count_call();
  return cudaSuccess;  // launches finish before they return
}
