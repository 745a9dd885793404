// The schedules of the host backend (KIVCUDA_HOST_SCHEDULE): the order in which a block's threads
// run between barriers and leave a warp operation, and the order of a launch's blocks, seen
// through tickets the threads take; that a shuffle repeats with its seed; and the variable's
// values. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_hostrt::schedule_order;

constexpr int kThreads = 64;
constexpr int kBlocks = 4;
constexpr int kStretches = 3;

KIVCU_DEVICE bool leaves_early(int t) {
  return t % 5 == 3;
}

// Each thread takes a ticket from its block's counter of each stretch: before the first barrier
// (every thread; every fifth then leaves), between the barrier and a vote over the lanes that
// stayed, and after the vote.
KIVCU_GLOBAL void tickets_kf(int* counters, int* tickets, unsigned* votes) {
  const int t = static_cast<int>(threadIdx.x);
  const int b = static_cast<int>(blockIdx.x);
  int* mine = tickets + (b * kThreads + t) * kStretches;
  int* counter = counters + b * kStretches;
  mine[0] = atomicAdd(&counter[0], 1);
  if (leaves_early(t)) return;
  __syncthreads();
  mine[1] = atomicAdd(&counter[1], 1);
  unsigned stayed = 0;
  for (int l = 0; l < 32; ++l) {
    if (!leaves_early(t / 32 * 32 + l)) stayed |= 1U << l;
  }
  votes[b * kThreads + t] = __ballot_sync(stayed, 1);
  mine[2] = atomicAdd(&counter[2], 1);
}

struct ticket_run {
  std::vector<int> tickets;  // [block][thread][stretch]
  std::vector<unsigned> votes;
};

ticket_run run_tickets() {
  int* counters = nullptr;
  int* tickets = nullptr;
  unsigned* votes = nullptr;
  const std::size_t n = static_cast<std::size_t>(kBlocks) * kThreads;
  EXPECT_EQ(cudaMalloc(&counters, kBlocks * kStretches * sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&tickets, n * kStretches * sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&votes, n * sizeof(unsigned)), cudaSuccess);
  cudaMemset(counters, 0, kBlocks * kStretches * sizeof(int));
  cudaMemset(tickets, 0xFF, n * kStretches * sizeof(int));
  KIVCU_LAUNCH(tickets_kf, kBlocks, kThreads)(counters, tickets, votes);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ticket_run r{std::vector<int>(n * kStretches), std::vector<unsigned>(n)};
  cudaMemcpy(r.tickets.data(), tickets, n * kStretches * sizeof(int), cudaMemcpyDeviceToHost);
  cudaMemcpy(r.votes.data(), votes, n * sizeof(unsigned), cudaMemcpyDeviceToHost);
  cudaFree(counters);
  cudaFree(tickets);
  cudaFree(votes);
  return r;
}

// The threads of block b that took part in stretch s, in the order of their tickets; every
// ticket from 0 up is taken once.
std::vector<int> order_of(const ticket_run& r, int b, int s) {
  std::vector<int> by_ticket(kThreads, -1);
  int taken = 0;
  for (int t = 0; t < kThreads; ++t) {
    const int k = r.tickets[(static_cast<std::size_t>(b) * kThreads + t) * kStretches + s];
    if (k < 0) continue;
    EXPECT_LT(k, kThreads);
    if (k >= kThreads) continue;
    EXPECT_EQ(by_ticket[k], -1) << "ticket " << k << " taken twice";
    by_ticket[k] = t;
    ++taken;
  }
  by_ticket.resize(static_cast<std::size_t>(taken));
  EXPECT_EQ(std::count(by_ticket.begin(), by_ticket.end(), -1), 0) << "a ticket skipped";
  return by_ticket;
}

std::vector<int> stayed(bool descending) {
  std::vector<int> v;
  for (int t = 0; t < kThreads; ++t) {
    if (!leaves_early(t)) v.push_back(t);
  }
  if (descending) std::reverse(v.begin(), v.end());
  return v;
}

void expect_votes(const ticket_run& r) {
  for (int b = 0; b < kBlocks; ++b) {
    for (int t = 0; t < kThreads; ++t) {
      if (leaves_early(t)) continue;
      unsigned want = 0;
      for (int l = 0; l < 32; ++l) {
        if (!leaves_early(t / 32 * 32 + l)) want |= 1U << l;
      }
      EXPECT_EQ(r.votes[static_cast<std::size_t>(b) * kThreads + t], want) << b << ":" << t;
    }
  }
}

class Schedule : public testing::Test {
 protected:
  // racecheck in the ThreadSanitizer build runs a block's threads as its own unordered fibers
  // under any schedule, which then orders only the blocks.
  static bool threads_unordered() {
#if defined(__SANITIZE_THREAD__)
    return (kivcu_hostrt::checks() & kivcu_hostrt::check_racecheck) != 0;
#else
    return false;
#endif
  }
  kivcu_test::host_runtime_guard guard_;
};

