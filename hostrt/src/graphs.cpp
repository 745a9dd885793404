// Graphs and their nodes: creation, parameters, edges, queries, clones and the DOT print. Every
// record is under one lock (graph_mutex), and a handle is checked against the live ones before
// it is used, so that a destroyed or stray handle is cudaErrorInvalidValue, not a crash.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "graph.h"
#include "kivcu_hostrt/registration.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// Keeps the graphs that programs build, with their nodes, edges and parameters. Public calls take
// the one mutex, check handles against the two sets here and change the records in place; failures
// are passed through fail. New nodes go through add_node, which checks everything before linking,
// and parameter changes go through set_work, which edits a copy and then swaps it in. clone_graph
// serves program clones, child graph nodes and executable graphs alike. in_node marks a graph
// owned by a node or an executable graph, whose structure the program may not change.
struct graph_table {
  std::mutex mu;
  // Holds the program's graphs and also the copies owned by child graph nodes and executable
  // graphs, since clone_graph enters what it makes.
  std::unordered_set<const CUgraph_st*> graphs;
  // Nodes of the graphs above. A node leaves this set just before it is deleted, so membership is
  // what makes reading through a node handle valid.
  std::unordered_set<const CUgraphNode_st*> nodes;
};

// Never destroyed: programs may destroy their graphs from static destructors.
graph_table& table() {
  static graph_table* const t = new graph_table;
  return *t;
}

// Compares the whole structure bytewise, so a single nonzero byte makes an edge count as carrying
// data, which the callers refuse.
bool zero_edge(const cudaGraphEdgeData& d) {
  static const cudaGraphEdgeData zero{};
  return std::memcmp(&d, &zero, sizeof d) == 0;
}

// Whether `to` can be reached from `from` along edges.
bool reaches(const CUgraphNode_st* from, const CUgraphNode_st* to) {
  // A depth-first walk with its own stack, so a long chain does not deepen the call stack. A node
  // counts as reaching itself.
  std::vector<const CUgraphNode_st*> stack{from};
  std::unordered_set<const CUgraphNode_st*> seen{from};
  while (!stack.empty()) {
    const CUgraphNode_st* n = stack.back();
    stack.pop_back();
    if (n == to) return true;
    for (const CUgraphNode_st* m : n->out) {
      // A node is pushed once, when first seen, so a node shared by several paths is not walked
      // again and the loop ends.
      if (seen.insert(m).second) stack.push_back(m);
    }
  }
  return false;
}

// Looks into child graphs too. add_node uses it to refuse a child graph that allocates or frees
// memory at any depth.
bool has_memory_nodes(const CUgraph_st* g) {
  for (const CUgraphNode_st* n : g->nodes) {
    if (n->type == cudaGraphNodeTypeMemAlloc || n->type == cudaGraphNodeTypeMemFree) return true;
    if (n->type == cudaGraphNodeTypeGraph && has_memory_nodes(n->work.child)) return true;
  }
  return false;
}

// Records the edge at both ends. in and in_data run in parallel, so an index into one is valid in
// the other and they must be changed together; out carries no data.
void link(CUgraphNode_st* from, CUgraphNode_st* to, const cudaGraphEdgeData& d) {
  to->in.push_back(from);
  to->in_data.push_back(d);
  from->out.push_back(to);
}

// Does not touch edges: a node taken out of a graph that lives on must be unlinked first, as
// cudaGraphDestroyNode does. The child graph is owned by the node and goes with it.
void release_node(CUgraphNode_st* n) {
  table().nodes.erase(n);
  if (n->work.child != nullptr) destroy_graph(n->work.child);
  delete n;
}

}  // namespace

// The mutex is not recursive, so code that holds it must use the internal functions and not the
// public graph calls, which lock it again.
std::mutex& graph_mutex() {
  return table().mu;
}
// Compares the pointer's value only, so it can be asked about a graph that is already gone. The
// caller holds graph_mutex, and the answer holds only as long as the lock does.
bool live_graph(const CUgraph_st* g) {
  return g != nullptr && table().graphs.count(g) != 0;
}
bool live_node(const CUgraphNode_st* n) {
  return n != nullptr && table().nodes.count(n) != 0;
}

// The caller holds graph_mutex. Edges are not unlinked, because the nodes at both ends go
// together. Through release_node this recurses into child graphs; it does not look at in_node, so
// refusing an owned graph is left to the callers.
void destroy_graph(cudaGraph_t g) {
  table().graphs.erase(g);
  for (CUgraphNode_st* n : g->nodes) release_node(n);
  delete g;
}

// Copies nodes first and edges second, and returns nullptr when memory runs out. The caller holds
// graph_mutex and sets in_node on the result if something other than the program is to own it.
cudaGraph_t clone_graph(const CUgraph_st* g) {
  std::unique_ptr<CUgraph_st> c;
  try {
    c.reset(new CUgraph_st);
    // Copied nodes keep their ids, so the counter is carried over too; a node added to the clone
    // then gets an id that no copy has.
    c->next_id = g->next_id;
    // Kept for comparison with a node's graph, so that lookups through copies accept only nodes of
    // the graph that was cloned.
    c->original = g;
    table().graphs.insert(c.get());
    for (const CUgraphNode_st* n : g->nodes) {
      std::unique_ptr<CUgraphNode_st> m(new CUgraphNode_st{c.get(), n->type, n->id, n->work});
      // The copied work still points to the source node's child graph. It is cleared at once and
      // then replaced by a clone, so that two nodes do not own one child.
      m->work.child = nullptr;
      m->enabled = n->enabled;
      if (n->work.child != nullptr) {
        m->work.child = clone_graph(n->work.child);
        // The nested call reports failure as nullptr; turning it back into an exception sends it
        // to the one handler that takes down the partly built clone.
        if (m->work.child == nullptr) throw std::bad_alloc();
        m->work.child->in_node = true;
      }
      table().nodes.insert(m.get());
      c->copies[n] = m.get();
      c->nodes.push_back(m.release());
    }
    // A second pass is needed because cudaGraphAddDependencies can make an earlier node depend on
    // a later one, whose copy would not exist yet during the first pass. Dependencies keep their
    // order, so in and in_data of a copy match the source.
    for (const CUgraphNode_st* n : g->nodes) {
      CUgraphNode_st* m = c->copies[n];
      for (std::size_t i = 0; i < n->in.size(); ++i) link(c->copies[n->in[i]], m, n->in_data[i]);
    }
  } catch (const std::bad_alloc&) {
    if (c) destroy_graph(c.release());
    return nullptr;
  }
  return c.release();
}

bool topological_order(const CUgraph_st* g, std::vector<CUgraphNode_st*>* order) {
  // Kahn's order over the nodes in creation order: a node is taken when its dependencies are.
  std::unordered_map<const CUgraphNode_st*, std::size_t> waiting;
  // Serves as the queue and is read by index, since it grows during the walk and iterators into it
  // could become invalid.
  std::vector<CUgraphNode_st*> ready;
  for (CUgraphNode_st* n : g->nodes) {
    waiting[n] = n->in.size();
    if (n->in.empty()) ready.push_back(n);
  }
  order->clear();
  for (std::size_t i = 0; i < ready.size(); ++i) {
    CUgraphNode_st* n = ready[i];
    order->push_back(n);
    for (CUgraphNode_st* m : n->out) {
      // Counts down one edge at a time, which works because an edge is held once. With A to B, A
      // to C, B to D and C to D, D starts at 2, falls to 1 after B and to 0 after C, giving the
      // order A, B, C, D.
      if (--waiting[m] == 0) ready.push_back(m);
    }
  }
  // Nodes on a cycle, and those behind it, never fall to zero and are left out, so a short order
  // means a cycle. An empty graph gives an empty order and true.
  return order->size() == g->nodes.size();
}

