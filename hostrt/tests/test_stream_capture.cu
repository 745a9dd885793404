// Stream capture: work becomes nodes instead of running, streams fork and join through events,
// the capture's queries, modes and errors. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

__global__ void capture_marks(int* p) {
  *p = 1;
}

__global__ void capture_adds(int* p, int v, int n) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) p[i] += v;
}
__global__ void capture_scales(int* p, int k) {
  p[threadIdx.x] *= k;
}

__device__ int capture_symbol[4];

class HostCapture : public testing::Test {
 protected:
  void SetUp() override {
    cudaGetLastError();
    ASSERT_EQ(cudaStreamCreate(&s_), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&s2_), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&e1_), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&e2_), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d_, 16 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(d_, 0, 16 * sizeof(int)), cudaSuccess);
  }
  void TearDown() override {
    EXPECT_EQ(cudaFree(d_), cudaSuccess);
    for (cudaEvent_t e : {e1_, e2_}) EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    for (cudaStream_t s : {s_, s2_}) EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaGetLastError();
  }
  static void add1(void* p) { *static_cast<int*>(p) += 1; }
  static void times10(void* p) { *static_cast<int*>(p) *= 10; }
  std::vector<std::pair<cudaGraphNode_t, cudaGraphNode_t>> edges(cudaGraph_t g) {
    std::size_t n = 0;
    EXPECT_EQ(cudaGraphGetEdges(g, nullptr, nullptr, nullptr, &n), cudaSuccess);
    std::vector<cudaGraphNode_t> from(n), to(n);
    EXPECT_EQ(cudaGraphGetEdges(g, from.data(), to.data(), nullptr, &n), cudaSuccess);
    std::vector<std::pair<cudaGraphNode_t, cudaGraphNode_t>> out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(from[i], to[i]);
    return out;
  }
  cudaGraphNodeType type(cudaGraphNode_t n) {
    cudaGraphNodeType t = cudaGraphNodeTypeCount;
    EXPECT_EQ(cudaGraphNodeGetType(n, &t), cudaSuccess);
    return t;
  }

  host_runtime_guard guard_;
  cudaStream_t s_ = nullptr, s2_ = nullptr;
  cudaEvent_t e1_ = nullptr, e2_ = nullptr;
  int* d_ = nullptr;
};

TEST_F(HostCapture, ForkAndJoinBecomeEdgesAndNothingRunsUntilTheLaunch) {
  int value = 2;
  int out[16] = {};
  ASSERT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeGlobal), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(d_, 1, 16 * sizeof(int), s_), cudaSuccess);  // A
  ASSERT_EQ(cudaEventRecord(e1_, s_), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(s2_, e1_, 0), cudaSuccess);         // s2 joins after A
  ASSERT_EQ(cudaLaunchHostFunc(s2_, add1, &value), cudaSuccess);    // B, after A
  ASSERT_EQ(cudaLaunchHostFunc(s_, times10, &value), cudaSuccess);  // C, after A
  ASSERT_EQ(cudaEventRecord(e2_, s2_), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(s_, e2_, 0), cudaSuccess);
  cudaMemcpy3DParms p{};  // D: all of d_ as one 16-int row
  p.srcPtr = make_cudaPitchedPtr(d_, sizeof out, sizeof out, 1);
  p.dstPtr = make_cudaPitchedPtr(out, sizeof out, sizeof out, 1);
  p.extent = make_cudaExtent(sizeof out, 1, 1);
  p.kind = cudaMemcpyDeviceToHost;
  ASSERT_EQ(cudaMemcpy3DAsync(&p, s_), cudaSuccess);
  cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;
  ASSERT_EQ(cudaStreamIsCapturing(s2_, &status), cudaSuccess);
  EXPECT_EQ(status, cudaStreamCaptureStatusActive);
  cudaGraph_t g = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(s_, &g), cudaSuccess);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(value, 2) << "captured work does not run";
  EXPECT_EQ(out[0], 0);
  int dev[16];
  ASSERT_EQ(cudaMemcpy(dev, d_, sizeof dev, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(dev[3], 0);
  for (cudaStream_t s : {s_, s2_}) {
    ASSERT_EQ(cudaStreamIsCapturing(s, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusNone);
  }

  std::size_t n = 4;
  cudaGraphNode_t nodes[4] = {};
  ASSERT_EQ(cudaGraphGetNodes(g, nodes, &n), cudaSuccess);
  ASSERT_EQ(n, 4u);
  const cudaGraphNode_t a = nodes[0], b = nodes[1], c = nodes[2], d = nodes[3];
  EXPECT_EQ(type(a), cudaGraphNodeTypeMemset);
  EXPECT_EQ(type(b), cudaGraphNodeTypeHost);
  EXPECT_EQ(type(c), cudaGraphNodeTypeHost);
  EXPECT_EQ(type(d), cudaGraphNodeTypeMemcpy);
  auto got = edges(g);
  std::sort(got.begin(), got.end());
  std::vector<std::pair<cudaGraphNode_t, cudaGraphNode_t>> want = {{a, b}, {a, c}, {c, d}, {b, d}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  cudaHostNodeParams hp{};
  ASSERT_EQ(cudaGraphHostNodeGetParams(b, &hp), cudaSuccess);
  EXPECT_EQ(hp.fn, &add1);

  cudaGraphExec_t x = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&x, g, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(x, s_), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s_), cudaSuccess);
  EXPECT_TRUE(value == 30 || value == 21) << value;  // B and C may run in either order
  EXPECT_EQ(out[15], 0x01010101);
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(g), cudaSuccess);
}

