// Host implementation of the runtime operations: tracked device memory, per-thread error and
// device records, and kernel launches on a worker pool.
#include "kivcu_hostrt/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

thread_local uint3 threadIdx{0, 0, 0};
thread_local uint3 blockIdx{0, 0, 0};
thread_local dim3 blockDim{1, 1, 1};
thread_local dim3 gridDim{1, 1, 1};

namespace kivcu_hostrt {
namespace {

constexpr std::size_t kAlignment = 256;  // what cudaMalloc guarantees
constexpr long long kMaxBlocks = 2147483647LL;
constexpr long long kMaxThreadsPerBlock = 1024;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once at start-up
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < 1 || n > 4096) return fallback;
  return static_cast<int>(n);
}

int hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

struct allocation {
  std::size_t size;
  int device;
};

// Device memory bookkeeping. Allocations are keyed by their first byte.
struct memory_table {
  std::mutex mu;
  std::map<std::uintptr_t, allocation> live;
  std::vector<std::size_t> bytes;
  std::vector<std::size_t> count;
  int devices;

  memory_table() : devices(env_int("KIVCUDA_HOST_DEVICES", 1)) {
    bytes.assign(static_cast<std::size_t>(devices), 0);
    count.assign(static_cast<std::size_t>(devices), 0);
  }

  // True if [p, p + n) lies inside one live allocation. Caller holds mu.
  bool covers(const void* p, std::size_t n) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    auto it = live.upper_bound(a);
    if (it == live.begin()) return false;
    --it;
    const std::uintptr_t lo = it->first;
    const std::uintptr_t size = it->second.size;
    return a >= lo && a - lo <= size && n <= size - (a - lo);
  }

  bool is_device(const void* p) {
    std::lock_guard<std::mutex> lock(mu);
    return covers(p, 1);
  }
};

memory_table& memory() {
  static memory_table t;
  return t;
}

thread_local cudaError_t tl_last_error = cudaSuccess;
thread_local int tl_device = 0;
thread_local bool tl_in_kernel = false;
// Lockstep offer for the current work item (see detail::claim_threads).
thread_local bool tl_claimable = false;
thread_local bool tl_claimed = false;
thread_local int tl_claim_t0 = 0;
thread_local int tl_claim_t1 = 0;

std::atomic<unsigned long long> g_api_calls{0};
std::atomic<int> g_malloc_countdown{0};
std::atomic<int> g_memcpy_countdown{0};
std::atomic<bool> g_lockstep{true};

cudaError_t fail(cudaError_t e) {
  tl_last_error = e;
  return e;
}

void count_call() {
  g_api_calls.fetch_add(1, std::memory_order_relaxed);
}

