// Kernel bugs that a GPU exposes, caught by the host backend's checks (KIVCUDA_HOST_CHECK). One
// table: each buggy kernel with the check that must report it, the block schedule it needs, the
// launch's error and the key fields of its report, beside its correct twin, which no check may
// report (standard error stays empty), and whose results are the same under every schedule. CTest
// runs the table under each check, and under the reverse and shuffle schedules (labels checks,
// schedule); rows whose check is off must stay silent. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivcu_test.h"

// The checks must see asserts whatever the build type.
#undef NDEBUG
#include <cassert>

namespace {

using kivcu_hostrt::check_initcheck;
using kivcu_hostrt::check_memcheck;
using kivcu_hostrt::check_synccheck;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kTsan = true;
#else
constexpr bool kTsan = false;
#endif

// The block and thread every buggy kernel below goes wrong in (when the bug has one place).
constexpr unsigned kBadBlock = 3;
constexpr unsigned kBadThread = 5;
constexpr int kBlocks = 8;
constexpr int kThreads = 64;
constexpr long long kFar = (16LL << 20) / 4;  // 16 MiB of floats

KIVCU_DEVICE bool bad_thread() {
  return blockIdx.x == kBadBlock && threadIdx.x == kBadThread;
}

template <class T>
struct device_array {
  T* p = nullptr;
  std::size_t n;
  explicit device_array(std::size_t count, bool zeroed = true) : n(count) {
    EXPECT_EQ(cudaMalloc(&p, n * sizeof(T)), cudaSuccess);
    if (zeroed) {
      EXPECT_EQ(cudaMemset(p, 0, n * sizeof(T)), cudaSuccess);
    }
  }
  ~device_array() { cudaFree(p); }
  device_array(const device_array&) = delete;
  device_array& operator=(const device_array&) = delete;
  T at(std::size_t i) const {
    T v{};
    cudaMemcpy(&v, p + i, sizeof(T), cudaMemcpyDeviceToHost);
    return v;
  }
};

// ---- the kernels, each buggy (bug true) or its correct twin (bug false) ----------------------

// Where a fault's report places the access (from the debug information; the suite has it in
// every build type), for the rows below.
std::string source_place(int line) {
  return "test_checks.cu:" + std::to_string(line) + "\n";
}
constexpr int kFarWriteLine = __LINE__ + 3;
KIVCU_GLOBAL void far_write_kf(float* p, bool bug) {
  const long long i = blockIdx.x * blockDim.x + threadIdx.x;
  p[bug && bad_thread() ? i + kFar : i] = 1.0F;
}
KIVCU_GLOBAL void far_read_kf(const float* p, float* out, bool bug) {
  const long long i = blockIdx.x * blockDim.x + threadIdx.x;
  out[i] = p[bug && bad_thread() ? i + kFar : i];
}
// 16 KiB before the start: on the guard of the slot before.
KIVCU_GLOBAL void before_write_kf(float* p, bool bug) {
  const long long i = blockIdx.x * blockDim.x + threadIdx.x;
  p[bug && bad_thread() ? i - 4096 : i] = 1.0F;
}
KIVCU_GLOBAL void null_read_kf(const float* p, float* out, bool bug) {
  const long long i = blockIdx.x * blockDim.x + threadIdx.x;
  const float* const q = bug && bad_thread() ? nullptr : p;
  out[i] = q[bug && bad_thread() ? 6 : i];
}
// The bad write after a barrier: the fault is taken on one of the block's own contexts.
KIVCU_GLOBAL void barrier_far_write_kf(float* p, bool bug) {
  __syncthreads();
  const long long i = blockIdx.x * blockDim.x + threadIdx.x;
  p[bug && bad_thread() ? i + kFar : i] = 1.0F;
}
// One element past the end: inside the allocation's 256-byte rounding.
KIVCU_GLOBAL void one_past_kf(float* p, int n, bool bug) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n + (bug ? 1 : 0)) p[i] = 2.0F;
}

// A gridstride loop, which the host backend runs as lockstep claims of many GPU threads at once.
struct strided_write {
  float* p;
  int bad;  // the element written far away, or -1
  KIVCU_DEVICE int init(int) const { return 0; }
  KIVCU_DEVICE void step(int& s, int i) const {
    p[i == bad ? i + kFar : i] = 3.0F;
    ++s;
  }
  KIVCU_DEVICE void finish(int, int) const {}
};
KIVCU_GLOBAL void strided_kf(strided_write op, int n) {
  kivcuda::gridstride(n, op);
}

// A device pointer gone wild: an offset from a 4 KiB allocation (a misplaced sign, a wrong
// unit), or an int index that overflowed (rows * cols with 65536 x 32768 is -2^31), must fault
// and never reach host memory, whatever lies there.
constexpr int kWildWriteLine = __LINE__ + 3;
KIVCU_GLOBAL void wild_write_kf(int* p, long long offset, bool bug) {
  const long long i = threadIdx.x;
  p[bug && threadIdx.x == 0 ? offset / 4 : i] = 1;
}
KIVCU_GLOBAL void int_index_kf(float* p, int rows, int cols, bool bug) {
  const int r = bug && bad_thread() ? rows : 0;
  // The product as a GPU's 32-bit multiply leaves it (signed overflow itself is undefined).
  const int index = static_cast<int>(static_cast<unsigned>(r) * static_cast<unsigned>(cols));
  p[index + static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x)] = 1.0F;
}
// The data of every element read after its allocation was freed (the twin reads a live one).
KIVCU_GLOBAL void read_kf(const int* p, int* out) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  out[i] = p[i];
}
// Integer division traps on the host where a GPU gives an unspecified value.
constexpr int kDivideLine = __LINE__ + 4;
KIVCU_GLOBAL void divide_kf(int* out, int numerator, int divisor, bool bug) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const bool bad = bug && bad_thread();
  out[i] = (bad ? numerator : i) / (bad ? divisor : 1);
}

