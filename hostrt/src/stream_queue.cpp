// The queue of work issued to streams: launches, host functions and event marks run in the order
// they were issued, after the call that issued them has returned, on the queue's own thread (the
// dispatcher, which is then the launching thread of the launches it runs) or on a thread that
// waits for them and finds them not started. One queue serves every stream and device: work of
// two streams never runs at once, which CUDA allows (streams may overlap, they need not), so that
// stream order, the legacy default stream's implicit synchronisation and cudaStreamWaitEvent hold
// by construction. What a stream or an event is, is stream.cpp's; a launch's run launch_run.cpp's.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

launch_mode read_launch_mode() {
  const char* v = std::getenv("KIVCUDA_HOST_LAUNCH");  // NOLINT(concurrency-mt-unsafe)
  if (v == nullptr || *v == '\0' || std::strcmp(v, "async") == 0) return launch_mode::async;
  if (std::strcmp(v, "sync") == 0) return launch_mode::sync;
  if (std::strcmp(v, "deferred") == 0) return launch_mode::deferred;
  std::fprintf(stderr,
               "kivcu_hostrt: KIVCUDA_HOST_LAUNCH=%s is not one of async, deferred, sync: "
               "launches are asynchronous\n",
               v);
  return launch_mode::async;
}

std::atomic<launch_mode>& mode_word() {
  static std::atomic<launch_mode> m{read_launch_mode()};
  return m;
}

// Set while the calling thread runs queued work: what it issues then runs at once (CUDA forbids
// runtime calls in a host function; a launch from one would otherwise wait for itself), and its
// waits return at once.
thread_local bool t_running = false;

// One piece of work, linked into the queue. A launch's kept context lives in room when it fits
// (the arguments of most kernels do), so that queueing a launch allocates nothing: the nodes are
// reused (see take_node).
struct work {
  work* next = nullptr;
  unsigned long long mark = 0;
  int device = 0;
  // A launch, whose context kernel.ctx is kept in copy, or other work.
  detail::launch_config cfg{0, 0, 0, nullptr};
  detail::kernel_entry kernel{};
  void* copy = nullptr;
  std::function<cudaError_t()> other;
  alignas(std::max_align_t) unsigned char room[256];
};

// A node the calling thread used last, for its next work: a thread that launches and then runs
// the launch itself takes the same node each time. Freed when the thread ends; the main thread's
// is freed before the work queued runs at exit (see finish_at_exit), which then leaves it empty
// or holding one node for good.
struct spare_node {
  work* w = nullptr;
  spare_node() = default;
  spare_node(const spare_node&) = delete;
  spare_node& operator=(const spare_node&) = delete;
  ~spare_node() {
    delete w;
    w = nullptr;
  }
};
thread_local spare_node t_spare;

work* take_node() {
  work* w = t_spare.w;
  t_spare.w = nullptr;
  return w != nullptr ? w : new work;
}

void give_back_node(work* w) {
  w->next = nullptr;
  w->kernel = detail::kernel_entry{};
  w->other = nullptr;
  if (t_spare.w == nullptr) {
    t_spare.w = w;
  } else {
    delete w;
  }
}

// Work is marked 1, 2, 3, ... as it is issued and runs in that order, so that "the work up to
// mark m has run" is one comparison. The counters are written under the lock; the atomics let a
// waiting thread watch them without it.
struct stream_queue {
  std::mutex mu;
  std::condition_variable wake;  // the dispatcher
  std::condition_variable done;  // threads waiting for a mark
  work* head = nullptr;          // the work waiting, oldest first
  work* tail = nullptr;
  std::atomic<unsigned long long> issued{0};
  std::atomic<unsigned long long> finished{0};
  std::atomic<unsigned long long> released{0};  // the dispatcher may start work up to this mark
  std::atomic<bool> busy{false};                // a thread runs the front work
  int waiters = 0;
  bool asleep = false;  // the dispatcher waits for a notification, not for a timeout
  bool started = false;
  std::thread* dispatcher = nullptr;  // kept, not joined (see start_dispatcher)
  // The last mark issued to each stream but the default ones.
  std::unordered_map<const void*, unsigned long long> last;
  // The first failure of queued work per device that does not stick, for the next
  // synchronising call of that device.
  std::unordered_map<int, cudaError_t> pending;
  std::atomic<int> pending_count{0};

