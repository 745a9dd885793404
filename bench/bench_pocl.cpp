// PoCL (OpenCL on the CPU) as a peer of the kernel rows of bench_kernels.cu: the same kernels in
// OpenCL C, the same sizes, the same launch shapes, named "<group>/pocl" so that the driver prints
// the ratio kivcuda / PoCL from one run. Context, queue and program are built once, outside every
// timed loop; a row times the enqueue and clFinish only. Every row first runs its kernel once and
// compares the result with the host, and fails (SkipWithError) when it differs, so a ratio never
// stands on a kernel that computes something else.
//
// Workers: PoCL reads POCL_MAX_PTHREAD_COUNT when its device starts. When that is unset and
// KIVCUDA_HOST_THREADS is set, the bench gives PoCL the same count, so that a pinned 2-core run
// compares 2 workers with 2 workers; the "threads" counter shows PoCL's compute units.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// The kernels are built from this one string and run by benchmarks that share a pattern. Each
// benchmark copies host vectors into buffers through a `row`, binds arguments by position, and
// gives `row::time` a check that recomputes the result on the host. Failures travel as text: a
// setup error in the shared `opencl` object is copied into every row, and a row with a non-empty
// error is skipped instead of timed. RB, TILE and SB in the string must agree with the host's
// block constants, since the kernels use them both to size local arrays and to compute global
// indices.
const char* const kSource = R"CL(
__kernel void saxpy_if(int n, float a, __global const float* x, __global float* y) {
  int i = get_global_id(0);
  if (i < n) y[i] = a * x[i] + y[i];
}
__kernel void saxpy_gridstride(int n, float a, __global const float* x, __global float* y) {
  for (int i = get_group_id(0) * get_local_size(0) + get_local_id(0); i < n;
       i += get_local_size(0) * get_num_groups(0))
    y[i] = a * x[i] + y[i];
}
__kernel void empty(void) {}
#define RB 256
__kernel void block_reduce(__global const float* x, __global float* partial) {
  __local float s[RB];
  unsigned t = get_local_id(0);
  s[t] = x[get_group_id(0) * RB + t];
  barrier(CLK_LOCAL_MEM_FENCE);
  for (unsigned hf = RB / 2; hf > 0; hf /= 2) {
    if (t < hf) s[t] += s[t + hf];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (t == 0) partial[get_group_id(0)] = s[0];
}
#define TILE 16
__kernel void matmul_tiled(__global const float* a, __global const float* b, __global float* c,
                           int n) {
  __local float as[TILE][TILE];
  __local float bs[TILE][TILE];
  int tx = get_local_id(0), ty = get_local_id(1);
  int row = get_group_id(1) * TILE + ty, col = get_group_id(0) * TILE + tx;
  float acc = 0.0f;
  for (int t = 0; t < n / TILE; ++t) {
    as[ty][tx] = a[row * n + t * TILE + tx];
    bs[ty][tx] = b[(t * TILE + ty) * n + col];
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int k = 0; k < TILE; ++k) acc += as[ty][k] * bs[k][tx];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  c[row * n + col] = acc;
}
#define SB 256
__kernel void block_scan(__global const int* in, __global int* out) {
  __local int buf[2][SB];
  int t = get_local_id(0);
  int i = get_group_id(0) * SB + t;
  int cur = 0;
  buf[cur][t] = in[i];
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int offset = 1; offset < SB; offset *= 2) {
    int next = 1 - cur;
    buf[next][t] = t >= offset ? buf[cur][t] + buf[cur][t - offset] : buf[cur][t];
    cur = next;
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  out[i] = buf[cur][t];
}
__kernel void barrier_loop(__global const int* in, __global int* out, int rounds) {
  __local int s[SB];
  int t = get_local_id(0);
  int i = get_group_id(0) * SB + t;
  int v = in[i];
  for (int r = 0; r < rounds; ++r) {
    s[t] = v;
    barrier(CLK_LOCAL_MEM_FENCE);
    v = s[(t + 1) % SB] * 3 + r;
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  out[i] = v;
}
)CL";

constexpr int kReduceN = 1 << 24;
// Must equal RB in the kernel source: the work-group size comes from here, while the kernel's
// local array and its block offsets come from RB.
constexpr int kReduceBlock = 256;
// Must stay a multiple of kTile, because the kernel walks n / TILE whole tiles (1024 / 16 = 64)
// and the global size has to divide evenly into work-groups.
constexpr int kMatN = 1024;
constexpr int kTile = 16;
constexpr float kA = 1.0001F;

// The OpenCL objects of the whole run; `error` is set when PoCL cannot run here.
struct opencl {
  // The handles start null so that the destructor can tell which of them setup got as far as
  // creating.
  cl_context ctx = nullptr;
  cl_command_queue queue = nullptr;
  cl_program program = nullptr;
  cl_uint units = 0;
  std::string error;
  // Keyed by `row::name`, not by kernel object. The library may call a benchmark function several
  // times while it settles the iteration count, and this set outlives those calls, so the check is
  // not repeated.
  std::set<std::string> checked;  // kernels whose result has been compared with the host

  opencl() {
    const char* kivcu_threads = std::getenv("KIVCUDA_HOST_THREADS");
    // Has to come before the first OpenCL call below, or the device could start with its own
    // worker count. A POCL_MAX_PTHREAD_COUNT that the user has set wins.
    if (std::getenv("POCL_MAX_PTHREAD_COUNT") == nullptr && kivcu_threads != nullptr)
      setenv("POCL_MAX_PTHREAD_COUNT", kivcu_threads, 0);
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_int err = clGetPlatformIDs(1, &platform, nullptr);
    if (err == CL_SUCCESS) err = clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr);
    // Returning here leaves every handle null and `units` at 0; rows see `error` and never touch
    // the handles.
    if (err != CL_SUCCESS) {
      error = "no OpenCL CPU device (install pocl-opencl-icd)";
      return;
    }
    clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
    ctx = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    // Properties 0 give an in-order queue, so a read enqueued after a kernel sees that kernel's
    // writes.
    if (err == CL_SUCCESS) queue = clCreateCommandQueue(ctx, device, 0, &err);
    const char* source = kSource;
    if (err == CL_SUCCESS) program = clCreateProgramWithSource(ctx, 1, &source, nullptr, &err);
    if (err == CL_SUCCESS) err = clBuildProgram(program, 1, &device, "", nullptr, nullptr);
    if (err != CL_SUCCESS) {
      // Stays all zeros when the failure came before there was a program. The `c_str()` below ends
      // the message at the first zero byte, so the unused tail is not appended.
      std::string log(16384, '\0');
      if (program != nullptr)
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, log.size(), log.data(),
                              nullptr);
      error = "OpenCL setup failed (" + std::to_string(err) + "): " + log.c_str();
    }
  }
  ~opencl() {
    if (program != nullptr) clReleaseProgram(program);
    if (queue != nullptr) clReleaseCommandQueue(queue);
    if (ctx != nullptr) clReleaseContext(ctx);
  }
  opencl(const opencl&) = delete;
  opencl& operator=(const opencl&) = delete;
};