TEST_F(Schedule, ForwardRunsThreadsInThreadOrder) {
  kivcu_hostrt::set_schedule(schedule_order::forward);
  const ticket_run r = run_tickets();
  std::vector<int> all(kThreads);
  std::iota(all.begin(), all.end(), 0);
  for (int b = 0; b < kBlocks; ++b) EXPECT_EQ(order_of(r, b, 0), all);
  expect_votes(r);
}

// Reverse: the last thread first in every stretch, also after the vote, where each warp's lanes
// leave in that order; the threads that left before the barrier are not waited for.
TEST_F(Schedule, ReverseRunsTheLastThreadFirstInEveryStretch) {
  if (threads_unordered()) GTEST_SKIP() << "racecheck runs the threads its own way";
  kivcu_hostrt::set_schedule(schedule_order::reverse);
  const ticket_run r = run_tickets();
  std::vector<int> all(kThreads);
  std::iota(all.rbegin(), all.rend(), 0);
  for (int b = 0; b < kBlocks; ++b) {
    EXPECT_EQ(order_of(r, b, 0), all) << "block " << b;
    EXPECT_EQ(order_of(r, b, 1), stayed(true)) << "block " << b;
    EXPECT_EQ(order_of(r, b, 2), stayed(true)) << "block " << b;
  }
  expect_votes(r);
}

// Shuffle: an order of its own per block, kept from stretch to stretch, the same again with the
// same seed and another with another seed.
TEST_F(Schedule, ShuffleRepeatsWithItsSeed) {
  if (threads_unordered()) GTEST_SKIP() << "racecheck runs the threads its own way";
  kivcu_hostrt::set_schedule(schedule_order::shuffle, 7);
  EXPECT_EQ(kivcu_hostrt::schedule_seed(), 7U);
  const ticket_run first = run_tickets();
  const ticket_run again = run_tickets();
  kivcu_hostrt::set_schedule(schedule_order::shuffle, 8);
  const ticket_run other = run_tickets();
  EXPECT_EQ(first.tickets, again.tickets);
  EXPECT_NE(first.tickets, other.tickets);
  std::vector<int> up(kThreads);
  std::iota(up.begin(), up.end(), 0);
  std::vector<int> down(up.rbegin(), up.rend());
  for (int b = 0; b < kBlocks; ++b) {
    const std::vector<int> order = order_of(first, b, 0);
    EXPECT_NE(order, up);
    EXPECT_NE(order, down);
    std::vector<int> kept;
    for (const int t : order) {
      if (!leaves_early(t)) kept.push_back(t);
    }
    EXPECT_EQ(order_of(first, b, 1), kept) << "block " << b;
    if (b > 0) {
      EXPECT_NE(order, order_of(first, 0, 0));
    }
  }
  expect_votes(first);
  expect_votes(other);
}

KIVCU_GLOBAL void block_ticket_kf(int* counter, int* tickets) {
  if (threadIdx.x != 0) return;
  const unsigned b = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  tickets[b] = atomicAdd(counter, 1);
}

// With one worker the blocks run in the schedule's order: the ticket of block b is its place.
std::vector<int> block_places(dim3 grid) {
  const std::size_t n = static_cast<std::size_t>(grid.x) * grid.y * grid.z;
  int* counter = nullptr;
  int* tickets = nullptr;
  EXPECT_EQ(cudaMalloc(&counter, sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&tickets, n * sizeof(int)), cudaSuccess);
  cudaMemset(counter, 0, sizeof(int));
  KIVCU_LAUNCH(block_ticket_kf, grid, 32)(counter, tickets);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<int> places(n);
  cudaMemcpy(places.data(), tickets, n * sizeof(int), cudaMemcpyDeviceToHost);
  cudaFree(counter);
  cudaFree(tickets);
  return places;
}

TEST_F(Schedule, BlocksRunInTheOrderOfTheSchedule) {
  kivcu_hostrt::set_worker_threads(1);
  for (const dim3 grid : {dim3(1000), dim3(10, 7, 3), dim3(1)}) {
    const int n = static_cast<int>(grid.x * grid.y * grid.z);
    std::vector<int> up(static_cast<std::size_t>(n));
    std::iota(up.begin(), up.end(), 0);
    const std::vector<int> down(up.rbegin(), up.rend());
    kivcu_hostrt::set_schedule(schedule_order::forward);
    EXPECT_EQ(block_places(grid), up);
    kivcu_hostrt::set_schedule(schedule_order::reverse);
    EXPECT_EQ(block_places(grid), down);
    kivcu_hostrt::set_schedule(schedule_order::shuffle, 3);
    const std::vector<int> shuffled = block_places(grid);
    EXPECT_EQ(block_places(grid), shuffled);
    std::vector<int> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, up) << "every block once";
    if (n > 2) {
      EXPECT_NE(shuffled, up);
      EXPECT_NE(shuffled, down);
      kivcu_hostrt::set_schedule(schedule_order::shuffle, 4);
      EXPECT_NE(block_places(grid), shuffled);
    }
  }
}