// Stores the run order in g and, recursively, in its child graphs, as run_graph reads a child's
// own order. It must be called again if nodes or edges change; the graphs it is used on are closed
// to such changes by in_node.
bool plan_graph(CUgraph_st* g) {
  if (!topological_order(g, &g->order)) return false;
  for (CUgraphNode_st* n : g->nodes) {
    if (n->work.child != nullptr && !plan_graph(n->work.child)) return false;
  }
  return true;
}

// Makes a kernel node's work independent of the caller: finds the registration, takes a copy of
// the arguments and points kernelParams to that copy. Must run before the work is stored in a
// node, since run_node reads both record and kernelParams.
cudaError_t copy_kernel_arguments(node_work& w) {
  w.launch.reset();  // new parameters replace a captured launch
  cudaKernelNodeParams& k = w.kernel;
  const detail::kernel_record* r = k.func != nullptr ? detail::find_kernel(k.func) : nullptr;
  if (r == nullptr) return cudaErrorInvalidDeviceFunction;
  // Arguments are taken through kernelParams only, so extra must be null. kernelParams may be null
  // only for a kernel without parameters.
  if (k.extra != nullptr || (r->parameters > 0 && k.kernelParams == nullptr)) {
    return cudaErrorInvalidValue;
  }
  try {
    // The copy is finished before the old arguments are let go, so parameters read from a node,
    // which point to that node's own arguments, can be passed back to it.
    w.arguments = r->copy_arguments(k.kernelParams);
  } catch (const std::bad_alloc&) {
    return cudaErrorMemoryAllocation;
  }
  k.kernelParams = w.arguments.get();
  w.record = r;
  return cudaSuccess;
}

// The checks that need only the work itself, shared by adding, setting and updating nodes. It
// changes nothing and does not look at handles; whether a child graph is live is checked in
// add_node.
cudaError_t check_node_work(cudaGraphNodeType type, const node_work& w) {
  switch (type) {
    case cudaGraphNodeTypeKernel:
      // A captured launch carries its own configuration and kernel, so the kernel parameters are
      // not needed and may be empty.
      if (w.launch != nullptr) return cudaSuccess;
      if (w.kernel.func == nullptr) return cudaErrorInvalidDeviceFunction;
      if (w.kernel.extra != nullptr) return cudaErrorInvalidValue;
      return cudaSuccess;
    case cudaGraphNodeTypeMemcpy: {
      if (w.is_symbol_copy) return cudaSuccess;  // checked as the copy runs
      const cudaMemcpy3DParms& p = w.copy;
      // The cast turns a negative kind into a large number, so one comparison refuses values on
      // both sides of the range.
      if (static_cast<unsigned>(p.kind) > cudaMemcpyDefault) {
        return cudaErrorInvalidMemcpyDirection;
      }
      const cudaExtent& e = p.extent;
      // An empty copy is an error here, so a 1D copy node with a count of 0 cannot be made either.
      if (e.width == 0 || e.height == 0 || e.depth == 0) return cudaErrorInvalidValue;
      // Each side is an array or memory, not both; copies with an array are checked as they run.
      if ((p.srcArray != nullptr) == (p.srcPtr.ptr != nullptr) ||
          (p.dstArray != nullptr) == (p.dstPtr.ptr != nullptr)) {
        return cudaErrorInvalidValue;
      }
      // Pitches and sizes below describe memory, so they are not looked at as soon as one side is
      // an array.
      if (p.srcArray != nullptr || p.dstArray != nullptr) return cudaSuccess;
      // Pitch matters only when there is a second row or slice to step to. With width 64, x offset
      // 8 and pitch 64, two rows need 72 bytes and fail, while a single row passes.
      const bool rows = e.height > 1 || e.depth > 1;
      if (rows &&
          (p.srcPos.x + e.width > p.srcPtr.pitch || p.dstPos.x + e.width > p.dstPtr.pitch)) {
        return cudaErrorInvalidPitchValue;
      }
      // ysize is the number of rows from one slice to the next, so it matters only with more than
      // one slice. A height of 4 from y offset 1 needs 5 rows, and an ysize of 4 is refused.
      if (e.depth > 1 &&
          (p.srcPos.y + e.height > p.srcPtr.ysize || p.dstPos.y + e.height > p.dstPtr.ysize)) {
        return cudaErrorInvalidValue;
      }
      return cudaSuccess;
    }
    case cudaGraphNodeTypeMemset: {
      const cudaMemsetParams& p = w.memset;
      const unsigned es = p.elementSize;
      if (p.dst == nullptr || (es != 1 && es != 2 && es != 4)) return cudaErrorInvalidValue;
      // width is in elements: 10 elements of 4 bytes need a pitch of at least 40 when there are
      // several rows. With one row the pitch is not checked.
      if (p.height > 1 && p.width * es > p.pitch) return cudaErrorInvalidValue;
      return cudaSuccess;
    }
    case cudaGraphNodeTypeHost:
      return w.host.fn != nullptr ? cudaSuccess : cudaErrorInvalidValue;
    case cudaGraphNodeTypeWaitEvent:
    case cudaGraphNodeTypeEventRecord:
      return w.event != nullptr ? cudaSuccess : cudaErrorInvalidResourceHandle;
    case cudaGraphNodeTypeMemFree:
      return w.free_ptr != nullptr ? cudaSuccess : cudaErrorInvalidValue;
    case cudaGraphNodeTypeGraph:
    case cudaGraphNodeTypeEmpty:
    case cudaGraphNodeTypeMemAlloc:
      return cudaSuccess;
    default:
      return cudaErrorInvalidValue;
  }
}