// Setup runs on the first call, when a row is first constructed, and not while the benchmarks are
// being registered. All rows then share the one object until the process exits.
opencl& cl() {
  static opencl o;
  return o;
}

// A kernel of the program with its buffers, released when the row ends.
struct row {
  cl_kernel kernel = nullptr;
  std::vector<cl_mem> mems;
  // Starts as the kernel's name and serves as the key in `checked`; a caller may extend it once
  // the kernel exists.
  std::string name;
  std::string error;

  // Does not throw on an OpenCL failure: it leaves the reason in `error`, which callers test
  // before they build large inputs.
  row(benchmark::State& state, const char* kernel_name) : name(kernel_name) {
    opencl& o = cl();
    if (!o.error.empty()) {
      error = o.error;
    } else {
      cl_int err = CL_SUCCESS;
      kernel = clCreateKernel(o.program, kernel_name, &err);
      if (err != CL_SUCCESS) error = "clCreateKernel " + name + " failed";
    }
    state.counters["threads"] = o.units;
  }
  ~row() {
    for (cl_mem m : mems) clReleaseMemObject(m);
    if (kernel != nullptr) clReleaseKernel(kernel);
  }
  row(const row&) = delete;
  row& operator=(const row&) = delete;

  // CL_MEM_COPY_HOST_PTR copies the vector when the buffer is created, so `host` keeps the
  // original input for the check even after the kernel overwrites the buffer. The row owns the
  // buffer. After a failure the null result may still go to `arg`, since `error` already keeps the
  // row from running.
  template <class T>
  cl_mem buffer(cl_mem_flags flags, std::vector<T>& host) {
    cl_int err = CL_SUCCESS;
    cl_mem m = clCreateBuffer(cl().ctx, flags | CL_MEM_COPY_HOST_PTR, host.size() * sizeof(T),
                              host.data(), &err);
    if (err != CL_SUCCESS) {
      error = "clCreateBuffer failed";
      return nullptr;
    }
    mems.push_back(m);
    return m;
  }
  // sizeof(T) must match the kernel's parameter: an int for `int n`, a float for `float a`, a
  // cl_mem for a `__global` pointer. A std::size_t passed for `n` would be rejected. An earlier
  // error is kept.
  template <class T>
  void arg(cl_uint i, const T& v) {
    if (clSetKernelArg(kernel, i, sizeof(T), &v) != CL_SUCCESS && error.empty())
      error = "clSetKernelArg " + std::to_string(i) + " failed";
  }
  // clFinish blocks until the kernel is done; without it the loop would time only the enqueue.
  // `local` must divide `global` in each dimension.
  bool run(cl_uint dims, const std::size_t* global, const std::size_t* local) {
    cl_command_queue q = cl().queue;
    return clEnqueueNDRangeKernel(q, kernel, dims, nullptr, global, local, 0, nullptr, nullptr) ==
               CL_SUCCESS &&
           clFinish(q) == CL_SUCCESS;
  }
  // The read is blocking, so `out` is filled before it is returned. Rows with int buffers must
  // name the type, as in `read<int>`.
  template <class T = float>
  std::vector<T> read(cl_mem m, std::size_t n) {
    std::vector<T> out(n);
    if (clEnqueueReadBuffer(cl().queue, m, CL_TRUE, 0, n * sizeof(T), out.data(), 0, nullptr,
                            nullptr) != CL_SUCCESS)
      error = "clEnqueueReadBuffer failed";
    return out;
  }
  // The first time a kernel runs in the program, its result is checked; then the timed loop.
  template <class Check>
  void time(benchmark::State& state, cl_uint dims, const std::size_t* global,
            const std::size_t* local, Check check) {
    // `check` reports by setting `error`, so a name is recorded only after a launch and a
    // comparison that both succeeded. The test of `error` comes first so that a null kernel is
    // never launched.
    if (error.empty() && cl().checked.count(name) == 0) {
      if (!run(dims, global, local)) error = "kernel launch failed";
      if (error.empty()) check();
      if (error.empty()) cl().checked.insert(name);
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (auto _ : state) {
      if (!run(dims, global, local)) {
        state.SkipWithError("kernel launch failed");
        return;
      }
    }
  }
};

// Within a few roundings of the float sums (and OpenCL C may contract a * x + y into one fma).
bool close(float got, double want, double rel = 1e-6) {
  return std::fabs(static_cast<double>(got) - want) <= rel * std::fabs(want) + 1e-6;
}

// A ramp that repeats every 1000 elements, so element 1234 is 0.234. Values stay below 1, which
// keeps block sums small at any n.
std::vector<float> saxpy_input(std::size_t n) {
  std::vector<float> h(n);
  for (std::size_t i = 0; i < n; ++i) h[i] = static_cast<float>(i % 1000) * 0.001F;
  return h;
}

void saxpy_row(benchmark::State& state, const char* name, std::size_t global) {
  const int n = static_cast<int>(state.range(0));
  row r(state, name);
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  // Must follow the construction of `r`, which looks the kernel up by its plain name.
  r.name += "/" + std::to_string(n);  // each size is checked
  std::vector<float> hx = saxpy_input(static_cast<std::size_t>(n));
  // The kernel updates y in place, so the host's result holds only after exactly one run on a
  // fresh buffer. That is the run `time` makes before the check; the timed runs go on adding to y.
  std::vector<float> hy = hx;
  cl_mem x = r.buffer(CL_MEM_READ_ONLY, hx);
  cl_mem y = r.buffer(CL_MEM_READ_WRITE, hy);
  r.arg(0, n);
  r.arg(1, kA);
  r.arg(2, x);
  r.arg(3, y);
  const std::size_t local = 256;
  r.time(state, 1, &global, &local, [&] {
    const std::vector<float> got = r.read(y, hy.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (!close(got[i], static_cast<double>(kA) * hx[i] + hy[i])) {
        r.error = r.name + " differs from the host at " + std::to_string(i);
        return;
      }
    }
  });
}

void BM_saxpy_if_pocl(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  // Rounds up to whole groups of 256: n = 1000 would give 1024 items, and the kernel's `i < n`
  // test idles the last 24.
  saxpy_row(state, "saxpy_if", (n + 255) / 256 * 256);
}

void BM_saxpy_gridstride_pocl(benchmark::State& state) {
  // The launch is fixed at 65536 items whatever n is; each item strides by 65536, so at 2^24 it
  // handles 256 elements.
  saxpy_row(state, "saxpy_gridstride", std::size_t{256} * 256);
}

// Real time is needed because the calling thread mostly waits in clFinish while PoCL's workers
// compute; its own processor time would miss that work.
BENCHMARK(BM_saxpy_if_pocl)->Name("saxpy_if/pocl")->Arg(1 << 24)->Arg(1 << 25)->UseRealTime();
BENCHMARK(BM_saxpy_gridstride_pocl)
    ->Name("saxpy_gridstride/pocl")
    ->Arg(1 << 24)
    ->Arg(1 << 25)
    ->UseRealTime();

void BM_empty_kernel_pocl(benchmark::State& state) {
  row r(state, "empty");
  const std::size_t global = std::size_t{256} * 512;
  const std::size_t local = 512;
  // There is no output to compare, so the first run only shows that the launch succeeds. `time`
  // also handles a setup error here, as no inputs are built beforehand.
  r.time(state, 1, &global, &local, [] {});
}
BENCHMARK(BM_empty_kernel_pocl)->Name("empty_kernel_256x512/pocl")->UseRealTime();

void BM_block_reduce_pocl(benchmark::State& state) {
  row r(state, "block_reduce");
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  std::vector<float> hx = saxpy_input(kReduceN);
  std::vector<float> hp(kReduceN / kReduceBlock);
  cl_mem x = r.buffer(CL_MEM_READ_ONLY, hx);
  cl_mem p = r.buffer(CL_MEM_READ_WRITE, hp);
  r.arg(0, x);
  r.arg(1, p);
  const std::size_t global = kReduceN;
  const std::size_t local = kReduceBlock;
  r.time(state, 1, &global, &local, [&] {
    const std::vector<float> got = r.read(p, hp.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      double want = 0;
      for (int j = 0; j < kReduceBlock; ++j) want += hx[k * kReduceBlock + j];
      // Looser than the default because each partial passes through eight rounds of float
      // additions (128 down to 1). Block 0 sums to 32.64, so about 3.3e-4 is allowed.
      if (!close(got[k], want, 1e-5)) {
        r.error = "block_reduce differs from the host at block " + std::to_string(k);
        return;
      }
    }
  });
}
BENCHMARK(BM_block_reduce_pocl)->Name("block_reduce_2^24/pocl")->UseRealTime();

void BM_matmul_tiled_pocl(benchmark::State& state) {
  row r(state, "matmul_tiled");
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  std::vector<float> ha(kMatN * kMatN), hb(kMatN * kMatN), hc(kMatN * kMatN);
  for (int i = 0; i < kMatN * kMatN; ++i) {
    // Entries reach 4 here and 6 in `hb`, so a sum is at most 1024 * 24 = 24576. A step that is
    // not a binary fraction, such as 0.1, would break the exact comparison below.
    ha[i] = static_cast<float>(i % 17) * 0.25F;
    hb[i] = static_cast<float>(i % 13) * 0.5F;
  }
  cl_mem a = r.buffer(CL_MEM_READ_ONLY, ha);
  cl_mem b = r.buffer(CL_MEM_READ_ONLY, hb);
  cl_mem c = r.buffer(CL_MEM_READ_WRITE, hc);
  r.arg(0, a);
  r.arg(1, b);
  r.arg(2, c);
  r.arg(3, kMatN);
  // Dimension 0 is the column and dimension 1 the row, as the kernel reads them.
  const std::size_t global[2] = {kMatN, kMatN};
  const std::size_t local[2] = {kTile, kTile};
  r.time(state, 2, global, local, [&] {
    // The inputs are multiples of 1/8 with sums below 2^15: every product is exact in float.
    const std::vector<float> got = r.read(c, hc.size());
    // Samples 147 rows and 79 columns, since a full host product would take 2^30 multiplications.
    // Steps 7 and 13 share no factor with 16, so every position within a tile is still hit.
    for (int i = 0; i < kMatN; i += 7) {
      for (int j = 0; j < kMatN; j += 13) {
        double want = 0;
        for (int k = 0; k < kMatN; ++k)
          want += static_cast<double>(ha[i * kMatN + k]) * hb[k * kMatN + j];
        if (static_cast<double>(got[i * kMatN + j]) != want) {
          r.error = "matmul_tiled differs from the host at " + std::to_string(i) + "," +
                    std::to_string(j);
          return;
        }
      }
    }
  });
}
BENCHMARK(BM_matmul_tiled_pocl)
    ->Name("matmul_tiled_1024/pocl")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kScanN = 1 << 24;
// Must equal SB in the kernel source, which both block_scan and barrier_loop use.
constexpr int kScanBlock = 256;
constexpr int kLoopRounds = 8;

std::vector<int> scan_input() {
  std::vector<int> h(kScanN);
  // Runs from -3 to 3 and sums to zero over seven elements, so running sums stay within 6 of zero.
  for (int i = 0; i < kScanN; ++i) h[i] = i % 7 - 3;
  return h;
}

void BM_block_scan_pocl(benchmark::State& state) {
  row r(state, "block_scan");
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  std::vector<int> hin = scan_input();
  std::vector<int> hout(kScanN);
  cl_mem in = r.buffer(CL_MEM_READ_ONLY, hin);
  cl_mem out = r.buffer(CL_MEM_READ_WRITE, hout);
  r.arg(0, in);
  r.arg(1, out);
  const std::size_t global = kScanN;
  const std::size_t local = kScanBlock;
  r.time(state, 1, &global, &local, [&] {
    const std::vector<int> got = r.read<int>(out, hout.size());
    for (int k = 0; k < kScanN / kScanBlock; ++k) {
      // Restarts per block because each work-group scans only its own 256 elements. The scan is
      // inclusive: block 0 begins -3, -5, -6.
      int sum = 0;
      for (int j = 0; j < kScanBlock; ++j) {
        sum += hin[k * kScanBlock + j];
        if (got[k * kScanBlock + j] != sum) {
          r.error = "block_scan differs from the host at " + std::to_string(k * kScanBlock + j);
          return;
        }
      }
    }
  });
}
BENCHMARK(BM_block_scan_pocl)->Name("block_scan_2^24/pocl")->UseRealTime();

void BM_barrier_loop_pocl(benchmark::State& state) {
  row r(state, "barrier_loop");
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  std::vector<int> hin = scan_input();
  std::vector<int> hout(kScanN);
  cl_mem in = r.buffer(CL_MEM_READ_ONLY, hin);
  cl_mem out = r.buffer(CL_MEM_READ_WRITE, hout);
  r.arg(0, in);
  r.arg(1, out);
  r.arg(2, kLoopRounds);
  const std::size_t global = kScanN;
  const std::size_t local = kScanBlock;
  r.time(state, 1, &global, &local, [&] {
    const std::vector<int> got = r.read<int>(out, hout.size());
    // Replays every 97th block, 676 of the 65536.
    for (int k = 0; k < kScanN / kScanBlock; k += 97) {
      // Unsigned arithmetic wraps by definition, so negative inputs follow the same bits as the
      // kernel's int; the result is cast to unsigned for the comparison.
      std::vector<unsigned> v(hin.begin() + k * kScanBlock, hin.begin() + (k + 1) * kScanBlock);
      for (int round = 0; round < kLoopRounds; ++round) {
        // A second vector is needed because every item reads its neighbour's value from before the
        // round. Updating in place would give item 255 the new v[0]. In round 0 of block 0, w[0] =
        // -2 * 3 + 0 = -6.
        std::vector<unsigned> w(kScanBlock);
        for (int j = 0; j < kScanBlock; ++j) {
          w[j] = v[(j + 1) % kScanBlock] * 3U + static_cast<unsigned>(round);
        }
        v = w;
      }
      for (int j = 0; j < kScanBlock; ++j) {
        if (static_cast<unsigned>(got[k * kScanBlock + j]) != v[j]) {
          r.error = "barrier_loop differs from the host at " + std::to_string(k * kScanBlock + j);
          return;
        }
      }
    }
  });
}
BENCHMARK(BM_barrier_loop_pocl)->Name("barrier_loop_2^24/pocl")->UseRealTime();

}  // namespace
