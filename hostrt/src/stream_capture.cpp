// Stream capture. A capture keeps its graph and, per stream taking part, the nodes the stream's
// next work depends on; the entry points that take stream work ask captured() first (one call
// each), and while no capture is active that is one atomic load.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "capture.h"
#include "graph.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// One capture in progress. cudaStreamBeginCapture makes it and end_capture deletes it; in between
// the table's raw pointers are what keeps it reachable, and its fields other than graph contents
// are touched under table().mu.
struct capture {
  cudaGraph_t graph;
  unsigned long long id;
  cudaStreamCaptureMode mode;
  std::thread::id thread;
  // The stream the capture began on. Streams that join later through an event wait may not end it.
  cudaStream_t origin;
  // Set once and not cleared again: later work is refused with an error, and cudaStreamEndCapture
  // then gives back no graph.
  bool invalidated = false;
  // Per stream of the capture: what its next node depends on.
  std::unordered_map<cudaStream_t, std::vector<cudaGraphNode_t>> deps;
  // It lives in the capture because the caller is handed a pointer into it. It only grows, so it
  // may be longer than the dependency list it accompanies.
  std::vector<cudaGraphEdgeData> zero_edges;  // for cudaStreamGetCaptureInfo's edge data
};

// The lock guards the three maps and sets, the id and the captures they point to. Where
// graph_mutex() is needed as well it is taken second; taking the two in the other order could
// deadlock.
struct capture_table {
  std::mutex mu;
  // Several streams may lead to the same capture, and a stream belongs to at most one.
  std::unordered_map<cudaStream_t, capture*> streams;  // every stream taking part
  // An event recorded in a capturing stream: the capture and the nodes the record followed.
  std::unordered_map<cudaEvent_t, std::pair<capture*, std::vector<cudaGraphNode_t>>> events;
  // For capture_forbids_unsafe, which asks about captures without having a stream to look up.
  std::unordered_set<capture*> captures;
  // Advanced only once a capture has really begun, so a failed begin uses up no id and no two
  // captures share one.
  unsigned long long next_id = 1;
};

// Allocated and never freed, so that calls made while static objects are destroyed at exit still
// find it.
capture_table& table() {
  static capture_table* const t = new capture_table;
  return *t;
}
// Raised after the table holds the new capture and lowered once its entries are gone. A reader
// that sees zero may therefore skip the lock.
std::atomic<int> g_active{0};  // captures begun and not ended
// The calling thread's own setting, read by capture_forbids_unsafe alone. It is separate from the
// mode a capture was begun with.
thread_local cudaStreamCaptureMode t_mode = cudaStreamCaptureModeGlobal;

// Caller holds table().mu.
capture* capture_of(cudaStream_t s) {
  const auto it = table().streams.find(s);
  return it != table().streams.end() ? it->second : nullptr;
}

// Ends c: its streams leave it, its events forget it; the graph is the caller's. Caller holds
// table().mu.
void end_capture(capture* c) {
  auto& t = table();
  // Erasing returns the next iterator, which keeps the walk valid. Both walks must finish before
  // the delete below, or an entry left behind would point to a freed capture.
  for (auto it = t.streams.begin(); it != t.streams.end();) {
    it = it->second == c ? t.streams.erase(it) : std::next(it);
  }
  for (auto it = t.events.begin(); it != t.events.end();) {
    it = it->second.first == c ? t.events.erase(it) : std::next(it);
  }
  t.captures.erase(c);
  g_active.fetch_sub(1);
  delete c;
}

// The legacy default stream synchronises with every blocking stream: work on it while a blocking
// stream captures would make the capture wait on uncaptured work. Caller holds table().mu.
bool invalidate_blocking_captures() {
  // The walk does not stop at the first match: each capture with a blocking stream is marked.
  // False means that the active captures, if there are any, have only non-blocking streams, and
  // the caller goes on as if nothing were captured.
  bool any = false;
  for (auto& entry : table().streams) {
    unsigned int flags = 0;
    int device = 0;
    if (stream_facts(entry.first, &flags, &device) && (flags & cudaStreamNonBlocking) == 0) {
      entry.second->invalidated = true;
      any = true;
    }
  }
  return any;
}