// Every way of launching a kernel is captured as a kernel node, with the arguments the launch had.
TEST_F(HostCapture, CapturedKernelsRunAtEachLaunchWithTheArgumentsOfTheirCapture) {
  ASSERT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeGlobal), cudaSuccess);
  int v = 1, n = 16;
  capture_adds<<<2, 8, 0, s_>>>(d_, v, n);  // +1
  v = 2;
  KIVCU_LAUNCH(capture_adds, 1, 16, 0, s_)(d_, v, n);  // +2
  v = 4;
  void* args[] = {&d_, &v, &n};
  ASSERT_EQ(
      cudaLaunchKernel(reinterpret_cast<const void*>(&capture_adds), dim3(4), dim3(4), args, 0, s_),
      cudaSuccess);  // +4
  v = 8;
  ASSERT_EQ(cudaLaunchCooperativeKernel(reinterpret_cast<const void*>(&capture_adds), dim3(1),
                                        dim3(16), args, 0, s_),
            cudaSuccess);  // +8
  v = 1000;                // after the launches: no node sees it
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaGraph_t g = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(s_, &g), cudaSuccess);
  int dev[16] = {};
  ASSERT_EQ(cudaMemcpy(dev, d_, sizeof dev, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(dev[0], 0) << "a captured kernel does not run at its capture";
  EXPECT_EQ(dev[15], 0);

  std::size_t count = 8;
  cudaGraphNode_t nodes[8] = {};
  ASSERT_EQ(cudaGraphGetNodes(g, nodes, &count), cudaSuccess);
  ASSERT_EQ(count, 4u);
  const unsigned grids[4] = {2, 1, 4, 1}, blocks[4] = {8, 16, 4, 16};
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(type(nodes[i]), cudaGraphNodeTypeKernel);
    cudaKernelNodeParams k{};
    ASSERT_EQ(cudaGraphKernelNodeGetParams(nodes[i], &k), cudaSuccess);
    EXPECT_EQ(k.gridDim.x, grids[i]) << i;
    EXPECT_EQ(k.blockDim.x, blocks[i]) << i;
  }
  auto got = edges(g);
  std::sort(got.begin(), got.end());
  std::vector<std::pair<cudaGraphNode_t, cudaGraphNode_t>> want = {
      {nodes[0], nodes[1]}, {nodes[1], nodes[2]}, {nodes[2], nodes[3]}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);

  // The executable graph keeps the captured arguments past the graph's destruction.
  cudaGraphExec_t x = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&x, g, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphDestroy(g), cudaSuccess);
  for (int launch = 1; launch <= 3; ++launch) {
    ASSERT_EQ(cudaGraphLaunch(x, s_), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s_), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dev, d_, sizeof dev, cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(dev[i], 15 * launch) << launch << " " << i;
  }
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
}