  bool runnable() const {
    return !busy.load(std::memory_order_relaxed) && head != nullptr &&
           head->mark <= released.load(std::memory_order_relaxed);
  }
};

// Never destroyed, like the pool: a static object's destructor may launch at exit.
stream_queue& queue() {
  static stream_queue* const q = [] {
    survive_fork();
    return new stream_queue;
  }();
  return *q;
}

cudaError_t execute(work& w) {
  thread_state& me = self();
  const int device = me.device;
  const cudaError_t last = me.last_error;
  t_running = true;
  me.device = w.device;
  cudaError_t e = cudaSuccess;
  // A device whose work faulted runs nothing more, as a GPU's context after a fault.
  if (peek_sticky(w.device) == cudaSuccess) {
    if (w.kernel.run_range != nullptr) {
      seal_released();  // a kernel that uses released memory must fault
      e = run_on_pool(w.cfg, w.kernel);
      stream_work_done(w.cfg.stream);
    } else {
      e = w.other();
    }
  }
  if (w.copy != nullptr) w.kernel.drop(w.copy, w.room);
  w.copy = nullptr;
  me.device = device;
  me.last_error = last;
  t_running = false;
  if (is_sticky(e)) make_sticky(w.device, e);
  return e;
}

// Runs the front work on the calling thread, the lock released meanwhile.
void run_front(stream_queue& q, std::unique_lock<std::mutex>& lock) {
  work* w = q.head;
  q.head = w->next;
  if (q.head == nullptr) q.tail = nullptr;
  q.busy.store(true, std::memory_order_relaxed);
  lock.unlock();
  const cudaError_t e = execute(*w);
  const int device = w->device;
  const unsigned long long mark = w->mark;
  give_back_node(w);
  lock.lock();
  if (e != cudaSuccess && !is_sticky(e) && q.pending.emplace(device, e).second) {
    q.pending_count.fetch_add(1, std::memory_order_relaxed);
  }
  q.busy.store(false, std::memory_order_relaxed);
  q.finished.store(mark, std::memory_order_release);
  if (q.waiters > 0) q.done.notify_all();
  if (q.asleep && q.runnable()) q.wake.notify_one();
}

// The dispatcher looks for work to start every few tens of microseconds while it has run work in
// the last millisecond, then every 2 ms, and sleeps until it is woken only once no
// work has been issued for a second. Waking a sleeping thread is a system call, which would cost
// each launch more than queueing it does; and a program that launches and waits at once runs the
// launch itself (see await_mark) before the dispatcher looks, without the two threads taking turns
// at the queue's lock. It looks without the lock, at the queue's atomics.
constexpr auto kPollBusy = std::chrono::microseconds(20);
constexpr auto kBusySpan = std::chrono::milliseconds(1);
constexpr auto kPollIdle = std::chrono::milliseconds(2);
constexpr auto kIdleSpan = std::chrono::seconds(1);

bool may_start(const stream_queue& q) {
  return !q.busy.load(std::memory_order_relaxed) &&
         q.finished.load(std::memory_order_relaxed) < q.released.load(std::memory_order_relaxed);
}