// A gridstride loop is not claimed outside forward: each thread runs its own loop, in the
// schedule's turn.
struct ticket_op {
  int* counter;
  int* tickets;
  KIVCU_DEVICE int init(int) const { return 0; }
  KIVCU_DEVICE void step(int&, int i) const { tickets[i] = atomicAdd(counter, 1); }
  KIVCU_DEVICE void finish(int, int) const {}
};
KIVCU_GLOBAL void strided_tickets_kf(ticket_op op, int n) {
  kivcuda::gridstride(n, op);
}

TEST_F(Schedule, GridstrideLoopsRunThreadByThreadOutsideForward) {
  if (threads_unordered()) GTEST_SKIP() << "racecheck runs the threads its own way";
  kivcu_hostrt::set_worker_threads(1);
  kivcu_hostrt::set_schedule(schedule_order::reverse);
  constexpr int kStride = 4 * 128;
  constexpr int kN = 4 * kStride;
  int* counter = nullptr;
  int* tickets = nullptr;
  ASSERT_EQ(cudaMalloc(&counter, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&tickets, kN * sizeof(int)), cudaSuccess);
  for (int launch = 0; launch < 2; ++launch) {  // the second after the kernel is known to claim
    cudaMemset(counter, 0, sizeof(int));
    KIVCU_LAUNCH(strided_tickets_kf, 4, 128)(ticket_op{counter, tickets}, kN);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> got(kN);
    cudaMemcpy(got.data(), tickets, kN * sizeof(int), cudaMemcpyDeviceToHost);
    for (int i = 0; i < kN; ++i) {
      // The last thread first, each thread's elements in its own order.
      ASSERT_EQ(got[i], (kStride - 1 - i % kStride) * 4 + i / kStride) << "element " << i;
    }
  }
  cudaFree(counter);
  cudaFree(tickets);
}

TEST(ScheduleSetting, TheVariableTakesTheThreeOrdersAndASeed) {
  struct good_case {
    const char* text;
    schedule_order order;
    unsigned long long seed;
  };
  for (const good_case& c : {good_case{"forward", schedule_order::forward, 0},
                             good_case{"reverse", schedule_order::reverse, 0},
                             good_case{"shuffle", schedule_order::shuffle, 0},
                             good_case{"shuffle:0", schedule_order::shuffle, 0},
                             good_case{"shuffle:42", schedule_order::shuffle, 42},
                             good_case{"shuffle:18446744073709551615", schedule_order::shuffle,
                                       18446744073709551615ULL}}) {
    schedule_order o = schedule_order::reverse;
    unsigned long long seed = 99;
    EXPECT_TRUE(kivcu_hostrt::parse_schedule(c.text, &o, &seed)) << c.text;
    EXPECT_EQ(o, c.order) << c.text;
    EXPECT_EQ(seed, c.seed) << c.text;
  }
  schedule_order o = schedule_order::forward;
  unsigned long long seed = 0;
  for (const char* bad : {"", "Reverse", "backward", "shuffle:", "shuffle:x", "shuffle:-1",
                          "shuffle:+1", "shuffle: 1", "shuffle:1x", "shuffle:18446744073709551616",
                          "forward:1", "reverse:1", "shuffle1", "shuffle,reverse"}) {
    EXPECT_FALSE(kivcu_hostrt::parse_schedule(bad, &o, &seed)) << "'" << bad << "'";
  }
  EXPECT_FALSE(kivcu_hostrt::parse_schedule(nullptr, &o, &seed));
}

// What the environment asked for is in force when the program starts; a value it does not
// accept leaves forward (CTest runs this with a bad value too, and reads the one line it gives).
TEST(ScheduleSetting, TheEnvironmentsValueIsInForceAtStart) {
  const char* v = std::getenv("KIVCUDA_HOST_SCHEDULE");  // NOLINT(concurrency-mt-unsafe)
  schedule_order want = schedule_order::forward;
  unsigned long long seed = 0;
  if (v != nullptr && !kivcu_hostrt::parse_schedule(v, &want, &seed)) {
    want = schedule_order::forward;
    seed = 0;
  }
  EXPECT_EQ(kivcu_hostrt::schedule(), want);
  EXPECT_EQ(kivcu_hostrt::schedule_seed(), seed);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