// The stream work goes to: the legacy default stream is nullptr; cudaStreamPerThread, which does
// not synchronise with other streams, is a stream of its own that is never captured.
cudaStream_t capture_key(cudaStream_t s) {
  return s == cudaStreamLegacy ? nullptr : s;
}

}  // namespace

// False means the stream is not captured and the caller must do the work itself, with result
// untouched. True means the call is over and result holds its answer, be it success or an error.
bool captured(cudaStream_t stream, cudaGraphNodeType type, node_work work, cudaError_t* result) {
  if (g_active.load(std::memory_order_acquire) == 0) return false;
  stream = capture_key(stream);
  std::lock_guard<std::mutex> lock(table().mu);
  if (stream == nullptr) {
    if (!invalidate_blocking_captures()) return false;
    *result = fail(cudaErrorStreamCaptureImplicit);
    return true;
  }
  capture* c = capture_of(stream);
  if (c == nullptr) return false;
  if (c->invalidated) {
    *result = fail(cudaErrorStreamCaptureInvalidated);
    return true;
  }
  // The reference stays good until the list is replaced below. An empty list, as the origin stream
  // starts with, gives a node that depends on nothing.
  std::vector<cudaGraphNode_t>& deps = c->deps[stream];
  cudaGraphNode_t node = nullptr;
  cudaError_t e = cudaSuccess;
  {
    // Second lock, after the table's, in the same order as cudaStreamUpdateCaptureDependencies.
    std::lock_guard<std::mutex> graph_lock(graph_mutex());
    e = add_captured_node(&node, c->graph, deps, type, std::move(work));
  }
  if (e != cudaSuccess) {
    c->invalidated = true;  // a captured call that fails ends the capture's use
    *result = fail(e);
    return true;
  }
  // The new node already follows all the old dependencies, so it alone stands for them. Work A
  // then B on a fresh stream takes the list from empty to {A} to {B}, with B depending on A.
  deps.assign(1, node);
  *result = cudaSuccess;
  return true;
}

// Packs the launch into a node and leaves the decision to captured(). The arguments are thus
// copied for launches on uncaptured streams too while some capture is active, and let go again
// when captured() returns false.
bool captured_kernel(const detail::launch_config& cfg, const detail::kernel_entry& kernel,
                     cudaError_t* result) {
  if (g_active.load(std::memory_order_acquire) == 0) return false;
  // Without both functions the arguments cannot be kept past this call, so the kernel cannot
  // become a node. On a captured stream that is an error which also invalidates the capture;
  // elsewhere the launch goes ahead as usual.
  if (kernel.keep == nullptr || kernel.drop == nullptr) {
    const cudaError_t e = capture_forbids_wait(cfg.stream);
    if (e == cudaSuccess) return false;
    *result = fail(e);
    return true;
  }
  node_work w;
  try {
    auto l = std::make_shared<captured_launch>(cfg, kernel);
    // The graph may run long after the caller's arguments are gone, so the launch is pointed at a
    // kept copy. No room is offered for it here, unlike in queue_launch, whose nodes bring their
    // own.
    l->copy = kernel.keep(kernel.ctx, nullptr, 0, &l->kernel.ctx);
    w.launch = std::move(l);
  } catch (const std::bad_alloc&) {
    *result = fail(cudaErrorMemoryAllocation);
    return true;
  }
  const auto dim = [](const extent& e) {
    return dim3(static_cast<unsigned>(e.x), static_cast<unsigned>(e.y), static_cast<unsigned>(e.z));
  };
  // The same sizes as in the launch's configuration, put in the form of the graph's kernel
  // parameters.
  w.kernel.gridDim = dim(cfg.grid);
  w.kernel.blockDim = dim(cfg.block);
  w.kernel.sharedMemBytes = static_cast<unsigned>(cfg.shared_bytes);
  return captured(cfg.stream, cudaGraphNodeTypeKernel, std::move(w), result);
}