void dispatch() {
  stream_queue& q = queue();
  using clock = std::chrono::steady_clock;
  auto ran_at = clock::now();
  auto issued_at = ran_at;
  unsigned long long seen = q.issued.load();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(q.mu);
      while (q.runnable()) {
        run_front(q, lock);
        ran_at = clock::now();
      }
      const auto now = clock::now();
      if (q.issued.load(std::memory_order_relaxed) != seen) {
        seen = q.issued.load(std::memory_order_relaxed);
        issued_at = now;
      }
      if (now - issued_at >= kIdleSpan) {
        q.asleep = true;
        q.wake.wait(lock, [&] { return q.runnable(); });
        q.asleep = false;
        issued_at = clock::now();
        continue;
      }
    }
    const auto period = clock::now() - ran_at < kBusySpan ? kPollBusy : kPollIdle;
    do {
      std::this_thread::sleep_for(period);
    } while (!may_start(q) && q.issued.load(std::memory_order_relaxed) == seen &&
             clock::now() - issued_at < kIdleSpan);
  }
}

// At the process's end the work queued is run first, as a GPU's driver finishes it, so that what
// it prints is printed; unless the end comes from queued work itself.
void finish_at_exit() {
  if (!t_running && !self().in_kernel) await_mark(queue().issued.load());
}

// Caller holds q.mu.
void start_dispatcher(stream_queue& q) {
  if (q.started) return;
  q.started = true;
  static const bool at_exit = (std::atexit(finish_at_exit), true);
  static_cast<void>(at_exit);
  // Joinable, and never joined nor destroyed: the thread waits for work until the process ends.
  // (ThreadSanitizer takes a detached thread of the parent for one still running in a forked
  // child, and refuses the child's new thread that gets its identity.)
  q.dispatcher = new std::thread(dispatch);
}

// Lets the dispatcher start the work up to mark. Caller holds q.mu; true if it is to be woken.
bool release(stream_queue& q, unsigned long long mark) {
  if (mark <= q.released.load(std::memory_order_relaxed)) return false;
  q.released.store(mark, std::memory_order_relaxed);
  start_dispatcher(q);
  return q.asleep;
}

unsigned long long push(work* w, cudaStream_t stream) {
  stream_queue& q = queue();
  bool wake = false;
  unsigned long long mark = 0;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    mark = q.issued.load(std::memory_order_relaxed) + 1;
    w->mark = mark;
    // The default stream's waits are for all work issued (see stream_mark): no record of its own.
    if (stream != nullptr) q.last[stream] = mark;
    if (q.tail != nullptr) {
      q.tail->next = w;
    } else {
      q.head = w;
    }
    q.tail = w;
    q.issued.store(mark, std::memory_order_relaxed);
    if (mode_word().load(std::memory_order_relaxed) == launch_mode::async) wake = release(q, mark);
  }
  if (wake) q.wake.notify_one();
  return mark;
}

// A thread that waits for work another runs watches for a moment before it sleeps, as the pool's
// threads do (see workers.cpp): a short launch's end comes sooner than a wake-up.
constexpr auto kWatch = std::chrono::microseconds(50);

}  // namespace

bool queueing() {
  return mode_word().load(std::memory_order_relaxed) != launch_mode::sync && !t_running &&
         !self().in_kernel;
}

cudaError_t queue_launch(const detail::launch_config& cfg, const detail::kernel_entry& kernel) {
  work* w = nullptr;
  try {
    w = take_node();
    w->device = self().device;
    w->cfg = cfg;
    w->kernel = kernel;
    w->copy = kernel.keep(kernel.ctx, w->room, sizeof w->room, &w->kernel.ctx);
  } catch (const std::bad_alloc&) {
    if (w != nullptr) give_back_node(w);
    return fail(cudaErrorMemoryAllocation);
  }
  push(w, cfg.stream);
  return cudaSuccess;
}

unsigned long long queue_work(cudaStream_t stream, std::function<cudaError_t()> run) {
  work* w = take_node();
  w->device = self().device;
  w->other = std::move(run);
  return push(w, stream);
}

