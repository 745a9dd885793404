// The same work as a graph built node by node and as a graph captured from two streams joined by
// events: a copy in, then on two branches a pitched 2-D copy of a box, to which a kernel adds a
// bias, and a 2-D memset, then both copied out and summed by a host function. Each graph is
// launched twice, with new input before the second launch (a graph's copies read their source when
// they run), and every result is checked against the host's own computation.
#include <vector>

#include "conformance.h"

namespace {

constexpr int kW = 48, kH = 20;                  // the input: kH rows of kW ints
constexpr int kBoxX = 5, kBoxY = 3, kBoxW = 30;  // the box copied: kBoxW ints from (kBoxX, kBoxY)
constexpr int kBoxH = 12;
constexpr size_t kPitch = 256;  // bytes per row of the box and the set, both on the device
constexpr int kBias = 7;        // what the kernel adds, a value the graphs keep from their making

struct work {
  std::vector<int> in = std::vector<int>(kW * kH);
  std::vector<int> box = std::vector<int>(kBoxW * kBoxH);
  std::vector<int> set = std::vector<int>(kBoxW * kBoxH);
  long long sum = 0;
};

void CUDART_CB sum_fn(void* p) {
  work& w = *static_cast<work*>(p);
  w.sum = 0;
  for (int v : w.box) w.sum += v;
  for (int v : w.set) w.sum += v;
}

// One block per row of the pitched box, one thread per int.
__global__ void add_bias(char* box, size_t pitch, int bias) {
  reinterpret_cast<int*>(box + blockIdx.x * pitch)[threadIdx.x] += bias;
}

struct buffers {
  int* in = nullptr;
  char* box = nullptr;
  char* set = nullptr;
};

cudaMemcpy3DParms box_copy(const buffers& b) {
  cudaMemcpy3DParms p = {};
  p.srcPtr = make_cudaPitchedPtr(b.in, kW * sizeof(int), kW * sizeof(int), kH);
  p.srcPos = make_cudaPos(kBoxX * sizeof(int), kBoxY, 0);
  p.dstPtr = make_cudaPitchedPtr(b.box, kPitch, kBoxW * sizeof(int), kBoxH);
  p.extent = make_cudaExtent(kBoxW * sizeof(int), kBoxH, 1);
  p.kind = cudaMemcpyDeviceToDevice;
  return p;
}

// The graph by hand: in -> {box -> bias, set} -> {box out, set out} -> sum.
cudaGraph_t by_hand(work& w, const buffers& b) {
  cudaGraph_t g = nullptr;
  CHECK(cudaGraphCreate(&g, 0));
  cudaGraphNode_t in = nullptr, box = nullptr, set = nullptr, box_out = nullptr, set_out = nullptr;
  cudaGraphNode_t sum = nullptr, bias = nullptr;
  CHECK(cudaGraphAddMemcpyNode1D(&in, g, nullptr, 0, b.in, w.in.data(), w.in.size() * sizeof(int),
                                 cudaMemcpyHostToDevice));
  const cudaMemcpy3DParms p = box_copy(b);
  CHECK(cudaGraphAddMemcpyNode(&box, g, &in, 1, &p));
  cudaMemsetParams m = {};
  m.dst = b.set;
  m.pitch = kPitch;
  m.value = 0x5A5A5A5A;
  m.elementSize = 4;
  m.width = kBoxW;
  m.height = kBoxH;
  CHECK(cudaGraphAddMemsetNode(&set, g, &in, 1, &m));
  int bias_value = kBias;
  char* box_rows = b.box;
  size_t pitch = kPitch;
  void* args[] = {&box_rows, &pitch, &bias_value};
  cudaKernelNodeParams k = {};
  k.func = reinterpret_cast<void*>(&add_bias);
  k.gridDim = dim3(kBoxH);
  k.blockDim = dim3(kBoxW);
  k.kernelParams = args;
  CHECK(cudaGraphAddKernelNode(&bias, g, &box, 1, &k));
  bias_value = 0;  // the node copied the arguments
  // The outputs are dense host arrays, from the pitched rows.
  cudaMemcpy3DParms q = {};
  q.srcPtr = make_cudaPitchedPtr(b.box, kPitch, kBoxW * sizeof(int), kBoxH);
  q.dstPtr = make_cudaPitchedPtr(w.box.data(), kBoxW * sizeof(int), kBoxW * sizeof(int), kBoxH);
  q.extent = make_cudaExtent(kBoxW * sizeof(int), kBoxH, 1);
  q.kind = cudaMemcpyDeviceToHost;
  CHECK(cudaGraphAddMemcpyNode(&box_out, g, nullptr, 0, &q));
  q.srcPtr.ptr = b.set;
  q.dstPtr.ptr = w.set.data();
  CHECK(cudaGraphAddMemcpyNode(&set_out, g, nullptr, 0, &q));
  const cudaGraphNode_t from[] = {bias, set};
  const cudaGraphNode_t to[] = {box_out, set_out};
  CHECK(cudaGraphAddDependencies(g, from, to, nullptr, 2));
  const cudaHostNodeParams h = {sum_fn, &w};
  CHECK(cudaGraphAddHostNode(&sum, g, to, 2, &h));
  return g;
}

// The same work issued to two streams under capture: the second forks after the copy in and
// joins before the sum.
cudaGraph_t captured(work& w, const buffers& b, cudaStream_t s1, cudaStream_t s2) {
  cudaEvent_t fork = nullptr, join = nullptr;
  CHECK(cudaEventCreateWithFlags(&fork, cudaEventDisableTiming));
  CHECK(cudaEventCreateWithFlags(&join, cudaEventDisableTiming));
  CHECK(cudaStreamBeginCapture(s1, cudaStreamCaptureModeGlobal));
  CHECK(cudaMemcpyAsync(b.in, w.in.data(), w.in.size() * sizeof(int), cudaMemcpyHostToDevice, s1));
  CHECK(cudaEventRecord(fork, s1));
  CHECK(cudaStreamWaitEvent(s2, fork, 0));
  CHECK(cudaMemcpy2DAsync(b.box, kPitch, b.in + kBoxY * kW + kBoxX, kW * sizeof(int),
                          kBoxW * sizeof(int), kBoxH, cudaMemcpyDeviceToDevice, s1));
  int bias = kBias;
  add_bias<<<kBoxH, kBoxW, 0, s1>>>(b.box, kPitch, bias);
  bias = 0;  // the capture kept the launch's arguments
  CHECK(cudaGetLastError());
  CHECK(cudaMemset2DAsync(b.set, kPitch, 0x5A, kBoxW * sizeof(int), kBoxH, s2));
  CHECK(cudaMemcpy2DAsync(w.box.data(), kBoxW * sizeof(int), b.box, kPitch, kBoxW * sizeof(int),
                          kBoxH, cudaMemcpyDeviceToHost, s1));
  CHECK(cudaMemcpy2DAsync(w.set.data(), kBoxW * sizeof(int), b.set, kPitch, kBoxW * sizeof(int),
                          kBoxH, cudaMemcpyDeviceToHost, s2));
  CHECK(cudaEventRecord(join, s2));
  CHECK(cudaStreamWaitEvent(s1, join, 0));
  CHECK(cudaLaunchHostFunc(s1, sum_fn, &w));
  cudaGraph_t g = nullptr;
  CHECK(cudaStreamEndCapture(s1, &g));
  CHECK(cudaEventDestroy(fork));
  CHECK(cudaEventDestroy(join));
  return g;
}

long long check(const work& w, int round) {
  long long bad = 0, sum = 0;
  for (int y = 0; y < kBoxH; ++y) {
    for (int x = 0; x < kBoxW; ++x) {
      const int want = (kBoxY + y) * 1000 + (kBoxX + x) + round + kBias;
      bad += w.box[y * kBoxW + x] != want;
      bad += w.set[y * kBoxW + x] != 0x5A5A5A5A;
      sum += want + 0x5A5A5A5A;
    }
  }
  return bad + (w.sum != sum);
}

}  // namespace