// A record adds no node to the graph. It notes what the stream's next work would depend on at this
// moment, and captured_wait later hands those nodes to the waiting stream.
bool captured_record(cudaEvent_t event, cudaStream_t stream, cudaError_t* result) {
  if (g_active.load(std::memory_order_acquire) == 0) return false;
  stream = capture_key(stream);
  std::lock_guard<std::mutex> lock(table().mu);
  auto& t = table();
  if (stream == nullptr) {
    if (!invalidate_blocking_captures()) {
      // The event now marks uncaptured work. Its old mark would make a later wait on it join or
      // invalidate a capture it has left.
      t.events.erase(event);
      return false;
    }
    *result = fail(cudaErrorStreamCaptureImplicit);
    return true;
  }
  capture* c = capture_of(stream);
  if (c == nullptr) {
    t.events.erase(event);  // recorded outside any capture from now on
    return false;
  }
  if (c->invalidated) {
    *result = fail(cudaErrorStreamCaptureInvalidated);
    return true;
  }
  try {
    // The list is copied, so later work does not move the mark: recorded at {A}, the event still
    // means A after the stream has gone on to B. An earlier mark of the event, even from another
    // capture, is replaced.
    t.events[event] = {c, c->deps[stream]};
  } catch (const std::bad_alloc&) {
    *result = fail(cudaErrorMemoryAllocation);
    return true;
  }
  *result = cudaSuccess;
  return true;
}

// The outcome depends on whether the event was recorded in a capture and whether the stream is in
// one. Only when neither holds does it return false and leave an ordinary wait to the caller.
bool captured_wait(cudaStream_t stream, cudaEvent_t event, cudaError_t* result) {
  if (g_active.load(std::memory_order_acquire) == 0) return false;
  stream = capture_key(stream);
  std::lock_guard<std::mutex> lock(table().mu);
  auto& t = table();
  const auto mark = t.events.find(event);
  capture* c = stream != nullptr ? capture_of(stream) : nullptr;
  if (mark == t.events.end()) {
    if (c == nullptr) return false;
    // An event of work outside the capture: that work is done, the wait adds nothing.
    *result = c->invalidated ? fail(cudaErrorStreamCaptureInvalidated) : cudaSuccess;
    return true;
  }
  capture* from = mark->second.first;
  // The legacy default stream cannot join a capture. Only the capture the event came from is
  // invalidated here, not all those with blocking streams.
  if (stream == nullptr) {
    from->invalidated = true;
    *result = fail(cudaErrorStreamCaptureImplicit);
    return true;
  }
  // The nodes belong to two different graphs, and a dependency cannot cross from one to the other,
  // so neither capture can be completed.
  if (c != nullptr && c != from) {
    c->invalidated = true;
    from->invalidated = true;
    *result = fail(cudaErrorStreamCaptureMerge);
    return true;
  }
  try {
    std::vector<cudaGraphNode_t>& deps = from->deps[stream];
    // A stream new to the capture has no nodes in it yet, so the event's nodes are its whole list.
    if (c == nullptr) {
      t.streams[stream] = from;  // the stream joins the capture
      deps = mark->second.second;
    } else {
      // Keeps what the stream already follows and adds only what is new: {A, B} waiting for {B, C}
      // becomes {A, B, C}, so the next node gets no edge twice.
      for (cudaGraphNode_t n : mark->second.second) {
        if (std::find(deps.begin(), deps.end(), n) == deps.end()) deps.push_back(n);
      }
    }
  } catch (const std::bad_alloc&) {
    *result = fail(cudaErrorMemoryAllocation);
    return true;
  }
  *result = from->invalidated ? fail(cudaErrorStreamCaptureInvalidated) : cudaSuccess;
  return true;
}