unsigned long long stream_mark(cudaStream_t stream) {
  stream_queue& q = queue();
  // The legacy default stream waits for the work of every blocking stream issued before it; the
  // queue does not keep the non-blocking streams apart: their work is waited for too.
  if (stream == nullptr) return q.issued.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(q.mu);
  const auto it = q.last.find(stream);
  return it != q.last.end() ? it->second : 0;
}

unsigned long long last_mark() {
  return queue().issued.load(std::memory_order_relaxed);
}

void forget_stream(cudaStream_t stream) {
  stream_queue& q = queue();
  std::lock_guard<std::mutex> lock(q.mu);
  q.last.erase(stream);
}

bool mark_done(unsigned long long mark) {
  stream_queue& q = queue();
  if (q.finished.load(std::memory_order_acquire) >= mark) return true;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (q.finished.load(std::memory_order_relaxed) >= mark) return true;
    wake = release(q, mark);
  }
  if (wake) q.wake.notify_one();
  return false;
}

void await_mark(unsigned long long mark) {
  stream_queue& q = queue();
  if (q.finished.load(std::memory_order_acquire) >= mark) return;
  // Queued work cannot wait for work queued after it, nor a kernel for the host's queue.
  if (t_running || self().in_kernel) return;
  std::unique_lock<std::mutex> lock(q.mu);
  bool wake = release(q, mark);
  while (q.finished.load(std::memory_order_relaxed) < mark) {
    if (!q.busy.load(std::memory_order_relaxed) && q.head != nullptr && q.head->mark <= mark) {
      run_front(q, lock);
      continue;
    }
    if (wake) {
      wake = false;
      q.wake.notify_one();
    }
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kWatch;
    while (q.finished.load(std::memory_order_acquire) < mark &&
           q.busy.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
      cpu_relax();
    }
    lock.lock();
    ++q.waiters;
    q.done.wait(lock, [&] {
      return q.finished.load(std::memory_order_relaxed) >= mark ||
             !q.busy.load(std::memory_order_relaxed);
    });
    --q.waiters;
  }
}

cudaError_t queued_error() {
  if (const cudaError_t e = sticky_error()) return e;
  stream_queue& q = queue();
  if (q.pending_count.load(std::memory_order_relaxed) == 0) return cudaSuccess;
  cudaError_t e = cudaSuccess;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    const auto it = q.pending.find(self().device);
    if (it == q.pending.end()) return cudaSuccess;
    e = it->second;
    q.pending.erase(it);
    q.pending_count.fetch_sub(1, std::memory_order_relaxed);
  }
  return fail(e);
}

cudaError_t settle() {
  await_mark(last_mark());
  return queued_error();
}

// fork() copies only the calling thread, not the dispatcher: the work queued runs before the fork
// (unless the fork comes from queued work), and the child starts with an empty queue whose
// dispatcher its next work starts anew. The queue's lock is the last the fork takes.
void queue_before_fork() {
  if (!t_running && !self().in_kernel) await_mark(last_mark());
}

void queue_lock_for_fork() {
  queue().mu.lock();
}

void queue_after_fork_in_parent() {
  queue().mu.unlock();
}

void queue_after_fork_in_child() {
  stream_queue& q = queue();
  // Work another thread issued meanwhile is that thread's, which the child does not have: its
  // nodes are dropped (and kept, allocated, for good).
  q.head = nullptr;
  q.tail = nullptr;
  q.finished.store(q.issued.load());
  q.released.store(q.issued.load());
  q.busy.store(false);
  q.waiters = 0;
  q.asleep = false;
  q.started = false;
  q.dispatcher = nullptr;  // gone with the fork; its record is kept, unjoined, as the pool's are
  new (&q.wake) std::condition_variable;
  new (&q.done) std::condition_variable;
  q.mu.unlock();
}

}  // namespace internal

void set_launch_mode(launch_mode mode) {
  internal::await_mark(internal::last_mark());
  internal::mode_word().store(mode);
}

launch_mode current_launch_mode() {
  return internal::mode_word().load();
}

}  // namespace kivcu_hostrt
