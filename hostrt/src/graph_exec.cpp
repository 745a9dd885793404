// Executable graphs: instantiation (a copy of the graph with its run order), launches, the
// setters of an executable graph's nodes, and cudaGraphExecUpdate. A launch issues each node's
// work to the launch's stream through the runtime's own stream calls, in the run order, so that
// it comes after the stream's earlier work and before its later work, as any stream work does.
#include <cuda.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "capture.h"
#include "graph.h"
#include "kivcu_hostrt/registration.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// Turns a program's graph into a private copy with a stored run order and replays that copy into
// streams. instantiate clones and plans the graph, then enters the result in this set, against
// which handles are checked under graph_mutex. A launch walks the stored order and issues the
// stream calls of each enabled node, unless the stream is capturing. Setters and the update map
// the program's nodes to the copy's and change only the copy, so they affect later launches, not
// the source graph. The set is never destroyed, so static destructors can still check handles.
std::unordered_set<const CUgraphExec_st*>& execs() {
  static auto* const s = new std::unordered_set<const CUgraphExec_st*>;
  return *s;
}

// Caller holds graph_mutex().
bool live_exec(const CUgraphExec_st* x) {
  // The set is searched by the pointer's value alone, so a handle that was destroyed earlier is
  // answered without reading through it.
  return x != nullptr && execs().count(x) != 0;
}

// A copy node holds one of two records, and is_symbol_copy picks which: the symbol with its offset
// and direction, or the 3D parameters, which also carry plain linear copies as one row.
cudaError_t run_copy(const node_work& w, cudaStream_t stream) {
  if (w.is_symbol_copy) {
    const symbol_copy& s = w.symbol;
    return detail::copy_symbol(s.symbol, s.symbol_size, s.other, s.count, s.offset, s.kind,
                               s.to_symbol, stream);
  }
  return cudaMemcpy3DAsync(&w.copy, stream);
}

// check_node_work lets only element sizes 1, 2 and 4 into a node, so the last branch below can
// stand for 4. width counts elements, while pitch is the distance in bytes between rows.
cudaError_t run_memset(const cudaMemsetParams& m, cudaStream_t stream) {
  if (m.elementSize == 1) {
    return m.height == 1 ? cudaMemsetAsync(m.dst, static_cast<int>(m.value), m.width, stream)
                         : cudaMemset2DAsync(m.dst, m.pitch, static_cast<int>(m.value), m.width,
                                             m.height, stream);
  }
  // Wider elements go out row by row. With elementSize 4, width 3, pitch 16 and height 2, the rows
  // start at dst and dst + 16, and each gets three 32-bit values (12 bytes), leaving its last 4
  // bytes untouched.
  for (std::size_t y = 0; y < m.height; ++y) {
    const CUdeviceptr row = reinterpret_cast<CUdeviceptr>(static_cast<char*>(m.dst) + y * m.pitch);
    const CUresult r =
        m.elementSize == 2
            ? cuMemsetD16Async(row, static_cast<unsigned short>(m.value), m.width, stream)
            : cuMemsetD32Async(row, m.value, m.width, stream);
    // Rows issued before the failing one stay in the stream.
    if (r != CUDA_SUCCESS) return fail(static_cast<cudaError_t>(r));
  }
  return cudaSuccess;
}

// Declared ahead because run_node and run_graph call each other: a child graph node runs a whole
// graph.
cudaError_t run_graph(const CUgraph_st* g, cudaStream_t stream);