namespace {

// The checks of every cudaGraphAdd*Node call, then the node. Caller holds the lock.
cudaError_t add_node(cudaGraphNode_t* out, cudaGraph_t graph, const cudaGraphNode_t* deps,
                     const cudaGraphEdgeData* data, std::size_t ndeps, cudaGraphNodeType type,
                     node_work work) {
  // A graph owned by a node or an executable graph takes no new nodes.
  if (out == nullptr || !live_graph(graph) || graph->in_node) return cudaErrorInvalidValue;
  if (ndeps != 0 && deps == nullptr) return cudaErrorInvalidValue;
  for (std::size_t i = 0; i < ndeps; ++i) {
    // The dependency must belong to this very graph; a node of a clone or of a child graph is
    // refused although it is live.
    if (!live_node(deps[i]) || deps[i]->graph != graph) return cudaErrorInvalidValue;
    if (data != nullptr && !zero_edge(data[i])) return cudaErrorInvalidValue;
    // Refuses a dependency listed twice. Other code relies on an edge being held once, such as the
    // comparison of edges in same_topology. The search is quadratic in the number of dependencies.
    for (std::size_t j = 0; j < i; ++j) {
      if (deps[j] == deps[i]) return cudaErrorInvalidValue;
    }
  }
  // A captured launch is left alone, because copy_kernel_arguments would drop it.
  if (type == cudaGraphNodeTypeKernel && work.launch == nullptr) {
    if (const cudaError_t e = copy_kernel_arguments(work)) return e;
  }
  if (const cudaError_t e = check_node_work(type, work)) return e;
  std::unique_ptr<CUgraphNode_st> n;
  try {
    if (type == cudaGraphNodeTypeGraph) {
      // The child is cloned, so later changes to the program's graph do not reach the node. The
      // clone is made before the node joins graph, so a graph can even be given as its own child
      // without looping.
      if (!live_graph(work.child) || has_memory_nodes(work.child)) return cudaErrorInvalidValue;
      work.child = clone_graph(work.child);
      if (work.child == nullptr) return cudaErrorMemoryAllocation;
      work.child->in_node = true;
    }
    n.reset(new CUgraphNode_st{graph, type, graph->next_id, std::move(work)});
    // What can run out of memory is done before the graph is changed: room is reserved for the
    // node and for both ends of its edges. The linking further down then only fills reserved
    // space, and a failure here leaves no half-linked node.
    graph->nodes.reserve(graph->nodes.size() + 1);
    n->in.reserve(ndeps);
    n->in_data.reserve(ndeps);
    for (std::size_t i = 0; i < ndeps; ++i) deps[i]->out.reserve(deps[i]->out.size() + 1);
    // The last step that can throw, so a node given up in the handler is not in the set.
    table().nodes.insert(n.get());
  } catch (const std::bad_alloc&) {
    // The cloned child has one of two owners by now: the node, if it was made, as work was moved
    // into it, or else still work. Neither frees the child by itself, so it is destroyed here.
    if (n) {
      if (n->work.child != nullptr) destroy_graph(n->work.child);
    } else if (type == cudaGraphNodeTypeGraph && work.child != nullptr) {
      destroy_graph(work.child);
    }
    return cudaErrorMemoryAllocation;
  }
  // Counts up only, so the id of a destroyed node is not given out again in this graph.
  ++graph->next_id;
  // Only zero edge data gets past the checks above, so a zero record stands for what the caller
  // passed.
  for (std::size_t i = 0; i < ndeps; ++i) link(deps[i], n.get(), cudaGraphEdgeData{});
  graph->nodes.push_back(n.get());
  *out = n.release();
  return cudaSuccess;
}

// The public way in for nodes without edge data: counts the call, takes the lock and passes a
// failure through fail. Callers must not hold the lock or have counted the call already.
cudaError_t add(cudaGraphNode_t* out, cudaGraph_t graph, const cudaGraphNode_t* deps,
                std::size_t ndeps, cudaGraphNodeType type, node_work work) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  const cudaError_t e = add_node(out, graph, deps, nullptr, ndeps, type, std::move(work));
  return e != cudaSuccess ? fail(e) : e;
}

}  // namespace

// Describes count bytes as a single row, so linear and 3D copies share one node record. A count of
// 100 gives pitch 100, ysize 1 and extent (100, 1, 1).
cudaMemcpy3DParms linear_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  cudaMemcpy3DParms p{};
  p.srcPtr = cudaPitchedPtr{const_cast<void*>(src), count, count, 1};
  p.dstPtr = cudaPitchedPtr{dst, count, count, 1};
  p.extent = cudaExtent{count, 1, 1};
  p.kind = kind;
  return p;
}

// Goes past add, so it neither counts a call nor locks nor calls fail; the caller must hold
// graph_mutex and deal with the returned error.
cudaError_t add_captured_node(cudaGraphNode_t* out, cudaGraph_t g,
                              const std::vector<cudaGraphNode_t>& deps, cudaGraphNodeType type,
                              node_work work) {
  return add_node(out, g, deps.data(), nullptr, deps.size(), type, std::move(work));
}

namespace {

// A getter or setter of one node type: f(node) under the lock, for a live node of that type.
template <class F>
cudaError_t with_node(cudaGraphNode_t node, cudaGraphNodeType type, F f) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (!live_node(node) || node->type != type) return fail(cudaErrorInvalidValue);
  // f returns a plain code and leaves fail to this function. It runs with the mutex held, so it
  // must not call a public graph function.
  const cudaError_t e = f(node);
  return e != cudaSuccess ? fail(e) : e;
}

// Changes a node's work as a whole or not at all: change edits a copy, the checks run on that
// copy, and it is moved into the node only when they pass. in_node is not looked at, so parameters
// of nodes inside a child graph can be set as well.
template <class F>
cudaError_t set_work(cudaGraphNode_t node, cudaGraphNodeType type, F change) {
  return with_node(node, type, [&](cudaGraphNode_t n) {
    node_work w = n->work;
    // Taken out while change runs and put back from the node below, so the edit cannot swap the
    // graph the node owns.
    w.child = nullptr;
    change(w);
    if (type == cudaGraphNodeTypeKernel) {
      if (const cudaError_t e = copy_kernel_arguments(w)) return e;
    }
    if (const cudaError_t e = check_node_work(type, w)) return e;
    w.child = n->work.child;
    n->work = std::move(w);
    return cudaSuccess;
  });
}

// Fills a query's array: with a null array only the count; else up to *count entries, the rest
// of a longer array null.
template <class T>
void answer(const std::vector<T>& items, T* out, std::size_t* count) {
  // *count is the array's room on entry and the full number of items on return. With 3 items, room
  // for 5 gives 3 items and 2 nulls, and room for 2 gives the first 2; both return 3.
  if (out != nullptr) {
    for (std::size_t i = 0; i < *count; ++i) out[i] = i < items.size() ? items[i] : T{};
  }
  *count = items.size();
}

// The same filling for edge data, with count passed by value: the caller's count is written by
// answer, not here.
void edge_answer(const std::vector<cudaGraphEdgeData>& items, cudaGraphEdgeData* out,
                 std::size_t count) {
  if (out == nullptr) return;
  for (std::size_t i = 0; i < count; ++i)
    out[i] = i < items.size() ? items[i] : cudaGraphEdgeData{};
}

}  // namespace
}  // namespace internal

namespace detail {
cudaError_t add_symbol_copy_node(cudaGraphNode_t* node, cudaGraph_t graph,
                                 const cudaGraphNode_t* deps, std::size_t ndeps, void* symbol,
                                 std::size_t symbol_size, void* other, std::size_t count,
                                 std::size_t offset, cudaMemcpyKind kind, bool to_symbol) {
  internal::node_work w;
  w.is_symbol_copy = true;
  w.symbol = internal::symbol_copy{symbol, symbol_size, other, count, offset, kind, to_symbol};
  // offset is tested first, so the subtraction cannot wrap, and no sum is formed that could
  // overflow. With a symbol of 100 bytes and offset 40, a count of 60 passes and 70 fails.
  if (offset > symbol_size || count > symbol_size - offset) {
    // Counted here because add, which counts the other calls, is not reached.
    internal::count_call();
    return internal::fail(cudaErrorInvalidValue);
  }
  return internal::add(node, graph, deps, ndeps, cudaGraphNodeTypeMemcpy, std::move(w));
}
}  // namespace detail
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::add;
using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::graph_mutex;
using kivcu_hostrt::internal::live_graph;
using kivcu_hostrt::internal::live_node;
using kivcu_hostrt::internal::node_work;
using kivcu_hostrt::internal::set_work;
using kivcu_hostrt::internal::with_node;