// Returns true if an armed countdown reaches its target with this call.
bool injected(std::atomic<int>& countdown) {
  int n = countdown.load();
  while (n > 0) {
    if (countdown.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

// ---- worker pool ----------------------------------------------------------------------------

struct work_item_plan {
  long long blocks;
  int threads;
  int chunk;  // threads per work item
  int chunks_per_block;
  long long items() const { return blocks * chunks_per_block; }
};

class pool {
 public:
  pool() : wanted_(env_int("KIVCUDA_HOST_THREADS", hardware_threads())) {}
  ~pool() { stop(); }
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  void set_threads(int n) {
    std::lock_guard<std::mutex> launch_lock(launch_mu_);
    stop();
    wanted_ = n < 1 ? hardware_threads() : n;
  }
  int threads() const { return wanted_; }

  // Runs fn over every work item; returns the first failure, if any.
  cudaError_t run(const work_item_plan& plan, detail::thread_fn fn, const void* ctx) {
    std::lock_guard<std::mutex> launch_lock(launch_mu_);
    if (wanted_ <= 1 || plan.items() == 1) {
      for (long long i = 0; i < plan.items(); ++i) run_item(plan, i, fn, ctx);
      return take_error();
    }
    start();
    {
      std::lock_guard<std::mutex> lock(mu_);
      plan_ = plan;
      fn_ = fn;
      ctx_ = ctx;
      active_ = static_cast<int>(workers_.size());
      const long long n = plan.items();
      const int parts = static_cast<int>(workers_.size()) + 1;
      for (int q = 0; q < parts; ++q) cursor_[q].store(n * q / parts);
      ++generation_;
    }
    wake_.notify_all();
    drain(0);
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return active_ == 0; });
    return take_error();
  }

 private:
  void start() {
    if (!workers_.empty()) return;
    unsigned long long current = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = false;
      current = generation_;
    }
    cursor_ = std::make_unique<std::atomic<long long>[]>(static_cast<std::size_t>(wanted_));
    // A new worker waits for the next launch, not the one before it was started.
    for (int k = 1; k < wanted_; ++k) {
      workers_.emplace_back([this, k, current] { worker(k, current); });
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  void worker(int index, unsigned long long seen) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
      }
      drain(index);
      std::lock_guard<std::mutex> lock(mu_);
      if (--active_ == 0) done_.notify_all();
    }
  }

  // Participant p (0 the launching thread, 1... the workers) starts on the p-th contiguous share
  // of the items, so that the same worker takes the same part of a buffer launch after launch (as
  // a statically scheduled parallel loop does) and finds it in its own caches; once its share is
  // done it helps with the others' (one item at a time, from their next unclaimed one).
  void drain(int p) {
    const long long n = plan_.items();
    const int parts = static_cast<int>(workers_.size()) + 1;
    for (int k = 0; k < parts; ++k) {
      const int q = (p + k) % parts;
      const long long end = n * (q + 1) / parts;
      for (long long i = cursor_[q].fetch_add(1); i < end; i = cursor_[q].fetch_add(1)) {
        run_item(plan_, i, fn_, ctx_);
      }
    }
  }

  void run_item(const work_item_plan& plan, long long item, detail::thread_fn fn, const void* ctx) {
    const long long block = item / plan.chunks_per_block;
    const int chunk = static_cast<int>(item % plan.chunks_per_block);
    const int t0 = chunk * plan.chunk;
    const int t1 = std::min(plan.threads, t0 + plan.chunk);
    gridDim = dim3(static_cast<unsigned>(plan.blocks), 1, 1);
    blockDim = dim3(static_cast<unsigned>(plan.threads), 1, 1);
    blockIdx = uint3{static_cast<unsigned>(block), 0, 0};
    tl_in_kernel = true;
    try {
      tl_claimed = false;
      tl_claimable = g_lockstep.load(std::memory_order_relaxed);
      tl_claim_t0 = t0;
      tl_claim_t1 = t1;
      threadIdx = uint3{static_cast<unsigned>(t0), 0, 0};
      fn(ctx);
      tl_claimable = false;
      if (!tl_claimed) {
        for (int t = t0 + 1; t < t1; ++t) {
          threadIdx = uint3{static_cast<unsigned>(t), 0, 0};
          fn(ctx);
        }
      }
    } catch (...) {
      // An exception escaping a kernel is what a GPU reports as a failed launch.
      int expected = cudaSuccess;
      error_.compare_exchange_strong(expected, cudaErrorLaunchFailure);
    }
    tl_claimed = false;
    tl_claimable = false;
    tl_in_kernel = false;
  }

  cudaError_t take_error() { return static_cast<cudaError_t>(error_.exchange(cudaSuccess)); }

  std::mutex launch_mu_;  // one launch at a time
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  int wanted_;
  bool quit_ = false;
  unsigned long long generation_ = 0;
  int active_ = 0;
  work_item_plan plan_{};
  detail::thread_fn fn_ = nullptr;
  const void* ctx_ = nullptr;
  std::atomic<int> error_{cudaSuccess};
  std::unique_ptr<std::atomic<long long>[]> cursor_;  // next item of each participant's share
};

pool& workers() {
  static pool p;
  return p;
}

// Splits each block into ranges of consecutive threads; a range is one work item, which one
// lockstep gridstride call advances row by row. Long ranges read long runs of memory per row;
// many ranges keep every worker busy to the end. The range is chosen among the block and its
// halvings (halving while above 32 threads) by an estimate of the busiest worker's time: the
// threads it runs when it takes whole items in turn, each row of an item costing as much again as
// 48 more threads (starting a run of memory on a new page). On a tie the longer range wins.
work_item_plan plan_for(long long blocks, int threads, int nworkers) {
  work_item_plan p{blocks, threads, threads, 1};
  if (nworkers > 1) {
    constexpr double kRowCost = 48.0;
    const auto cost = [&](int chunk) {
      const long long items = blocks * ((threads + chunk - 1) / chunk);
      const long long busiest = (items + nworkers - 1) / nworkers * chunk;
      return static_cast<double>(busiest) * (chunk + kRowCost) / chunk;
    };
    for (int c = threads; c > 32;) {
      c = (c + 1) / 2;
      if (cost(c) < cost(p.chunk)) p.chunk = c;
    }
  }
  p.chunks_per_block = (threads + p.chunk - 1) / p.chunk;
  return p;
}

}  // namespace