cudaError_t run_node(const CUgraphNode_st* n, cudaStream_t stream) {
  const node_work& w = n->work;
  switch (n->type) {
    case cudaGraphNodeTypeKernel: {
      if (w.launch != nullptr) {  // a captured launch, again, with its kept context
        // The configuration is copied before the stream is put in, so the kept launch is unchanged
        // and the next launch can name another stream.
        detail::launch_config cfg = w.launch->config;
        cfg.stream = stream;
        return detail::launch(cfg, w.launch->kernel);
      }
      // The launch cudaLaunchKernel makes by address, the registration found at the node's making.
      const detail::kernel_record& r = *w.record;
      const detail::launch_config cfg{
          w.kernel.gridDim, w.kernel.blockDim, w.kernel.sharedMemBytes, stream, false,
          r.max_threads};
      // kernelParams points to the arguments the node holds, put there by copy_kernel_arguments,
      // so the launch does not depend on the buffers the program passed when it set the node.
      return r.launch(r, cfg, w.kernel.kernelParams);
    }
    case cudaGraphNodeTypeMemcpy:
      return run_copy(w, stream);
    case cudaGraphNodeTypeMemset:
      return run_memset(w.memset, stream);
    case cudaGraphNodeTypeHost:
      return cudaLaunchHostFunc(stream, w.host.fn, w.host.userData);
    case cudaGraphNodeTypeGraph:
      // The child's nodes go to the same stream in one unbroken stretch, so nodes later in the
      // outer order come after the child's last one.
      return run_graph(w.child, stream);
    case cudaGraphNodeTypeWaitEvent:
      return cudaStreamWaitEvent(stream, w.event, 0);
    case cudaGraphNodeTypeEventRecord:
      return cudaEventRecord(w.event, stream);
    default:  // empty nodes; memory nodes, whose memory is held from the node's creation
      return cudaSuccess;
  }
}

// Relies on plan_graph having filled order, here and in child graphs. clone_graph does not copy
// it, so a clone that was not planned would run as an empty graph and report success.
cudaError_t run_graph(const CUgraph_st* g, cudaStream_t stream) {
  for (const CUgraphNode_st* n : g->order) {
    // A disabled node is passed over, but its dependents still run in their usual places.
    if (!n->enabled) continue;
    // Stops at the first error; work issued by earlier nodes is not taken back.
    if (const cudaError_t e = run_node(n, stream)) return e;
  }
  return cudaSuccess;
}

// Returns plain error codes; the public functions that call it do the counting and pass errors
// through fail. *out is written only on success.
cudaError_t instantiate(cudaGraphExec_t* out, cudaGraph_t graph, unsigned long long flags,
                        cudaGraphNode_t* error_node, cudaGraphInstantiateResult* result) {
  constexpr unsigned long long known =
      cudaGraphInstantiateFlagAutoFreeOnLaunch | cudaGraphInstantiateFlagUpload |
      cudaGraphInstantiateFlagDeviceLaunch | cudaGraphInstantiateFlagUseNodePriority;
  // Set to the general error first, so the early returns need not touch it; a cycle or success
  // overwrites it.
  if (result != nullptr) *result = cudaGraphInstantiateError;
  if (out == nullptr || (flags & ~known) != 0) return cudaErrorInvalidValue;
  std::lock_guard<std::mutex> lock(graph_mutex());
  // A graph with in_node set belongs to a child graph node or an executable graph and cannot be
  // instantiated by itself.
  if (!live_graph(graph) || graph->in_node) return cudaErrorInvalidValue;
  std::vector<CUgraphNode_st*> order;
  // Only the answer matters here: a cycle is found before anything is copied. This order holds the
  // source graph's nodes and is dropped; plan_graph works out another over the copy's nodes.
  if (!topological_order(graph, &order)) {
    if (result != nullptr) *result = cudaGraphInstantiateInvalidStructure;
    return cudaErrorInvalidValue;
  }
  std::unique_ptr<CUgraphExec_st> x;
  try {
    // graph starts as null, which is how the handler below tells a failure before the clone from
    // one after it.
    x.reset(new CUgraphExec_st{nullptr, flags});
    x->graph = clone_graph(graph);
    if (x->graph == nullptr) return cudaErrorMemoryAllocation;
    x->graph->in_node = true;  // not the program's to change
    plan_graph(x->graph);
    // Entered last, when the copy is complete, so a failure up to here leaves no handle to take
    // out of the set.
    execs().insert(x.get());
  } catch (const std::bad_alloc&) {
    if (x && x->graph != nullptr) destroy_graph(x->graph);
    return cudaErrorMemoryAllocation;
  }
  if (error_node != nullptr) *error_node = nullptr;
  if (result != nullptr) *result = cudaGraphInstantiateSuccess;
  *out = x.release();
  return cudaSuccess;
}

// The executable graph's copy of node, a node of the graph it was made from; nullptr if it is
// not one. Caller holds graph_mutex().
CUgraphNode_st* exec_node(const CUgraphExec_st* x, const CUgraphNode_st* node) {
  // The node is looked up before node->graph is read, as it may have been destroyed. Comparing the
  // graphs limits matches to the top level: a node inside a child graph has a different graph and
  // gives nullptr.
  if (!live_node(node)) return nullptr;
  const auto it = x->graph->copies.find(node);
  return it != x->graph->copies.end() && x->graph->original == node->graph ? it->second : nullptr;
}