cudaError_t cudaGraphCreate(cudaGraph_t* pGraph, unsigned int flags) {
  count_call();
  if (pGraph == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
  std::lock_guard<std::mutex> lock(graph_mutex());
  try {
    std::unique_ptr<CUgraph_st> g(new CUgraph_st);
    // The set takes the pointer while the unique_ptr still owns the graph, so the graph is freed
    // if the insertion runs out of memory.
    kivcu_hostrt::internal::table().graphs.insert(g.get());
    *pGraph = g.release();
  } catch (const std::bad_alloc&) {
    return fail(cudaErrorMemoryAllocation);
  }
  return cudaSuccess;
}

cudaError_t cudaGraphDestroy(cudaGraph_t graph) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  // A child graph or an executable graph's copy is freed by its owner, so the program may not
  // destroy it. Executable graphs made from this graph have their own copy and stay usable.
  if (!live_graph(graph) || graph->in_node) return fail(cudaErrorInvalidValue);
  kivcu_hostrt::internal::destroy_graph(graph);
  return cudaSuccess;
}

cudaError_t cudaGraphClone(cudaGraph_t* pGraphClone, cudaGraph_t originalGraph) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  // in_node is not checked: the program may clone a child graph it got from a node, and the clone
  // is then its own to change and destroy.
  if (pGraphClone == nullptr || !live_graph(originalGraph)) return fail(cudaErrorInvalidValue);
  const cudaGraph_t c = kivcu_hostrt::internal::clone_graph(originalGraph);
  if (c == nullptr) return fail(cudaErrorMemoryAllocation);
  *pGraphClone = c;
  return cudaSuccess;
}

cudaError_t cudaGraphNodeFindInClone(cudaGraphNode_t* pNode, cudaGraphNode_t originalNode,
                                     cudaGraph_t clonedGraph) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (pNode == nullptr || !live_graph(clonedGraph) || !live_node(originalNode)) {
    return fail(cudaErrorInvalidValue);
  }
  // A pointer lookup only; the match counts just if the clone was made from the node's graph. The
  // copy must also still be live, because destroying a node of the clone does not remove it from
  // copies.
  const auto it = clonedGraph->copies.find(originalNode);
  if (clonedGraph->original != originalNode->graph || it == clonedGraph->copies.end() ||
      !live_node(it->second)) {
    return fail(cudaErrorInvalidValue);
  }
  *pNode = it->second;
  return cudaSuccess;
}

cudaError_t cudaGraphNodeGetType(cudaGraphNode_t node, cudaGraphNodeType* pType) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (pType == nullptr || !live_node(node)) return fail(cudaErrorInvalidValue);
  *pType = node->type;
  return cudaSuccess;
}

cudaError_t cudaGraphDestroyNode(cudaGraphNode_t node) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  // Nodes of child graphs and executable copies cannot be destroyed one by one.
  if (!live_node(node) || node->graph->in_node) return fail(cudaErrorInvalidValue);
  // Edges are recorded at both ends, so the node is taken out of its neighbours' lists before it
  // is freed. Its dependencies and dependents are not joined: with A to B to C, destroying B
  // leaves A and C unordered.
  for (CUgraphNode_st* d : node->in) d->out.erase(std::find(d->out.begin(), d->out.end(), node));
  for (CUgraphNode_st* d : node->out) {
    // The position is found once and used for both lists, which keeps in and in_data in step.
    const auto at = std::find(d->in.begin(), d->in.end(), node) - d->in.begin();
    d->in.erase(d->in.begin() + at);
    d->in_data.erase(d->in_data.begin() + at);
  }
  auto& nodes = node->graph->nodes;
  nodes.erase(std::find(nodes.begin(), nodes.end(), node));
  kivcu_hostrt::internal::release_node(node);
  return cudaSuccess;
}

// ---- nodes by type ----------------------------------------------------------------------------

cudaError_t cudaGraphAddKernelNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                   const cudaGraphNode_t* pDependencies,
                                   std::size_t numDependencies,
                                   const cudaKernelNodeParams* pNodeParams) {
  // Counted here because add, which counts the other calls, is not reached; the null checks of the
  // getters and setters below follow the same pattern.
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  node_work w;
  w.kernel = *pNodeParams;
  return add(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeKernel,
             std::move(w));
}
cudaError_t cudaGraphKernelNodeGetParams(cudaGraphNode_t node, cudaKernelNodeParams* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  // The kernelParams handed out points to the arguments the node holds, not to the buffer the
  // program first passed.
  return with_node(node, cudaGraphNodeTypeKernel, [&](cudaGraphNode_t n) {
    *pNodeParams = n->work.kernel;
    return cudaSuccess;
  });
}
cudaError_t cudaGraphKernelNodeSetParams(cudaGraphNode_t node,
                                         const cudaKernelNodeParams* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  // If the node came from a captured launch, copy_kernel_arguments drops that launch, and the node
  // runs the new parameters from then on.
  return set_work(node, cudaGraphNodeTypeKernel, [&](node_work& w) { w.kernel = *pNodeParams; });
}

cudaError_t cudaGraphAddMemcpyNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                   const cudaGraphNode_t* pDependencies,
                                   std::size_t numDependencies,
                                   const cudaMemcpy3DParms* pCopyParams) {
  if (pCopyParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  node_work w;
  w.copy = *pCopyParams;
  return add(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeMemcpy,
             std::move(w));
}
cudaError_t cudaGraphAddMemcpyNode1D(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                     const cudaGraphNode_t* pDependencies,
                                     std::size_t numDependencies, void* dst, const void* src,
                                     std::size_t count, cudaMemcpyKind kind) {
  const cudaMemcpy3DParms p = kivcu_hostrt::internal::linear_copy(dst, src, count, kind);
  return cudaGraphAddMemcpyNode(pGraphNode, graph, pDependencies, numDependencies, &p);
}
cudaError_t cudaGraphMemcpyNodeGetParams(cudaGraphNode_t node, cudaMemcpy3DParms* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return with_node(node, cudaGraphNodeTypeMemcpy, [&](cudaGraphNode_t n) {
    *pNodeParams = n->work.copy;
    return cudaSuccess;
  });
}
cudaError_t cudaGraphMemcpyNodeSetParams(cudaGraphNode_t node,
                                         const cudaMemcpy3DParms* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return set_work(node, cudaGraphNodeTypeMemcpy, [&](node_work& w) {
    w.copy = *pNodeParams;
    // Clears the mark of a symbol copy; otherwise the checks and the launch would skip the new
    // parameters.
    w.is_symbol_copy = false;
  });
}
cudaError_t cudaGraphMemcpyNodeSetParams1D(cudaGraphNode_t node, void* dst, const void* src,
                                           std::size_t count, cudaMemcpyKind kind) {
  const cudaMemcpy3DParms p = kivcu_hostrt::internal::linear_copy(dst, src, count, kind);
  return cudaGraphMemcpyNodeSetParams(node, &p);
}

cudaError_t cudaGraphAddMemsetNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                   const cudaGraphNode_t* pDependencies,
                                   std::size_t numDependencies,
                                   const cudaMemsetParams* pMemsetParams) {
  if (pMemsetParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  node_work w;
  w.memset = *pMemsetParams;
  return add(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeMemset,
             std::move(w));
}
cudaError_t cudaGraphMemsetNodeGetParams(cudaGraphNode_t node, cudaMemsetParams* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return with_node(node, cudaGraphNodeTypeMemset, [&](cudaGraphNode_t n) {
    *pNodeParams = n->work.memset;
    return cudaSuccess;
  });
}
cudaError_t cudaGraphMemsetNodeSetParams(cudaGraphNode_t node,
                                         const cudaMemsetParams* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return set_work(node, cudaGraphNodeTypeMemset, [&](node_work& w) { w.memset = *pNodeParams; });
}

cudaError_t cudaGraphAddHostNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                 const cudaGraphNode_t* pDependencies, std::size_t numDependencies,
                                 const cudaHostNodeParams* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  node_work w;
  w.host = *pNodeParams;
  return add(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeHost,
             std::move(w));
}
cudaError_t cudaGraphHostNodeGetParams(cudaGraphNode_t node, cudaHostNodeParams* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return with_node(node, cudaGraphNodeTypeHost, [&](cudaGraphNode_t n) {
    *pNodeParams = n->work.host;
    return cudaSuccess;
  });
}
cudaError_t cudaGraphHostNodeSetParams(cudaGraphNode_t node,
                                       const cudaHostNodeParams* pNodeParams) {
  if (pNodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return set_work(node, cudaGraphNodeTypeHost, [&](node_work& w) { w.host = *pNodeParams; });
}

// childGraph need not outlive the call, as add_node puts a clone in its place. A null or destroyed
// graph is refused there.
cudaError_t cudaGraphAddChildGraphNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                       const cudaGraphNode_t* pDependencies,
                                       std::size_t numDependencies, cudaGraph_t childGraph) {
  node_work w;
  w.child = childGraph;
  return add(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeGraph,
             std::move(w));
}
// Hands out the node's own clone, not the graph the program gave. The program may not destroy it
// or change its structure, but can set the parameters of its nodes.
cudaError_t cudaGraphChildGraphNodeGetGraph(cudaGraphNode_t node, cudaGraph_t* pGraph) {
  if (pGraph == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return with_node(node, cudaGraphNodeTypeGraph, [&](cudaGraphNode_t n) {
    *pGraph = n->work.child;
    return cudaSuccess;
  });
}

cudaError_t cudaGraphAddEmptyNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                  const cudaGraphNode_t* pDependencies,
                                  std::size_t numDependencies) {
  return add(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeEmpty,
             node_work{});
}

namespace {
// Record and wait nodes both keep their event in the same field, so these three helpers serve
// both, told apart by type.
cudaError_t add_event_node(cudaGraphNode_t* out, cudaGraph_t graph, const cudaGraphNode_t* deps,
                           std::size_t ndeps, cudaEvent_t event, cudaGraphNodeType type) {
  node_work w;
  w.event = event;
  return add(out, graph, deps, ndeps, type, std::move(w));
}
cudaError_t get_event(cudaGraphNode_t node, cudaEvent_t* out, cudaGraphNodeType type) {
  if (out == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return with_node(node, type, [&](cudaGraphNode_t n) {
    *out = n->work.event;
    return cudaSuccess;
  });
}
cudaError_t set_event(cudaGraphNode_t node, cudaEvent_t event, cudaGraphNodeType type) {
  return set_work(node, type, [&](node_work& w) { w.event = event; });
}
}  // namespace

cudaError_t cudaGraphAddEventRecordNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                        const cudaGraphNode_t* pDependencies,
                                        std::size_t numDependencies, cudaEvent_t event) {
  return add_event_node(pGraphNode, graph, pDependencies, numDependencies, event,
                        cudaGraphNodeTypeEventRecord);
}
cudaError_t cudaGraphEventRecordNodeGetEvent(cudaGraphNode_t node, cudaEvent_t* event_out) {
  return get_event(node, event_out, cudaGraphNodeTypeEventRecord);
}
cudaError_t cudaGraphEventRecordNodeSetEvent(cudaGraphNode_t node, cudaEvent_t event) {
  return set_event(node, event, cudaGraphNodeTypeEventRecord);
}
cudaError_t cudaGraphAddEventWaitNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                      const cudaGraphNode_t* pDependencies,
                                      std::size_t numDependencies, cudaEvent_t event) {
  return add_event_node(pGraphNode, graph, pDependencies, numDependencies, event,
                        cudaGraphNodeTypeWaitEvent);
}
cudaError_t cudaGraphEventWaitNodeGetEvent(cudaGraphNode_t node, cudaEvent_t* event_out) {
  return get_event(node, event_out, cudaGraphNodeTypeWaitEvent);
}
cudaError_t cudaGraphEventWaitNodeSetEvent(cudaGraphNode_t node, cudaEvent_t event) {
  return set_event(node, event, cudaGraphNodeTypeWaitEvent);
}

