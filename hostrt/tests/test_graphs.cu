// CUDA graphs: building, queries, clones, the DOT print, executable graphs, their launches in
// stream order, setters and updates. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kivcu_test.h"

__device__ int g_graph_symbol[4];

__global__ void graph_add_kf(int* out, int v) {
  out[blockIdx.x * blockDim.x + threadIdx.x] += v;
}

namespace {

using kivcu_test::host_runtime_guard;

class HostGraphs : public testing::Test {
 protected:
  void SetUp() override {
    cudaGetLastError();
    ASSERT_EQ(cudaGraphCreate(&graph_, 0), cudaSuccess);
  }
  void TearDown() override {
    if (graph_ != nullptr) {
      EXPECT_EQ(cudaGraphDestroy(graph_), cudaSuccess);
    }
    cudaGetLastError();
  }
  // A host node that appends tag to trace_.
  cudaGraphNode_t tagged(int tag, std::vector<cudaGraphNode_t> deps) {
    tags_.push_back(std::make_unique<std::pair<HostGraphs*, int>>(this, tag));
    const cudaHostNodeParams p{[](void* d) {
                                 auto* t = static_cast<std::pair<HostGraphs*, int>*>(d);
                                 std::lock_guard<std::mutex> lock(t->first->mu_);
                                 t->first->trace_.push_back(t->second);
                               },
                               tags_.back().get()};
    cudaGraphNode_t n = nullptr;
    EXPECT_EQ(cudaGraphAddHostNode(&n, graph_, deps.data(), deps.size(), &p), cudaSuccess);
    return n;
  }
  cudaGraphExec_t instantiate() {
    cudaGraphExec_t x = nullptr;
    EXPECT_EQ(cudaGraphInstantiate(&x, graph_, 0), cudaSuccess);
    return x;
  }

  host_runtime_guard guard_;
  cudaGraph_t graph_ = nullptr;
  std::mutex mu_;
  std::vector<int> trace_;
  std::vector<std::unique_ptr<std::pair<HostGraphs*, int>>> tags_;
};

TEST_F(HostGraphs, NodesRunOnceEachInAnOrderTheirEdgesAllow) {
  // 0 -> {1, 2}, {1, 2} -> 3, 4 alone, 3 -> 5, and 5 added before an edge 4 -> 5.
  const cudaGraphNode_t n0 = tagged(0, {});
  const cudaGraphNode_t n1 = tagged(1, {n0});
  const cudaGraphNode_t n2 = tagged(2, {n0});
  const cudaGraphNode_t n3 = tagged(3, {n1, n2});
  const cudaGraphNode_t n4 = tagged(4, {});
  const cudaGraphNode_t n5 = tagged(5, {n3});
  ASSERT_EQ(cudaGraphAddDependencies(graph_, &n4, &n5, nullptr, 1), cudaSuccess);
  const std::vector<std::pair<int, int>> edges = {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 5}, {4, 5}};
  cudaGraphExec_t x = instantiate();
  for (int launch = 0; launch < 3; ++launch) {
    trace_.clear();
    ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    std::vector<int> sorted = trace_;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (const auto& e : edges) {
      const auto at = [&](int t) { return std::find(trace_.begin(), trace_.end(), t); };
      EXPECT_LT(at(e.first), at(e.second)) << e.first << " -> " << e.second;
    }
  }
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
}

