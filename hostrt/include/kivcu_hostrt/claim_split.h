// The sharing of a running lockstep claim between a launch's participants: the record through
// which a claim is offered, asked, and hands threads over, and what may be handed over. The rows
// that offer and take are lockstep.h's; the runtime's side (the offers of the participants, the
// askers) is hostrt/src/claim_sharing.cpp's.
#ifndef KIVCU_HOSTRT_CLAIM_SPLIT_H
#define KIVCU_HOSTRT_CLAIM_SPLIT_H

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "kivcu_hostrt/lockstep_claim.h"

namespace kivcu_hostrt {
namespace detail {
/// A running gridstride claim that other participants of the launch may share: one that has
/// nothing left to run asks for the claim's last threads, and the claim hands them over at the
/// start of its next group of rows with copies of their states and of the operation, so that
/// every thread still takes its own elements in its own order. One per participant of the pool.
struct alignas(64) claim_split {
  // offered -> asked (by an asker) -> giving (by the claim) -> handed -> offered (by the taker,
  // once it holds its copies); an asker may take back its question before the claim gives.
  enum : int { idle, offered, asked, giving, handed };
  std::atomic<int> state{idle};
  std::atomic<long long> left{0};        // elements the claim has still to run (the askers' choice)
  std::atomic<int> outstanding{0};       // threads handed over and not yet finished
  void (*take)(claim_split*) = nullptr;  // runs what was handed over: lockstep_take<Op>
  long long first = 0;                   // global index of the claim's first thread
  long long stride = 0;
  int elements = 0;  // the gridstride loop's length
  // What was handed over: threads [k0, k1) of the claim, from the row whose first thread's
  // element is index row on; the operation and their states are in room.
  int k0 = 0;
  int k1 = 0;
  long long row = 0;
  unsigned char* room = nullptr;  // kSplitRoomBytes, the runtime's
};
/// Room for a handed-over operation (at most kSplitOpBytes) and the states after it.
constexpr std::size_t kSplitOpBytes = 1024;
constexpr std::size_t kSplitRoomBytes = kSplitOpBytes + kLockstepStateBytes;
/// The calling participant's offer for a claim about to run, or nullptr if nobody else runs the
/// launch.
claim_split* offer_split(void (*take)(claim_split*), long long first, long long stride, int _Np);
/// Called by the claim, which was asked, at the group of rows that starts at index row: the
/// threads it keeps, below width if it gives the rest (it then copies the operation and their
/// states into room and calls split_given).
int split_at(claim_split* s, long long row, int width);
void split_given(claim_split* s);
/// Called by the taker once it holds its copies: the claim may be asked again.
void split_taken(claim_split* s);
/// Ends the offer, and returns once every thread the claim handed over has finished (or the
/// launch has failed).
void withdraw_split(claim_split* s);
}  // namespace detail

/// True for an operation whose claims may be shared: the operation and its states are copied as
/// bytes.
template <class Op, class State>
constexpr bool splits =
    std::conjunction_v<std::is_trivially_copyable<Op>, std::is_trivially_copyable<State>,
                       std::is_trivially_destructible<State>,
                       std::bool_constant<(sizeof(Op) <= detail::kSplitOpBytes)>>;
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_CLAIM_SPLIT_H