// The memory is allocated as the node is made, not at a launch, so its address is known at once
// and can be used in the parameters of later nodes.
cudaError_t cudaGraphAddMemAllocNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                     const cudaGraphNode_t* pDependencies,
                                     std::size_t numDependencies,
                                     cudaMemAllocNodeParams* nodeParams) {
  // Only pinned allocations on a device are taken, and a size of 0 is refused.
  if (nodeParams == nullptr || nodeParams->bytesize == 0 ||
      nodeParams->poolProps.allocType != cudaMemAllocationTypePinned ||
      nodeParams->poolProps.location.type != cudaMemLocationTypeDevice) {
    return count_call(), fail(cudaErrorInvalidValue);
  }
  int devices = 0;
  cudaGetDeviceCount(&devices);
  const int device = nodeParams->poolProps.location.id;
  if (device < 0 || device >= devices) return count_call(), fail(cudaErrorInvalidDevice);
  int current = 0;
  cudaGetDevice(&current);
  // cudaMalloc allocates on the current device, so the wanted device is made current for the one
  // call and the caller's is put back before the result is looked at.
  cudaSetDevice(device);
  void* p = nullptr;
  const cudaError_t e = cudaMalloc(&p, nodeParams->bytesize);
  cudaSetDevice(current);
  if (e != cudaSuccess) return e;
  node_work w;
  w.alloc = *nodeParams;
  w.alloc.dptr = p;
  // The memory lives as long as a graph holds the node; its release leaves the last error.
  w.allocation = std::shared_ptr<void>(p, [](void* q) {
    const cudaError_t before = kivcu_hostrt::detail::exchange_last_error(cudaSuccess);
    cudaFree(q);
    kivcu_hostrt::detail::exchange_last_error(before);
  });
  // If the node is refused, the moved work is destroyed together with the last reference to the
  // allocation, which frees the memory again.
  const cudaError_t r = add(pGraphNode, graph, pDependencies, numDependencies,
                            cudaGraphNodeTypeMemAlloc, std::move(w));
  // The address is reported only on success, as it has been freed otherwise.
  if (r == cudaSuccess) nodeParams->dptr = p;
  return r;
}
cudaError_t cudaGraphMemAllocNodeGetParams(cudaGraphNode_t node,
                                           cudaMemAllocNodeParams* params_out) {
  if (params_out == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return with_node(node, cudaGraphNodeTypeMemAlloc, [&](cudaGraphNode_t n) {
    *params_out = n->work.alloc;
    return cudaSuccess;
  });
}
// The node only records the pointer. A launch does no work for it, and the memory stays with the
// records that hold the allocation.
cudaError_t cudaGraphAddMemFreeNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                    const cudaGraphNode_t* pDependencies,
                                    std::size_t numDependencies, void* dptr) {
  node_work w;
  w.free_ptr = dptr;
  return add(pGraphNode, graph, pDependencies, numDependencies, cudaGraphNodeTypeMemFree,
             std::move(w));
}
cudaError_t cudaGraphMemFreeNodeGetParams(cudaGraphNode_t node, void* dptr_out) {
  if (dptr_out == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  return with_node(node, cudaGraphNodeTypeMemFree, [&](cudaGraphNode_t n) {
    *static_cast<void**>(dptr_out) = n->work.free_ptr;
    return cudaSuccess;
  });
}

namespace kivcu_hostrt {
namespace internal {
// The node_work of cudaGraphNodeParams; false for a type it cannot make.
bool work_of(const cudaGraphNodeParams& p, node_work* w) {
  switch (p.type) {
    case cudaGraphNodeTypeKernel:
      w->kernel = kernel_params(p.kernel);
      return true;
    case cudaGraphNodeTypeMemcpy:
      w->copy = p.memcpy.copyParams;
      // The copy is already written when nonzero flags are refused, so w is to be used only after
      // a true result.
      return p.memcpy.flags == 0;
    case cudaGraphNodeTypeMemset:
      // Copied as bytes because the union's member is a structure of another type; this relies on
      // both beginning with the same layout.
      std::memcpy(&w->memset, &p.memset, sizeof w->memset);
      return true;
    case cudaGraphNodeTypeHost:
      w->host = cudaHostNodeParams{p.host.fn, p.host.userData};
      return true;
    case cudaGraphNodeTypeGraph:
      w->child = p.graph.graph;
      // Only the ownership that clones is taken, which matches add_node, where a child graph is
      // copied and the program's stays its own.
      return p.graph.ownership == cudaGraphChildGraphOwnershipClone;
    case cudaGraphNodeTypeEmpty:
      return true;
    case cudaGraphNodeTypeWaitEvent:
      w->event = p.eventWait.event;
      return true;
    case cudaGraphNodeTypeEventRecord:
      w->event = p.eventRecord.event;
      return true;
    case cudaGraphNodeTypeMemFree:
      w->free_ptr = p.free.dptr;
      return true;
    default:
      // Allocation nodes end up here; cudaGraphAddNode handles them before calling this function,
      // and cudaGraphNodeSetParams refuses them.
      return false;
  }
}
}  // namespace internal
}  // namespace kivcu_hostrt

cudaError_t cudaGraphAddNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                             const cudaGraphNode_t* pDependencies,
                             const cudaGraphEdgeData* dependencyData, std::size_t numDependencies,
                             cudaGraphNodeParams* nodeParams) {
  if (nodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  // Allocation nodes have a path of their own because the memory must be obtained first and its
  // address returned in nodeParams.
  if (nodeParams->type == cudaGraphNodeTypeMemAlloc) {
    cudaMemAllocNodeParams a;
    std::memcpy(&a, &nodeParams->alloc, sizeof a);
    // cudaGraphAddMemAllocNode takes no edge data, so nonzero data is refused here and not
    // silently dropped.
    if (dependencyData != nullptr) {
      for (std::size_t i = 0; i < numDependencies; ++i) {
        if (!kivcu_hostrt::internal::zero_edge(dependencyData[i])) {
          return count_call(), fail(cudaErrorInvalidValue);
        }
      }
    }
    const cudaError_t e =
        cudaGraphAddMemAllocNode(pGraphNode, graph, pDependencies, numDependencies, &a);
    if (e == cudaSuccess) nodeParams->alloc.dptr = a.dptr;
    return e;
  }
  node_work w;
  if (!kivcu_hostrt::internal::work_of(*nodeParams, &w)) {
    return count_call(), fail(cudaErrorInvalidValue);
  }
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  // Calls add_node directly, as add has no place for edge data; that is why the counting, the lock
  // and fail appear here.
  const cudaError_t e = kivcu_hostrt::internal::add_node(
      pGraphNode, graph, pDependencies, dependencyData, numDependencies, nodeParams->type, w);
  return e != cudaSuccess ? fail(e) : e;
}

cudaError_t cudaGraphNodeSetParams(cudaGraphNode_t node, cudaGraphNodeParams* nodeParams) {
  if (nodeParams == nullptr) return count_call(), fail(cudaErrorInvalidValue);
  node_work given;
  if (!kivcu_hostrt::internal::work_of(*nodeParams, &given) ||
      nodeParams->type == cudaGraphNodeTypeGraph) {
    return count_call(), fail(cudaErrorInvalidValue);
  }
  return set_work(node, nodeParams->type, [&](node_work& w) {
    // The node's work is replaced whole, so the allocation and its description are carried over
    // first. Fields that given did not set return to their defaults.
    given.allocation = w.allocation;
    given.alloc = w.alloc;
    w = given;
  });
}

// ---- edges and queries ------------------------------------------------------------------------

cudaError_t cudaGraphGetNodes(cudaGraph_t graph, cudaGraphNode_t* nodes, std::size_t* numNodes) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (numNodes == nullptr || !live_graph(graph)) return fail(cudaErrorInvalidValue);
  // Nodes come out in the order they were created, without those destroyed since.
  kivcu_hostrt::internal::answer<cudaGraphNode_t>(graph->nodes, nodes, numNodes);
  return cudaSuccess;
}

cudaError_t cudaGraphGetRootNodes(cudaGraph_t graph, cudaGraphNode_t* pRootNodes,
                                  std::size_t* pNumRootNodes) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (pNumRootNodes == nullptr || !live_graph(graph)) return fail(cudaErrorInvalidValue);
  std::vector<cudaGraphNode_t> roots;
  for (CUgraphNode_st* n : graph->nodes) {
    if (n->in.empty()) roots.push_back(n);
  }
  kivcu_hostrt::internal::answer(roots, pRootNodes, pNumRootNodes);
  return cudaSuccess;
}