TEST_F(HostGraphs, ALaunchRunsAfterTheStreamsEarlierWorkAndBeforeItsLater) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(int)), cudaSuccess);
  std::vector<int> before(64), after(64, -1);
  // The graph copies d's first half onto its second and reads it all back into `before`.
  cudaGraphNode_t copy = nullptr, back = nullptr;
  ASSERT_EQ(cudaGraphAddMemcpyNode1D(&copy, graph_, nullptr, 0, d + 32, d, 32 * sizeof(int),
                                     cudaMemcpyDeviceToDevice),
            cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemcpyNode1D(&back, graph_, &copy, 1, before.data(), d, 64 * sizeof(int),
                                     cudaMemcpyDeviceToHost),
            cudaSuccess);
  cudaGraphExec_t x = instantiate();
  ASSERT_EQ(cudaMemsetAsync(d, 0, 64 * sizeof(int), s), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(d, 0x01, 32 * sizeof(int), s), cudaSuccess);  // earlier work
  ASSERT_EQ(cudaGraphLaunch(x, s), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(d, 0x02, 64 * sizeof(int), s), cudaSuccess);  // later work
  ASSERT_EQ(cudaMemcpyAsync(after.data(), d, 64 * sizeof(int), cudaMemcpyDeviceToHost, s),
            cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(before, std::vector<int>(64, 0x01010101));
  EXPECT_EQ(after, std::vector<int>(64, 0x02020202));
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST_F(HostGraphs, MemsetAndMemcpyNodesCoverElementSizesPitchesAndSlices) {
  // A 3-D block of 4 slices of 3 rows of 16 bytes, pitch 32: memset of 2- and 4-byte elements
  // into rows, then a copy of an inner box (x 4.., y 1.., z 1..) out to a dense host array.
  constexpr std::size_t pitch = 32, rows = 3, slices = 4;
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, pitch * rows * slices), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, 0, pitch * rows * slices), cudaSuccess);
  cudaGraphNode_t set16 = nullptr, set32 = nullptr, copy = nullptr;
  const cudaMemsetParams m16{d, pitch, 0xBEEF, 2, 8, rows * slices};          // every row, 16 bytes
  const cudaMemsetParams m32{d + 4, pitch, 0x11223344, 4, 1, rows * slices};  // bytes 4..7
  ASSERT_EQ(cudaGraphAddMemsetNode(&set16, graph_, nullptr, 0, &m16), cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemsetNode(&set32, graph_, &set16, 1, &m32), cudaSuccess);
  std::vector<unsigned char> box(6 * 2 * 3, 0xFF);
  cudaMemcpy3DParms p{};
  p.srcPtr = make_cudaPitchedPtr(d, pitch, 16, rows);
  p.srcPos = make_cudaPos(2, 1, 1);
  p.dstPtr = make_cudaPitchedPtr(box.data(), 6, 6, 2);
  p.extent = make_cudaExtent(6, 2, 3);
  p.kind = cudaMemcpyDeviceToHost;
  ASSERT_EQ(cudaGraphAddMemcpyNode(&copy, graph_, &set32, 1, &p), cudaSuccess);
  cudaGraphExec_t x = instantiate();
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  // Bytes 2..7 of each row: EF BE, then 44 33 22 11 (little-endian).
  const std::vector<unsigned char> row = {0xEF, 0xBE, 0x44, 0x33, 0x22, 0x11};
  for (std::size_t r = 0; r < 6; ++r) {
    EXPECT_EQ(std::vector<unsigned char>(box.begin() + r * 6, box.begin() + r * 6 + 6), row) << r;
  }
  std::vector<unsigned char> all(pitch * rows * slices);
  ASSERT_EQ(cudaMemcpy(all.data(), d, all.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(all[16], 0) << "the memset stays within its width";
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(HostGraphs, CopyNodesTakeArraysAsCudaMemcpy3DDoes) {
  const cudaChannelFormatDesc desc = cudaCreateChannelDesc<int>();
  cudaArray_t array = nullptr;
  ASSERT_EQ(cudaMallocArray(&array, &desc, 8, 4), cudaSuccess);
  std::vector<int> in(8 * 4), out(3 * 2, -1);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i);
  cudaMemcpy3DParms to{};
  to.srcPtr = make_cudaPitchedPtr(in.data(), 8 * sizeof(int), 8, 4);
  to.dstArray = array;
  to.extent = make_cudaExtent(8, 4, 1);  // in the array's elements
  to.kind = cudaMemcpyHostToDevice;
  cudaMemcpy3DParms from{};
  from.srcArray = array;
  from.srcPos = make_cudaPos(4, 1, 0);
  from.dstPtr = make_cudaPitchedPtr(out.data(), 3 * sizeof(int), 3, 2);
  from.extent = make_cudaExtent(3, 2, 1);
  from.kind = cudaMemcpyDeviceToHost;
  cudaGraphNode_t a = nullptr, b = nullptr;
  ASSERT_EQ(cudaGraphAddMemcpyNode(&a, graph_, nullptr, 0, &to), cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemcpyNode(&b, graph_, &a, 1, &from), cudaSuccess);
  cudaMemcpy3DParms both = to;
  both.srcArray = array;
  cudaGraphNode_t n = nullptr;
  EXPECT_EQ(cudaGraphAddMemcpyNode(&n, graph_, nullptr, 0, &both), cudaErrorInvalidValue);
  cudaGraphExec_t x = instantiate();
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out, (std::vector<int>{12, 13, 14, 20, 21, 22}));
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST_F(HostGraphs, CopyNodesToAndFromSymbols) {
  const int in[4] = {5, 6, 7, 8};
  int out[2] = {};
  cudaGraphNode_t to = nullptr, from = nullptr;
  ASSERT_EQ(cudaGraphAddMemcpyNodeToSymbol(&to, graph_, nullptr, 0, g_graph_symbol, in, sizeof in,
                                           0, cudaMemcpyHostToDevice),
            cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemcpyNodeFromSymbol(&from, graph_, &to, 1, out, g_graph_symbol, sizeof out,
                                             2 * sizeof(int), cudaMemcpyDeviceToHost),
            cudaSuccess);
  cudaGraphNodeType t{};
  ASSERT_EQ(cudaGraphNodeGetType(from, &t), cudaSuccess);
  EXPECT_EQ(t, cudaGraphNodeTypeMemcpy);
  cudaGraphExec_t x = instantiate();
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
  cudaGraphNode_t n = nullptr;
  EXPECT_EQ(cudaGraphAddMemcpyNodeToSymbol(&n, graph_, nullptr, 0, g_graph_symbol, in, sizeof in, 4,
                                           cudaMemcpyHostToDevice),
            cudaErrorInvalidValue);  // past the variable's end
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
}

TEST_F(HostGraphs, BuildingErrors) {
  cudaGraph_t other = nullptr;
  ASSERT_EQ(cudaGraphCreate(&other, 0), cudaSuccess);
  cudaGraphNode_t a = nullptr, b = nullptr, c = nullptr, foreign = nullptr, n = nullptr;
  ASSERT_EQ(cudaGraphAddEmptyNode(&a, graph_, nullptr, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphAddEmptyNode(&b, graph_, &a, 1), cudaSuccess);
  ASSERT_EQ(cudaGraphAddEmptyNode(&c, graph_, &b, 1), cudaSuccess);
  ASSERT_EQ(cudaGraphAddEmptyNode(&foreign, other, nullptr, 0), cudaSuccess);
  const cudaGraphNode_t twice[] = {a, a};
  cudaGraphEdgeData programmatic{};
  programmatic.type = cudaGraphDependencyTypeProgrammatic;
  int stray = 0;
  const auto bad_graph = reinterpret_cast<cudaGraph_t>(&stray);
  const auto bad_node = reinterpret_cast<cudaGraphNode_t>(&stray);
  cudaGraphNodeParams empty{};
  empty.type = cudaGraphNodeTypeEmpty;
  const struct {
    const char* what;
    cudaError_t got;
    cudaError_t want;
  } cases[] = {
      {"create flags", cudaGraphCreate(&other, 1), cudaErrorInvalidValue},
      {"null out", cudaGraphAddEmptyNode(nullptr, graph_, nullptr, 0), cudaErrorInvalidValue},
      {"stray graph", cudaGraphAddEmptyNode(&n, bad_graph, nullptr, 0), cudaErrorInvalidValue},
      {"stray dependency", cudaGraphAddEmptyNode(&n, graph_, &bad_node, 1), cudaErrorInvalidValue},
      {"dependencies null", cudaGraphAddEmptyNode(&n, graph_, nullptr, 1), cudaErrorInvalidValue},
      {"node of another graph", cudaGraphAddEmptyNode(&n, graph_, &foreign, 1),
       cudaErrorInvalidValue},
      {"repeated dependency", cudaGraphAddEmptyNode(&n, graph_, twice, 2), cudaErrorInvalidValue},
      {"edge closing a cycle", cudaGraphAddDependencies(graph_, &c, &a, nullptr, 1),
       cudaErrorInvalidValue},
      {"edge to itself", cudaGraphAddDependencies(graph_, &a, &a, nullptr, 1),
       cudaErrorInvalidValue},
      {"edge there already", cudaGraphAddDependencies(graph_, &a, &b, nullptr, 1),
       cudaErrorInvalidValue},
      {"edge across graphs", cudaGraphAddDependencies(graph_, &a, &foreign, nullptr, 1),
       cudaErrorInvalidValue},
      {"programmatic edge", cudaGraphAddDependencies(graph_, &a, &c, &programmatic, 1),
       cudaErrorInvalidValue},
      {"programmatic edge data", cudaGraphAddNode(&n, graph_, &a, &programmatic, 1, &empty),
       cudaErrorInvalidValue},
      {"edge not there", cudaGraphRemoveDependencies(graph_, &a, &c, nullptr, 1),
       cudaErrorInvalidValue},
      {"host node without fn",
       [&] {
         const cudaHostNodeParams p{nullptr, nullptr};
         return cudaGraphAddHostNode(&n, graph_, nullptr, 0, &p);
       }(),
       cudaErrorInvalidValue},
      {"memset of 3-byte elements",
       [&] {
         const cudaMemsetParams p{&stray, 4, 0, 3, 1, 1};
         return cudaGraphAddMemsetNode(&n, graph_, nullptr, 0, &p);
       }(),
       cudaErrorInvalidValue},
      {"memcpy direction",
       cudaGraphAddMemcpyNode1D(&n, graph_, nullptr, 0, &stray, &stray, 4,
                                static_cast<cudaMemcpyKind>(7)),
       cudaErrorInvalidMemcpyDirection},
      {"kernel node without a kernel",
       [&] {
         const cudaKernelNodeParams p{};
         return cudaGraphAddKernelNode(&n, graph_, nullptr, 0, &p);
       }(),
       cudaErrorInvalidDeviceFunction},
      {"getter of another type",
       [&] {
         cudaHostNodeParams p{};
         return cudaGraphHostNodeGetParams(a, &p);
       }(),
       cudaErrorInvalidValue},
  };
  for (const auto& t : cases) EXPECT_EQ(t.got, t.want) << t.what;
  // A failed cudaGraphAddDependencies adds none of its edges.
  const cudaGraphNode_t from[] = {a, c}, to[] = {c, a};
  EXPECT_EQ(cudaGraphAddDependencies(graph_, from, to, nullptr, 2), cudaErrorInvalidValue);
  std::size_t edges = 0;
  ASSERT_EQ(cudaGraphGetEdges(graph_, nullptr, nullptr, nullptr, &edges), cudaSuccess);
  EXPECT_EQ(edges, 2u);
  EXPECT_EQ(cudaGraphDestroy(other), cudaSuccess);
  EXPECT_EQ(cudaGraphAddEmptyNode(&n, graph_, &foreign, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphDestroy(other), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(HostGraphs, QueriesAnswerCountsAndFillArrays) {
  cudaGraphNode_t a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(cudaGraphAddEmptyNode(&a, graph_, nullptr, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphAddEmptyNode(&b, graph_, nullptr, 0), cudaSuccess);
  const cudaGraphNode_t ab[] = {a, b};
  ASSERT_EQ(cudaGraphAddEmptyNode(&c, graph_, ab, 2), cudaSuccess);

  std::size_t count = 0;
  ASSERT_EQ(cudaGraphGetNodes(graph_, nullptr, &count), cudaSuccess);
  EXPECT_EQ(count, 3u);
  cudaGraphNode_t nodes[5];
  std::fill(std::begin(nodes), std::end(nodes), a);
  count = 5;
  ASSERT_EQ(cudaGraphGetNodes(graph_, nodes, &count), cudaSuccess);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::vector<cudaGraphNode_t>(nodes, nodes + 5),
            (std::vector<cudaGraphNode_t>{a, b, c, nullptr, nullptr}));
  count = 1;  // a short array takes what fits, and the count says how many there are
  ASSERT_EQ(cudaGraphGetRootNodes(graph_, nodes, &count), cudaSuccess);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(nodes[0], a);

  cudaGraphNode_t from[3], to[3];
  cudaGraphEdgeData data[4];
  std::memset(data, 0x7F, sizeof data);
  count = 3;
  ASSERT_EQ(cudaGraphGetEdges(graph_, from, to, data, &count), cudaSuccess);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(from[0], a);
  EXPECT_EQ(to[0], c);
  EXPECT_EQ(from[1], b);
  EXPECT_EQ(to[1], c);
  EXPECT_EQ(data[0].type, 0);
  EXPECT_EQ(data[1].reserved[4], 0);

  count = 4;
  cudaGraphNode_t deps[4];
  ASSERT_EQ(cudaGraphNodeGetDependencies(c, deps, data, &count), cudaSuccess);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(deps[0], a);
  EXPECT_EQ(deps[1], b);
  count = 0;
  ASSERT_EQ(cudaGraphNodeGetDependentNodes(a, nullptr, nullptr, &count), cudaSuccess);
  EXPECT_EQ(count, 1u);
  count = 1;
  ASSERT_EQ(cudaGraphNodeGetDependentNodes(b, deps, nullptr, &count), cudaSuccess);
  EXPECT_EQ(deps[0], c);

  ASSERT_EQ(cudaGraphRemoveDependencies(graph_, &a, &c, nullptr, 1), cudaSuccess);
  count = 0;
  ASSERT_EQ(cudaGraphGetRootNodes(graph_, nullptr, &count), cudaSuccess);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(cudaGraphDestroyNode(b), cudaSuccess);  // takes its edge along
  count = 0;
  ASSERT_EQ(cudaGraphGetEdges(graph_, nullptr, nullptr, nullptr, &count), cudaSuccess);
  EXPECT_EQ(count, 0u);
  cudaGraphNodeType t{};
  EXPECT_EQ(cudaGraphNodeGetType(b, &t), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphGetNodes(graph_, nodes, nullptr), cudaErrorInvalidValue);
}

TEST_F(HostGraphs, ClonesAreIndependentCopiesThatFindTheirNodes) {
  int value = 0;
  const cudaHostNodeParams add1{[](void* p) { *static_cast<int*>(p) += 1; }, &value};
  const cudaHostNodeParams add10{[](void* p) { *static_cast<int*>(p) += 10; }, &value};
  cudaGraphNode_t first = nullptr, second = nullptr;
  ASSERT_EQ(cudaGraphAddHostNode(&first, graph_, nullptr, 0, &add1), cudaSuccess);
  ASSERT_EQ(cudaGraphAddHostNode(&second, graph_, &first, 1, &add1), cudaSuccess);
  cudaGraph_t clone = nullptr;
  ASSERT_EQ(cudaGraphClone(&clone, graph_), cudaSuccess);
  ASSERT_EQ(cudaGraphHostNodeSetParams(second, &add10), cudaSuccess);  // the original only
  cudaGraphNode_t found = nullptr;
  ASSERT_EQ(cudaGraphNodeFindInClone(&found, second, clone), cudaSuccess);
  EXPECT_NE(found, second);
  cudaHostNodeParams p{};
  ASSERT_EQ(cudaGraphHostNodeGetParams(found, &p), cudaSuccess);
  EXPECT_EQ(p.fn, add1.fn);
  std::size_t count = 1;
  cudaGraphNode_t dep = nullptr;
  ASSERT_EQ(cudaGraphNodeGetDependencies(found, &dep, nullptr, &count), cudaSuccess);
  cudaGraphNode_t found_first = nullptr;
  ASSERT_EQ(cudaGraphNodeFindInClone(&found_first, first, clone), cudaSuccess);
  EXPECT_EQ(dep, found_first);
  EXPECT_EQ(cudaGraphNodeFindInClone(&found, found, clone), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphNodeFindInClone(&found, second, graph_), cudaErrorInvalidValue);

  cudaGraphExec_t x = nullptr, y = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&x, graph_), cudaSuccess);
  ASSERT_EQ(cudaGraphInstantiate(&y, clone), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(value, 11);
  ASSERT_EQ(cudaGraphLaunch(y, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(value, 13);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaGraphExecDestroy(y), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(clone), cudaSuccess);
}

TEST_F(HostGraphs, ChildGraphsAreClonedIntoTheirNode) {
  int value = 0;
  const cudaHostNodeParams twice{[](void* p) { *static_cast<int*>(p) *= 2; }, &value};
  const cudaHostNodeParams plus3{[](void* p) { *static_cast<int*>(p) += 3; }, &value};
  cudaGraph_t child = nullptr;
  ASSERT_EQ(cudaGraphCreate(&child, 0), cudaSuccess);
  cudaGraphNode_t in_child = nullptr, start = nullptr, node = nullptr, end = nullptr;
  ASSERT_EQ(cudaGraphAddHostNode(&in_child, child, nullptr, 0, &twice), cudaSuccess);
  ASSERT_EQ(cudaGraphAddHostNode(&start, graph_, nullptr, 0, &plus3), cudaSuccess);
  ASSERT_EQ(cudaGraphAddChildGraphNode(&node, graph_, &start, 1, child), cudaSuccess);
  ASSERT_EQ(cudaGraphAddHostNode(&end, graph_, &node, 1, &plus3), cudaSuccess);
  ASSERT_EQ(cudaGraphHostNodeSetParams(in_child, &plus3), cudaSuccess);  // not the node's copy
  cudaGraph_t inside = nullptr;
  ASSERT_EQ(cudaGraphChildGraphNodeGetGraph(node, &inside), cudaSuccess);
  EXPECT_NE(inside, child);
  std::size_t count = 0;
  ASSERT_EQ(cudaGraphGetNodes(inside, nullptr, &count), cudaSuccess);
  EXPECT_EQ(count, 1u);
  cudaGraphExec_t x = instantiate();
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(value, (0 + 3) * 2 + 3);
  // The executable graph's child takes new parameters from a graph of the same shape.
  ASSERT_EQ(cudaGraphExecChildGraphNodeSetParams(x, node, child), cudaSuccess);
  value = 0;
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(value, 9);
  cudaGraphNode_t extra = nullptr;
  ASSERT_EQ(cudaGraphAddEmptyNode(&extra, child, nullptr, 0), cudaSuccess);
  EXPECT_EQ(cudaGraphExecChildGraphNodeSetParams(x, node, child), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(child), cudaSuccess);
}

TEST_F(HostGraphs, EventNodesRecordAndWaitOnTheLaunchStream) {
  cudaEvent_t e = nullptr, other = nullptr;
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&other), cudaSuccess);
  cudaGraphNode_t rec = nullptr, wait = nullptr;
  ASSERT_EQ(cudaGraphAddEventRecordNode(&rec, graph_, nullptr, 0, e), cudaSuccess);
  ASSERT_EQ(cudaGraphAddEventWaitNode(&wait, graph_, &rec, 1, e), cudaSuccess);
  cudaEvent_t got = nullptr;
  ASSERT_EQ(cudaGraphEventRecordNodeGetEvent(rec, &got), cudaSuccess);
  EXPECT_EQ(got, e);
  ASSERT_EQ(cudaGraphEventWaitNodeGetEvent(wait, &got), cudaSuccess);
  EXPECT_EQ(got, e);
  EXPECT_EQ(cudaGraphEventWaitNodeGetEvent(rec, &got), cudaErrorInvalidValue);
  // Never recorded, an event has no time: elapsed time fails until the graph records it.
  float ms = 0;
  EXPECT_NE(cudaEventElapsedTime(&ms, e, e), cudaSuccess);
  cudaGetLastError();
  cudaGraphExec_t x = instantiate();
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaEventElapsedTime(&ms, e, e), cudaSuccess);
  EXPECT_EQ(ms, 0.0f);
  // The setter changes the executable graph's node: it records `other` from then on.
  ASSERT_EQ(cudaGraphExecEventRecordNodeSetEvent(x, rec, other), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaEventElapsedTime(&ms, other, other), cudaSuccess);
  ASSERT_EQ(cudaGraphEventRecordNodeGetEvent(rec, &got), cudaSuccess);
  EXPECT_EQ(got, e);
  // A destroyed event fails the launch as cudaEventRecord does.
  ASSERT_EQ(cudaEventDestroy(other), cudaSuccess);
  EXPECT_EQ(cudaGraphLaunch(x, nullptr), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

TEST_F(HostGraphs, MemoryNodesGiveAnAddressAtCreation) {
  cudaMemAllocNodeParams a{};
  a.poolProps.allocType = cudaMemAllocationTypePinned;
  a.poolProps.location = cudaMemLocation{cudaMemLocationTypeDevice, 0};
  a.bytesize = 16 * sizeof(int);
  cudaGraphNode_t alloc = nullptr, set = nullptr, copy = nullptr, free_node = nullptr;
  ASSERT_EQ(cudaGraphAddMemAllocNode(&alloc, graph_, nullptr, 0, &a), cudaSuccess);
  ASSERT_NE(a.dptr, nullptr);
  std::vector<int> out(16);
  const cudaMemsetParams m{a.dptr, 0, 7, 4, 16, 1};
  ASSERT_EQ(cudaGraphAddMemsetNode(&set, graph_, &alloc, 1, &m), cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemcpyNode1D(&copy, graph_, &set, 1, out.data(), a.dptr,
                                     out.size() * sizeof(int), cudaMemcpyDeviceToHost),
            cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemFreeNode(&free_node, graph_, &copy, 1, a.dptr), cudaSuccess);
  cudaMemAllocNodeParams got{};
  ASSERT_EQ(cudaGraphMemAllocNodeGetParams(alloc, &got), cudaSuccess);
  EXPECT_EQ(got.dptr, a.dptr);
  EXPECT_EQ(got.bytesize, a.bytesize);
  void* freed = nullptr;
  ASSERT_EQ(cudaGraphMemFreeNodeGetParams(free_node, &freed), cudaSuccess);
  EXPECT_EQ(freed, a.dptr);
  cudaGraphExec_t x = instantiate();
  for (int launch = 0; launch < 2; ++launch) {
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out, std::vector<int>(16, 7));
  }
  // A graph with memory nodes cannot be a child (the child would be a clone).
  cudaGraph_t parent = nullptr;
  ASSERT_EQ(cudaGraphCreate(&parent, 0), cudaSuccess);
  cudaGraphNode_t n = nullptr;
  EXPECT_EQ(cudaGraphAddChildGraphNode(&n, parent, nullptr, 0, graph_), cudaErrorInvalidValue);
  a.poolProps.location.id = 99;
  EXPECT_EQ(cudaGraphAddMemAllocNode(&n, graph_, nullptr, 0, &a), cudaErrorInvalidDevice);
  a.poolProps.location.id = 0;
  a.bytesize = 0;
  EXPECT_EQ(cudaGraphAddMemAllocNode(&n, graph_, nullptr, 0, &a), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphDestroy(parent), cudaSuccess);
  // The memory stays until the last holder is gone: the executable graph outlives its graph.
  ASSERT_EQ(cudaGraphDestroy(graph_), cudaSuccess);
  graph_ = nullptr;
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out, std::vector<int>(16, 7));
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaFree(a.dptr), cudaErrorInvalidValue);  // released with the last holder
}

TEST_F(HostGraphs, ExecSettersChangeOnlyTheExecutableGraph) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 8 * sizeof(int)), cudaSuccess);
  std::vector<int> out(8);
  cudaGraphNode_t set = nullptr, copy = nullptr;
  const cudaMemsetParams m{d, 0, 1, 4, 8, 1};
  ASSERT_EQ(cudaGraphAddMemsetNode(&set, graph_, nullptr, 0, &m), cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemcpyNode1D(&copy, graph_, &set, 1, out.data(), d, 8 * sizeof(int),
                                     cudaMemcpyDeviceToHost),
            cudaSuccess);
  cudaGraphExec_t x = instantiate();
  const cudaMemsetParams m2{d, 0, 2, 4, 8, 1};
  ASSERT_EQ(cudaGraphExecMemsetNodeSetParams(x, set, &m2), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out, std::vector<int>(8, 2));
  cudaMemsetParams back{};
  ASSERT_EQ(cudaGraphMemsetNodeGetParams(set, &back), cudaSuccess);
  EXPECT_EQ(back.value, 1u);
  // Copy only half, then disable the memset: the launch copies what d holds.
  ASSERT_EQ(cudaGraphExecMemcpyNodeSetParams1D(x, copy, out.data(), d, 4 * sizeof(int),
                                               cudaMemcpyDeviceToHost),
            cudaSuccess);
  ASSERT_EQ(cudaGraphNodeSetEnabled(x, set, 0), cudaSuccess);
  unsigned int enabled = 1;
  ASSERT_EQ(cudaGraphNodeGetEnabled(x, set, &enabled), cudaSuccess);
  EXPECT_EQ(enabled, 0u);
  ASSERT_EQ(cudaMemset(d, 0, 8 * sizeof(int)), cudaSuccess);
  std::fill(out.begin(), out.end(), -1);
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out, (std::vector<int>{0, 0, 0, 0, -1, -1, -1, -1}));
  cudaGraphNodeParams p{};
  p.type = cudaGraphNodeTypeMemset;
  p.memset = cudaMemsetParamsV2{d, 0, 3, 4, 8, 1};
  ASSERT_EQ(cudaGraphNodeSetEnabled(x, set, 1), cudaSuccess);
  ASSERT_EQ(cudaGraphExecNodeSetParams(x, set, &p), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out[0], 3);

  // A node not of the graph, or of another type, is refused.
  cudaGraph_t other = nullptr;
  cudaGraphNode_t foreign = nullptr;
  ASSERT_EQ(cudaGraphCreate(&other, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemsetNode(&foreign, other, nullptr, 0, &m), cudaSuccess);
  EXPECT_EQ(cudaGraphExecMemsetNodeSetParams(x, foreign, &m2), cudaErrorInvalidValue);
  const cudaHostNodeParams h{[](void*) {}, nullptr};
  EXPECT_EQ(cudaGraphExecHostNodeSetParams(x, set, &h), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphDestroy(other), cudaSuccess);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaGraphLaunch(x, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(HostGraphs, ExecUpdateTakesParametersOrSaysWhyNot) {
  int value = 0;
  const cudaHostNodeParams add1{[](void* p) { *static_cast<int*>(p) += 1; }, &value};
  const cudaHostNodeParams add5{[](void* p) { *static_cast<int*>(p) += 5; }, &value};
  cudaGraphNode_t a = nullptr, b = nullptr;
  ASSERT_EQ(cudaGraphAddHostNode(&a, graph_, nullptr, 0, &add1), cudaSuccess);
  ASSERT_EQ(cudaGraphAddHostNode(&b, graph_, &a, 1, &add1), cudaSuccess);
  cudaGraphExec_t x = instantiate();

  // A graph of the same shape with other parameters.
  cudaGraph_t same = nullptr;
  ASSERT_EQ(cudaGraphCreate(&same, 0), cudaSuccess);
  cudaGraphNode_t sa = nullptr, sb = nullptr;
  ASSERT_EQ(cudaGraphAddHostNode(&sa, same, nullptr, 0, &add5), cudaSuccess);
  ASSERT_EQ(cudaGraphAddHostNode(&sb, same, &sa, 1, &add5), cudaSuccess);
  cudaGraphExecUpdateResultInfo info{};
  info.result = cudaGraphExecUpdateError;
  ASSERT_EQ(cudaGraphExecUpdate(x, same, &info), cudaSuccess);
  EXPECT_EQ(info.result, cudaGraphExecUpdateSuccess);
  EXPECT_EQ(info.errorNode, nullptr);
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(value, 10);

  cudaGraph_t more = nullptr, retyped = nullptr, rewired = nullptr;
  ASSERT_EQ(cudaGraphClone(&more, same), cudaSuccess);
  cudaGraphNode_t n = nullptr;
  ASSERT_EQ(cudaGraphAddEmptyNode(&n, more, nullptr, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphCreate(&retyped, 0), cudaSuccess);
  cudaGraphNode_t ra = nullptr, rb = nullptr;
  ASSERT_EQ(cudaGraphAddHostNode(&ra, retyped, nullptr, 0, &add5), cudaSuccess);
  ASSERT_EQ(cudaGraphAddEmptyNode(&rb, retyped, &ra, 1), cudaSuccess);
  ASSERT_EQ(cudaGraphCreate(&rewired, 0), cudaSuccess);
  cudaGraphNode_t wa = nullptr, wb = nullptr, wc = nullptr;
  ASSERT_EQ(cudaGraphAddHostNode(&wa, rewired, nullptr, 0, &add5), cudaSuccess);
  ASSERT_EQ(cudaGraphAddHostNode(&wb, rewired, nullptr, 0, &add5), cudaSuccess);
  (void)wc;
  const struct {
    cudaGraph_t graph;
    cudaGraphExecUpdateResult result;
    cudaGraphNode_t node;
  } cases[] = {
      {more, cudaGraphExecUpdateErrorTopologyChanged, nullptr},
      {retyped, cudaGraphExecUpdateErrorNodeTypeChanged, rb},
      {rewired, cudaGraphExecUpdateErrorTopologyChanged, wb},
  };
  for (const auto& t : cases) {
    info = {};
    EXPECT_EQ(cudaGraphExecUpdate(x, t.graph, &info), cudaErrorGraphExecUpdateFailure);
    EXPECT_EQ(info.result, t.result);
    EXPECT_EQ(info.errorNode, t.node);
    EXPECT_EQ(cudaGetLastError(), cudaErrorGraphExecUpdateFailure);
  }
  value = 0;
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);  // a failed update changes nothing
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(cudaGraphExecUpdate(x, same, nullptr), cudaErrorInvalidValue);
  for (cudaGraph_t g : {same, more, retyped, rewired}) EXPECT_EQ(cudaGraphDestroy(g), cudaSuccess);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
}

TEST_F(HostGraphs, InstantiationFlagsParamsAndUpload) {
  cudaGraphNode_t n = nullptr;
  ASSERT_EQ(cudaGraphAddEmptyNode(&n, graph_, nullptr, 0), cudaSuccess);
  cudaGraphExec_t x = nullptr;
  ASSERT_EQ(cudaGraphInstantiateWithFlags(&x, graph_, cudaGraphInstantiateFlagAutoFreeOnLaunch),
            cudaSuccess);
  unsigned long long flags = 0;
  ASSERT_EQ(cudaGraphExecGetFlags(x, &flags), cudaSuccess);
  EXPECT_EQ(flags, static_cast<unsigned long long>(cudaGraphInstantiateFlagAutoFreeOnLaunch));
  EXPECT_EQ(cudaGraphUpload(x, nullptr), cudaSuccess);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  cudaGraphInstantiateParams p{};
  p.flags = cudaGraphInstantiateFlagUpload;
  p.result_out = cudaGraphInstantiateError;
  ASSERT_EQ(cudaGraphInstantiateWithParams(&x, graph_, &p), cudaSuccess);
  EXPECT_EQ(p.result_out, cudaGraphInstantiateSuccess);
  EXPECT_EQ(p.errNode_out, nullptr);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaGraphInstantiate(&x, graph_, 1ull << 40), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphInstantiate(nullptr, graph_), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphUpload(x, nullptr), cudaErrorInvalidValue);
  // An executable graph keeps its own copy: the graph may change or go.
  cudaGraphExec_t kept = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&kept, graph_), cudaSuccess);
  ASSERT_EQ(cudaGraphDestroy(graph_), cudaSuccess);
  graph_ = nullptr;
  EXPECT_EQ(cudaGraphLaunch(kept, nullptr), cudaSuccess);
  int stray = 0;
  EXPECT_EQ(cudaGraphLaunch(kept, reinterpret_cast<cudaStream_t>(&stray)),
            cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGraphExecDestroy(kept), cudaSuccess);
}

