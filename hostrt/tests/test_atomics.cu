// Atomic functions under contention from every worker, their return values and wrap rules; the
// integer intrinsics. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <algorithm>
#include <string>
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

// The scoped forms, every overload: [0] of each pair takes the _system form, [1] the _block form.
// Both must end where the plain function would.
struct scoped_counters {
  int add_i[2];
  unsigned int add_u[2];
  unsigned long long add_ull[2];
  float add_f[2];
  double add_d[2];
  int sub_i[2];
  unsigned int sub_u[2];
  int exch_i[2];
  unsigned int exch_u[2];
  unsigned long long exch_ull[2];
  float exch_f[2];
  int min_i[2], max_i[2];
  long long min_ll[2], max_ll[2];
  unsigned int min_u[2], max_u[2];
  unsigned long long min_ull[2], max_ull[2];
  unsigned int inc[2], dec[2];
  int cas_i[2];
  unsigned int cas_u[2];
  unsigned long long cas_ull[2];
  int and_i[2], or_i[2], xor_i[2];
  long long and_ll[2], or_ll[2], xor_ll[2];
  unsigned int and_u[2], or_u[2], xor_u[2];
  unsigned long long and_ull[2], or_ull[2], xor_ull[2];
  unsigned short halves[2];  // one 32-bit word: 16-bit atomicCAS must leave the other half alone
};

constexpr int kScopedBlocks = 64;
constexpr int kScopedThreads = 128;
constexpr int kScopedN = kScopedBlocks * kScopedThreads;

template <class _Tp, class _Cas>
KIVCU_DEVICE void count_by_cas(_Tp* p, _Cas cas) {
  _Tp seen = 0;
  for (;;) {
    const _Tp old = cas(p, seen, static_cast<_Tp>(seen + 1));
    if (old == seen) return;
    seen = old;
  }
}

#define KIVCU_SCOPED_BOTH(_Op, _Field, ...) \
  _Op##_system(&c->_Field[0], __VA_ARGS__); \
  _Op##_block(&c->_Field[1], __VA_ARGS__);

KIVCU_GLOBAL void scoped_kf(scoped_counters* c) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int key = (t * 7919) % kScopedN;
  KIVCU_SCOPED_BOTH(atomicAdd, add_i, 1)
  KIVCU_SCOPED_BOTH(atomicAdd, add_u, 2U)
  KIVCU_SCOPED_BOTH(atomicAdd, add_ull, 1ULL << 33)
  KIVCU_SCOPED_BOTH(atomicAdd, add_f, 1.0F)
  KIVCU_SCOPED_BOTH(atomicAdd, add_d, 0.5)
  KIVCU_SCOPED_BOTH(atomicSub, sub_i, 3)
  KIVCU_SCOPED_BOTH(atomicSub, sub_u, 1U)
  KIVCU_SCOPED_BOTH(atomicExch, exch_i, t + 1)
  KIVCU_SCOPED_BOTH(atomicExch, exch_u, static_cast<unsigned>(t) + 1U)
  KIVCU_SCOPED_BOTH(atomicExch, exch_ull, static_cast<unsigned long long>(t) + 1ULL)
  KIVCU_SCOPED_BOTH(atomicExch, exch_f, static_cast<float>(t + 1))
  KIVCU_SCOPED_BOTH(atomicMin, min_i, key - 1000)
  KIVCU_SCOPED_BOTH(atomicMax, max_i, key - 1000)
  KIVCU_SCOPED_BOTH(atomicMin, min_ll, -static_cast<long long>(key) * (1LL << 33))
  KIVCU_SCOPED_BOTH(atomicMax, max_ll, static_cast<long long>(key) * (1LL << 33))
  KIVCU_SCOPED_BOTH(atomicMin, min_u, static_cast<unsigned>(key) + 5U)
  KIVCU_SCOPED_BOTH(atomicMax, max_u, static_cast<unsigned>(key) + 5U)
  KIVCU_SCOPED_BOTH(atomicMin, min_ull, static_cast<unsigned long long>(key) << 40)
  KIVCU_SCOPED_BOTH(atomicMax, max_ull, static_cast<unsigned long long>(key) << 40)
  KIVCU_SCOPED_BOTH(atomicInc, inc, 999U)
  KIVCU_SCOPED_BOTH(atomicDec, dec, 999U)
  count_by_cas(&c->cas_i[0], [](int* p, int a, int b) { return atomicCAS_system(p, a, b); });
  count_by_cas(&c->cas_i[1], [](int* p, int a, int b) { return atomicCAS_block(p, a, b); });
  count_by_cas(&c->cas_u[0],
               [](unsigned* p, unsigned a, unsigned b) { return atomicCAS_system(p, a, b); });
  count_by_cas(&c->cas_u[1],
               [](unsigned* p, unsigned a, unsigned b) { return atomicCAS_block(p, a, b); });
  using ull = unsigned long long;
  count_by_cas(&c->cas_ull[0], [](ull* p, ull a, ull b) { return atomicCAS_system(p, a, b); });
  count_by_cas(&c->cas_ull[1], [](ull* p, ull a, ull b) { return atomicCAS_block(p, a, b); });
  using ushort = unsigned short;
  count_by_cas(&c->halves[t % 2], [](ushort* p, ushort a, ushort b) { return atomicCAS(p, a, b); });
  KIVCU_SCOPED_BOTH(atomicAnd, and_i, ~(1 << (t % 31)))
  KIVCU_SCOPED_BOTH(atomicOr, or_i, 1 << (t % 29))
  KIVCU_SCOPED_BOTH(atomicXor, xor_i, 1 << (t % 31))
  KIVCU_SCOPED_BOTH(atomicAnd, and_ll, ~(1LL << (t % 63)))
  KIVCU_SCOPED_BOTH(atomicOr, or_ll, 1LL << (t % 61))
  KIVCU_SCOPED_BOTH(atomicXor, xor_ll, 1LL << (t % 59))
  KIVCU_SCOPED_BOTH(atomicAnd, and_u, ~(1U << (t % 32)))
  KIVCU_SCOPED_BOTH(atomicOr, or_u, 1U << (t % 29))
  KIVCU_SCOPED_BOTH(atomicXor, xor_u, 1U << (t % 31))
  KIVCU_SCOPED_BOTH(atomicAnd, and_ull, ~(1ULL << (t % 64)))
  KIVCU_SCOPED_BOTH(atomicOr, or_ull, 1ULL << (t % 61))
  KIVCU_SCOPED_BOTH(atomicXor, xor_ull, 1ULL << (t % 59))
}
#undef KIVCU_SCOPED_BOTH