// Shared body of the setters for one node type. change edits a copy of the node's work, the copy
// is checked, and only then does it replace the node's, so a refused change leaves the node as it
// was.
template <class F>
cudaError_t exec_set(cudaGraphExec_t x, cudaGraphNode_t node, cudaGraphNodeType type, F change) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (!live_exec(x)) return fail(cudaErrorInvalidValue);
  CUgraphNode_st* n = exec_node(x, node);
  if (n == nullptr || n->type != type) return fail(cudaErrorInvalidValue);
  node_work w = n->work;
  // The child is kept out of the edited copy and put back from the node afterwards, so change
  // cannot replace the graph the node owns.
  w.child = nullptr;
  change(w);
  // New kernel parameters still point to the program's buffers. This step copies the arguments and
  // drops a captured launch, which run_node would otherwise prefer to the new parameters.
  if (type == cudaGraphNodeTypeKernel) {
    if (const cudaError_t e = copy_kernel_arguments(w)) return fail(e);
  }
  if (const cudaError_t e = check_node_work(type, w)) return fail(e);
  w.child = n->work.child;
  n->work = std::move(w);
  return cudaSuccess;
}

// Whether b has a's topology: the same nodes in creation order, of the same types, with the same
// edges (child graphs too). On a difference, info says which and where (b's nodes).
bool same_topology(const CUgraph_st* a, const CUgraph_st* b, cudaGraphExecUpdateResultInfo* info) {
  if (a->nodes.size() != b->nodes.size()) {
    *info = {cudaGraphExecUpdateErrorTopologyChanged, nullptr, nullptr};
    return false;
  }
  // Nodes are paired by position alone, so the same shape built in another order can fail: a
  // kernel then a memset, against a memset then a kernel, stops at the first pair with a type
  // change.
  std::unordered_map<const CUgraphNode_st*, const CUgraphNode_st*> pair;  // a's -> b's
  for (std::size_t i = 0; i < a->nodes.size(); ++i) pair[a->nodes[i]] = b->nodes[i];
  for (std::size_t i = 0; i < a->nodes.size(); ++i) {
    const CUgraphNode_st* m = a->nodes[i];
    CUgraphNode_st* n = b->nodes[i];
    if (m->type != n->type) {
      *info = {cudaGraphExecUpdateErrorNodeTypeChanged, n, nullptr};
      return false;
    }
    if (m->in.size() != n->in.size()) {
      *info = {cudaGraphExecUpdateErrorTopologyChanged, n, nullptr};
      return false;
    }
    // Equal edge counts and a match for each of a's edges are enough, because the graph functions
    // refuse a repeated edge between two nodes.
    for (const CUgraphNode_st* d : m->in) {
      if (std::find(n->in.begin(), n->in.end(), pair[d]) == n->in.end()) {
        *info = {cudaGraphExecUpdateErrorTopologyChanged, n, const_cast<CUgraphNode_st*>(pair[d])};
        return false;
      }
    }
    if (m->type == cudaGraphNodeTypeGraph && !same_topology(m->work.child, n->work.child, info)) {
      return false;
    }
    // The memory of an allocation node is already held, so an update cannot resize it, and a free
    // node must go on naming the same pointer.
    if (m->type == cudaGraphNodeTypeMemAlloc || m->type == cudaGraphNodeTypeMemFree) {
      if (m->work.alloc.bytesize != n->work.alloc.bytesize ||
          m->work.free_ptr != n->work.free_ptr) {
        *info = {cudaGraphExecUpdateErrorNotSupported, n, nullptr};
        return false;
      }
    }
    if (m->type == cudaGraphNodeTypeMemset &&
        m->work.memset.elementSize != n->work.memset.elementSize) {
      *info = {cudaGraphExecUpdateErrorParametersChanged, n, nullptr};
      return false;
    }
  }
  return true;
}