TEST_F(HostCapture, KernelsOfTwoStreamsForkAndJoin) {
  ASSERT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeGlobal), cudaSuccess);
  capture_adds<<<1, 16, 0, s_>>>(d_, 1, 16);  // A
  ASSERT_EQ(cudaEventRecord(e1_, s_), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(s2_, e1_, 0), cudaSuccess);
  capture_scales<<<1, 8, 0, s2_>>>(d_ + 8, 3);  // B, after A
  capture_scales<<<1, 8, 0, s_>>>(d_, 2);       // C, after A
  ASSERT_EQ(cudaEventRecord(e2_, s2_), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(s_, e2_, 0), cudaSuccess);
  capture_adds<<<1, 16, 0, s_>>>(d_, 10, 16);  // D, after B and C
  cudaGraph_t g = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(s_, &g), cudaSuccess);
  std::size_t count = 4;
  cudaGraphNode_t nodes[4] = {};
  ASSERT_EQ(cudaGraphGetNodes(g, nodes, &count), cudaSuccess);
  ASSERT_EQ(count, 4u);
  const cudaGraphNode_t a = nodes[0], b = nodes[1], c = nodes[2], d = nodes[3];
  auto got = edges(g);
  std::sort(got.begin(), got.end());
  std::vector<std::pair<cudaGraphNode_t, cudaGraphNode_t>> want = {{a, b}, {a, c}, {b, d}, {c, d}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);

  cudaGraphExec_t x = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&x, g, 0), cudaSuccess);
  int dev[16] = {};
  const int first[2] = {(0 + 1) * 2 + 10, (0 + 1) * 3 + 10};
  const int second[2] = {(first[0] + 1) * 2 + 10, (first[1] + 1) * 3 + 10};
  for (const int* expect : {first, second}) {
    ASSERT_EQ(cudaGraphLaunch(x, s_), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s_), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dev, d_, sizeof dev, cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(dev[i], expect[i / 8]) << i;
  }
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(g), cudaSuccess);
}

TEST_F(HostCapture, ThreeDSetsAndSymbolCopiesBecomeNodes) {
  int in[4] = {}, out[4] = {}, sym[4] = {};
  ASSERT_EQ(cudaMemcpyToSymbol(capture_symbol, sym, sizeof sym), cudaSuccess);  // a run before
  ASSERT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeGlobal), cudaSuccess);
  // d_ as two slices of two rows of four ints: the first two ints of every row.
  const cudaPitchedPtr box = make_cudaPitchedPtr(d_, 4 * sizeof(int), 4 * sizeof(int), 2);
  ASSERT_EQ(cudaMemset3DAsync(box, 0x11, make_cudaExtent(2 * sizeof(int), 2, 2), s_), cudaSuccess);
  ASSERT_EQ(cudaMemcpyToSymbolAsync(capture_symbol, in, sizeof in, 0, cudaMemcpyHostToDevice, s_),
            cudaSuccess);
  ASSERT_EQ(
      cudaMemcpyFromSymbolAsync(out, capture_symbol, sizeof out, 0, cudaMemcpyDeviceToHost, s_),
      cudaSuccess);
  cudaGraph_t g = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(s_, &g), cudaSuccess);
  std::size_t count = 8;
  cudaGraphNode_t nodes[8] = {};
  ASSERT_EQ(cudaGraphGetNodes(g, nodes, &count), cudaSuccess);
  ASSERT_EQ(count, 4u);
  const cudaGraphNodeType types[4] = {cudaGraphNodeTypeMemset, cudaGraphNodeTypeMemset,
                                      cudaGraphNodeTypeMemcpy, cudaGraphNodeTypeMemcpy};
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(type(nodes[i]), types[i]) << i;
  int dev[16] = {};
  ASSERT_EQ(cudaMemcpy(dev, d_, sizeof dev, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(dev[0], 0) << "nothing ran at the capture";
  ASSERT_EQ(cudaMemcpyFromSymbol(sym, capture_symbol, sizeof sym), cudaSuccess);
  EXPECT_EQ(sym[0], 0);

  cudaGraphExec_t x = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&x, g, 0), cudaSuccess);
  for (int i = 0; i < 4; ++i) in[i] = 7 * (i + 1);  // read when the copy runs
  ASSERT_EQ(cudaGraphLaunch(x, s_), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s_), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(dev, d_, sizeof dev, cudaMemcpyDeviceToHost), cudaSuccess);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dev[i], i % 4 < 2 ? 0x11111111 : 0) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 7 * (i + 1)) << i;
  EXPECT_EQ(cudaGraphExecDestroy(x), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(g), cudaSuccess);
}