TEST(HostAtomics, SystemAndBlockScopesActAsThePlainFunctions) {
  host_runtime_guard guard;
  kivcu_hostrt::set_worker_threads(0);
  scoped_counters init{};
  for (int k = 0; k < 2; ++k) {
    init.min_i[k] = 1 << 30;
    init.max_i[k] = -(1 << 30);
    init.min_u[k] = ~0U;
    init.min_ull[k] = ~0ULL;
    init.and_i[k] = -1;
    init.and_ll[k] = -1;
    init.and_u[k] = ~0U;
    init.and_ull[k] = ~0ULL;
  }
  scoped_counters* dc = nullptr;
  ASSERT_EQ(cudaMalloc(&dc, sizeof init), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(dc, &init, sizeof init, cudaMemcpyHostToDevice), cudaSuccess);
  KIVCU_LAUNCH(scoped_kf, kScopedBlocks, kScopedThreads)(dc);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  scoped_counters c{};
  ASSERT_EQ(cudaMemcpy(&c, dc, sizeof c, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(dc);
  const int n = kScopedN;
  using ll = long long;
  using ull = unsigned long long;
  int xor_i = 0;
  ll xor_ll = 0;
  unsigned xor_u = 0;
  ull xor_ull = 0;
  for (int t = 0; t < n; ++t) {
    xor_i ^= 1 << (t % 31);
    xor_ll ^= 1LL << (t % 59);
    xor_u ^= 1U << (t % 31);
    xor_ull ^= 1ULL << (t % 59);
  }
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "_system" : "_block");
    EXPECT_EQ(c.add_i[k], n);
    EXPECT_EQ(c.add_u[k], 2U * n);
    EXPECT_EQ(c.add_ull[k], static_cast<ull>(n) << 33);
    EXPECT_EQ(c.add_f[k], static_cast<float>(n));
    EXPECT_EQ(c.add_d[k], 0.5 * n);
    EXPECT_EQ(c.sub_i[k], -3 * n);
    EXPECT_EQ(c.sub_u[k], 0U - static_cast<unsigned>(n));
    // Some thread's value is left, a value that was written.
    EXPECT_GE(c.exch_i[k], 1);
    EXPECT_LE(c.exch_i[k], n);
    EXPECT_GE(c.exch_u[k], 1U);
    EXPECT_LE(c.exch_u[k], static_cast<unsigned>(n));
    EXPECT_GE(c.exch_ull[k], 1ULL);
    EXPECT_LE(c.exch_ull[k], static_cast<ull>(n));
    EXPECT_GE(c.exch_f[k], 1.0F);
    EXPECT_LE(c.exch_f[k], static_cast<float>(n));
    EXPECT_EQ(c.min_i[k], -1000);
    EXPECT_EQ(c.max_i[k], n - 1 - 1000);
    EXPECT_EQ(c.min_ll[k], -static_cast<ll>(n - 1) * (1LL << 33));
    EXPECT_EQ(c.max_ll[k], static_cast<ll>(n - 1) * (1LL << 33));
    EXPECT_EQ(c.min_u[k], 5U);
    EXPECT_EQ(c.max_u[k], static_cast<unsigned>(n - 1) + 5U);
    EXPECT_EQ(c.min_ull[k], 0ULL);
    EXPECT_EQ(c.max_ull[k], static_cast<ull>(n - 1) << 40);
    EXPECT_EQ(c.inc[k], static_cast<unsigned>(n % 1000));
    EXPECT_EQ(c.dec[k], static_cast<unsigned>((1000 - n % 1000) % 1000));
    EXPECT_EQ(c.cas_i[k], n);
    EXPECT_EQ(c.cas_u[k], static_cast<unsigned>(n));
    EXPECT_EQ(c.cas_ull[k], static_cast<ull>(n));
    EXPECT_EQ(c.and_i[k], static_cast<int>(1U << 31));  // bit 31 is never cleared
    EXPECT_EQ(c.or_i[k], (1 << 29) - 1);
    EXPECT_EQ(c.xor_i[k], xor_i);
    EXPECT_EQ(c.and_ll[k], static_cast<ll>(1ULL << 63));
    EXPECT_EQ(c.or_ll[k], static_cast<ll>((1ULL << 61) - 1));
    EXPECT_EQ(c.xor_ll[k], xor_ll);
    EXPECT_EQ(c.and_u[k], 0U);
    EXPECT_EQ(c.or_u[k], (1U << 29) - 1U);
    EXPECT_EQ(c.xor_u[k], xor_u);
    EXPECT_EQ(c.and_ull[k], 0ULL);
    EXPECT_EQ(c.or_ull[k], (1ULL << 61) - 1);
    EXPECT_EQ(c.xor_ull[k], xor_ull);
    EXPECT_EQ(c.halves[k], n / 2);  // each half counted by its own threads only
  }
}