KIVCU_GLOBAL void assert_kf(int* out, bool bug) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int bad = bug ? static_cast<int>(kBadBlock * kThreads + kBadThread) : -1;
  assert(i != bad);
  out[i] = i;
}
KIVCU_GLOBAL void barrier_assert_kf(int* out, bool bug) {
  __shared__ int seen[kThreads];
  const int t = static_cast<int>(threadIdx.x);
  seen[t] = t;
  __syncthreads();
  assert(!(bug && bad_thread()));
  out[blockIdx.x * blockDim.x + t] = seen[(t + 1) % kThreads];
}
KIVCU_GLOBAL void trap_kf(int* out, bool bug) {
  if (bug && bad_thread()) __trap();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

int host_helper(int i, bool bug) {
  if (bug && i == static_cast<int>(kBadBlock * kThreads + kBadThread)) {
    throw std::runtime_error("host helper failed");
  }
  return 2 * i;
}
KIVCU_GLOBAL void throw_kf(int* out, bool bug) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  out[i] = host_helper(i, bug);
}

// Reads an element that nothing wrote (the twin writes it first).
KIVCU_GLOBAL void fresh_read_kf(const int* p, int* out, bool bug) {
  if (blockIdx.x == 0 && threadIdx.x == 0) *out = bug ? p[7] : 0;
}
KIVCU_GLOBAL void shared_read_kf(int* out, bool bug) {
  int* s = kivcuda::dynamic_shared<int>();
  const int t = static_cast<int>(threadIdx.x);
  if (!bug || t != 9) s[t] = t;
  __syncthreads();
  if (t == 0) out[blockIdx.x] = s[9] == 9 ? 0 : s[9];
}

// Each thread writes its slot of a __shared__ array, then reads its left neighbour's (the twin
// passes a barrier between). In forward order the neighbour has always written first. The lines
// of the write and the read, for ThreadSanitizer's report under racecheck:
constexpr int kNeighbourWriteLine = __LINE__ + 6;
constexpr int kNeighbourReadLine = __LINE__ + 7;
KIVCU_GLOBAL void neighbour_kf(const int* in, int* out, bool bug) {
  __shared__ int s[kThreads];
  const int t = static_cast<int>(threadIdx.x);
  const int g = static_cast<int>(blockIdx.x * blockDim.x) + t;
  s[t] = in[g];
  if (!bug) __syncthreads();
  out[g] = t > 0 ? s[t - 1] : -1;
}
// Two steps of v[i] += v[i - 1] on the block's tile in __shared__ memory, with a halo of one on
// the left that thread 0 loads. The bug has no barrier after the first step's load: in forward
// order each thread's left neighbour has loaded before it reads, and the block's later barriers
// keep the rest in step.
KIVCU_DEVICE int halo_input(int i) {
  return i < 0 ? 0 : 3 * i + 1;
}
// The sums are unsigned: under initcheck the bug adds the poison word, which must wrap, not
// overflow.
// The lines of the write and of the read that races with it, for racecheck:
constexpr int kHaloWriteLine = __LINE__ + 8;
constexpr int kHaloReadLine = __LINE__ + 13;
KIVCU_GLOBAL void halo_kf(const int* in, int* out, bool bug) {
  __shared__ unsigned s[kThreads + 1];
  const int t = static_cast<int>(threadIdx.x);
  const int g = static_cast<int>(blockIdx.x * blockDim.x) + t;
  auto v = static_cast<unsigned>(in[g]);
  for (int step = 0; step < 2; ++step) {
    s[t + 1] = v;
    if (t == 0) {
      s[0] = static_cast<unsigned>(step == 0 ? halo_input(g - 1)
                                             : halo_input(g - 1) + halo_input(g - 2));
    }
    if (!bug || step > 0) __syncthreads();
    v += s[t];
    __syncthreads();  // every read done before the next step's writes
  }
  out[g] = static_cast<int>(v);
}

// The same with a static __shared__ array, which every block of a worker shares with the blocks
// it ran before (the first launch writes every slot).
KIVCU_GLOBAL void static_shared_read_kf(int* out, bool bug) {
  __shared__ int s[32];
  const int t = static_cast<int>(threadIdx.x);
  if (!bug || t != 9) s[t] = t;
  __syncthreads();
  if (t == 0) out[blockIdx.x] = s[9] == 9 ? 0 : s[9];
}

// The bad thread reads (or writes) s[127] of a __shared__ int s[64], 252 bytes past its end; the
// twin stays inside. Through a pointer, so that UBSan's bounds check (host-san) leaves it to
// memcheck. The arrays beside s are where the access would land if the variables were laid out
// one after another. Without the barrier the block's threads may run many at a time, and the
// thread that faulted is found by running them again one by one.
KIVCU_GLOBAL void shared_overrun_kf(int* out, bool bug, bool write, bool sync) {
  __shared__ int spill_a[kThreads], s[kThreads], spill_b[kThreads];
  const int t = static_cast<int>(threadIdx.x);
  s[t] = t;
  spill_a[t] = 0;
  spill_b[t] = 0;
  if (sync) __syncthreads();
  int* const p = s;
  const int i = bug && bad_thread() ? 2 * kThreads - 1 : t;
  if (write) p[i] = -1;
  out[blockIdx.x * blockDim.x + threadIdx.x] = p[i] + spill_a[t] + spill_b[t];
}

