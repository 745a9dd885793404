// Between the sharing of running claims (claim_sharing.cpp) and a launch's run (launch_run.cpp):
// the run sizes the participants' offers when it starts the workers, opens the sharing for a
// launch before announcing it and closes it after its end, and each participant, done with its
// items, takes a share of the others' running claims; the threads a claim hands over run as a
// work item of the launch (run_handed, the run's). Neither reaches the other's records.
#ifndef KIVCU_HOSTRT_CLAIM_SHARING_H
#define KIVCU_HOSTRT_CLAIM_SHARING_H

#include "kivcu_hostrt/runtime.h"

namespace kivcu_hostrt {
namespace internal {

/// Room for the offers of `participants` participants (with the launch lock held, no launch
/// running).
void size_claim_sharing(int participants);
/// Before a launch's participants start: no offer is left from the last launch, and the claims
/// of the `parts` participants may be shared if `shared` (the launch's participants run).
void open_claim_sharing(int parts, bool shared);
/// After every participant of the launch has finished: nobody offers again until the next.
void close_claim_sharing();
/// Participant p, done with its items, runs threads of the others' running claims while any is
/// worth sharing (nothing when the launch's claims are not shared).
void take_splits(int p);

/// Defined by the run (launch_run.cpp): runs the threads that claim s handed over, on the
/// calling participant, as a work item of the launch running.
void run_handed(detail::claim_split* s);

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_CLAIM_SHARING_H