TEST_F(HostGraphs, AddNodeTakesEveryKindOfParameters) {
  int value = 0;
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
  cudaGraphNodeParams set{};
  set.type = cudaGraphNodeTypeMemset;
  set.memset = cudaMemsetParamsV2{d, 0, 41, 4, 1, 1};
  cudaGraphNodeParams copy{};
  copy.type = cudaGraphNodeTypeMemcpy;
  copy.memcpy.copyParams.srcPtr = make_cudaPitchedPtr(d, sizeof(int), sizeof(int), 1);
  copy.memcpy.copyParams.dstPtr = make_cudaPitchedPtr(&value, sizeof(int), sizeof(int), 1);
  copy.memcpy.copyParams.extent = make_cudaExtent(sizeof(int), 1, 1);
  copy.memcpy.copyParams.kind = cudaMemcpyDeviceToHost;
  cudaGraphNodeParams host{};
  host.type = cudaGraphNodeTypeHost;
  host.host = cudaHostNodeParamsV2{[](void* p) { *static_cast<int*>(p) += 1; }, &value};
  cudaGraphNode_t a = nullptr, b = nullptr, c = nullptr;
  const cudaGraphEdgeData plain{};
  ASSERT_EQ(cudaGraphAddNode(&a, graph_, nullptr, nullptr, 0, &set), cudaSuccess);
  ASSERT_EQ(cudaGraphAddNode(&b, graph_, &a, &plain, 1, &copy), cudaSuccess);
  ASSERT_EQ(cudaGraphAddNode(&c, graph_, &b, nullptr, 1, &host), cudaSuccess);
  cudaGraphExec_t x = instantiate();
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(value, 42);
  set.memset.value = 9;
  ASSERT_EQ(cudaGraphNodeSetParams(a, &set), cudaSuccess);
  cudaMemsetParams m{};
  ASSERT_EQ(cudaGraphMemsetNodeGetParams(a, &m), cudaSuccess);
  EXPECT_EQ(m.value, 9u);
  EXPECT_EQ(cudaGraphNodeSetParams(b, &set), cudaErrorInvalidValue);  // another type
  copy.memcpy.flags = 1;
  cudaGraphNode_t n = nullptr;
  EXPECT_EQ(cudaGraphAddNode(&n, graph_, nullptr, nullptr, 0, &copy), cudaErrorInvalidValue);
  cudaGraphNodeParams cond{};
  cond.type = cudaGraphNodeTypeConditional;
  EXPECT_EQ(cudaGraphAddNode(&n, graph_, nullptr, nullptr, 0, &cond), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(HostGraphs, KernelNodesCopyTheirArgumentsWhenTheyAreMadeOrSet) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, 0, 64 * sizeof(int)), cudaSuccess);
  int* out = d;
  int add = 3;
  void* args[] = {&out, &add};
  cudaKernelNodeParams k{};
  k.func = reinterpret_cast<void*>(&graph_add_kf);
  k.gridDim = dim3(2);
  k.blockDim = dim3(32);
  k.kernelParams = args;
  cudaGraphNode_t n = nullptr;
  ASSERT_EQ(cudaGraphAddKernelNode(&n, graph_, nullptr, 0, &k), cudaSuccess);
  add = 100;  // after the node's creation: not the node's
  cudaKernelNodeParams got{};
  ASSERT_EQ(cudaGraphKernelNodeGetParams(n, &got), cudaSuccess);
  EXPECT_EQ(got.func, k.func);
  EXPECT_EQ(got.gridDim.x, 2u);
  EXPECT_EQ(got.blockDim.x, 32u);
  ASSERT_NE(got.kernelParams, nullptr);
  EXPECT_NE(got.kernelParams, args);
  EXPECT_EQ(*static_cast<int*>(got.kernelParams[1]), 3);
  const auto sum = [&] {
    std::vector<int> h(64);
    EXPECT_EQ(cudaMemcpy(h.data(), d, h.size() * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    long long t = 0;
    for (int v : h) t += v;
    return t;
  };
  cudaGraphExec_t x = instantiate();
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  EXPECT_EQ(sum(), 64 * 3);
  // The executable graph's node takes new arguments, copied in turn; the graph's keeps its own.
  add = 5;
  ASSERT_EQ(cudaGraphExecKernelNodeSetParams(x, n, &k), cudaSuccess);
  add = 1000;
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  EXPECT_EQ(sum(), 64 * 8);
  ASSERT_EQ(cudaGraphKernelNodeGetParams(n, &got), cudaSuccess);
  EXPECT_EQ(*static_cast<int*>(got.kernelParams[1]), 3);
  // Errors: an address no kernel is registered at, no arguments, the extra form.
  int stray = 0;
  cudaKernelNodeParams bad = k;
  bad.func = &stray;
  cudaGraphNode_t m = nullptr;
  EXPECT_EQ(cudaGraphAddKernelNode(&m, graph_, nullptr, 0, &bad), cudaErrorInvalidDeviceFunction);
  bad = k;
  bad.kernelParams = nullptr;
  EXPECT_EQ(cudaGraphAddKernelNode(&m, graph_, nullptr, 0, &bad), cudaErrorInvalidValue);
  bad = k;
  bad.extra = args;
  EXPECT_EQ(cudaGraphKernelNodeSetParams(n, &bad), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(HostGraphs, HostNodesMayBuildGraphsWhileTheyRun) {
  struct state {
    cudaGraph_t graph;
    cudaError_t result;
  } s{graph_, cudaErrorUnknown};
  const cudaHostNodeParams p{[](void* v) {
                               auto* st = static_cast<state*>(v);
                               cudaGraphNode_t n = nullptr;
                               st->result = cudaGraphAddEmptyNode(&n, st->graph, nullptr, 0);
                             },
                             &s};
  cudaGraphNode_t n = nullptr;
  ASSERT_EQ(cudaGraphAddHostNode(&n, graph_, nullptr, 0, &p), cudaSuccess);
  cudaGraphExec_t x = instantiate();
  ASSERT_EQ(cudaGraphLaunch(x, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(s.result, cudaSuccess);
  std::size_t count = 0;
  ASSERT_EQ(cudaGraphGetNodes(graph_, nullptr, &count), cudaSuccess);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
}

TEST_F(HostGraphs, DotPrintWritesNodesEdgesAndChildClusters) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 16), cudaSuccess);
  cudaGraph_t child = nullptr;
  ASSERT_EQ(cudaGraphCreate(&child, 0), cudaSuccess);
  cudaGraphNode_t e = nullptr, set = nullptr, sub = nullptr;
  ASSERT_EQ(cudaGraphAddEmptyNode(&e, child, nullptr, 0), cudaSuccess);
  const cudaMemsetParams m{d, 0, 0xAB, 1, 16, 1};
  ASSERT_EQ(cudaGraphAddMemsetNode(&set, graph_, nullptr, 0, &m), cudaSuccess);
  ASSERT_EQ(cudaGraphAddChildGraphNode(&sub, graph_, &set, 1, child), cudaSuccess);
  const std::string path = testing::TempDir() + "kivcu_graph.dot";
  const auto read = [&] {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  ASSERT_EQ(cudaGraphDebugDotPrint(graph_, path.c_str(), 0), cudaSuccess);
  const std::string plain = read();
  EXPECT_EQ(plain.rfind("digraph dot {\n", 0), 0u) << plain;
  EXPECT_NE(plain.find("label=\"0\\nMEMSET\"]"), std::string::npos) << plain;
  EXPECT_NE(plain.find("label=\"1\\nCHILD_GRAPH\"]"), std::string::npos) << plain;
  EXPECT_NE(plain.find("subgraph cluster_2 {"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\"graph_2_node_0\"[shape=\"rectangle\" label=\"0\\nEMPTY\"]"),
            std::string::npos)
      << plain;
  EXPECT_NE(plain.find("\"graph_1_node_0\" -> \"graph_1_node_1\";"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("value"), std::string::npos) << plain;
  ASSERT_EQ(cudaGraphDebugDotPrint(graph_, path.c_str(), cudaGraphDebugDotFlagsMemsetNodeParams),
            cudaSuccess);
  const std::string detailed = read();
  EXPECT_NE(detailed.find("value: 171\\nelementSize: 1\\nwidth: 16\\nheight: 1"), std::string::npos)
      << detailed;
  EXPECT_EQ(std::count(detailed.begin(), detailed.end(), '{'),
            std::count(detailed.begin(), detailed.end(), '}'));
  std::remove(path.c_str());
  EXPECT_EQ(cudaGraphDebugDotPrint(graph_, "/nonexistent-dir/x.dot", 0), cudaErrorOperatingSystem);
  EXPECT_EQ(cudaGraphDebugDotPrint(graph_, nullptr, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphDestroy(child), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
