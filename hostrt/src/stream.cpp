// Streams and events: which handles are alive, so that a destroyed or stray handle is an error,
// not a crash, and the waits and queries on the work issued to them. The work itself runs from
// the queue (stream_queue.cpp), in the order it was issued; an event is a mark in that queue,
// which records its moment when the work before it has run. After a fault in a kernel these calls
// fail with the device's sticky error, as the other calls do, except the destroy calls: a program
// may still release its handles.
#include <chrono>
#include <cstring>
#include <memory>
#include <functional>
#include <new>
#include <unordered_set>

#include "capture.h"
#include "sanitizer.h"
#include "internal.h"

// The device current at creation: cudaDeviceReset of that device destroys the handle.
struct CUstream_st {
  int device;
  unsigned int flags;
};

// The moment of a record, written by its mark in the queue; shared with the mark, which may run
// after the event is destroyed.
struct event_moment {
  std::chrono::steady_clock::time_point when;
};

struct CUevent_st {
  int device;
  unsigned int flags;
  bool recorded;
  unsigned long long mark;  // the queue's mark of the last record (0: none queued)
  std::shared_ptr<event_moment> moment;
};

namespace kivcu_hostrt {
namespace internal {
namespace {

struct handle_table {
  std::mutex mu;
  std::unordered_set<const CUstream_st*> streams;
  std::unordered_set<const CUevent_st*> events;
};

// Never destroyed: user objects with static storage may destroy their streams after main.
handle_table& handles() {
  static handle_table* const t = [] {
    survive_fork();
    return new handle_table;
  }();
  return *t;
}

// Caller holds handles().mu.
bool live_stream(const handle_table& h, cudaStream_t s) {
  s = default_stream_of(s);
  return s == nullptr || h.streams.count(s) != 0;
}

}  // namespace

namespace {
// What ThreadSanitizer's orders go through: the stream itself, the event itself, and per device
// an object of its own (the default stream's too).
char g_device_order[kMaxDevices];
const void* stream_order(cudaStream_t stream) {
  stream = default_stream_of(stream);
  return stream != nullptr ? static_cast<const void*>(stream) : &g_device_order[self().device];
}
}  // namespace

void stream_work_done(cudaStream_t stream) {
  order_release(stream_order(stream));
  order_release(&g_device_order[self().device]);
}
void await_stream(cudaStream_t stream) {
  order_acquire(stream_order(stream));
}
void await_device() {
  order_acquire(&g_device_order[self().device]);
}

cudaError_t check_stream(cudaStream_t stream) {
  stream = default_stream_of(stream);
  if (stream == nullptr) return cudaSuccess;  // every launch on the default stream: no lock
  auto& h = handles();
  std::lock_guard<std::mutex> lock(h.mu);
  return live_stream(h, stream) ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

cudaError_t check_launch_stream(cudaStream_t stream) {
  stream = default_stream_of(stream);
  if (stream == nullptr) return cudaSuccess;  // the current device's default stream
  auto& h = handles();
  std::lock_guard<std::mutex> lock(h.mu);
  if (!live_stream(h, stream)) return cudaErrorInvalidResourceHandle;
  // A kernel runs on the current device: a stream of another device cannot take it (copies may
  // go to any device's stream).
  return stream->device == self().device ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

std::mutex& handles_mutex() {
  return handles().mu;
}

bool stream_facts(cudaStream_t stream, unsigned int* flags, int* device) {
  stream = default_stream_of(stream);
  if (stream == nullptr) {
    *flags = cudaStreamDefault;
    *device = self().device;
    return true;
  }
  auto& h = handles();
  std::lock_guard<std::mutex> lock(h.mu);
  if (h.streams.count(stream) == 0) return false;
  *flags = stream->flags;
  *device = stream->device;
  return true;
}

void release_handles(int device) {
  forget_stream_attributes(nullptr, device);
  auto& h = handles();
  std::lock_guard<std::mutex> lock(h.mu);
  for (auto it = h.streams.begin(); it != h.streams.end();) {
    const CUstream_st* s = *it;
    if (s->device == device) {
      it = h.streams.erase(it);
      forget_stream_attributes(const_cast<cudaStream_t>(s), device);
      delete s;
    } else {
      ++it;
    }
  }
  for (auto it = h.events.begin(); it != h.events.end();) {
    const CUevent_st* e = *it;
    if (e->device == device) {
      it = h.events.erase(it);
      delete e;
    } else {
      ++it;
    }
  }
}

}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::check_stream;
using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::handles;
using kivcu_hostrt::internal::queued_error;
using kivcu_hostrt::internal::sticky_error;

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
  return cudaStreamCreateWithFlags(stream, cudaStreamDefault);
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (stream == nullptr || (flags & ~cudaStreamNonBlocking) != 0) {
    return fail(cudaErrorInvalidValue);
  }
  auto& h = handles();
  std::lock_guard<std::mutex> lock(h.mu);
  std::unique_ptr<CUstream_st> s;
  try {
    s.reset(new CUstream_st{kivcu_hostrt::internal::self().device, flags});
    h.streams.insert(s.get());
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  *stream = s.release();
  return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  count_call();
  auto& h = handles();
  std::lock_guard<std::mutex> lock(h.mu);
  if (stream == nullptr || h.streams.erase(stream) == 0) {
    return fail(cudaErrorInvalidResourceHandle);
  }
  kivcu_hostrt::internal::forget_stream_attributes(stream, stream->device);
  // The work issued to it still runs; it no longer needs the handle.
  kivcu_hostrt::internal::forget_stream(stream);
  delete stream;
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  const cudaError_t e = check_stream(stream);
  if (e != cudaSuccess) return fail(e);
  if (const cudaError_t c = kivcu_hostrt::internal::capture_forbids_wait(stream)) return fail(c);
  kivcu_hostrt::internal::await_mark(kivcu_hostrt::internal::stream_mark(stream));
  kivcu_hostrt::internal::await_stream(stream);
  return queued_error();
}

// cudaErrorNotReady is an answer, not a failure: it is not the last error.
cudaError_t cudaStreamQuery(cudaStream_t stream) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  const cudaError_t e = check_stream(stream);
  if (e != cudaSuccess) return fail(e);
  if (const cudaError_t c = kivcu_hostrt::internal::capture_forbids_wait(stream)) return fail(c);
  if (!kivcu_hostrt::internal::mark_done(kivcu_hostrt::internal::stream_mark(stream))) {
    return cudaErrorNotReady;
  }
  kivcu_hostrt::internal::await_stream(stream);
  return queued_error();
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  {
    auto& h = handles();
    std::lock_guard<std::mutex> lock(h.mu);
    if (!kivcu_hostrt::internal::live_stream(h, stream) || h.events.count(event) == 0) {
      return fail(cudaErrorInvalidResourceHandle);
    }
  }
  if (flags != 0) return fail(cudaErrorInvalidValue);
  // Capture's lock comes before the handles' (it asks for streams' flags): taken without it.
  cudaError_t captured = cudaSuccess;
  if (kivcu_hostrt::internal::captured_wait(stream, event, &captured)) return captured;
  // The queue runs the work of every stream in issue order: the work after this call comes after
  // the event's, on whichever stream.
  kivcu_hostrt::internal::order_acquire(event);
  return cudaSuccess;
}

// A copy between device, managed and page-locked memory is queued, checked as cudaMemcpy checks
// it; one from or to pageable memory waits for the work before it and copies before it returns,
// as CUDA's does (the blocking call).
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream) {
  if (const cudaError_t e = check_stream(stream)) {
    count_call();
    return fail(e);
  }
  cudaError_t captured = cudaSuccess;
  if (count != 0 && kivcu_hostrt::internal::captured(
                        stream, cudaGraphNodeTypeMemcpy,
                        kivcu_hostrt::internal::copy_work(dst, src, count, kind), &captured)) {
    return captured;
  }
  if (!kivcu_hostrt::internal::queueing()) {
    const cudaError_t r = cudaMemcpy(dst, src, count, kind);
    kivcu_hostrt::internal::stream_work_done(stream);
    return r;
  }
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  bool pageable = false;
  if (const cudaError_t e = kivcu_hostrt::internal::check_copy(dst, src, count, kind, &pageable)) {
    return e;
  }
  if (count == 0) return cudaSuccess;
  if (pageable) {
    if (const cudaError_t e = kivcu_hostrt::internal::settle()) return e;
    std::memmove(dst, src, count);
    return cudaSuccess;
  }
  try {
    kivcu_hostrt::internal::queue_work(stream, [=] {
      std::memmove(dst, src, count);
      kivcu_hostrt::internal::stream_work_done(stream);
      return cudaSuccess;
    });
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  return cudaSuccess;
}

// Queued, checked as cudaMemset checks its range.
cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream) {
  if (const cudaError_t e = check_stream(stream)) {
    count_call();
    return fail(e);
  }
  cudaError_t captured = cudaSuccess;
  if (count != 0 && kivcu_hostrt::internal::captured(
                        stream, cudaGraphNodeTypeMemset,
                        kivcu_hostrt::internal::set_work(devPtr, 0, value, count, 1), &captured)) {
    return captured;
  }
  if (!kivcu_hostrt::internal::queueing()) {
    const cudaError_t r = cudaMemset(devPtr, value, count);
    kivcu_hostrt::internal::stream_work_done(stream);
    return r;
  }
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (count == 0) return cudaSuccess;
  {
    auto& m = kivcu_hostrt::internal::memory();
    std::lock_guard<std::mutex> lock(m.mu);
    if (!kivcu_hostrt::internal::set_allowed(m, devPtr, count)) {
      return fail(cudaErrorInvalidValue);
    }
  }
  try {
    kivcu_hostrt::internal::queue_work(stream, [=] {
      std::memset(devPtr, value, count);
      kivcu_hostrt::internal::stream_work_done(stream);
      return cudaSuccess;
    });
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) {
  return cudaEventCreateWithFlags(event, cudaEventDefault);
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (event == nullptr || (flags & ~(cudaEventBlockingSync | cudaEventDisableTiming)) != 0) {
    return fail(cudaErrorInvalidValue);
  }
  auto& h = handles();
  std::lock_guard<std::mutex> lock(h.mu);
  std::unique_ptr<CUevent_st> ev;
  try {
    ev.reset(new CUevent_st{kivcu_hostrt::internal::self().device, flags, false, 0,
                            std::make_shared<event_moment>()});
    h.events.insert(ev.get());
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  *event = ev.release();
  return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  count_call();
  auto& h = handles();
  std::unique_lock<std::mutex> lock(h.mu);
  if (h.events.erase(event) == 0) return fail(cudaErrorInvalidResourceHandle);
  delete event;
  lock.unlock();  // capture's lock comes before the handles'
  kivcu_hostrt::internal::forget_captured_event(event);
  return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  auto& h = handles();
  std::unique_lock<std::mutex> lock(h.mu);
  if (h.events.count(event) == 0 || !kivcu_hostrt::internal::live_stream(h, stream)) {
    return fail(cudaErrorInvalidResourceHandle);
  }
  // An event belongs to its device: it can be recorded only into a stream of that device (the
  // default stream is the current device's).
  stream = kivcu_hostrt::internal::default_stream_of(stream);
  const int stream_device =
      stream != nullptr ? stream->device : kivcu_hostrt::internal::self().device;
  if (event->device != stream_device) return fail(cudaErrorInvalidResourceHandle);
  cudaError_t captured = cudaSuccess;
  lock.unlock();  // capture's lock comes before the handles'
  if (kivcu_hostrt::internal::captured_record(event, stream, &captured)) return captured;
  lock.lock();
  if (h.events.count(event) == 0) return fail(cudaErrorInvalidResourceHandle);
  event->recorded = true;
  try {
    // A moment of its own per record: a mark still queued keeps the one it writes.
    event->moment = std::make_shared<event_moment>();
    event->mark = 0;
    if (kivcu_hostrt::internal::queueing()) {
      event->mark =
          kivcu_hostrt::internal::queue_work(stream, [moment = event->moment, event, stream] {
            moment->when = std::chrono::steady_clock::now();
            kivcu_hostrt::internal::await_stream(stream);  // the work issued to the stream before
            kivcu_hostrt::internal::order_release(event);
            return cudaSuccess;
          });
      return cudaSuccess;
    }
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  event->moment->when = std::chrono::steady_clock::now();
  kivcu_hostrt::internal::await_stream(stream);
  kivcu_hostrt::internal::order_release(event);
  return cudaSuccess;
}

namespace {
// The mark of a live event's last record, or a failure.
cudaError_t event_mark(cudaEvent_t event, unsigned long long* mark) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  auto& h = handles();
  std::lock_guard<std::mutex> lock(h.mu);
  if (h.events.count(event) == 0) return fail(cudaErrorInvalidResourceHandle);
  *mark = event->mark;
  return cudaSuccess;
}
}  // namespace

// Recorded or not: an event never recorded has nothing to wait for.
cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  unsigned long long mark = 0;
  if (const cudaError_t e = event_mark(event, &mark)) return e;
  kivcu_hostrt::internal::await_mark(mark);
  kivcu_hostrt::internal::order_acquire(event);
  return queued_error();
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
  unsigned long long mark = 0;
  if (const cudaError_t e = event_mark(event, &mark)) return e;
  if (!kivcu_hostrt::internal::mark_done(mark)) return cudaErrorNotReady;
  kivcu_hostrt::internal::order_acquire(event);
  return queued_error();
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (ms == nullptr) return fail(cudaErrorInvalidValue);
  auto& h = handles();
  std::lock_guard<std::mutex> lock(h.mu);
  // Two devices' clocks are not compared: events of different devices have no elapsed time.
  if (h.events.count(start) == 0 || h.events.count(end) == 0 || start->device != end->device) {
    return fail(cudaErrorInvalidResourceHandle);
  }
  if (!start->recorded || !end->recorded ||
      ((start->flags | end->flags) & cudaEventDisableTiming) != 0) {
    return fail(cudaErrorInvalidResourceHandle);
  }
  using kivcu_hostrt::internal::mark_done;
  if (!mark_done(start->mark) || !mark_done(end->mark)) return cudaErrorNotReady;
  *ms = std::chrono::duration<float, std::milli>(end->moment->when - start->moment->when).count();
  return cudaSuccess;
}

namespace {
// A host function runs in stream order from the queue, or now, outside the handle table's lock,
// when nothing is queued (KIVCUDA_HOST_LAUNCH=sync).
cudaError_t issue_host_function(cudaStream_t stream, std::function<void()> fn) {
  if (!kivcu_hostrt::internal::queueing()) {
    fn();
    return cudaSuccess;
  }
  try {
    kivcu_hostrt::internal::queue_work(stream, [fn = std::move(fn)] {
      fn();
      return cudaSuccess;
    });
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  return cudaSuccess;
}
}  // namespace

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback,
                                  void* userData, unsigned int flags) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (const cudaError_t e = check_stream(stream)) return fail(e);
  if (callback == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
  return issue_host_function(stream, [=] { callback(stream, cudaSuccess, userData); });
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (const cudaError_t e = check_stream(stream)) return fail(e);
  if (fn == nullptr) return fail(cudaErrorInvalidValue);
  kivcu_hostrt::internal::node_work w;
  w.host = cudaHostNodeParams{fn, userData};
  cudaError_t captured = cudaSuccess;
  if (kivcu_hostrt::internal::captured(stream, cudaGraphNodeTypeHost, std::move(w), &captured)) {
    return captured;
  }
  return issue_host_function(stream, [=] { fn(userData); });
}