// Takes b's parameters into a, which has b's topology.
void take_parameters(CUgraph_st* a, const CUgraph_st* b) {
  // same_topology must have returned true first, or b could be indexed past its end. enabled is
  // not part of work, so a node the program disabled stays disabled.
  for (std::size_t i = 0; i < a->nodes.size(); ++i) {
    CUgraphNode_st* m = a->nodes[i];
    const CUgraphNode_st* n = b->nodes[i];
    if (m->type == cudaGraphNodeTypeGraph) {
      // The child is updated in place; copying work whole would leave two nodes owning one child
      // graph.
      take_parameters(m->work.child, n->work.child);
    } else if (m->type != cudaGraphNodeTypeMemAlloc) {
      // Allocation nodes do not get here and keep the memory they hold; taking b's record would
      // let go of it.
      m->work = n->work;
    }
  }
}

}  // namespace
}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::exec_set;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::graph_mutex;
using kivcu_hostrt::internal::live_exec;
using kivcu_hostrt::internal::node_work;

cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph,
                                 unsigned long long flags) {
  count_call();
  const cudaError_t e =
      kivcu_hostrt::internal::instantiate(pGraphExec, graph, flags, nullptr, nullptr);
  return e != cudaSuccess ? fail(e) : e;
}
cudaError_t cudaGraphInstantiateWithFlags(cudaGraphExec_t* pGraphExec, cudaGraph_t graph,
                                          unsigned long long flags) {
  return cudaGraphInstantiate(pGraphExec, graph, flags);
}
cudaError_t cudaGraphInstantiateWithParams(cudaGraphExec_t* pGraphExec, cudaGraph_t graph,
                                           cudaGraphInstantiateParams* instantiateParams) {
  count_call();
  if (instantiateParams == nullptr) return fail(cudaErrorInvalidValue);
  cudaGraphInstantiateParams& p = *instantiateParams;
  // The result goes straight into the caller's structure, where a cycle can be told from other
  // invalid input that has the same return code.
  const cudaError_t e = kivcu_hostrt::internal::instantiate(pGraphExec, graph, p.flags,
                                                            &p.errNode_out, &p.result_out);
  if (e != cudaSuccess) return fail(e);
  // instantiate has released the mutex by now, which matters because cudaGraphUpload takes it
  // again. The executable graph is already handed out and stays live even if the upload stream is
  // refused.
  if ((p.flags & cudaGraphInstantiateFlagUpload) != 0)
    return cudaGraphUpload(*pGraphExec, p.uploadStream);
  return cudaSuccess;
}

cudaError_t cudaGraphExecGetFlags(cudaGraphExec_t graphExec, unsigned long long* flags) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (flags == nullptr || !live_exec(graphExec)) return fail(cudaErrorInvalidValue);
  *flags = graphExec->flags;
  return cudaSuccess;
}

// Nothing to upload: a graph's work is issued from the records the instantiation made.
cudaError_t cudaGraphUpload(cudaGraphExec_t graphExec, cudaStream_t stream) {
  count_call();
  if (const cudaError_t e = kivcu_hostrt::internal::sticky_error()) return e;
  {
    std::lock_guard<std::mutex> lock(graph_mutex());
    if (!live_exec(graphExec)) return fail(cudaErrorInvalidValue);
  }
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) return fail(e);
  return cudaSuccess;
}

cudaError_t cudaGraphLaunch(cudaGraphExec_t graphExec, cudaStream_t stream) {
  count_call();
  if (const cudaError_t e = kivcu_hostrt::internal::sticky_error()) return e;
  if (const cudaError_t e = kivcu_hostrt::internal::check_stream(stream)) return fail(e);
  // The run takes the lock only to check the handle: a host node may call the graph functions.
  // Changing an executable graph while it is launched is the program's race, as it is on a GPU.
  {
    std::lock_guard<std::mutex> lock(graph_mutex());
    if (!live_exec(graphExec)) return fail(cudaErrorInvalidValue);
  }
  // Launched into a capturing stream, the graph becomes a child graph node of the capture.
  node_work w;
  // A borrowed pointer: the executable graph goes on owning its graph, and add_node clones a child
  // before a node keeps it.
  w.child = graphExec->graph;
  cudaError_t captured = cudaSuccess;
  if (kivcu_hostrt::internal::captured(stream, cudaGraphNodeTypeGraph, std::move(w), &captured)) {
    return captured;
  }
  return kivcu_hostrt::internal::run_graph(graphExec->graph, stream);
}

