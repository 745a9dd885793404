// The sharing of running claims between a launch's participants: each participant's offer of
// the gridstride claim it runs, and the room for what it hands over (detail::claim_split); the
// askers' choice of a claim and their wait for its answer; the claim's side of the handover
// (split_at and the rest, called by lockstep.h's rows) and its wait for what it handed over.
// What a taker runs is a work item of the launch (run_handed, launch_run.cpp); whether the
// launch was abandoned is its error records' (launch_errors.h).
#include "claim_sharing.h"

#include <chrono>
#include <memory>
#include <thread>

#include "internal.h"
#include "launch_errors.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

class claim_sharing {
 public:
  void size(int participants) {
    const auto n = static_cast<std::size_t>(participants);
    splits_ = std::make_unique<detail::claim_split[]>(n);
    rooms_ = std::make_unique<std::unique_ptr<unsigned char[]>[]>(n);
    for (std::size_t k = 0; k < n; ++k) {
      // Pages the system maps when a split first copies into them.
      rooms_[k] = std::unique_ptr<unsigned char[]>(new unsigned char[detail::kSplitRoomBytes]);
      splits_[k].room = rooms_[k].get();
    }
  }

  // Nobody runs then: the last launch waited for all of its participants. So no offer is left
  // from a claim that an exception or a fault ended before it could withdraw.
  void open(int parts, bool shared) {
    parts_ = parts;
    sharing_.store(shared, std::memory_order_relaxed);
    for (int q = 0; q < parts; ++q) {
      splits_[q].state.store(detail::claim_split::idle, std::memory_order_relaxed);
      splits_[q].outstanding.store(0, std::memory_order_relaxed);
    }
  }
  void close() { sharing_.store(false, std::memory_order_relaxed); }

  detail::claim_split* offer(void (*take)(detail::claim_split*), long long first, long long stride,
                             int N) {
    const int p = self().participant;
    if (p < 0 || !sharing_.load(std::memory_order_relaxed)) return nullptr;
    detail::claim_split& s = splits_[p];
    s.take = take;
    s.first = first;
    s.stride = stride;
    s.elements = N;
    s.left.store(0, std::memory_order_relaxed);
    s.state.store(detail::claim_split::offered, std::memory_order_release);
    return &s;
  }

  void withdraw(detail::claim_split* s) {
    for (int e = s->state.load(std::memory_order_acquire);;) {
      if (e == detail::claim_split::giving || e == detail::claim_split::handed) {
        cpu_relax();  // a taker copies what it was handed
        e = s->state.load(std::memory_order_acquire);
      } else if (s->state.compare_exchange_weak(e, detail::claim_split::idle,
                                                std::memory_order_acq_rel)) {
        break;
      }
    }
    // Every handed-over thread finishes before the claim returns, as if the claim had run it. A
    // taker that faulted never finishes: the launch is abandoned then.
    for (int spins = 0; s->outstanding.load(std::memory_order_acquire) != 0; ++spins) {
      if (launch_failures().abandoned()) return;
      if (spins < 1024) {
        cpu_relax();
      } else {
        std::this_thread::yield();
      }
    }
  }

  // After its items, a participant asks the running claim with the most elements left for its
  // last threads, and runs them, until no claim is offered. A claim answers at its next
  // group of rows, which may take long with costly steps; the asker yields its processor while it
  // waits, and gives up after a while (the claim's thread descheduled on a busy machine), and so
  // it does with the others.
  void take(int p) {
    if (!sharing_.load(std::memory_order_relaxed)) return;
    using split = detail::claim_split;
    // Less than this is not worth it: with less left (a million-element sum at 15 workers) the
    // claims waited for what they had handed over longer than the balance gained (0.7 against
    // 0.18 ms a launch).
    constexpr long long kLeastLeft = 1 << 18;
    constexpr auto kPatience = std::chrono::milliseconds(5);
    for (;;) {
      if (launch_failures().abandoned()) return;
      // Only claims offered now: waiting for one that is being answered would keep this
      // participant reading the lines that the claims write.
      split* best = nullptr;
      long long most = kLeastLeft;
      for (int q = 0; q < parts_; ++q) {
        if (q == p) continue;
        split& s = splits_[q];
        if (s.state.load(std::memory_order_relaxed) != split::offered) continue;
        const long long left = s.left.load(std::memory_order_relaxed);
        if (left > most) {
          most = left;
          best = &s;
        }
      }
      if (best == nullptr) return;
      int e = split::offered;
      if (!best->state.compare_exchange_strong(e, split::asked, std::memory_order_acq_rel)) {
        continue;
      }
      const auto until = std::chrono::steady_clock::now() + kPatience;
      for (int spins = 1;; ++spins) {
        e = best->state.load(std::memory_order_acquire);
        if (e != split::asked && e != split::giving) break;
        if (launch_failures().abandoned()) return;  // the claim may have been abandoned
        if (e == split::asked && spins % 64 == 0 && std::chrono::steady_clock::now() >= until) {
          if (best->state.compare_exchange_strong(e, split::offered, std::memory_order_acq_rel)) {
            return;
          }
          continue;
        }
        if (spins < 1024) {
          cpu_relax();
        } else {
          std::this_thread::yield();
        }
      }
      if (e != split::handed) continue;  // refused, or the claim ended
      run_handed(best);
      best->outstanding.fetch_sub(1, std::memory_order_release);
    }
  }

 private:
  // Each participant's offer of its running claim, and the room for what it hands over; whether
  // the launch's claims may be shared (its participants run), and how many participants it has.
  std::unique_ptr<detail::claim_split[]> splits_;
  std::unique_ptr<std::unique_ptr<unsigned char[]>[]> rooms_;
  std::atomic<bool> sharing_{false};
  int parts_ = 0;
};

// Never destroyed, like the team whose participants it serves.
claim_sharing& sharing() {
  static claim_sharing* const s = new claim_sharing;
  return *s;
}

}  // namespace

void size_claim_sharing(int participants) {
  sharing().size(participants);
}
void open_claim_sharing(int parts, bool shared) {
  sharing().open(parts, shared);
}
void close_claim_sharing() {
  sharing().close();
}
void take_splits(int p) {
  sharing().take(p);
}

}  // namespace internal

namespace detail {
claim_split* offer_split(void (*take)(claim_split*), long long first, long long stride, int N) {
  return internal::sharing().offer(take, first, stride, N);
}

int split_at(claim_split* s, long long row, int width) {
  int e = claim_split::asked;
  if (!s->state.compare_exchange_strong(e, claim_split::giving, std::memory_order_acq_rel)) {
    return width;  // the question was taken back
  }
  // Half of the threads, whole groups of eight, and only with enough rows left to pay for the
  // copies; otherwise the claim runs to its end alone.
  constexpr int kLeastThreads = 64;
  constexpr long long kLeastRows = 32;
  const int give = width / 2 / 8 * 8;
  if (give < kLeastThreads || (s->elements - row) / s->stride < kLeastRows) {
    s->state.store(claim_split::idle, std::memory_order_release);
    return width;
  }
  const int keep = width - give;
  s->k0 = keep;
  s->k1 = width;
  s->row = row + keep;
  s->outstanding.fetch_add(1, std::memory_order_relaxed);
  return keep;
}

void split_given(claim_split* s) {
  s->state.store(claim_split::handed, std::memory_order_release);
}

void split_taken(claim_split* s) {
  s->state.store(claim_split::offered, std::memory_order_release);
}

void withdraw_split(claim_split* s) {
  internal::sharing().withdraw(s);
}
}  // namespace detail
}  // namespace kivcu_hostrt