// Drops the mark so that an event which later gets the same handle is not taken for a captured
// one. With no capture active there is nothing to drop, as end_capture removes the marks of its
// capture.
void forget_captured_event(cudaEvent_t event) {
  if (g_active.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> lock(table().mu);
  table().events.erase(event);
}

// For calls on a stream that cannot be put in a graph. Asking is not free of effect: a captured
// stream's capture is invalidated by it. The error is returned without fail(), which is left to
// the caller, as in captured_kernel.
cudaError_t capture_forbids_wait(cudaStream_t stream) {
  if (g_active.load(std::memory_order_acquire) == 0) return cudaSuccess;
  stream = capture_key(stream);
  std::lock_guard<std::mutex> lock(table().mu);
  if (stream == nullptr) {
    return invalidate_blocking_captures() ? cudaErrorStreamCaptureImplicit : cudaSuccess;
  }
  capture* c = capture_of(stream);
  if (c == nullptr) return cudaSuccess;
  c->invalidated = true;
  return cudaErrorStreamCaptureUnsupported;
}

// For calls that concern no particular stream. It only refuses and invalidates nothing. A global
// capture refuses them in all threads, a thread-local one in the thread that began it, a relaxed
// one in none; a thread whose own mode is relaxed is not refused at all.
cudaError_t capture_forbids_unsafe() {
  if (g_active.load(std::memory_order_acquire) == 0 || t_mode == cudaStreamCaptureModeRelaxed) {
    return cudaSuccess;
  }
  std::lock_guard<std::mutex> lock(table().mu);
  for (const capture* c : table().captures) {
    if (c->mode == cudaStreamCaptureModeGlobal ||
        (c->mode == cudaStreamCaptureModeThreadLocal && c->thread == std::this_thread::get_id())) {
      return cudaErrorStreamCaptureUnsupported;
    }
  }
  return cudaSuccess;
}

}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::capture;
using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;

cudaError_t cudaStreamBeginCapture(cudaStream_t stream, cudaStreamCaptureMode mode) {
  count_call();
  if (const cudaError_t e = kivcu_hostrt::internal::sticky_error()) return e;
  // As unsigned, a negative value becomes a very large one, so one comparison covers both ends of
  // the range.
  if (static_cast<unsigned>(mode) > cudaStreamCaptureModeRelaxed) {
    return fail(cudaErrorInvalidValue);
  }
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) return fail(e);
  stream = kivcu_hostrt::internal::default_stream_of(stream);
  if (stream == nullptr) return fail(cudaErrorStreamCaptureUnsupported);
  auto& t = kivcu_hostrt::internal::table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (kivcu_hostrt::internal::capture_of(stream) != nullptr) return fail(cudaErrorIllegalState);
  std::unique_ptr<capture> c;
  cudaGraph_t g = nullptr;
  if (const cudaError_t e = cudaGraphCreate(&g, 0)) return e;
  try {
    c.reset(new capture);
    c->graph = g;
    c->id = t.next_id;
    c->mode = mode;
    c->thread = std::this_thread::get_id();
    c->origin = stream;
    // Indexing alone makes the stream's empty list: its first node will depend on nothing.
    c->deps[stream];
    t.streams[stream] = c.get();
    t.captures.insert(c.get());
  } catch (const std::bad_alloc&) {
    // The insertion into captures is the last step that can throw, so only the stream's entry may
    // need undoing. The capture itself is freed by its unique_ptr; the graph is not owned by it
    // and is destroyed by hand.
    t.streams.erase(stream);
    cudaGraphDestroy(g);
    return fail(cudaErrorMemoryAllocation);
  }
  ++t.next_id;
  // Comes after the table is filled and pairs with the acquire loads: from here on the entry
  // points take the lock and look streams up.
  kivcu_hostrt::internal::g_active.fetch_add(1, std::memory_order_release);
  // The table has the capture now, and end_capture will delete it.
  c.release();
  return cudaSuccess;
}

cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* pGraph) {
  count_call();
  if (pGraph == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) return fail(e);
  stream = kivcu_hostrt::internal::default_stream_of(stream);
  auto& t = kivcu_hostrt::internal::table();
  std::lock_guard<std::mutex> lock(t.mu);
  capture* c = stream != nullptr ? kivcu_hostrt::internal::capture_of(stream) : nullptr;
  if (c == nullptr) return fail(cudaErrorIllegalState);
  // Ending from a stream that merely joined spoils the capture but does not end it: the origin
  // stream must still do so, and will get an error.
  if (c->origin != stream) {
    c->invalidated = true;
    return fail(cudaErrorStreamCaptureUnmatched);
  }
  // Unlike the wrong stream, the wrong thread leaves the capture as it was, and the right thread
  // can still end it.
  if (c->mode == cudaStreamCaptureModeThreadLocal && c->thread != std::this_thread::get_id()) {
    return fail(cudaErrorStreamCaptureWrongThread);
  }
  // Every other stream's last work must be work the origin stream has waited for.
  cudaError_t e = c->invalidated ? cudaErrorStreamCaptureInvalidated : cudaSuccess;
  // Collects all nodes the origin stream's next work would follow, directly or through other
  // nodes. If the origin is at {C}, with C after A, and another stream is at {B}, the set is {C,
  // A} and B is unjoined. Had the origin waited for an event recorded after B, its list would hold
  // B too.
  if (e == cudaSuccess) {
    std::unordered_set<const CUgraphNode_st*> joined;
    std::vector<const CUgraphNode_st*> stack(c->deps[stream].begin(), c->deps[stream].end());
    while (!stack.empty()) {
      const CUgraphNode_st* n = stack.back();
      stack.pop_back();
      // A node reached by several paths is expanded only once.
      if (!joined.insert(n).second) continue;
      for (const CUgraphNode_st* d : n->in) stack.push_back(d);
    }
    // The origin's own nodes are in the set from the start, so only the other streams can fail
    // this.
    for (const auto& entry : c->deps) {
      for (cudaGraphNode_t n : entry.second) {
        if (joined.count(n) == 0) e = cudaErrorStreamCaptureUnjoined;
      }
    }
  }
  // Read before end_capture deletes c. The capture is over from here even on an error, so the
  // stream can begin another.
  const cudaGraph_t g = c->graph;
  kivcu_hostrt::internal::end_capture(c);
  if (e != cudaSuccess) {
    cudaGraphDestroy(g);
    *pGraph = nullptr;
    return fail(e);
  }
  *pGraph = g;
  return cudaSuccess;
}

// Has the effects of the full query too, including invalidating captures when asked of the legacy
// default stream.
cudaError_t cudaStreamIsCapturing(cudaStream_t stream, cudaStreamCaptureStatus* pCaptureStatus) {
  return cudaStreamGetCaptureInfo(stream, pCaptureStatus);
}