cudaError_t cudaGraphGetEdges(cudaGraph_t graph, cudaGraphNode_t* from, cudaGraphNode_t* to,
                              cudaGraphEdgeData* edgeData, std::size_t* numEdges) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  // from and to must be given together or both left null, and edge data can be asked for only
  // along with them.
  if (numEdges == nullptr || !live_graph(graph) || (from == nullptr) != (to == nullptr) ||
      (edgeData != nullptr && from == nullptr)) {
    return fail(cudaErrorInvalidValue);
  }
  std::vector<cudaGraphNode_t> f, t;
  std::vector<cudaGraphEdgeData> d;
  // Edges are gathered from the dependency side, grouped by the dependent node in creation order.
  // The three lists grow together, so one index names the same edge in each.
  for (CUgraphNode_st* n : graph->nodes) {
    for (std::size_t i = 0; i < n->in.size(); ++i) {
      f.push_back(n->in[i]);
      t.push_back(n);
      d.push_back(n->in_data[i]);
    }
  }
  std::size_t count = *numEdges;
  kivcu_hostrt::internal::answer(f, from, &count);
  // answer has overwritten count with the total, so the room given by the caller is put back
  // before the second array. *numEdges itself is changed only after the edge data is filled.
  count = *numEdges;
  kivcu_hostrt::internal::answer(t, to, &count);
  kivcu_hostrt::internal::edge_answer(d, edgeData, *numEdges);
  *numEdges = f.size();
  return cudaSuccess;
}

namespace {
// Lists either side of a node, the dependencies or the dependents, with the matching edge data.
cudaError_t neighbours(cudaGraphNode_t node, cudaGraphNode_t* out, cudaGraphEdgeData* data,
                       std::size_t* count, bool dependencies) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (count == nullptr || !live_node(node) || (data != nullptr && out == nullptr)) {
    return fail(cudaErrorInvalidValue);
  }
  std::vector<cudaGraphEdgeData> d;
  if (dependencies) {
    d = node->in_data;
  } else {
    for (CUgraphNode_st* m : node->out) {
      // out holds no data, so the edge's record is looked up at the dependent node, at the
      // position where it lists this node. Edges are entered at both ends, so the search finds it.
      d.push_back(m->in_data[std::find(m->in.begin(), m->in.end(), node) - m->in.begin()]);
    }
  }
  // Must come before answer, which replaces *count, the room in the arrays, with the number of
  // neighbours.
  kivcu_hostrt::internal::edge_answer(d, data, *count);
  kivcu_hostrt::internal::answer<cudaGraphNode_t>(dependencies ? node->in : node->out, out, count);
  return cudaSuccess;
}

// Checks the edges of cudaGraphAddDependencies / RemoveDependencies. Caller holds the lock.
cudaError_t check_edges(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                        const cudaGraphEdgeData* data, std::size_t n) {
  if (!live_graph(graph) || graph->in_node) return cudaErrorInvalidValue;
  if (n != 0 && (from == nullptr || to == nullptr)) return cudaErrorInvalidValue;
  for (std::size_t i = 0; i < n; ++i) {
    // Both ends must be live nodes of this graph, and an edge from a node to itself is refused.
    // Whether an edge exists already, or is listed twice, is left to the callers.
    if (!live_node(from[i]) || !live_node(to[i]) || from[i]->graph != graph ||
        to[i]->graph != graph || from[i] == to[i]) {
      return cudaErrorInvalidValue;
    }
    if (data != nullptr && !kivcu_hostrt::internal::zero_edge(data[i])) {
      return cudaErrorInvalidValue;
    }
  }
  return cudaSuccess;
}
}  // namespace

cudaError_t cudaGraphNodeGetDependencies(cudaGraphNode_t node, cudaGraphNode_t* pDependencies,
                                         cudaGraphEdgeData* edgeData,
                                         std::size_t* pNumDependencies) {
  return neighbours(node, pDependencies, edgeData, pNumDependencies, true);
}
cudaError_t cudaGraphNodeGetDependentNodes(cudaGraphNode_t node, cudaGraphNode_t* pDependentNodes,
                                           cudaGraphEdgeData* edgeData,
                                           std::size_t* pNumDependentNodes) {
  return neighbours(node, pDependentNodes, edgeData, pNumDependentNodes, false);
}

cudaError_t cudaGraphAddDependencies(cudaGraph_t graph, const cudaGraphNode_t* from,
                                     const cudaGraphNode_t* to, const cudaGraphEdgeData* edgeData,
                                     std::size_t numDependencies) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (const cudaError_t e = check_edges(graph, from, to, edgeData, numDependencies)) {
    return fail(e);
  }
  std::size_t added = 0;
  cudaError_t e = cudaSuccess;
  try {
    // added is the number of edges linked so far, which is what the undoing below counts back
    // from.
    for (; added < numDependencies; ++added) {
      CUgraphNode_st* f = from[added];
      CUgraphNode_st* t = to[added];
      // A repeated edge, or one that closes a cycle, fails with the earlier ones undone.
      if (std::find(t->in.begin(), t->in.end(), f) != t->in.end() ||
          kivcu_hostrt::internal::reaches(t, f)) {
        e = cudaErrorInvalidValue;
        break;
      }
      kivcu_hostrt::internal::link(f, t, cudaGraphEdgeData{});
    }
  } catch (const std::bad_alloc&) {
    e = cudaErrorMemoryAllocation;
  }
  if (e == cudaSuccess) return e;
  // Goes backwards because link appends: the newest edge is at the end of its lists, so pop_back
  // takes out just that one. The edge that was refused was not linked and is not counted.
  while (added-- > 0) {
    CUgraphNode_st* f = from[added];
    CUgraphNode_st* t = to[added];
    f->out.pop_back();
    t->in.pop_back();
    t->in_data.pop_back();
  }
  return fail(e);
}

cudaError_t cudaGraphRemoveDependencies(cudaGraph_t graph, const cudaGraphNode_t* from,
                                        const cudaGraphNode_t* to,
                                        const cudaGraphEdgeData* edgeData,
                                        std::size_t numDependencies) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (const cudaError_t e = check_edges(graph, from, to, edgeData, numDependencies)) {
    return fail(e);
  }
  // Looks for the listed edges before the first is removed, so naming one that does not exist
  // leaves the graph as it was.
  for (std::size_t i = 0; i < numDependencies; ++i) {
    if (std::find(to[i]->in.begin(), to[i]->in.end(), from[i]) == to[i]->in.end()) {
      return fail(cudaErrorInvalidValue);
    }
  }
  for (std::size_t i = 0; i < numDependencies; ++i) {
    CUgraphNode_st* f = from[i];
    CUgraphNode_st* t = to[i];
    // One position serves both lists of the dependent node, as in and in_data are parallel; the
    // other end has only out to clear.
    const auto at = std::find(t->in.begin(), t->in.end(), f) - t->in.begin();
    t->in.erase(t->in.begin() + at);
    t->in_data.erase(t->in_data.begin() + at);
    f->out.erase(std::find(f->out.begin(), f->out.end(), t));
  }
  return cudaSuccess;
}

// ---- the DOT print ----------------------------------------------------------------------------