TEST_F(HostCapture, CaptureInfoGivesTheGraphItsIdAndTheStreamsDependencies) {
  cudaStreamCaptureStatus status = cudaStreamCaptureStatusActive;
  ASSERT_EQ(cudaStreamGetCaptureInfo(s_, &status), cudaSuccess);
  EXPECT_EQ(status, cudaStreamCaptureStatusNone);
  unsigned long long ids[2] = {};
  for (unsigned long long& id : ids) {
    ASSERT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeRelaxed), cudaSuccess);
    cudaGraph_t live = nullptr;
    const cudaGraphNode_t* deps = nullptr;
    const cudaGraphEdgeData* data = nullptr;
    std::size_t count = 99;
    ASSERT_EQ(cudaStreamGetCaptureInfo(s_, &status, &id, &live, &deps, &data, &count), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusActive);
    EXPECT_NE(live, nullptr);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(cudaMemsetAsync(d_, 0, 4, s_), cudaSuccess);
    ASSERT_EQ(cudaStreamGetCaptureInfo(s_, &status, nullptr, nullptr, &deps, &data, &count),
              cudaSuccess);
    ASSERT_EQ(count, 1u);
    std::size_t n = 1;
    cudaGraphNode_t node = nullptr;
    ASSERT_EQ(cudaGraphGetNodes(live, &node, &n), cudaSuccess);
    EXPECT_EQ(deps[0], node);
    EXPECT_EQ(data[0].type, 0);
    // The stream's next work may be given other dependencies: none, here.
    ASSERT_EQ(cudaStreamUpdateCaptureDependencies(s_, nullptr, nullptr, 0,
                                                  cudaStreamSetCaptureDependencies),
              cudaSuccess);
    ASSERT_EQ(cudaMemsetAsync(d_, 0, 4, s_), cudaSuccess);
    cudaGraph_t g = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(s_, &g), cudaSuccess);
    EXPECT_EQ(g, live);
    n = 0;
    ASSERT_EQ(cudaGraphGetRootNodes(g, nullptr, &n), cudaSuccess);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(cudaGraphDestroy(g), cudaSuccess);
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(HostCapture, ALaunchedGraphIsCapturedAsAChildGraph) {
  cudaGraph_t inner = nullptr;
  ASSERT_EQ(cudaGraphCreate(&inner, 0), cudaSuccess);
  int value = 1;
  const cudaHostNodeParams hp{add1, &value};
  cudaGraphNode_t n = nullptr;
  ASSERT_EQ(cudaGraphAddHostNode(&n, inner, nullptr, 0, &hp), cudaSuccess);
  cudaGraphExec_t x = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&x, inner, 0), cudaSuccess);
  ASSERT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeGlobal), cudaSuccess);
  ASSERT_EQ(cudaLaunchHostFunc(s_, times10, &value), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(x, s_), cudaSuccess);
  cudaGraph_t g = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(s_, &g), cudaSuccess);
  EXPECT_EQ(value, 1);
  std::size_t count = 2;
  cudaGraphNode_t nodes[2] = {};
  ASSERT_EQ(cudaGraphGetNodes(g, nodes, &count), cudaSuccess);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(type(nodes[1]), cudaGraphNodeTypeGraph);
  cudaGraphExec_t y = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&y, g, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(y, s_), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s_), cudaSuccess);
  EXPECT_EQ(value, 11);
  for (cudaGraphExec_t e : {x, y}) EXPECT_EQ(cudaGraphExecDestroy(e), cudaSuccess);
  for (cudaGraph_t e : {g, inner}) EXPECT_EQ(cudaGraphDestroy(e), cudaSuccess);
}