// The arrays handed out are the capture's own, not copies. They hold only until the stream's
// dependencies next change, the edge array is enlarged or the capture ends, and the caller must
// not free them.
cudaError_t cudaStreamGetCaptureInfo(cudaStream_t stream,
                                     cudaStreamCaptureStatus* captureStatus_out,
                                     unsigned long long* id_out, cudaGraph_t* graph_out,
                                     const cudaGraphNode_t** dependencies_out,
                                     const cudaGraphEdgeData** edgeData_out,
                                     std::size_t* numDependencies_out) {
  count_call();
  if (captureStatus_out == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) return fail(e);
  stream = kivcu_hostrt::internal::capture_key(stream);
  auto& t = kivcu_hostrt::internal::table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (stream == nullptr) {
    // Asking of the legacy stream while a blocking stream captures is an implicit dependency.
    if (kivcu_hostrt::internal::g_active.load() != 0 &&
        kivcu_hostrt::internal::invalidate_blocking_captures()) {
      return fail(cudaErrorStreamCaptureImplicit);
    }
  }
  capture* c = stream != nullptr ? kivcu_hostrt::internal::capture_of(stream) : nullptr;
  // Only the status is written here; the other outputs keep what the caller had in them.
  if (c == nullptr) {
    *captureStatus_out = cudaStreamCaptureStatusNone;
    return cudaSuccess;
  }
  *captureStatus_out =
      c->invalidated ? cudaStreamCaptureStatusInvalidated : cudaStreamCaptureStatusActive;
  if (id_out != nullptr) *id_out = c->id;
  if (graph_out != nullptr) *graph_out = c->graph;
  const std::vector<cudaGraphNode_t>& deps = c->deps[stream];
  // New elements are zeroed by resize, and the count reported is that of the dependencies, not of
  // this array.
  if (c->zero_edges.size() < deps.size()) c->zero_edges.resize(deps.size());
  if (dependencies_out != nullptr) *dependencies_out = deps.data();
  if (edgeData_out != nullptr) *edgeData_out = c->zero_edges.data();
  if (numDependencies_out != nullptr) *numDependencies_out = deps.size();
  return cudaSuccess;
}

cudaError_t cudaStreamUpdateCaptureDependencies(cudaStream_t stream, cudaGraphNode_t* dependencies,
                                                const cudaGraphEdgeData* dependencyData,
                                                std::size_t numDependencies, unsigned int flags) {
  count_call();
  if (flags > cudaStreamSetCaptureDependencies ||
      (numDependencies != 0 && dependencies == nullptr)) {
    return fail(cudaErrorInvalidValue);
  }
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) return fail(e);
  stream = kivcu_hostrt::internal::default_stream_of(stream);
  auto& t = kivcu_hostrt::internal::table();
  std::lock_guard<std::mutex> lock(t.mu);
  capture* c = stream != nullptr ? kivcu_hostrt::internal::capture_of(stream) : nullptr;
  if (c == nullptr) return fail(cudaErrorIllegalState);
  {
    std::lock_guard<std::mutex> graph_lock(kivcu_hostrt::internal::graph_mutex());
    // All nodes are checked before the list is changed, so a bad one in the middle leaves the
    // stream's dependencies as they were.
    for (std::size_t i = 0; i < numDependencies; ++i) {
      if (!kivcu_hostrt::internal::live_node(dependencies[i]) ||
          dependencies[i]->graph != c->graph) {
        return fail(cudaErrorInvalidValue);
      }
      // Edge data is accepted only with type zero, since the capture stores no edge data per
      // dependency.
      if (dependencyData != nullptr && dependencyData[i].type != 0) {
        return fail(cudaErrorInvalidValue);
      }
    }
  }
  std::vector<cudaGraphNode_t>& deps = c->deps[stream];
  // With the stream at {A} and B given twice, adding yields {A, B} and setting yields {B}. Setting
  // with no nodes empties the list, so the next node depends on nothing.
  if (flags == cudaStreamSetCaptureDependencies) deps.clear();
  for (std::size_t i = 0; i < numDependencies; ++i) {
    if (std::find(deps.begin(), deps.end(), dependencies[i]) == deps.end()) {
      deps.push_back(dependencies[i]);
    }
  }
  return cudaSuccess;
}

cudaError_t cudaThreadExchangeStreamCaptureMode(cudaStreamCaptureMode* mode) {
  count_call();
  if (mode == nullptr || static_cast<unsigned>(*mode) > cudaStreamCaptureModeRelaxed) {
    return fail(cudaErrorInvalidValue);
  }
  // The caller gets the previous mode back in the same variable, so a second call with it restores
  // the thread's setting.
  std::swap(*mode, kivcu_hostrt::internal::t_mode);
  return cudaSuccess;
}