// Frees the private copy only; the source graph and other executable graphs made from it have
// records of their own.
cudaError_t cudaGraphExecDestroy(cudaGraphExec_t graphExec) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (!live_exec(graphExec)) return fail(cudaErrorInvalidValue);
  kivcu_hostrt::internal::execs().erase(graphExec);
  kivcu_hostrt::internal::destroy_graph(graphExec->graph);
  delete graphExec;
  return cudaSuccess;
}

cudaError_t cudaGraphExecKernelNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                             const cudaKernelNodeParams* pNodeParams) {
  // Counted here because exec_set, which counts the other calls, is not reached. The setters below
  // do the same.
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return exec_set(hGraphExec, node, cudaGraphNodeTypeKernel,
                  [&](node_work& w) { w.kernel = *pNodeParams; });
}
cudaError_t cudaGraphExecMemcpyNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                             const cudaMemcpy3DParms* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return exec_set(hGraphExec, node, cudaGraphNodeTypeMemcpy, [&](node_work& w) {
    w.copy = *pNodeParams;
    // Without this, a node that began as a symbol copy would go on running the symbol record and
    // ignore the new parameters.
    w.is_symbol_copy = false;
  });
}
cudaError_t cudaGraphExecMemcpyNodeSetParams1D(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                               void* dst, const void* src, std::size_t count,
                                               cudaMemcpyKind kind) {
  cudaMemcpy3DParms p{};
  // One row of count bytes. A count of 100 gives pitch 100 and extent (100, 1, 1); a count of 0 is
  // refused by check_node_work as an empty extent.
  p.srcPtr = cudaPitchedPtr{const_cast<void*>(src), count, count, 1};
  p.dstPtr = cudaPitchedPtr{dst, count, count, 1};
  p.extent = cudaExtent{count, 1, 1};
  p.kind = kind;
  return cudaGraphExecMemcpyNodeSetParams(hGraphExec, node, &p);
}
cudaError_t cudaGraphExecMemsetNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                             const cudaMemsetParams* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return exec_set(hGraphExec, node, cudaGraphNodeTypeMemset,
                  [&](node_work& w) { w.memset = *pNodeParams; });
}
cudaError_t cudaGraphExecHostNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                           const cudaHostNodeParams* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return exec_set(hGraphExec, node, cudaGraphNodeTypeHost,
                  [&](node_work& w) { w.host = *pNodeParams; });
}
cudaError_t cudaGraphExecEventRecordNodeSetEvent(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode,
                                                 cudaEvent_t event) {
  return exec_set(hGraphExec, hNode, cudaGraphNodeTypeEventRecord,
                  [&](node_work& w) { w.event = event; });
}
cudaError_t cudaGraphExecEventWaitNodeSetEvent(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode,
                                               cudaEvent_t event) {
  return exec_set(hGraphExec, hNode, cudaGraphNodeTypeWaitEvent,
                  [&](node_work& w) { w.event = event; });
}

cudaError_t cudaGraphExecChildGraphNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                                 cudaGraph_t childGraph) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (!live_exec(hGraphExec) || !kivcu_hostrt::internal::live_graph(childGraph)) {
    return fail(cudaErrorInvalidValue);
  }
  CUgraphNode_st* n = kivcu_hostrt::internal::exec_node(hGraphExec, node);
  if (n == nullptr || n->type != cudaGraphNodeTypeGraph) return fail(cudaErrorInvalidValue);
  cudaGraphExecUpdateResultInfo info{};
  // The nested copy is updated in place, so the shapes must match. Nothing has changed yet when
  // this fails, and the details in info are dropped.
  if (!kivcu_hostrt::internal::same_topology(n->work.child, childGraph, &info)) {
    return fail(cudaErrorInvalidValue);
  }
  kivcu_hostrt::internal::take_parameters(n->work.child, childGraph);
  return cudaSuccess;
}