// Lanes 0-15 add the value 8 lanes down: with width 32, lanes 8-15 read lanes 16-23, outside the
// mask (a reduction that double-counts); the twin's width 16 keeps them inside.
KIVCU_GLOBAL void partial_shuffle_kf(int* out, bool bug) {
  const int lane = static_cast<int>(threadIdx.x % 32);
  int v = lane;
  if (lane < 16) {
    v += __shfl_down_sync(0x0000FFFFU, v, 8, bug && blockIdx.x == kBadBlock ? 32 : 16);
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}
// Every lane votes, lane 0 with a mask that leaves it out.
KIVCU_GLOBAL void outside_mask_kf(unsigned* out, bool bug) {
  const unsigned mask = bug && blockIdx.x == kBadBlock ? 0xFFFFFFFEU : 0xFFFFFFFFU;
  out[blockIdx.x * blockDim.x + threadIdx.x] = __ballot_sync(mask, threadIdx.x % 2 == 0);
}
// The upper half-warp leaves before a __syncwarp over the whole warp (the twin names the lanes
// that stay).
KIVCU_GLOBAL void syncwarp_exited_kf(int* out, bool bug) {
  const unsigned t = threadIdx.x;
  if (blockIdx.x == kBadBlock && t % 32 >= 16) return;
  out[blockIdx.x * blockDim.x + t] = static_cast<int>(t);
  __syncwarp(bug || blockIdx.x != kBadBlock ? 0xFFFFFFFFU : 0x0000FFFFU);
}
// The last 8 lanes of a warp leave; the others shuffle among the lanes __activemask names, lanes
// 16-23 reading the lanes that left (the twin's lanes all stay).
KIVCU_GLOBAL void exited_source_kf(int* out, bool bug) {
  const int lane = static_cast<int>(threadIdx.x % 32);
  if (bug && blockIdx.x == kBadBlock && lane >= 24) return;
  const unsigned active = __activemask();
  out[blockIdx.x * blockDim.x + threadIdx.x] = lane + __shfl_down_sync(active, lane, 8);
}
// Half a warp votes while the other half shuffles, with one mask.
KIVCU_GLOBAL void mixed_warp_ops_kf(int* out, bool bug) {
  const int lane = static_cast<int>(threadIdx.x % 32);
  int v = 0;
  if (bug && blockIdx.x == kBadBlock && lane >= 16) {
    v = static_cast<int>(__ballot_sync(0xFFFFFFFFU, 1));
  } else {
    v = __shfl_xor_sync(0xFFFFFFFFU, lane, 1);
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}
// The first warp waits at one barrier, the rest of the block at another.
KIVCU_GLOBAL void divergent_barrier_kf(int* out, bool bug) {
  __shared__ int s[kThreads];
  const int t = static_cast<int>(threadIdx.x);
  s[t] = t;
  if (bug && blockIdx.x == kBadBlock && t < 32) {
    __syncthreads();
  } else {
    __syncthreads();
  }
  out[blockIdx.x * blockDim.x + t] = s[(t + 1) % kThreads];
}

// Lanes 0-15 wait at a shuffle for lanes 16-31, which wait at the block barrier.
KIVCU_GLOBAL void stuck_kf(int* out, bool bug) {
  const int t = static_cast<int>(threadIdx.x);
  int v = t;
  if (!bug || blockIdx.x != kBadBlock || t < 16) v = __shfl_sync(0xFFFFFFFFU, v, 20);
  if (!bug || blockIdx.x != kBadBlock || t >= 16) __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}

// Races, for ThreadSanitizer under racecheck; each report names the lines given beside them.
// Every thread adds one to a __shared__ counter without an atomic: updates are lost on a GPU.
constexpr int kCountLine = __LINE__ + 6;
KIVCU_GLOBAL void shared_count_kf(int* out, bool bug) {
  __shared__ int n;
  if (threadIdx.x == 0) n = 0;
  __syncthreads();
  if (bug) {
    n += 1;
  } else {
    atomicAdd(&n, 1);
  }
  __syncthreads();
  if (threadIdx.x == 0) out[blockIdx.x] = n;
}
// Each thread reads its right neighbour's slot after the block's only barrier, then writes its
// own: a race between the barrier and the kernel's end (the twin passes a second barrier between).
constexpr int kAfterBarrierReadLine = __LINE__ + 7;
constexpr int kAfterBarrierWriteLine = __LINE__ + 8;
KIVCU_GLOBAL void after_barrier_kf(int* out, bool bug) {
  __shared__ int s[kThreads];
  const int t = static_cast<int>(threadIdx.x);
  s[t] = t;
  __syncthreads();
  const int v = t < kThreads - 1 ? s[t + 1] : 0;
  if (!bug) __syncthreads();
  s[t] = v + 1;
  out[blockIdx.x * blockDim.x + t] = v;
}
// Thread 0 of every block adds one to a global counter without an atomic.
constexpr int kTotalLine = __LINE__ + 4;
KIVCU_GLOBAL void global_count_kf(int* total, bool bug) {
  if (threadIdx.x != 0) return;
  if (bug) {
    *total += 1;
  } else {
    atomicAdd(total, 1);
  }
}

// ---- the table --------------------------------------------------------------------------------

struct outcome {
  cudaError_t error;
  std::uint32_t word;  // a value the kernel produced, for the rows whose report it is
};

struct bug_row {
  const char* name;
  unsigned check;         // the check that must report it; 0: reported whatever the checks
  const char* schedule;   // the schedules that expose it: "forward" any, "reverse" any but forward
  cudaError_t error;      // the launch's error with the check on
  cudaError_t error_off;  // and with it off
  bool sticky;            // the error sticks to the device until cudaDeviceReset
  bool sticky_off;        // and with the check off
  std::vector<const char*> report;  // key fields of the report, in order (empty: no text)
  std::uint32_t word;  // the value a reading row sees with the check on, or kWrongResult (0: none)
  bool asan_only;      // caught only by AddressSanitizer (host-san), which ends the process
  std::function<outcome(bool bug)> run;
  bool translated = false;  // needs the kernel translation (static __shared__ registration)
  // A race: ThreadSanitizer's report (host-tsan under racecheck), which ends the process, names
  // these lines of this file in order. Outside the host-tsan build the race goes unseen.
  std::vector<int> race_lines = {};
  // Undefined behaviour in C++ too: UndefinedBehaviorSanitizer (host-san) reports it first, with
  // this text, and ends the process.
  const char* ubsan = nullptr;
};

// Races between blocks show between blocks that different workers run.
struct several_workers {
  int before = kivcu_hostrt::worker_threads();
  several_workers() { kivcu_hostrt::set_worker_threads(std::max(before, 3)); }
  ~several_workers() { kivcu_hostrt::set_worker_threads(before); }
  several_workers(const several_workers&) = delete;
  several_workers& operator=(const several_workers&) = delete;
};

#if defined(KIVCUDA_TRANSLATED)
constexpr bool kTranslated = true;
#else
constexpr bool kTranslated = false;
#endif

outcome launched(std::uint32_t word = 0) {
  cudaDeviceSynchronize();
  return {cudaGetLastError(), word};
}

// The word of the rows whose kernel's result a schedule changes: some output is not the one a
// correct kernel gives (0: all are).
constexpr std::uint32_t kWrongResult = 1;

// Runs a kernel of the form k(in, out, bug) over in[i] = halo_input(i); the word says whether any
// output differs from want(i).
template <class Launch, class Want>
outcome compared(const Launch& launch, const Want& want) {
  constexpr int n = kBlocks * kThreads;
  std::vector<int> in(n);
  for (int i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = halo_input(i);
  device_array<int> d_in(n);
  device_array<int> d_out(n);
  cudaMemcpy(d_in.p, in.data(), n * sizeof(int), cudaMemcpyHostToDevice);
  launch(d_in.p, d_out.p);
  const outcome o = launched();
  std::vector<int> out(n);
  cudaMemcpy(out.data(), d_out.p, n * sizeof(int), cudaMemcpyDeviceToHost);
  bool wrong = false;
  for (int i = 0; i < n; ++i) wrong = wrong || out[static_cast<std::size_t>(i)] != want(i);
  return {o.error, wrong ? kWrongResult : 0};
}

// fresh_read_kf on p: the buggy kernel's result is p[7].
outcome read_fresh(const int* p, bool bug) {
  device_array<int> out(1);
  KIVCU_LAUNCH(fresh_read_kf, 1, 32)(p, out.p, bug);
  const outcome o = launched();
  return outcome{o.error, static_cast<std::uint32_t>(out.at(0))};
}

const std::string kFarWriteAt = source_place(kFarWriteLine);
const std::string kWildWriteAt = source_place(kWildWriteLine);
const std::string kDivideAt = source_place(kDivideLine);

// Writes at offsets from a 4 KiB allocation that reach past the reservations of device memory
// (where host memory used to follow): each must fault, never reach host memory.
struct wild_offset {
  const char* name;
  long long offset;
};
constexpr wild_offset kWildOffsets[] = {
    {"write 400 KB before a 4 KiB allocation", -400LL * 1000},
    {"write 40 MB before a 4 KiB allocation", -40LL * 1000 * 1000},
    {"write 1 GiB before a 4 KiB allocation", -(1LL << 30)},
    {"write 64 MiB after a 4 KiB allocation", 64LL << 20},
    {"write 1 GiB after a 4 KiB allocation", 1LL << 30},
    {"write 32 GiB after a 4 KiB allocation", 32LL << 30},
    // Past the guards, where nothing is mapped: a fault at any address in a kernel is the launch's.
    {"write 256 GiB before a 4 KiB allocation", -(256LL << 30)},
};

bug_row wild_row(const wild_offset& w) {
  return {
      w.name,
      check_memcheck,
      "forward",
      cudaErrorIllegalAddress,
      cudaErrorIllegalAddress,
      true,
      true,
      {"========= Invalid __global__ write of size 4 bytes\n", "=========     at wild_write_kf in ",
       kWildWriteAt.c_str(), "by thread (0,0,0) in block (0,0,0)\n",
       w.offset < 0 ? " bytes before the nearest allocation at 0x"
                    : " bytes after the nearest allocation at 0x",
       " of size 4096 bytes\n"},
      0,
      false,
      [offset = w.offset](bool bug) {
        device_array<int> a(1024);
        KIVCU_LAUNCH(wild_write_kf, 1, 32)(a.p, offset, bug);
        return launched();
      }};
}

std::vector<bug_row> listed_rows() {
  std::vector<bug_row> table = {
      {"write 16 MiB past the end of an allocation",
       check_memcheck,
       "forward",
       cudaErrorIllegalAddress,
       cudaErrorIllegalAddress,
       true,
       true,
       {"========= Invalid __global__ write of size 4 bytes\n", "=========     at far_write_kf in ",
        kFarWriteAt.c_str(), "by thread (5,0,0) in block (3,0,0)\n", "=========     Address 0x",
        " is out of bounds\n",
        "=========     and is 16775956 bytes after the nearest allocation at 0x",
        " of size 2048 bytes\n"},
       0,
       false,
       [](bool bug) {
         device_array<float> a(kBlocks * kThreads);
         KIVCU_LAUNCH(far_write_kf, kBlocks, kThreads)(a.p, bug);
         return launched();
       }},
      {"read 16 MiB past the end of an allocation",
       check_memcheck,
       "forward",
       cudaErrorIllegalAddress,
       cudaErrorIllegalAddress,
       true,
       true,
       {"========= Invalid __global__ read of size 4 bytes\n",
        "by thread (5,0,0) in block (3,0,0)\n", "bytes after the nearest allocation at 0x"},
       0,
       false,
       [](bool bug) {
         device_array<float> a(kBlocks * kThreads);
         device_array<float> out(kBlocks * kThreads);
         KIVCU_LAUNCH(far_read_kf, kBlocks, kThreads)(a.p, out.p, bug);
         return launched();
       }},
      {"write 16 KiB before the start of an allocation",
       check_memcheck,
       "forward",
       cudaErrorIllegalAddress,
       cudaErrorIllegalAddress,
       true,
       true,
       {"========= Invalid __global__ write of size 4 bytes\n",
        "by thread (5,0,0) in block (3,0,0)\n",
        "=========     and is 15596 bytes before the nearest allocation at 0x"},
       0,
       false,
       [](bool bug) {
         device_array<float> a(kBlocks * kThreads);
         KIVCU_LAUNCH(before_write_kf, kBlocks, kThreads)(a.p, bug);
         return launched();
       }},
      {"read through a null pointer",
       check_memcheck,
       "forward",
       cudaErrorIllegalAddress,
       cudaErrorIllegalAddress,
       true,
       true,
       {"========= Invalid __global__ read of size 4 bytes\n",
        "by thread (5,0,0) in block (3,0,0)\n", "=========     Address 0x18 is out of bounds\n",
        "=========     and is a null pointer plus 24 bytes\n"},
       0,
       false,
       [](bool bug) {
         device_array<float> a(kBlocks * kThreads);
         device_array<float> out(kBlocks * kThreads);
         KIVCU_LAUNCH(null_read_kf, kBlocks, kThreads)(a.p, out.p, bug);
         return launched();
       }},
      {"write far past the end after a barrier",
       check_memcheck,
       "forward",
       cudaErrorIllegalAddress,
       cudaErrorIllegalAddress,
       true,
       true,
       {"========= Invalid __global__ write of size 4 bytes\n",
        "by thread (5,0,0) in block (3,0,0)\n", "bytes after the nearest allocation at 0x"},
       0,
       false,
       [](bool bug) {
         device_array<float> a(kBlocks * kThreads);
         KIVCU_LAUNCH(barrier_far_write_kf, kBlocks, kThreads)(a.p, bug);
         return launched();
       }},
      {"far write inside a lockstep claim names the GPU thread",
       check_memcheck,
       "forward",
       cudaErrorIllegalAddress,
       cudaErrorIllegalAddress,
       true,
       true,
       {"========= Invalid __global__ write of size 4 bytes\n",
        "by thread (5,0,0) in block (3,0,0)\n", "bytes after the nearest allocation at 0x"},
       0,
       false,
       [](bool bug) {
         constexpr int n = 4096;
         device_array<float> a(n);
         // Element 5 + 3 * 64 + 2 * 512 belongs to thread 5 of block 3 (stride 512).
         const int bad =
             bug ? static_cast<int>(kBadThread + kBadBlock * kThreads + 2 * kBlocks * kThreads)
                 : -1;
         // After a first launch the kernel is known to claim: the second runs merged claims,
         // which reach across blocks.
         KIVCU_LAUNCH(strided_kf, kBlocks, kThreads)(strided_write{a.p, -1}, n);
         const outcome o = launched();
         if (o.error != cudaSuccess) return o;
         KIVCU_LAUNCH(strided_kf, kBlocks, kThreads)(strided_write{a.p, bad}, n);
         return launched();
       }},
      {"one element past the end of a 170,000-byte allocation",
       check_memcheck,
       "forward",
       cudaSuccess,
       cudaSuccess,
       false,
       false,
       {"AddressSanitizer"},
       0,
       true,
       [](bool bug) {
         constexpr int n = 170000 / 4;
         device_array<float> a(n);
         KIVCU_LAUNCH(one_past_kf, (n + 256) / 256, 256)(a.p, n, bug);
         return launched();
       }},
      {"an int index that overflowed",
       check_memcheck,
       "forward",
       cudaErrorIllegalAddress,
       cudaErrorIllegalAddress,
       true,
       true,
       {"========= Invalid __global__ write of size 4 bytes\n", "=========     at int_index_kf in ",
        "by thread (5,0,0) in block (3,0,0)\n", "=========     and is 85899",
        " bytes before the nearest allocation at 0x", " of size 2048 bytes\n"},
       0,
       false,
       [](bool bug) {
         device_array<float> a(kBlocks * kThreads);
         KIVCU_LAUNCH(int_index_kf, kBlocks, kThreads)(a.p, 65536, 32768, bug);
         return launched();
       }},
      {"read after cudaFree",
       check_memcheck,
       "forward",
       cudaErrorIllegalAddress,
       cudaErrorIllegalAddress,
       true,
       true,
       {"========= Invalid __global__ read of size 4 bytes\n", "=========     at read_kf in ",
        "=========     Address 0x", " is out of bounds\n", " bytes inside an allocation at 0x",
        " of size 327680 bytes that was freed\n"},
       0,
       false,
       [](bool bug) {
         int* p = nullptr;
         EXPECT_EQ(cudaMalloc(&p, 327680), cudaSuccess);
         device_array<int> out(kThreads);
         if (bug) cudaFree(p);
         KIVCU_LAUNCH(read_kf, 1, kThreads)(p, out.p);
         const outcome o = launched();
         if (!bug) cudaFree(p);
         return o;
       }},
      {"integer division by zero",
       0,
       "forward",
       cudaErrorLaunchFailure,
       cudaErrorLaunchFailure,
       true,
       true,
       {"========= Integer division by zero in kernel divide_kf\n",
        "=========     at divide_kf in ", kDivideAt.c_str(),
        "=========     by thread (5,0,0) in block (3,0,0)\n=========\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(divide_kf, kBlocks, kThreads)(out.p, 7, 0, bug);
         return launched();
       },
       false,
       {},
       "runtime error: division"},
      {"INT_MIN divided by -1",
       0,
       "forward",
       cudaErrorLaunchFailure,
       cudaErrorLaunchFailure,
       true,
       true,
       {"========= Integer division overflow (the most negative value divided by -1) in kernel "
        "divide_kf\n",
        "=========     at divide_kf in ", kDivideAt.c_str(),
        "=========     by thread (5,0,0) in block (3,0,0)\n=========\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(divide_kf, kBlocks, kThreads)(out.p, INT_MIN, -1, bug);
         return launched();
       },
       false,
       {},
       "runtime error: division"},
      {"failing assert",
       0,
       "forward",
       cudaErrorAssert,
       cudaErrorAssert,
       true,
       true,
       {"test_checks.cu:",
        ": void {anonymous}::assert_kf(int*, bool): block: [3,0,0], "
        "thread: [5,0,0] Assertion `i != bad` failed.\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(assert_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       }},
      {"failing assert after a barrier",
       0,
       "forward",
       cudaErrorAssert,
       cudaErrorAssert,
       true,
       true,
       {"test_checks.cu:",
        "barrier_assert_kf(int*, bool): block: [3,0,0], thread: [5,0,0] "
        "Assertion `!(bug && bad_thread())` failed.\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(barrier_assert_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       }},
      {"__trap",
       check_memcheck,
       "forward",
       cudaErrorLaunchFailure,
       cudaErrorLaunchFailure,
       true,
       true,
       {"========= Trap (__trap) in kernel trap_kf\n", "by thread (5,0,0) in block (3,0,0)\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(trap_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       }},
      {"exception escaping a kernel",
       check_memcheck,
       "forward",
       cudaErrorLaunchFailure,
       cudaErrorLaunchFailure,
       true,
       true,
       {"========= Exception escaped the kernel throw_kf: host helper failed\n",
        "by thread (5,0,0) in block (3,0,0)\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(throw_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       }},
      {"reads cudaMalloc'd memory it never wrote",
       check_initcheck,
       "forward",
       cudaSuccess,
       cudaSuccess,
       false,
       false,
       {},
       0x7FFFFFFFU,
       false,
       [](bool bug) {
         device_array<int> p(64, false);
         return read_fresh(p.p, bug);
       }},
      {"reads cudaMallocManaged memory it never wrote",
       check_initcheck,
       "forward",
       cudaSuccess,
       cudaSuccess,
       false,
       false,
       {},
       0x7FFFFFFFU,
       false,
       [](bool bug) {
         int* p = nullptr;
         EXPECT_EQ(cudaMallocManaged(&p, 64 * sizeof(int)), cudaSuccess);
         const outcome o = read_fresh(p, bug);
         cudaFree(p);
         return o;
       }},
      {"reads cudaMallocPitch'd memory it never wrote",
       check_initcheck,
       "forward",
       cudaSuccess,
       cudaSuccess,
       false,
       false,
       {},
       0x7FFFFFFFU,
       false,
       [](bool bug) {
         int* p = nullptr;
         std::size_t pitch = 0;
         EXPECT_EQ(cudaMallocPitch(reinterpret_cast<void**>(&p), &pitch, 3 * sizeof(int), 4),
                   cudaSuccess);
         // Element 7 of the second row: its padding.
         const outcome o = read_fresh(p + pitch / sizeof(int), bug);
         cudaFree(p);
         return o;
       }},
      {"reads a never-written part of dynamic shared memory",
       check_initcheck,
       "forward",
       cudaSuccess,
       cudaSuccess,
       false,
       false,
       {},
       0x7FFFFFFFU,
       false,
       [](bool bug) {
         device_array<int> out(4);
         // The first block writes every slot; the next blocks of the same worker must not see it.
         KIVCU_LAUNCH(shared_read_kf, 4, 32, 32 * sizeof(int))(out.p, false);
         KIVCU_LAUNCH(shared_read_kf, 4, 32, 32 * sizeof(int))(out.p, bug);
         const outcome o = launched();
         return outcome{o.error, static_cast<std::uint32_t>(out.at(3))};
       }},
      {"reads a never-written part of a static __shared__ array",
       check_initcheck,
       "forward",
       cudaSuccess,
       cudaSuccess,
       false,
       false,
       {},
       0x7FFFFFFFU,
       false,
       [](bool bug) {
         device_array<int> out(4);
         KIVCU_LAUNCH(static_shared_read_kf, 4, 32)(out.p, false);
         KIVCU_LAUNCH(static_shared_read_kf, 4, 32)(out.p, bug);
         const outcome o = launched();
         return outcome{o.error, static_cast<std::uint32_t>(out.at(3))};
       },
       true},
      {"Write past the end of a static __shared__ array",
       check_memcheck,
       "forward",
       cudaErrorIllegalAddress,
       cudaErrorIllegalAddress,
       true,
       true,
       {"========= Invalid __shared__ write of size 4 bytes\n",
        "=========     at shared_overrun_kf in ", "by thread (5,0,0) in block (3,0,0)\n",
        "=========     Address 0x", " is out of bounds\n",
        "=========     and is 252 bytes after the __shared__ variable at 0x",
        " of size 256 bytes\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(shared_overrun_kf, kBlocks, kThreads)(out.p, bug, true, true);
         return launched();
       },
       true},
      {"Read past the end of a static __shared__ array",
       check_memcheck,
       "forward",
       cudaErrorIllegalAddress,
       cudaErrorIllegalAddress,
       true,
       true,
       {"========= Invalid __shared__ read of size 4 bytes\n",
        "=========     at shared_overrun_kf in ", "by thread (5,0,0) in block (3,0,0)\n",
        "=========     Address 0x", " is out of bounds\n",
        "=========     and is 252 bytes after the __shared__ variable at 0x",
        " of size 256 bytes\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(shared_overrun_kf, kBlocks, kThreads)(out.p, bug, false, true);
         return launched();
       },
       true},
      {"Write past the end of a static __shared__ array, no barrier",
       check_memcheck,
       "forward",
       cudaErrorIllegalAddress,
       cudaErrorIllegalAddress,
       true,
       true,
       {"========= Invalid __shared__ write of size 4 bytes\n",
        "=========     at shared_overrun_kf in ", "by thread (5,0,0) in block (3,0,0)\n",
        "=========     and is 252 bytes after the __shared__ variable at 0x",
        " of size 256 bytes\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(shared_overrun_kf, kBlocks, kThreads)(out.p, bug, true, false);
         return launched();
       },
       true},
      {"shuffle whose source lane is outside the mask",
       check_synccheck,
       "forward",
       cudaErrorLaunchFailure,
       cudaSuccess,
       true,
       false,
       {"========= Invalid arguments: a shuffle reads lane 16, outside its mask 0x0000ffff or "
        "exited\n",
        "=========     at partial_shuffle_kf\n",
        "=========     by thread (8,0,0) in block (3,0,0)\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(partial_shuffle_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       }},
      {"warp vote by a lane outside its mask",
       check_synccheck,
       "forward",
       cudaErrorLaunchFailure,
       cudaSuccess,
       true,
       false,
       {"========= Invalid arguments: a warp operation by a lane outside its mask 0xfffffffe\n",
        "=========     by thread (0,0,0) in block (3,0,0)\n"},
       0,
       false,
       [](bool bug) {
         device_array<unsigned> out(kBlocks * kThreads);
         KIVCU_LAUNCH(outside_mask_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       }},
      {"__syncwarp whose mask names lanes that have exited",
       check_synccheck,
       "forward",
       cudaErrorLaunchFailure,
       cudaSuccess,
       true,
       false,
       {"========= Invalid arguments: the mask 0xffffffff of a warp operation names lanes that "
        "have exited (0xffff0000)\n",
        "=========     by thread (0,0,0) in block (3,0,0)\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(syncwarp_exited_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       }},
      {"shuffle reading lanes that have exited",
       check_synccheck,
       "forward",
       cudaErrorLaunchFailure,
       cudaSuccess,
       true,
       false,
       {"========= Invalid arguments: a shuffle reads lane 24, outside its mask 0x00ffffff or "
        "exited\n",
        "=========     at exited_source_kf\n",
        "=========     by thread (16,0,0) in block (3,0,0)\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(exited_source_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       }},
      {"lanes meeting at different warp operations",
       check_synccheck,
       "forward",
       cudaErrorLaunchFailure,
       cudaSuccess,
       true,
       false,
       {"========= Invalid arguments: lanes 0 and 16 of a warp meet at different warp operations: "
        "__shfl_xor_sync with mask 0xffffffff, __ballot_sync with mask 0xffffffff\n",
        "=========     at mixed_warp_ops_kf\n",
        "=========     by thread (16,0,0) in block (3,0,0)\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(mixed_warp_ops_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       }},
      {"threads of a block at different barriers",
       check_synccheck,
       "forward",
       cudaErrorLaunchFailure,
       cudaSuccess,
       true,
       false,
       {"========= Barrier error: threads of block (3,0,0) wait at different barriers\n",
        "=========     at divergent_barrier_kf\n", "=========     32 threads at line ",
        "=========     32 threads elsewhere, the first (", ",0,0) at line "},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(divergent_barrier_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       }},
      {"barrier that part of the block never reaches",
       check_synccheck,
       "forward",
       cudaErrorLaunchFailure,
       cudaErrorLaunchFailure,
       true,
       true,
       {"========= Barrier error: threads of block (3,0,0) wait at a barrier or warp operation "
        "that the rest of the block never reaches\n",
        "=========     at stuck_kf\n",
        "=========     48 threads waiting at __syncthreads: (16,0,0) (17,0,0) (18,0,0) (19,0,0) "
        "...\n",
        "=========     16 threads waiting at a warp operation: (0,0,0) (1,0,0) (2,0,0) (3,0,0) "
        "...\n"},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(stuck_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       }},
      {"n += 1 on a __shared__ counter from every thread",
       kivcu_hostrt::check_racecheck,
       "forward",
       cudaSuccess,
       cudaSuccess,
       false,
       false,
       {},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks);
         KIVCU_LAUNCH(shared_count_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       },
       false,
       {kCountLine, kCountLine}},
      // Wrong results under the schedules that reorder threads; ThreadSanitizer's report under
      // racecheck, in any order (here and in the next row).
      {"thread t reads s[t-1] of a __shared__ array with no barrier after the write",
       0,
       "reverse",
       cudaSuccess,
       cudaSuccess,
       false,
       false,
       {},
       kWrongResult,
       false,
       [](bool bug) {
         const auto launch = [bug](const int* in, int* out) {
           KIVCU_LAUNCH(neighbour_kf, kBlocks, kThreads)(in, out, bug);
         };
         return compared(launch, [](int i) { return i % kThreads > 0 ? halo_input(i - 1) : -1; });
       },
       false,
       {kNeighbourReadLine, kNeighbourWriteLine}},
      {"__syncthreads after a halo load removed",
       0,
       "reverse",
       cudaSuccess,
       cudaSuccess,
       false,
       false,
       {},
       kWrongResult,
       false,
       [](bool bug) {
         const auto launch = [bug](const int* in, int* out) {
           KIVCU_LAUNCH(halo_kf, kBlocks, kThreads)(in, out, bug);
         };
         const auto step = [](int j) { return halo_input(j) + halo_input(j - 1); };
         return compared(launch, [&](int i) { return step(i) + step(i - 1); });
       },
       false,
       {kHaloReadLine, kHaloWriteLine}},
      {"a race between the last barrier and the kernel's end",
       kivcu_hostrt::check_racecheck,
       "forward",
       cudaSuccess,
       cudaSuccess,
       false,
       false,
       {},
       0,
       false,
       [](bool bug) {
         device_array<int> out(kBlocks * kThreads);
         KIVCU_LAUNCH(after_barrier_kf, kBlocks, kThreads)(out.p, bug);
         return launched();
       },
       false,
       {kAfterBarrierWriteLine, kAfterBarrierReadLine}},
      {"blocks add to a global counter without an atomic",
       kivcu_hostrt::check_racecheck,
       "forward",
       cudaSuccess,
       cudaSuccess,
       false,
       false,
       {},
       0,
       false,
       [](bool bug) {
         const several_workers workers;
         device_array<int> total(1);
         // Enough blocks that the launching thread does not run them all alone before it wakes
         // the pool (it does for a launch that takes under 20 us); on a loaded machine the pool
         // may still come late to one launch, so there are several.
         outcome o{};
         for (int round = 0; round < 8 && o.error == cudaSuccess; ++round) {
           KIVCU_LAUNCH(global_count_kf, 32 * kBlocks, kThreads)(total.p, bug);
           o = launched();
         }
         return o;
       },
       false,
       {kTotalLine, kTotalLine}},
  };
  for (const wild_offset& w : kWildOffsets) table.push_back(wild_row(w));
  return table;
}

const std::vector<bug_row>& rows() {
  static const std::vector<bug_row> table = listed_rows();
  return table;
}

// The fields appear in the report in the order given.
void expect_fields(const std::string& text, const std::vector<const char*>& fields) {
  std::size_t at = 0;
  for (const char* f : fields) {
    const std::size_t found = text.find(f, at);
    EXPECT_NE(found, std::string::npos) << "no '" << f << "' in the report:\n" << text;
    if (found != std::string::npos) at = found + std::strlen(f);
  }
}

class KernelBugs : public testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    if (!kivcu_hostrt::kernel_faults_caught()) GTEST_SKIP() << "kernel faults are not caught";
    cudaDeviceReset();
  }
  void TearDown() override { cudaDeviceReset(); }
  kivcu_test::host_runtime_guard guard_;
};

TEST_P(KernelBugs, TheCheckReportsTheBugAndNotItsTwin) {
  const bug_row& row = rows()[GetParam()];
  // A row that needs another order than forward checks its twin alone under forward.
  const bool exposed = std::strcmp(row.schedule, "forward") == 0 ||
                       kivcu_hostrt::schedule() != kivcu_hostrt::schedule_order::forward;
  if (row.translated && !kTranslated) GTEST_SKIP() << "needs the kernel translation";
  const bool on = row.check == 0 || (kivcu_hostrt::checks() & row.check) != 0;
  const bool race = !row.race_lines.empty();
  if (race && kTsan) {
    // Without racecheck ThreadSanitizer sees the threads of different workers, and which blocks
    // they run varies: the row is not run then. Under racecheck a block's threads run as
    // unordered fibers whatever the schedule, so the report comes under every one.
    if ((kivcu_hostrt::checks() & kivcu_hostrt::check_racecheck) != 0) {
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      std::string both = "WARNING: ThreadSanitizer: data race";
      for (const int line : row.race_lines) both += ".*test_checks\\.cu:" + std::to_string(line);
      // At exit, a process whose races ThreadSanitizer reported ends with its failing status
      // (at once under halt_on_error=1).
      EXPECT_DEATH(
          {
            row.run(true);
            std::exit(0);
          },
          both);
    }
  } else if (exposed) {
    if (row.ubsan != nullptr && kAsan) {
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      EXPECT_DEATH(row.run(true), row.ubsan);
    } else if (row.asan_only && kAsan) {
      GTEST_FLAG_SET(death_test_style, "threadsafe");  // the pool's workers are not forked
      EXPECT_DEATH(row.run(true), row.report[0]);
    } else {
      outcome o{};
      const std::string err = kivcu_test::capture_stderr([&] { o = row.run(true); });
      if (row.asan_only) {
        // Without AddressSanitizer the guards work by pages: the rounding slack is not caught.
        EXPECT_EQ(o.error, cudaSuccess);
        EXPECT_EQ(err, "");
      } else if (on) {
        // A race row outside ThreadSanitizer: no report, and a wrong result where its schedule
        // shows one.
        EXPECT_EQ(o.error, row.error);
        expect_fields(err, row.report);
        if (row.report.empty()) {
          EXPECT_EQ(err, "");
        }
        if (row.word != 0) {
          EXPECT_EQ(o.word, row.word);
        }
      } else {
        EXPECT_EQ(o.error, row.error_off);
        EXPECT_EQ(err, "") << "a report with its check off";
      }
      if (on ? row.sticky : row.sticky_off) {
        // Sticky: every later call on the device fails with it, until cudaDeviceReset.
        EXPECT_EQ(cudaDeviceSynchronize(), o.error);
        void* p = nullptr;
        EXPECT_EQ(cudaMalloc(&p, 16), o.error);
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      } else {
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      }
    }
  }
  outcome twin{};
  const std::string err = kivcu_test::capture_stderr([&] { twin = row.run(false); });
  EXPECT_EQ(twin.error, cudaSuccess);
  EXPECT_EQ(err, "") << "the correct twin was reported";
  if (row.word != 0) {
    EXPECT_NE(twin.word, row.word);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KernelBugs, testing::Range<std::size_t>(0, rows().size()),
                         [](const testing::TestParamInfo<std::size_t>& row) {
                           std::string name;
                           for (const char* c = rows()[row.param].name; *c != '\0'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
                           }
                           return name;
                         });

KIVCU_GLOBAL void two_asserts_kf(int* out) {
  const bool bad = (blockIdx.x == 1 || blockIdx.x == kBadBlock) && threadIdx.x == kBadThread;
  assert(!bad);
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

// Each block whose assert fails prints its line, as on a GPU, where the others run on.
TEST(CheckReports, EveryBlockWhoseAssertFailsPrintsItsLine) {
  if (!kivcu_hostrt::kernel_faults_caught()) GTEST_SKIP() << "kernel faults are not caught";
  const kivcu_test::host_runtime_guard guard;
  cudaDeviceReset();
  cudaError_t e = cudaSuccess;
  const std::string err = kivcu_test::capture_stderr([&] {
    device_array<int> out(kBlocks * kThreads);
    KIVCU_LAUNCH(two_asserts_kf, kBlocks, kThreads)(out.p);
    e = launched().error;
  });
  EXPECT_EQ(e, cudaErrorAssert);
  std::size_t lines = 0;
  for (std::size_t at = err.find("Assertion `!bad` failed.\n"); at != std::string::npos;
       at = err.find("Assertion `!bad` failed.\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2U) << err;
  EXPECT_NE(err.find("block: [1,0,0], thread: [5,0,0] Assertion"), std::string::npos) << err;
  EXPECT_NE(err.find("block: [3,0,0], thread: [5,0,0] Assertion"), std::string::npos) << err;
  cudaDeviceReset();
}

[[noreturn]] void trap_five_times() {
  for (int i = 0; i < 5; ++i) {
    device_array<int> out(kBlocks * kThreads);
    KIVCU_LAUNCH(trap_kf, kBlocks, kThreads)(out.p, true);
    cudaDeviceSynchronize();
    cudaDeviceReset();
  }
  std::exit(0);
}

// Past KIVCUDA_HOST_PRINT_LIMIT reports are counted, not printed, and the summary at exit says
// how many of each. A process of its own reads the limit as it starts (lines of the runtime's own,
// which do not start with =========, may come before).
TEST(CheckReports, ThePrintLimitCountsWhatItLeavesOut) {
  if (!kivcu_hostrt::kernel_faults_caught()) GTEST_SKIP() << "kernel faults are not caught";
  if ((kivcu_hostrt::checks() & check_memcheck) == 0)
    GTEST_SKIP() << "__trap reports with memcheck";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KIVCUDA_HOST_PRINT_LIMIT", "3", 1);  // NOLINT(concurrency-mt-unsafe): the test's own
  EXPECT_EXIT(
      trap_five_times(), testing::ExitedWithCode(0),
      "^([^=][^\n]*\n)*(========= Trap \\(__trap\\) in kernel trap_kf\n=========     by thread "
      "\\(5,0,0\\) in block \\(3,0,0\\)\n=========\n){3}========= ERROR SUMMARY: 5 errors\n"
      "========= ERROR SUMMARY: 2 errors were not printed\\. Use KIVCUDA_HOST_PRINT_LIMIT to "
      "adjust the number of printed errors\n$");
  unsetenv("KIVCUDA_HOST_PRINT_LIMIT");  // NOLINT(concurrency-mt-unsafe)
}

// Outside a kernel a failing assert is glibc's: the message, then abort.
TEST(HostAssert, OutsideAKernelIsGlibcs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const int two = 2;
        assert(two == 3);
      },
      "Assertion `two == 3' failed");
}

TEST(HostChecks, TheSwitchAcceptsCommaListsOfTheNames) {
  unsigned c = 0;
  ASSERT_TRUE(kivcu_hostrt::parse_checks("memcheck,synccheck", &c));
  EXPECT_EQ(c, kivcu_hostrt::check_memcheck | kivcu_hostrt::check_synccheck);
  ASSERT_TRUE(kivcu_hostrt::parse_checks("all", &c));
  EXPECT_EQ(c, kivcu_hostrt::check_all);
  ASSERT_TRUE(kivcu_hostrt::parse_checks("none", &c));
  EXPECT_EQ(c, 0U);
  ASSERT_TRUE(kivcu_hostrt::parse_checks("racecheck", &c));
  EXPECT_EQ(c, kivcu_hostrt::check_racecheck);
  for (const char* bad : {"", "memchek", "memcheck,", "all,memcheck", "none,initcheck", "MEMCHECK",
                          "memcheck synccheck"}) {
    EXPECT_FALSE(kivcu_hostrt::parse_checks(bad, &c)) << "'" << bad << "'";
  }
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