TEST_F(HostCapture, ErrorsOfCaptureAndWhatTheyLeave) {
  cudaGraph_t g = reinterpret_cast<cudaGraph_t>(&g);
  cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;
  // Nothing to end, the legacy stream, a second begin.
  EXPECT_EQ(cudaStreamEndCapture(s_, &g), cudaErrorIllegalState);
  EXPECT_EQ(cudaStreamBeginCapture(nullptr, cudaStreamCaptureModeGlobal),
            cudaErrorStreamCaptureUnsupported);
  EXPECT_EQ(cudaStreamBeginCapture(s_, static_cast<cudaStreamCaptureMode>(3)),
            cudaErrorInvalidValue);
  ASSERT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeGlobal), cudaSuccess);
  EXPECT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeGlobal), cudaErrorIllegalState);
  // A fork that is not joined: no graph, and the streams leave the capture.
  ASSERT_EQ(cudaEventRecord(e1_, s_), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(s2_, e1_, 0), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(d_, 7, 4, s2_), cudaSuccess);
  EXPECT_EQ(cudaStreamEndCapture(s2_, &g), cudaErrorStreamCaptureUnmatched);
  cudaGetLastError();
  ASSERT_EQ(cudaStreamBeginCapture(s2_, cudaStreamCaptureModeGlobal), cudaErrorIllegalState);
  EXPECT_EQ(cudaStreamEndCapture(s_, &g), cudaErrorStreamCaptureInvalidated);
  EXPECT_EQ(g, nullptr);

  ASSERT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeGlobal), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(e1_, s_), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(s2_, e1_, 0), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(d_, 7, 4, s2_), cudaSuccess);
  g = reinterpret_cast<cudaGraph_t>(&g);
  EXPECT_EQ(cudaStreamEndCapture(s_, &g), cudaErrorStreamCaptureUnjoined);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorStreamCaptureUnjoined);
  for (cudaStream_t s : {s_, s2_}) {
    ASSERT_EQ(cudaStreamIsCapturing(s, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusNone);
  }
  int dev = 0;
  ASSERT_EQ(cudaMemcpy(&dev, d_, 4, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(dev, 0) << "work of a failed capture never runs";

  // Waiting for a capturing stream invalidates its capture: later work and the end say so.
  ASSERT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeRelaxed), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(s_), cudaErrorStreamCaptureUnsupported);
  ASSERT_EQ(cudaStreamIsCapturing(s_, &status), cudaSuccess);
  EXPECT_EQ(status, cudaStreamCaptureStatusInvalidated);
  EXPECT_EQ(cudaMemsetAsync(d_, 1, 4, s_), cudaErrorStreamCaptureInvalidated);
  EXPECT_EQ(cudaStreamEndCapture(s_, &g), cudaErrorStreamCaptureInvalidated);

  // Work on the legacy stream while a blocking stream captures: implicit, and invalidating.
  ASSERT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeRelaxed), cudaSuccess);
  EXPECT_EQ(cudaMemsetAsync(d_, 1, 4, nullptr), cudaErrorStreamCaptureImplicit);
  EXPECT_EQ(cudaEventRecord(e1_, nullptr), cudaErrorStreamCaptureImplicit);
  KIVCU_LAUNCH(capture_marks, 1, 1, 0, nullptr)(d_);
  EXPECT_EQ(cudaGetLastError(), cudaErrorStreamCaptureImplicit);
  EXPECT_EQ(cudaStreamWaitEvent(nullptr, e1_, 0), cudaSuccess);  // e1_ marks no captured work
  EXPECT_EQ(cudaStreamIsCapturing(nullptr, &status), cudaErrorStreamCaptureImplicit);
  EXPECT_EQ(cudaStreamEndCapture(s_, &g), cudaErrorStreamCaptureInvalidated);
  ASSERT_EQ(cudaMemcpy(&dev, d_, 4, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(dev, 0);
  // A non-blocking stream does not synchronise with the legacy stream: its capture goes on.
  cudaStream_t nb = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&nb, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamBeginCapture(nb, cudaStreamCaptureModeRelaxed), cudaSuccess);
  EXPECT_EQ(cudaMemsetAsync(d_, 2, 4, nullptr), cudaSuccess);
  ASSERT_EQ(cudaStreamEndCapture(nb, &g), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(g), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(nb), cudaSuccess);
}