namespace {

const char* type_name(cudaGraphNodeType t) {
  switch (t) {
    case cudaGraphNodeTypeKernel:
      return "KERNEL";
    case cudaGraphNodeTypeMemcpy:
      return "MEMCPY";
    case cudaGraphNodeTypeMemset:
      return "MEMSET";
    case cudaGraphNodeTypeHost:
      return "HOST";
    case cudaGraphNodeTypeGraph:
      return "CHILD_GRAPH";
    case cudaGraphNodeTypeEmpty:
      return "EMPTY";
    case cudaGraphNodeTypeWaitEvent:
      return "EVENT_WAIT";
    case cudaGraphNodeTypeEventRecord:
      return "EVENT_RECORD";
    case cudaGraphNodeTypeMemAlloc:
      return "MEM_ALLOC";
    case cudaGraphNodeTypeMemFree:
      return "MEM_FREE";
    default:
      return "UNKNOWN";
  }
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...) {
  // vsnprintf writes at most 256 bytes with the terminator, so longer text is cut at 255
  // characters. Labels are built from several calls, and the limit applies to each call, not to
  // the whole label.
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// The parameters of a node for its label, as flags ask for them ("\n"-separated).
std::string details(const CUgraphNode_st* n, unsigned int flags) {
  // The verbose flag stands in for the individual flags below.
  const bool all = (flags & cudaGraphDebugDotFlagsVerbose) != 0;
  const node_work& w = n->work;
  std::string s;
  if (all || (flags & cudaGraphDebugDotFlagsHandles) != 0) {
    // The doubled backslash puts a backslash and an n into the output, which DOT shows as a line
    // break inside the label; a real newline would break the line in the file.
    s += text("\\nnode handle: %p", static_cast<const void*>(n));
  }
  switch (n->type) {
    case cudaGraphNodeTypeKernel:
      if (all || (flags & cudaGraphDebugDotFlagsKernelNodeParams) != 0) {
        const cudaKernelNodeParams& k = w.kernel;
        s += text("\\nfunc: %p\\ngridDim: (%u,%u,%u)\\nblockDim: (%u,%u,%u)\\nsharedMemBytes: %u",
                  k.func, k.gridDim.x, k.gridDim.y, k.gridDim.z, k.blockDim.x, k.blockDim.y,
                  k.blockDim.z, k.sharedMemBytes);
      }
      break;
    case cudaGraphNodeTypeMemcpy:
      if (all || (flags & cudaGraphDebugDotFlagsMemcpyNodeParams) != 0) {
        // A symbol copy has its details in the symbol record, so those are printed in place of
        // pointers and an extent.
        if (w.is_symbol_copy) {
          s +=
              text("\\n%s symbol %p\\ncount: %zu\\noffset: %zu", w.symbol.to_symbol ? "to" : "from",
                   w.symbol.symbol, w.symbol.count, w.symbol.offset);
        } else {
          const cudaMemcpy3DParms& p = w.copy;
          s += text("\\nkind: %d\\nsrc: %p pitch %zu\\ndst: %p pitch %zu\\nextent: (%zu,%zu,%zu)",
                    static_cast<int>(p.kind), p.srcPtr.ptr, p.srcPtr.pitch, p.dstPtr.ptr,
                    p.dstPtr.pitch, p.extent.width, p.extent.height, p.extent.depth);
        }
      }
      break;
    case cudaGraphNodeTypeMemset:
      if (all || (flags & cudaGraphDebugDotFlagsMemsetNodeParams) != 0) {
        const cudaMemsetParams& m = w.memset;
        s +=
            text("\\ndst: %p\\npitch: %zu\\nvalue: %u\\nelementSize: %u\\nwidth: %zu\\nheight: %zu",
                 m.dst, m.pitch, m.value, m.elementSize, m.width, m.height);
      }
      break;
    case cudaGraphNodeTypeHost:
      if (all || (flags & cudaGraphDebugDotFlagsHostNodeParams) != 0) {
        s += text("\\nfn: %p\\nuserData: %p", reinterpret_cast<void*>(w.host.fn), w.host.userData);
      }
      break;
    case cudaGraphNodeTypeWaitEvent:
    case cudaGraphNodeTypeEventRecord:
      if (all || (flags & cudaGraphDebugDotFlagsEventNodeParams) != 0) {
        s += text("\\nevent: %p", static_cast<const void*>(w.event));
      }
      break;
    case cudaGraphNodeTypeMemAlloc:
      // Size and address of memory nodes are printed whatever the flags are.
      s += text("\\nbytesize: %zu\\ndptr: %p", w.alloc.bytesize, w.alloc.dptr);
      break;
    case cudaGraphNodeTypeMemFree:
      s += text("\\ndptr: %p", w.free_ptr);
      break;
    default:
      break;
  }
  return s;
}

// Writes graph g as cluster `id` (child graphs as clusters inside it); returns false if a write
// failed. next numbers the clusters.
bool print_graph(std::FILE* f, const CUgraph_st* g, unsigned int flags, int id, int* next) {
  if (std::fprintf(f, "subgraph cluster_%d {\nlabel=\"graph_%d\"\ngraph[style=\"dashed\"];\n", id,
                   id) < 0) {
    return false;
  }
  for (const CUgraphNode_st* n : g->nodes) {
    // The node's id, its type and the details that were asked for, on separate lines of the label.
    const std::string label = text("%llu\\n%s", n->id, type_name(n->type)) + details(n, flags);
    // Ids are unique only within one graph, and a clone keeps those of its source, so the cluster
    // number is made part of the node's name.
    if (std::fprintf(f, "\"graph_%d_node_%llu\"[shape=\"rectangle\" label=\"%s\"];\n", id, n->id,
                     label.c_str()) < 0) {
      return false;
    }
    if (n->type == cudaGraphNodeTypeGraph) {
      // The number is taken before the recursion, so graphs nested in the child get later ones.
      // With the top graph as 1, its first child is 2, a graph inside that child is 3, and the
      // next child of the top is 4.
      const int child = (*next)++;
      if (!print_graph(f, n->work.child, flags, child, next)) return false;
      if (std::fprintf(f, "\"graph_%d_node_%llu\" -> \"graph_%d\"[style=\"dotted\"];\n", id, n->id,
                       child) < 0) {
        return false;
      }
    }
  }
  // Edges are written after the nodes and are read from the dependents, pointing from a dependency
  // to the node that waits for it.
  for (const CUgraphNode_st* n : g->nodes) {
    for (const CUgraphNode_st* d : n->in) {
      if (std::fprintf(f, "\"graph_%d_node_%llu\" -> \"graph_%d_node_%llu\";\n", id, d->id, id,
                       n->id) < 0) {
        return false;
      }
    }
  }
  return std::fputs("}\n", f) >= 0;
}

}  // namespace

cudaError_t cudaGraphDebugDotPrint(cudaGraph_t graph, const char* path, unsigned int flags) {
  count_call();
  std::lock_guard<std::mutex> lock(graph_mutex());
  if (!live_graph(graph) || path == nullptr) return fail(cudaErrorInvalidValue);
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return fail(cudaErrorOperatingSystem);
  int next = 1;
  // The graph itself takes number 1 and leaves next at 2 for the first child. The chain stops at
  // the first write that fails.
  bool ok = std::fputs("digraph dot {\n", f) >= 0 && print_graph(f, graph, flags, next++, &next) &&
            std::fputs("}\n", f) >= 0;
  // fclose stands first so that it runs even after a failed write. Buffered output may reach the
  // disk only then, so its result counts as well.
  ok = std::fclose(f) == 0 && ok;
  return ok ? cudaSuccess : fail(cudaErrorOperatingSystem);
}