// The 16-bit compare-and-swap at each end of a word, and what it returns when it fails.
TEST(HostAtomics, SixteenBitCompareAndSwapTouchesItsHalfOnly) {
  alignas(4) unsigned short w[2] = {0xFFFF, 0x1234};
  EXPECT_EQ(
      atomicCAS(&w[0], static_cast<unsigned short>(0xFFFF), static_cast<unsigned short>(0x0001)),
      0xFFFF);
  EXPECT_EQ(
      atomicCAS(&w[1], static_cast<unsigned short>(0x0000), static_cast<unsigned short>(0x9999)),
      0x1234);  // fails: the current value
  EXPECT_EQ(w[0], 0x0001);
  EXPECT_EQ(w[1], 0x1234);
}

KIVCU_GLOBAL void breakpoint_kf(int* p) {
  if (threadIdx.x == 3) __brkpt();
  p[threadIdx.x] = 1;
}

// With no debugger, a breakpoint stops the kernel as a trap does: a sticky launch failure.
TEST(HostAtomics, BreakpointStopsTheKernelAsATrap) {
  host_runtime_guard guard;
  int* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 32 * sizeof(int)), cudaSuccess);
  const std::string err = kivcu_test::capture_stderr([&] {
    KIVCU_LAUNCH(breakpoint_kf, 1, 32)(p);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  });
  EXPECT_NE(err.find("Trap (__trap) in kernel breakpoint_kf"), std::string::npos) << err;
  EXPECT_EQ(cudaMalloc(&p, 4), cudaErrorLaunchFailure);  // sticky
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  cudaGetLastError();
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