TEST_F(HostCapture, ModesDecideWhichThreadsMayMakeUnsafeCalls) {
  const auto malloc_on = [](bool other_thread, cudaStreamCaptureMode mode) {
    cudaError_t e = cudaErrorUnknown;
    const auto call = [&] {
      cudaStreamCaptureMode m = mode;
      cudaThreadExchangeStreamCaptureMode(&m);
      void* p = nullptr;
      e = cudaMalloc(&p, 16);
      if (p != nullptr) cudaFree(p);
      cudaThreadExchangeStreamCaptureMode(&m);
      cudaGetLastError();
    };
    if (other_thread) {
      std::thread(call).join();
    } else {
      call();
    }
    return e;
  };
  const struct {
    cudaStreamCaptureMode capture;
    bool other_thread;
    cudaStreamCaptureMode caller;
    cudaError_t want;
  } cases[] = {
      {cudaStreamCaptureModeGlobal, false, cudaStreamCaptureModeGlobal,
       cudaErrorStreamCaptureUnsupported},
      {cudaStreamCaptureModeGlobal, true, cudaStreamCaptureModeGlobal,
       cudaErrorStreamCaptureUnsupported},
      {cudaStreamCaptureModeGlobal, true, cudaStreamCaptureModeThreadLocal,
       cudaErrorStreamCaptureUnsupported},
      {cudaStreamCaptureModeGlobal, true, cudaStreamCaptureModeRelaxed, cudaSuccess},
      {cudaStreamCaptureModeThreadLocal, false, cudaStreamCaptureModeGlobal,
       cudaErrorStreamCaptureUnsupported},
      {cudaStreamCaptureModeThreadLocal, true, cudaStreamCaptureModeGlobal, cudaSuccess},
      {cudaStreamCaptureModeRelaxed, false, cudaStreamCaptureModeGlobal, cudaSuccess},
  };
  for (const auto& t : cases) {
    ASSERT_EQ(cudaStreamBeginCapture(s_, t.capture), cudaSuccess);
    EXPECT_EQ(malloc_on(t.other_thread, t.caller), t.want)
        << t.capture << " " << t.other_thread << " " << t.caller;
    cudaGraph_t g = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(s_, &g), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(g), cudaSuccess);
  }
  EXPECT_EQ(malloc_on(false, cudaStreamCaptureModeGlobal), cudaSuccess);  // no capture

  // The exchange gives the thread's previous mode.
  cudaStreamCaptureMode m = cudaStreamCaptureModeRelaxed;
  ASSERT_EQ(cudaThreadExchangeStreamCaptureMode(&m), cudaSuccess);
  EXPECT_EQ(m, cudaStreamCaptureModeGlobal);
  ASSERT_EQ(cudaThreadExchangeStreamCaptureMode(&m), cudaSuccess);
  EXPECT_EQ(m, cudaStreamCaptureModeRelaxed);
  EXPECT_EQ(cudaThreadExchangeStreamCaptureMode(nullptr), cudaErrorInvalidValue);

  // A thread-local capture ends on its own thread only.
  ASSERT_EQ(cudaStreamBeginCapture(s_, cudaStreamCaptureModeThreadLocal), cudaSuccess);
  cudaError_t ended = cudaErrorUnknown;
  cudaGraph_t g = nullptr;
  std::thread([&] { ended = cudaStreamEndCapture(s_, &g); }).join();
  EXPECT_EQ(ended, cudaErrorStreamCaptureWrongThread);
  ASSERT_EQ(cudaStreamEndCapture(s_, &g), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(g), cudaSuccess);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
