// Atomic functions under contention from every worker, their return values and wrap rules; the
// integer intrinsics. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <algorithm>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

struct counters {
  int i;
  unsigned int u;
  unsigned long long ull;
  float f;
  double d;
  int sub;
  int min;
  int max;
  long long lmin;
  long long lmax;
  unsigned int and_bits;
  unsigned int or_bits;
  unsigned int xor_bits;
  unsigned int inc;
  unsigned int dec;
  int cas;
  unsigned int exch;
};

constexpr int kBlocks = 256;
constexpr int kThreads = 256;
constexpr int kN = kBlocks * kThreads;

// Each thread leaves the old values it was given in tickets and olds; a lost or doubled update
// shows in the totals, a wrong return value in the permutations.
KIVCU_GLOBAL void contend_kf(counters* c, int* tickets, unsigned int* olds) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  tickets[atomicAdd(&c->i, 1)] += 1;
  atomicAdd(&c->u, 2U);
  atomicAdd(&c->ull, 1ULL << 33);
  atomicAdd(&c->f, 1.0F);
  atomicAdd(&c->d, 0.5);
  atomicSub(&c->sub, 3);
  const int key = (t * 7919) % kN;  // a permutation of 0..kN-1, extremes in the middle of the grid
  atomicMin(&c->min, key - 1000);
  atomicMax(&c->max, key - 1000);
  atomicMin(&c->lmin, -static_cast<long long>(key) * (1LL << 33));
  atomicMax(&c->lmax, static_cast<long long>(key) * (1LL << 33));
  atomicAnd(&c->and_bits, ~(1U << (t % 32)));
  atomicOr(&c->or_bits, 1U << (t % 29));
  atomicXor(&c->xor_bits, 1U << (t % 31));
  atomicInc(&c->inc, 999U);
  atomicDec(&c->dec, 999U);
  int seen = 0;  // a guess; each failed exchange returns the value to try next
  for (;;) {
    const int old = atomicCAS(&c->cas, seen, seen + 1);
    if (old == seen) break;
    seen = old;
  }
  olds[t] = atomicExch(&c->exch, static_cast<unsigned int>(t) + 1U);
  __threadfence();
}