void set_worker_threads(int n) {
  workers().set_threads(n);
}
int worker_threads() {
  return workers().threads();
}

void set_device_count(int n) {
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  m.devices = std::max(1, n);
  if (m.bytes.size() < static_cast<std::size_t>(m.devices)) {
    m.bytes.resize(static_cast<std::size_t>(m.devices), 0);
    m.count.resize(static_cast<std::size_t>(m.devices), 0);
  }
}

int device_count() {
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.devices;
}

void set_lockstep(bool enabled) {
  g_lockstep.store(enabled);
}
bool lockstep() {
  return g_lockstep.load();
}

std::size_t live_bytes(int device) {
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  if (device < 0 || static_cast<std::size_t>(device) >= m.bytes.size()) return 0;
  return m.bytes[static_cast<std::size_t>(device)];
}

std::size_t live_allocations(int device) {
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  if (device < 0 || static_cast<std::size_t>(device) >= m.count.size()) return 0;
  return m.count[static_cast<std::size_t>(device)];
}

unsigned long long api_calls() {
  return g_api_calls.load();
}
void fail_nth_malloc(int n) {
  g_malloc_countdown.store(std::max(0, n));
}
void fail_nth_memcpy(int n) {
  g_memcpy_countdown.store(std::max(0, n));
}
void clear_faults() {
  g_malloc_countdown.store(0);
  g_memcpy_countdown.store(0);
}

bool in_kernel() {
  return tl_in_kernel;
}

namespace detail {

bool claim_threads(int* t0, int* t1) {
  if (!tl_claimed) {
    if (!tl_claimable || static_cast<int>(threadIdx.x) != tl_claim_t0) return false;
    tl_claimed = true;
  }
  *t0 = tl_claim_t0;
  *t1 = tl_claim_t1;
  return true;
}

void launch(extent nblocks, extent nthreads, thread_fn fn, const void* ctx) {
  count_call();
  if (!nblocks.one_dimensional || !nthreads.one_dimensional || nblocks.x <= 0 ||
      nblocks.x > kMaxBlocks || nthreads.x <= 0 || nthreads.x > kMaxThreadsPerBlock) {
    fail(cudaErrorInvalidConfiguration);
    return;
  }
  if (tl_in_kernel) {  // no dynamic parallelism
    fail(cudaErrorNotSupported);
    return;
  }
  const auto plan = plan_for(nblocks.x, static_cast<int>(nthreads.x), workers().threads());
  const cudaError_t e = workers().run(plan, fn, ctx);
  if (e != cudaSuccess) fail(e);
}

}  // namespace detail
}  // namespace kivcu_hostrt

using kivcu_hostrt::count_call;
using kivcu_hostrt::fail;
using kivcu_hostrt::memory;

cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
  count_call();
  if (devPtr == nullptr) return fail(cudaErrorInvalidValue);
  if (kivcu_hostrt::injected(kivcu_hostrt::g_malloc_countdown)) {
    return fail(cudaErrorMemoryAllocation);
  }
  if (size == 0) {
    *devPtr = nullptr;
    return cudaSuccess;
  }
  if (size > (static_cast<std::size_t>(1) << 48)) return fail(cudaErrorMemoryAllocation);
  const std::size_t rounded =
      (size + kivcu_hostrt::kAlignment - 1) / kivcu_hostrt::kAlignment * kivcu_hostrt::kAlignment;
  void* p = std::aligned_alloc(kivcu_hostrt::kAlignment, rounded);
  if (p == nullptr) return fail(cudaErrorMemoryAllocation);
  auto& m = memory();
  const int dev = kivcu_hostrt::tl_device;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    m.live[reinterpret_cast<std::uintptr_t>(p)] = kivcu_hostrt::allocation{size, dev};
    m.bytes[static_cast<std::size_t>(dev)] += size;
    m.count[static_cast<std::size_t>(dev)] += 1;
  }
  *devPtr = p;
  return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr) {
  count_call();
  if (devPtr == nullptr) return cudaSuccess;
  auto& m = memory();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    auto it = m.live.find(reinterpret_cast<std::uintptr_t>(devPtr));
    if (it == m.live.end()) return fail(cudaErrorInvalidValue);  // unknown, interior or freed
    const auto dev = static_cast<std::size_t>(it->second.device);
    m.bytes[dev] -= it->second.size;
    m.count[dev] -= 1;
    m.live.erase(it);
  }
  std::free(devPtr);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  count_call();
  if (kivcu_hostrt::injected(kivcu_hostrt::g_memcpy_countdown)) {
    return fail(cudaErrorHostInjectedFault);
  }
  if (static_cast<int>(kind) < 0 || static_cast<int>(kind) > 4) {
    return fail(cudaErrorInvalidMemcpyDirection);
  }
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
  auto& m = memory();
  bool dst_device = false;
  bool src_device = false;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    dst_device = m.covers(dst, count);
    src_device = m.covers(src, count);
    const bool dst_in = m.covers(dst, 1);
    const bool src_in = m.covers(src, 1);
    switch (kind) {
      case cudaMemcpyHostToHost:
        if (dst_in || src_in) return fail(cudaErrorInvalidValue);
        break;
      case cudaMemcpyHostToDevice:
        if (!dst_device || src_in) return fail(cudaErrorInvalidValue);
        break;
      case cudaMemcpyDeviceToHost:
        if (!src_device || dst_in) return fail(cudaErrorInvalidValue);
        break;
      case cudaMemcpyDeviceToDevice:
        if (!dst_device || !src_device) return fail(cudaErrorInvalidValue);
        break;
      case cudaMemcpyDefault:
        // Each side is device memory if it starts in an allocation; then it must fit in it.
        if ((dst_in && !dst_device) || (src_in && !src_device)) return fail(cudaErrorInvalidValue);
        break;
    }
  }
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
  count_call();
  if (count == 0) return cudaSuccess;
  auto& m = memory();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    if (devPtr == nullptr || !m.covers(devPtr, count)) return fail(cudaErrorInvalidValue);
  }
  std::memset(devPtr, value, count);
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
  count_call();
  return cudaSuccess;  // launches finish before they return
}