int main() {
  require_device();
  buffers b;
  CHECK(cudaMalloc(&b.in, kW * kH * sizeof(int)));
  CHECK(cudaMalloc(&b.box, kPitch * kBoxH));
  CHECK(cudaMalloc(&b.set, kPitch * kBoxH));
  cudaStream_t s1 = nullptr, s2 = nullptr;
  CHECK(cudaStreamCreateWithFlags(&s1, cudaStreamNonBlocking));
  CHECK(cudaStreamCreateWithFlags(&s2, cudaStreamNonBlocking));
  work hand, capt;
  cudaGraph_t graphs[2] = {by_hand(hand, b), captured(capt, b, s1, s2)};
  work* works[2] = {&hand, &capt};
  size_t counts[2] = {};
  for (int k = 0; k < 2; ++k) CHECK(cudaGraphGetNodes(graphs[k], nullptr, &counts[k]));
  long long bad = counts[0] != 7 || counts[1] != 7;
  if (bad != 0) std::printf("nodes: %zu by hand, %zu captured\n", counts[0], counts[1]);
  for (int k = 0; k < 2; ++k) {
    cudaGraphExec_t x = nullptr;
    CHECK(cudaGraphInstantiate(&x, graphs[k], 0));
    for (int round = 0; round < 2; ++round) {
      work& w = *works[k];
      for (int y = 0; y < kH; ++y) {
        for (int x0 = 0; x0 < kW; ++x0) w.in[y * kW + x0] = y * 1000 + x0 + round;
      }
      CHECK(cudaGraphLaunch(x, s1));
      CHECK(cudaStreamSynchronize(s1));
      const long long b_ = check(w, round);
      if (b_ != 0) std::printf("graph %d, launch %d: %lld mismatches\n", k, round, b_);
      bad += b_;
    }
    CHECK(cudaGraphExecDestroy(x));
    CHECK(cudaGraphDestroy(graphs[k]));
  }
  bad += hand.sum != capt.sum;
  CHECK(cudaStreamDestroy(s1));
  CHECK(cudaStreamDestroy(s2));
  CHECK(cudaFree(b.in));
  CHECK(cudaFree(b.box));
  CHECK(cudaFree(b.set));
  return verdict("graphs_and_capture", bad);
}