TEST(HostAtomics, ExactUnderContentionFromAllWorkers) {
  host_runtime_guard guard;
  kivcu_hostrt::set_worker_threads(0);  // every hardware thread
  counters init{};
  init.min = 1 << 30;
  init.max = -(1 << 30);
  init.and_bits = ~0U;
  counters* dc = nullptr;
  int* dtickets = nullptr;
  unsigned int* dolds = nullptr;
  ASSERT_EQ(cudaMalloc(&dc, sizeof(counters)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dtickets, kN * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dolds, kN * sizeof(unsigned int)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(dc, &init, sizeof init, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemset(dtickets, 0, kN * sizeof(int)), cudaSuccess);
  KIVCU_LAUNCH(contend_kf, kBlocks, kThreads)(dc, dtickets, dolds);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  counters c{};
  std::vector<int> tickets(kN);
  std::vector<unsigned int> olds(kN);
  ASSERT_EQ(cudaMemcpy(&c, dc, sizeof c, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(tickets.data(), dtickets, kN * sizeof(int), cudaMemcpyDeviceToHost),
            cudaSuccess);
  ASSERT_EQ(cudaMemcpy(olds.data(), dolds, kN * sizeof(unsigned int), cudaMemcpyDeviceToHost),
            cudaSuccess);
  cudaFree(dc);
  cudaFree(dtickets);
  cudaFree(dolds);

  EXPECT_EQ(c.i, kN);
  EXPECT_EQ(std::count(tickets.begin(), tickets.end(), 1), kN);  // every ticket handed out once
  EXPECT_EQ(c.u, 2U * kN);
  EXPECT_EQ(c.ull, static_cast<unsigned long long>(kN) << 33);
  EXPECT_EQ(c.f, static_cast<float>(kN));  // integers below 2^24: every sum is exact
  EXPECT_EQ(c.d, 0.5 * kN);
  EXPECT_EQ(c.sub, -3 * kN);
  EXPECT_EQ(c.min, -1000);
  EXPECT_EQ(c.max, kN - 1 - 1000);
  EXPECT_EQ(c.lmin, -static_cast<long long>(kN - 1) * (1LL << 33));
  EXPECT_EQ(c.lmax, static_cast<long long>(kN - 1) * (1LL << 33));
  EXPECT_EQ(c.and_bits, 0U);
  EXPECT_EQ(c.or_bits, (1U << 29) - 1U);
  unsigned int xor_want = 0;
  for (int t = 0; t < kN; ++t) xor_want ^= 1U << (t % 31);
  EXPECT_EQ(c.xor_bits, xor_want);
  EXPECT_EQ(c.inc, static_cast<unsigned int>(kN % 1000));
  EXPECT_EQ(c.dec, static_cast<unsigned int>((1000 - kN % 1000) % 1000));
  EXPECT_EQ(c.cas, kN);
  // The old values of the exchanges and the last value written are 0, 1, ..., kN, each once.
  olds.push_back(c.exch);
  std::sort(olds.begin(), olds.end());
  for (int k = 0; k <= kN; ++k)
    ASSERT_EQ(olds[static_cast<std::size_t>(k)], static_cast<unsigned>(k));
}

TEST(HostAtomics, ReturnOldValueAndWrapAsCuda) {
  struct wrap_case {
    unsigned int old, limit, after_inc, after_dec;
  };
  const wrap_case cases[] = {
      {0, 5, 1, 5},  // decrement of 0 wraps to the limit
      {3, 5, 4, 2},  // inside the range: plain steps
      {5, 5, 0, 4},  // increment at the limit wraps to 0
      {7, 5, 0, 5},  // above the limit: increment gives 0, decrement the limit
      {0, 0, 0, 0}, {1, 0, 0, 0}, {0xFFFFFFFFU, 0xFFFFFFFFU, 0, 0xFFFFFFFEU},
  };
  for (const auto& c : cases) {
    unsigned int w = c.old;
    EXPECT_EQ(atomicInc(&w, c.limit), c.old);
    EXPECT_EQ(w, c.after_inc) << "atomicInc " << c.old << " limit " << c.limit;
    w = c.old;
    EXPECT_EQ(atomicDec(&w, c.limit), c.old);
    EXPECT_EQ(w, c.after_dec) << "atomicDec " << c.old << " limit " << c.limit;
  }
  int i = 5;
  EXPECT_EQ(atomicCAS(&i, 4, 9), 5);  // no match: unchanged
  EXPECT_EQ(i, 5);
  EXPECT_EQ(atomicCAS(&i, 5, 9), 5);
  EXPECT_EQ(i, 9);
  float f = -0.0F;
  EXPECT_EQ(kivcu_test::bits(atomicAdd(&f, 0.0F)), kivcu_test::bits(-0.0F));
  EXPECT_EQ(kivcu_test::bits(f), kivcu_test::bits(0.0F));  // -0 + +0 is +0
  EXPECT_EQ(atomicExch(&f, 2.5F), 0.0F);
  EXPECT_EQ(f, 2.5F);
  unsigned int u = 1;
  EXPECT_EQ(atomicSub(&u, 2U), 1U);
  EXPECT_EQ(u, 0xFFFFFFFFU);  // unsigned arithmetic wraps
}

TEST(HostIntrinsics, BitCountsAsCuda) {
  struct bit_case {
    unsigned int x;
    int popc, clz, ffs;
    unsigned int brev;
  };
  const bit_case cases[] = {
      {0U, 0, 32, 0, 0U},
      {1U, 1, 31, 1, 0x80000000U},
      {0x80000000U, 1, 0, 32, 1U},
      {0xF0F00000U, 8, 0, 21, 0x00000F0FU},
      {0x00010100U, 2, 15, 9, 0x00808000U},
      {0xFFFFFFFFU, 32, 0, 1, 0xFFFFFFFFU},
  };
  for (const auto& c : cases) {
    const int xi = static_cast<int>(c.x);
    EXPECT_EQ(__popc(c.x), c.popc) << std::hex << c.x;
    EXPECT_EQ(__clz(xi), c.clz) << std::hex << c.x;
    EXPECT_EQ(__ffs(xi), c.ffs) << std::hex << c.x;
    EXPECT_EQ(__brev(c.x), c.brev) << std::hex << c.x;
    // The 64-bit forms, with the word in the high half.
    const unsigned long long hi = static_cast<unsigned long long>(c.x) << 32;
    EXPECT_EQ(__popcll(hi), c.popc);
    EXPECT_EQ(__clzll(static_cast<long long>(hi)), c.x == 0 ? 64 : c.clz);
    EXPECT_EQ(__ffsll(static_cast<long long>(hi)), c.x == 0 ? 0 : c.ffs + 32);
    EXPECT_EQ(__brevll(hi), static_cast<unsigned long long>(c.brev));
  }
  const double v = 2.5;
  EXPECT_EQ(__ldg(&v), 2.5);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