cudaError_t cudaGetLastError() {
  count_call();
  const cudaError_t e = kivcu_hostrt::tl_last_error;
  kivcu_hostrt::tl_last_error = cudaSuccess;
  return e;
}

cudaError_t cudaPeekAtLastError() {
  count_call();
  return kivcu_hostrt::tl_last_error;
}

const char* cudaGetErrorName(cudaError_t error) {
  switch (error) {
    case cudaSuccess:
      return "cudaSuccess";
    case cudaErrorInvalidValue:
      return "cudaErrorInvalidValue";
    case cudaErrorMemoryAllocation:
      return "cudaErrorMemoryAllocation";
    case cudaErrorInitializationError:
      return "cudaErrorInitializationError";
    case cudaErrorLaunchFailure:
      return "cudaErrorLaunchFailure";
    case cudaErrorInvalidConfiguration:
      return "cudaErrorInvalidConfiguration";
    case cudaErrorInvalidDevicePointer:
      return "cudaErrorInvalidDevicePointer";
    case cudaErrorInvalidMemcpyDirection:
      return "cudaErrorInvalidMemcpyDirection";
    case cudaErrorNoDevice:
      return "cudaErrorNoDevice";
    case cudaErrorInvalidDevice:
      return "cudaErrorInvalidDevice";
    case cudaErrorNotSupported:
      return "cudaErrorNotSupported";
    case cudaErrorUnknown:
      return "cudaErrorUnknown";
    case cudaErrorHostInjectedFault:
      return "cudaErrorHostInjectedFault";
  }
  return "cudaErrorUnrecognized";
}

const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess:
      return "no error";
    case cudaErrorInvalidValue:
      return "invalid argument";
    case cudaErrorMemoryAllocation:
      return "out of memory";
    case cudaErrorInitializationError:
      return "initialization error";
    case cudaErrorLaunchFailure:
      return "unspecified launch failure";
    case cudaErrorInvalidConfiguration:
      return "invalid configuration argument";
    case cudaErrorInvalidDevicePointer:
      return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection:
      return "invalid copy direction for memcpy";
    case cudaErrorNoDevice:
      return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice:
      return "invalid device ordinal";
    case cudaErrorNotSupported:
      return "operation not supported";
    case cudaErrorUnknown:
      return "unknown error";
    case cudaErrorHostInjectedFault:
      return "injected fault (host runtime test hook)";
  }
  return "unrecognized error code";
}

cudaError_t cudaGetDevice(int* device) {
  count_call();
  if (device == nullptr) return fail(cudaErrorInvalidValue);
  *device = kivcu_hostrt::tl_device;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  count_call();
  if (device < 0 || device >= kivcu_hostrt::device_count()) return fail(cudaErrorInvalidDevice);
  kivcu_hostrt::tl_device = device;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
  count_call();
  if (count == nullptr) return fail(cudaErrorInvalidValue);
  *count = kivcu_hostrt::device_count();
  return cudaSuccess;
}