cudaError_t cudaGraphExecNodeSetParams(cudaGraphExec_t graphExec, cudaGraphNode_t node,
                                       cudaGraphNodeParams* nodeParams) {
  if (nodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  const cudaGraphNodeParams& p = *nodeParams;
  // Forwards by the type given in nodeParams; the setter reached compares it with the node's own
  // type, so a mismatch fails there.
  switch (p.type) {
    case cudaGraphNodeTypeKernel: {
      const cudaKernelNodeParams k = kivcu_hostrt::internal::kernel_params(p.kernel);
      return cudaGraphExecKernelNodeSetParams(graphExec, node, &k);
    }
    case cudaGraphNodeTypeMemcpy:
      return cudaGraphExecMemcpyNodeSetParams(graphExec, node, &p.memcpy.copyParams);
    case cudaGraphNodeTypeMemset: {
      cudaMemsetParams m;
      // The union's memset member is a structure of another type, so its bytes are copied; this
      // relies on both beginning with the same layout.
      std::memcpy(&m, &p.memset, sizeof m);
      return cudaGraphExecMemsetNodeSetParams(graphExec, node, &m);
    }
    case cudaGraphNodeTypeHost: {
      const cudaHostNodeParams h{p.host.fn, p.host.userData};
      return cudaGraphExecHostNodeSetParams(graphExec, node, &h);
    }
    case cudaGraphNodeTypeGraph:
      return cudaGraphExecChildGraphNodeSetParams(graphExec, node, p.graph.graph);
    case cudaGraphNodeTypeEventRecord:
      return cudaGraphExecEventRecordNodeSetEvent(graphExec, node, p.eventRecord.event);
    case cudaGraphNodeTypeWaitEvent:
      return cudaGraphExecEventWaitNodeSetEvent(graphExec, node, p.eventWait.event);
    default:
      return count_call(), fail(cudaErrorInvalidValue);
  }
}

namespace {
// Serves both the getter and the setter: a non-null get reads the flag, and a null one stores set.
cudaError_t enabled_flag(cudaGraphExec_t x, cudaGraphNode_t node, unsigned int* get,
                         unsigned int set) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (!live_exec(x)) return fail(cudaErrorInvalidValue);
  CUgraphNode_st* n = kivcu_hostrt::internal::exec_node(x, node);
  if (n == nullptr) return fail(cudaErrorInvalidValue);
  const cudaGraphNodeType t = n->type;
  if (t != cudaGraphNodeTypeKernel && t != cudaGraphNodeTypeMemcpy &&
      t != cudaGraphNodeTypeMemset) {
    return fail(cudaErrorInvalidValue);
  }
  if (get != nullptr) {
    *get = n->enabled ? 1 : 0;
  } else {
    n->enabled = set != 0;
  }
  return cudaSuccess;
}
}  // namespace

cudaError_t cudaGraphNodeSetEnabled(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode,
                                    unsigned int isEnabled) {
  return enabled_flag(hGraphExec, hNode, nullptr, isEnabled);
}
cudaError_t cudaGraphNodeGetEnabled(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode,
                                    unsigned int* isEnabled) {
  // This check cannot be left to enabled_flag, which takes a null get as a request to set the flag
  // and would disable the node.
  if (isEnabled == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return enabled_flag(hGraphExec, hNode, isEnabled, 0);
}

cudaError_t cudaGraphExecUpdate(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph,
                                cudaGraphExecUpdateResultInfo* resultInfo) {
  count_call();
  if (resultInfo == nullptr) return fail(cudaErrorInvalidValue);
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (!live_exec(hGraphExec) || !kivcu_hostrt::internal::live_graph(hGraph)) {
    *resultInfo = {cudaGraphExecUpdateError, nullptr, nullptr};
    return fail(cudaErrorInvalidValue);
  }
  // The executable copy is a and the program's graph is b, so the nodes reported in resultInfo are
  // handles the program knows.
  if (!kivcu_hostrt::internal::same_topology(hGraphExec->graph, hGraph, resultInfo)) {
    return fail(cudaErrorGraphExecUpdateFailure);
  }
  // Checked before any parameter is taken, so a graph refused here leaves the executable graph
  // unchanged.
  for (const CUgraphNode_st* n : hGraph->nodes) {
    if (const cudaError_t e = kivcu_hostrt::internal::check_node_work(n->type, n->work)) {
      *resultInfo = {cudaGraphExecUpdateErrorParametersChanged, const_cast<CUgraphNode_st*>(n),
                     nullptr};
      (void)e;
      return fail(cudaErrorGraphExecUpdateFailure);
    }
  }
  // Only work is replaced. The setters still find nodes through the graph used at instantiation,
  // even if these parameters came from another graph.
  kivcu_hostrt::internal::take_parameters(hGraphExec->graph, hGraph);
  *resultInfo = {cudaGraphExecUpdateSuccess, nullptr, nullptr};
  return cudaSuccess;
}
