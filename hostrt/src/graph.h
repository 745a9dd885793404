// The records of graphs, their nodes and executable graphs, which graphs.cpp builds and
// graph_exec.cpp instantiates and runs. Private to hostrt/src.
#ifndef KIVCU_HOSTRT_SRC_GRAPH_H
#define KIVCU_HOSTRT_SRC_GRAPH_H

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace kivcu_hostrt {
namespace detail {
struct kernel_record;
}  // namespace detail
namespace internal {

/// A kernel launch a stream capture took: its configuration and a kept copy of its context (the
/// call and its arguments as they were at the launch), which the node runs each time.
struct captured_launch {
  detail::launch_config config;
  detail::kernel_entry kernel;  // kernel.ctx: the copy
  void* copy = nullptr;         // what kernel.drop releases
  captured_launch(const detail::launch_config& c, const detail::kernel_entry& k)
      : config(c), kernel(k) {}
  captured_launch(const captured_launch&) = delete;
  captured_launch& operator=(const captured_launch&) = delete;
  ~captured_launch() {
    if (copy != nullptr) kernel.drop(copy, nullptr);
  }
};

/// A copy into or out of a symbol: the variable, its size, and the copy's other side.
struct symbol_copy {
  void* symbol;
  std::size_t symbol_size;
  void* other;
  std::size_t count;
  std::size_t offset;
  cudaMemcpyKind kind;
  bool to_symbol;
};

/// What a node does; only the members of its type are used.
struct node_work {
  cudaKernelNodeParams kernel{};     // kernelParams: the node's copies of the arguments
  std::shared_ptr<void*> arguments;  // those copies
  const detail::kernel_record* record = nullptr;  // the kernel's registration (it stays put)
  std::shared_ptr<const captured_launch> launch;  // a captured launch's node (then no record)
  cudaMemcpy3DParms copy{};
  bool is_symbol_copy = false;
  symbol_copy symbol{};
  cudaMemsetParams memset{};
  cudaHostNodeParams host{};
  cudaGraph_t child = nullptr;  // owned by the node
  cudaEvent_t event = nullptr;
  cudaMemAllocNodeParams alloc{};
  std::shared_ptr<void> allocation;  // an allocation node's memory, shared with clones
  void* free_ptr = nullptr;
};

inline cudaKernelNodeParams kernel_params(const cudaKernelNodeParamsV2& k) {
  return cudaKernelNodeParams{k.func,           k.gridDim,      k.blockDim,
                              k.sharedMemBytes, k.kernelParams, k.extra};
}

}  // namespace internal
}  // namespace kivcu_hostrt

struct CUgraphNode_st {
  CUgraphNode_st(CUgraph_st* g, cudaGraphNodeType t, unsigned long long i,
                 kivcu_hostrt::internal::node_work w)
      : graph(g), type(t), id(i), work(std::move(w)) {}
  CUgraph_st* graph;
  cudaGraphNodeType type;
  unsigned long long id;  // creation number in its graph (a clone keeps the original's)
  kivcu_hostrt::internal::node_work work;
  std::vector<CUgraphNode_st*> in;  // dependencies, in the order they were added
  std::vector<cudaGraphEdgeData> in_data;
  std::vector<CUgraphNode_st*> out;  // dependent nodes
  bool enabled = true;               // in an executable graph
};

struct CUgraph_st {
  std::vector<CUgraphNode_st*> nodes;  // in creation order
  unsigned long long next_id = 0;
  // A clone's record of the nodes it copied: original -> copy.
  const CUgraph_st* original = nullptr;
  std::unordered_map<const CUgraphNode_st*, CUgraphNode_st*> copies;
  std::vector<CUgraphNode_st*> order;  // an executable graph's run order
  bool in_node = false;                // a child graph owned by a node
};

struct CUgraphExec_st {
  cudaGraph_t graph;  // the instantiated copy (graph->original: the graph it was made from)
  unsigned long long flags;
};

namespace kivcu_hostrt {
namespace internal {

/// One lock for every graph, node and executable graph, and the live handles.
std::mutex& graph_mutex();
/// Caller holds graph_mutex().
bool live_graph(const CUgraph_st* g);
bool live_node(const CUgraphNode_st* n);
/// A deep copy of g (child graphs included), its copies map filled; nullptr if memory ran out.
/// Caller holds graph_mutex().
cudaGraph_t clone_graph(const CUgraph_st* g);
/// Releases g and its nodes (and their child graphs). Caller holds graph_mutex().
void destroy_graph(cudaGraph_t g);
/// The nodes of g in an order their edges allow, nodes created first first among those ready;
/// false if there is a cycle.
bool topological_order(const CUgraph_st* g, std::vector<CUgraphNode_st*>* order);
/// Sets every run order of g and of its child graphs; false on a cycle.
bool plan_graph(CUgraph_st* g);
/// Adds a node of a capture to g after deps. Caller holds graph_mutex().
cudaError_t add_captured_node(cudaGraphNode_t* out, cudaGraph_t g,
                              const std::vector<cudaGraphNode_t>& deps, cudaGraphNodeType type,
                              node_work work);
/// A copy of count bytes as a 3-D copy's parameters.
cudaMemcpy3DParms linear_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
/// A kernel node's arguments copied from the pointers w.kernel.kernelParams gives, through the
/// kernel's registration (an address not registered is cudaErrorInvalidDeviceFunction).
cudaError_t copy_kernel_arguments(node_work& w);
/// Checks a node's parameters for its type, as the node's creation does.
cudaError_t check_node_work(cudaGraphNodeType type, const node_work& w);

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_SRC_GRAPH_H
