// Several ranks with MPI, one GPU each. One global array of fixed-size chunks is spread over the
// ranks, each rank owning whole chunks; every chunk is filled from a random stream of its own, so
// the global array is the same whatever the number of ranks. Each rank reduces its chunks
// (dbuff_sum, dbuff_minmax) and the partial results are combined with MPI: the sum on rank 0 in
// rank order, so that a run with the same rank count gives the same bits. The chunks are the
// sub-arrays of a curarray, with two one-element halo sub-arrays that the neighbouring ranks fill
// for one step of a periodic three-point stencil. Rank 0 then runs everything again alone, over
// the same chunks, and checks the distributed results against it.
//
// Run: mpirun -np 4 ./mpi_ranks [--chunks N] [--chunk-length L] [--seed S] [--via-host]
//                              [--device-after-init]
#include <mpi.h>
#if __has_include(<mpi-ext.h>)
#include <mpi-ext.h>  // Open MPI's extensions: MPIX_Query_cuda_support
#endif

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cuda_runtime.h>  // the toolkit's under nvcc, the host runtime's on the host backend

#include "kivcuda.h"
#if defined(KIVCUDA_BACKEND_HOST)
#include <kivcu_hostrt/runtime.h>  // kernel_faults_caught
#endif

using kivcuda::curarray;
namespace xo = kivcuda::random::xoroshiro;

namespace {

// The fill's launch configuration is part of what a chunk holds (dbuff_rand_dpr32 derives one
// seed per GPU thread), so it is fixed here, not chosen per rank or per device.
constexpr int kFillBlocks = 64;
constexpr int kFillThreads = 256;

struct options {
  int chunks = 18;
  int chunk_length = 1 << 16;
  std::uint64_t seed = 2027;
  bool via_host = false;  // stage MPI's buffers on the host even where MPI reads GPU memory
  bool device_after_init = false;  // pick the device after MPI_Init even if the launcher tells
};

// ---- errors ------------------------------------------------------------------------------

int g_world_rank = 0;

[[noreturn]] void fail(const char* what, const char* detail) {
  std::fprintf(stderr, "mpi_ranks: rank %d: %s: %s\n", g_world_rank, what, detail);
  MPI_Abort(MPI_COMM_WORLD, 1);
  std::exit(1);  // not reached: MPI_Abort ends every rank
}

// A runtime error left by the library's calls (they report and go on) ends the whole job: a rank
// that stopped alone would leave the others waiting in MPI.
void check_cuda(const char* what) {
  const cudaError_t e = cudaGetLastError();
  if (e != cudaSuccess) fail(what, cudaGetErrorString(e));
}

// ---- devices -----------------------------------------------------------------------------

// The node-local rank as the launcher tells it in the environment (Open MPI's mpirun, MPICH's
// Hydra, Slurm's srun), or -1: it lets a rank pick its GPU before MPI_Init, which CUDA-aware MPI
// libraries prefer.
int launcher_local_rank() {
  for (const char* name : {"OMPI_COMM_WORLD_LOCAL_RANK", "MPI_LOCALRANKID", "SLURM_LOCALID"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::atoi(v);
  }
  return -1;
}

// One rank per GPU: the node-local rank modulo the node's GPU count.
int pick_device(int local_rank) {
  int count = 0;
  const cudaError_t e = cudaGetDeviceCount(&count);
  if (e != cudaSuccess || count < 1) {
    std::fprintf(stderr, "mpi_ranks: no GPU: %s\n", cudaGetErrorString(e));
    std::exit(1);
  }
  const int device = local_rank % count;
  if (cudaSetDevice(device) != cudaSuccess) {
    std::fprintf(stderr, "mpi_ranks: cudaSetDevice(%d): %s\n", device,
                 cudaGetErrorString(cudaGetLastError()));
    std::exit(1);
  }
  return device;
}

#if defined(KIVCUDA_BACKEND_HOST)
KIVCU_GLOBAL void write_through_kf(float* p) {
  p[threadIdx.x] = 1.0F;
}
#endif

// On the host backend a kernel's memory fault is a SIGSEGV that the runtime's handler turns into
// cudaErrorIllegalAddress, as a GPU reports it. An MPI library that installs a SIGSEGV handler of
// its own over the runtime's turns it into the end of the process instead. A GPU reports faults
// without any signal, so there is nothing to check on the cuda backend.
bool kernel_faults_caught() {
#if defined(KIVCUDA_BACKEND_HOST)
  if (!kivcu_hostrt::kernel_faults_caught()) return false;
  KIVCU_LAUNCH(write_through_kf, 1, 1)(static_cast<float*>(nullptr));
  const cudaError_t e = cudaDeviceSynchronize();
  cudaGetLastError();
  cudaDeviceReset();  // the fault sticks to the device until then; nothing is allocated yet
  return e == cudaErrorIllegalAddress;
#else
  return true;
#endif
}

// Whether MPI may be handed device buffers. On the host backend device memory is this process's
// own memory, so MPI reads and writes it as a CUDA-aware MPI does GPU memory. On the cuda backend
// only a CUDA-aware MPI may, and Open MPI says at run time whether it is one.
bool mpi_takes_device_buffers() {
#if defined(KIVCUDA_BACKEND_HOST)
  return true;
#elif defined(MPIX_CUDA_AWARE_SUPPORT)
  return MPIX_Query_cuda_support() == 1;
#else
  return false;
#endif
}

// Sends and receives device buffers: directly, or through page-locked host buffers.
class device_mpi {
 public:
  device_mpi(bool direct, int max_floats) : direct_(direct) {
    if (direct_) return;
    const std::size_t bytes = static_cast<std::size_t>(max_floats) * sizeof(float);
    if (cudaMallocHost(&send_, bytes) != cudaSuccess ||
        cudaMallocHost(&recv_, bytes) != cudaSuccess) {
      check_cuda("host staging buffers");
    }
  }
  ~device_mpi() {
    cudaFreeHost(send_);
    cudaFreeHost(recv_);
  }
  device_mpi(const device_mpi&) = delete;
  device_mpi& operator=(const device_mpi&) = delete;

  void sendrecv(const float* dsend, int dest, float* drecv, int source, int n, MPI_Comm comm) {
    if (direct_) {
      MPI_Sendrecv(dsend, n, MPI_FLOAT, dest, 0, drecv, n, MPI_FLOAT, source, 0, comm,
                   MPI_STATUS_IGNORE);
      return;
    }
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float);
    cudaMemcpy(send_, dsend, bytes, cudaMemcpyDeviceToHost);
    MPI_Sendrecv(send_, n, MPI_FLOAT, dest, 0, recv_, n, MPI_FLOAT, source, 0, comm,
                 MPI_STATUS_IGNORE);
    cudaMemcpy(drecv, recv_, bytes, cudaMemcpyHostToDevice);
    check_cuda("staged halo exchange");
  }

  void send(const float* dsend, int n, int dest, int tag, MPI_Comm comm) {
    if (direct_) {
      MPI_Send(dsend, n, MPI_FLOAT, dest, tag, comm);
      return;
    }
    cudaMemcpy(send_, dsend, static_cast<std::size_t>(n) * sizeof(float), cudaMemcpyDeviceToHost);
    check_cuda("staged send");
    MPI_Send(send_, n, MPI_FLOAT, dest, tag, comm);
  }

 private:
  bool direct_;
  float* send_ = nullptr;
  float* recv_ = nullptr;
};

// ---- the global array --------------------------------------------------------------------

// Ranks own whole chunks, consecutive ones in rank order; their counts differ by one at most.
struct share {
  int first;
  int count;
};
share share_of(int rank, int ranks, int chunks) {
  const int first = static_cast<int>(static_cast<long long>(rank) * chunks / ranks);
  const int end = static_cast<int>(static_cast<long long>(rank + 1) * chunks / ranks);
  return {first, end - first};
}

// The dpr32 seeds of chunks first, first + 1, ...: chunk c draws its seed from the global seed's
// xoroshiro128+ stream jumped c times (2^64 steps each), so every chunk has a stream of its own
// whichever rank fills it.
class chunk_seeds {
 public:
  chunk_seeds(std::uint64_t seed, int first) : stream_(seed) {
    for (int c = 0; c < first; ++c) xo::xs128pp_jump(&stream_);
  }
  int next() {
    xo::xs128pp_state s = stream_;
    xo::xs128pp_jump(&stream_);
    return static_cast<int>(xo::xs128pp_next(&s) >> 33);  // the high bits, as a non-negative int
  }

 private:
  xo::xs128pp_state stream_;
};

// One step of the three-point stencil inside a chunk: element i + 1 from elements i to i + 2.
struct stencil_inside {
  const float* in;
  float* out;
  KIVCU_DEVICE void operator()(int i) const {
    out[i + 1] = 0.25F * in[i] + 0.5F * in[i + 1] + 0.25F * in[i + 2];
  }
};

// The same for the chunk's first and last elements, whose outer neighbours `left` and `right`
// lie in the chunk beside it or in a halo.
struct stencil_ends {
  const float* in;
  float left;
  float right;
  int n;
  float* out;
  KIVCU_DEVICE void operator()(int k) const {
    const int i = k == 0 ? 0 : n - 1;
    const float l = i > 0 ? in[i - 1] : left;
    const float r = i + 1 < n ? in[i + 1] : right;
    out[i] = 0.25F * l + 0.5F * in[i] + 0.25F * r;
  }
};

// The field's sub-arrays are the left halo (the last element of the chunk before this rank's
// first), the rank's chunks, and the right halo (the first element of the chunk after its last):
// the outer neighbour of an element at either end of a chunk is the nearest element of the
// sub-array beside it. The kernel finds them all through the mirror.
KIVCU_GLOBAL void stencil_kf(const curarray<float>* in, curarray<float>* out) {
  for (int s = 1; s + 1 < in->length; ++s) {
    const int n = in->sublengths[s];
    const float* chunk = in->devarrays[s];
    float* to = out->devarrays[s - 1];
    kivcuda::gridstride_each(n - 2, stencil_inside{chunk, to});
    const float left = in->devarrays[s - 1][in->sublengths[s - 1] - 1];
    const float right = in->devarrays[s + 1][0];
    kivcuda::gridstride_each(n > 1 ? 2 : 1, stencil_ends{chunk, left, right, n, to});
  }
}

// Gives q `count` sub-arrays of `length` elements between two halo sub-arrays of one element (or
// none), and builds its mirror on the current GPU.
void make_field(curarray<float>* q, int count, int length, bool halos) {
  const int h = halos ? 1 : 0;
  q->resize(count + 2 * h);
  for (int s = 0; s < q->length; ++s) {
    q->resize_subarray(s, h == 1 && (s == 0 || s == count + 1) ? 1 : length);
  }
  if (kivcuda::curarray_device_new(q) != 1) fail("curarray_device_new", "no mirror");
}

struct results {
  float sum_by_ranks = 0;   // rank 0 adds the ranks' partial sums in rank order
  float sum_by_chunks = 0;  // rank 0 adds every chunk's sum in chunk order
  float lo = 0;
  float hi = 0;
  float stencil_sum = 0;       // the new values, chunk sums in chunk order
  std::vector<float> stencil;  // rank 0: the new values of every chunk, in order
  std::vector<float> inputs;   // with keep_inputs, one rank only: every chunk as filled, in order
  double ms[4] = {};           // slowest rank: fill, reductions, halo exchange, stencil
};

// Adds the values gathered on rank 0 in the order given, and gives every rank the result.
float add_in_order_on_root(const std::vector<float>& gathered, int rank, MPI_Comm comm) {
  float sum = 0;
  if (rank == 0) {
    for (float v : gathered) sum += v;
  }
  MPI_Bcast(&sum, 1, MPI_FLOAT, 0, comm);
  return sum;
}

// The rank's chunk sums, gathered on rank 0 in chunk order.
std::vector<float> gather_chunk_values(const std::vector<float>& mine, int rank, int ranks,
                                       int chunks, MPI_Comm comm) {
  std::vector<int> counts(ranks);
  std::vector<int> firsts(ranks);
  for (int r = 0; r < ranks; ++r) {
    counts[r] = share_of(r, ranks, chunks).count;
    firsts[r] = share_of(r, ranks, chunks).first;
  }
  std::vector<float> all(rank == 0 ? chunks : 0);
  MPI_Gatherv(mine.data(), static_cast<int>(mine.size()), MPI_FLOAT, all.data(), counts.data(),
              firsts.data(), MPI_FLOAT, 0, comm);
  return all;
}

// Everything the ranks of `comm` do together; MPI_COMM_SELF makes it the one-process run.
results run(const options& opt, MPI_Comm comm, device_mpi& mpi, bool keep_inputs = false) {
  int rank = 0;
  int ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  const share mine = share_of(rank, ranks, opt.chunks);
  const int L = opt.chunk_length;
  results res;
  double seconds[4] = {};
  auto timed = [&](int phase, auto&& body) {
    MPI_Barrier(comm);
    const double t0 = MPI_Wtime();
    body();
    seconds[phase] = MPI_Wtime() - t0;
  };

  curarray<float> field;  // halo, chunks first .. first + count - 1, halo
  curarray<float> next;   // the chunks after one stencil step
  make_field(&field, mine.count, L, true);
  make_field(&next, mine.count, L, false);
  // From here on the GPU buffers are written in place (fill, MPI, kernel), so the host side of
  // `field` is stale: a curarray_push would copy it back over them.

  timed(0, [&] {
    chunk_seeds seeds(opt.seed, mine.first);
    for (int c = 0; c < mine.count; ++c) {
      int seed = seeds.next();
      kivcuda::dbuff_rand_dpr32(field.devarrays[1 + c], L, &seed, kFillBlocks, kFillThreads);
    }
    check_cuda("fill");
  });

  std::vector<float> chunk_sums(mine.count);
  timed(1, [&] {
    float partial = 0;
    float lo = 0;
    float hi = 0;
    for (int c = 0; c < mine.count; ++c) {
      chunk_sums[c] = kivcuda::dbuff_sum(field.devarrays[1 + c], L);
      partial += chunk_sums[c];
      float clo = 0;
      float chi = 0;
      kivcuda::dbuff_minmax(field.devarrays[1 + c], L, &clo, &chi);
      lo = c == 0 || clo < lo ? clo : lo;
      hi = c == 0 || chi > hi ? chi : hi;
    }
    check_cuda("reductions");
    std::vector<float> partials(rank == 0 ? ranks : 0);
    MPI_Gather(&partial, 1, MPI_FLOAT, partials.data(), 1, MPI_FLOAT, 0, comm);
    res.sum_by_ranks = add_in_order_on_root(partials, rank, comm);
    res.sum_by_chunks = add_in_order_on_root(
        gather_chunk_values(chunk_sums, rank, ranks, opt.chunks, comm), rank, comm);
    MPI_Allreduce(&lo, &res.lo, 1, MPI_FLOAT, MPI_MIN, comm);
    MPI_Allreduce(&hi, &res.hi, 1, MPI_FLOAT, MPI_MAX, comm);
  });

  timed(2, [&] {
    const int left = (rank + ranks - 1) % ranks;
    const int right = (rank + 1) % ranks;
    // My first element is my left neighbour's right halo; my last, my right neighbour's left.
    mpi.sendrecv(field.devarrays[1], left, field.devarrays[mine.count + 1], right, 1, comm);
    mpi.sendrecv(field.devarrays[mine.count] + (L - 1), right, field.devarrays[0], left, 1, comm);
  });

  timed(3, [&] {
    KIVCU_LAUNCH(stencil_kf, kivcuda::kivcu_defnblocks, kivcuda::kivcu_defnthreads)
    (field.devptr, next.devptr);
    cudaDeviceSynchronize();
    check_cuda("stencil");
  });
  for (int k = 0; k < 4; ++k) {
    double slowest = 0;
    MPI_Reduce(&seconds[k], &slowest, 1, MPI_DOUBLE, MPI_MAX, 0, comm);
    res.ms[k] = 1000 * slowest;
  }

  for (int c = 0; c < mine.count; ++c) chunk_sums[c] = kivcuda::dbuff_sum(next.devarrays[c], L);
  res.stencil_sum = add_in_order_on_root(
      gather_chunk_values(chunk_sums, rank, ranks, opt.chunks, comm), rank, comm);

  if (keep_inputs && ranks == 1) {
    if (kivcuda::curarray_pull(&field) != 1) fail("curarray_pull", "no copy");
    for (int c = 0; c < mine.count; ++c) {
      res.inputs.insert(res.inputs.end(), field.hostarrays[1 + c], field.hostarrays[1 + c] + L);
    }
  }

  // The new chunks, sub-arrays of `next`, travel to rank 0 whole, in chunk order.
  if (rank == 0) {
    res.stencil.resize(static_cast<std::size_t>(opt.chunks) * L);
    if (kivcuda::curarray_pull(&next) != 1) fail("curarray_pull", "no copy");
    for (int c = 0; c < opt.chunks; ++c) {
      float* to = res.stencil.data() + static_cast<std::size_t>(c) * L;
      if (c < mine.count) {
        std::memcpy(to, next.hostarrays[c], static_cast<std::size_t>(L) * sizeof(float));
        continue;
      }
      int owner = 0;
      while (share_of(owner + 1, ranks, opt.chunks).first <= c) ++owner;
      MPI_Recv(to, L, MPI_FLOAT, owner, c, comm, MPI_STATUS_IGNORE);
    }
  } else {
    for (int c = 0; c < mine.count; ++c) mpi.send(next.devarrays[c], L, 0, mine.first + c, comm);
  }
  check_cuda("results");
  return res;
}

// ---- the program -------------------------------------------------------------------------

bool parse(int argc, char** argv, options* opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](long long lo, long long hi, long long* out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      const long long v = std::strtoll(argv[++i], &end, 10);
      if (*end != '\0' || v < lo || v > hi) return false;
      *out = v;
      return true;
    };
    long long v = 0;
    if (a == "--chunks" && number(1, 1 << 20, &v)) {
      opt->chunks = static_cast<int>(v);
    } else if (a == "--chunk-length" && number(1, 1 << 30, &v)) {
      opt->chunk_length = static_cast<int>(v);
    } else if (a == "--seed" && number(0, 1LL << 62, &v)) {
      opt->seed = static_cast<std::uint64_t>(v);
    } else if (a == "--via-host") {
      opt->via_host = true;
    } else if (a == "--device-after-init") {
      opt->device_after_init = true;
    } else {
      return false;
    }
  }
  // The reference run holds every chunk on one device, and a kernel counts in int.
  return static_cast<long long>(opt->chunks) * opt->chunk_length <= 0x7fffffffLL;
}

// The one-rank run against the host's own minimum, maximum and stencil step (periodic over the
// whole array) from the chunks it filled. A GPU may fuse the step's multiplications and
// additions: the difference allowed is two roundings of the terms' magnitude, none is seen on the
// host backend. Returns the largest difference, or -1 if one is beyond that.
double host_check(const results& one) {
  const std::vector<float>& x = one.inputs;
  const std::size_t n = x.size();
  float lo = x[0];
  float hi = x[0];
  double worst = 0;
  for (std::size_t g = 0; g < n; ++g) {
    lo = x[g] < lo ? x[g] : lo;
    hi = x[g] > hi ? x[g] : hi;
    const float l = x[(g + n - 1) % n];
    const float r = x[(g + 1) % n];
    const float want = 0.25F * l + 0.5F * x[g] + 0.25F * r;
    const double off = std::fabs(static_cast<double>(one.stencil[g]) - want);
    const double scale = 0.25 * std::fabs(l) + 0.5 * std::fabs(x[g]) + 0.25 * std::fabs(r);
    if (!(off <= 2 * FLT_EPSILON * scale)) return -1;
    worst = off > worst ? off : worst;
  }
  return lo == one.lo && hi == one.hi ? worst : -1;
}

bool same_bits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void print_value(const char* label, float v) {
  std::printf("%s %.9g (%a)\n", label, static_cast<double>(v), static_cast<double>(v));
}

}  // namespace

int main(int argc, char** argv) {
  options opt;
  const bool parsed = parse(argc, argv, &opt);

  // One rank per GPU. Where the launcher tells the node-local rank, the device is chosen (and the
  // runtime started) before MPI_Init; otherwise after it, from the node's communicator.
  int device = -1;
  const int launcher_local = opt.device_after_init ? -1 : launcher_local_rank();
  bool faults_before = true;
  if (parsed && launcher_local >= 0) {
    device = pick_device(launcher_local);
    faults_before = kernel_faults_caught();
  }

  MPI_Init(&argc, &argv);
  int ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &g_world_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  const int rank = g_world_rank;
  if (!parsed || opt.chunks < ranks) {
    if (rank == 0) {
      std::fprintf(stderr,
                   "usage: mpirun -np R %s [--chunks N] [--chunk-length L] [--seed S] "
                   "[--via-host] [--device-after-init]\n"
                   "  N >= R chunks (default 18) of L floats (default 65536), N * L < 2^31\n",
                   argv[0]);
    }
    MPI_Finalize();
    return 2;
  }
  if (device < 0) {
    MPI_Comm node;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
    int local = 0;
    MPI_Comm_rank(node, &local);
    MPI_Comm_free(&node);
    device = pick_device(local);
  }
  // Checked on every rank, after MPI_Init has installed whatever handlers it installs.
  int faults_ok = faults_before && kernel_faults_caught() ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &faults_ok, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (faults_ok == 0) {
    if (rank == 0) {
      std::fprintf(stderr,
                   "mpi_ranks: kernel faults are no longer caught after MPI_Init: the MPI "
                   "library installed its own SIGSEGV handler over the runtime's (for UCX set "
                   "UCX_ERROR_SIGNALS=\"\", for Open MPI OMPI_MCA_opal_signal=\"\")\n");
    }
    MPI_Finalize();
    return 1;
  }

  const bool direct = mpi_takes_device_buffers() && !opt.via_host;
  device_mpi mpi(direct, opt.chunk_length);
  const results world = run(opt, MPI_COMM_WORLD, mpi);

  int devices = 0;
  cudaGetDeviceCount(&devices);
  int placement[3] = {device, share_of(rank, ranks, opt.chunks).first,
                      share_of(rank, ranks, opt.chunks).count};
  std::vector<int> placements(rank == 0 ? 3 * ranks : 0);
  MPI_Gather(placement, 3, MPI_INT, placements.data(), 3, MPI_INT, 0, MPI_COMM_WORLD);

  int ok = 1;
  if (rank == 0) {
    std::printf("mpi_ranks: %d ranks, %d chunks of %d floats, seed %llu, %d devices per node\n",
                ranks, opt.chunks, opt.chunk_length, static_cast<unsigned long long>(opt.seed),
                devices);
    for (int r = 0; r < ranks; ++r) {
      std::printf("rank %d: device %d, chunks %d to %d\n", r, placements[3 * r],
                  placements[3 * r + 1], placements[3 * r + 1] + placements[3 * r + 2] - 1);
    }
    std::printf("MPI buffers: %s\n",
                direct ? "device memory, directly" : "device memory copied through host buffers");
    std::printf("kernel faults: caught after MPI_Init (the runtime started %s it)\n",
                launcher_local >= 0 ? "before" : "after");
    print_value("sum, ranks in order: ", world.sum_by_ranks);
    print_value("sum, chunks in order:", world.sum_by_chunks);
    print_value("min:", world.lo);
    print_value("max:", world.hi);
    print_value("stencil step, sum of the new values:", world.stencil_sum);
    std::printf(
        "time (slowest rank): fill %.3f ms, reductions %.3f ms, halo exchange %.3f ms, "
        "stencil %.3f ms\n",
        world.ms[0], world.ms[1], world.ms[2], world.ms[3]);

    // The one-process run over the same chunks, on rank 0's device.
    const results one = run(opt, MPI_COMM_SELF, mpi, true);
    const double host_off = host_check(one);
    const bool minmax = same_bits(world.lo, one.lo) && same_bits(world.hi, one.hi);
    const bool stencil = world.stencil.size() == one.stencil.size() &&
                         std::memcmp(world.stencil.data(), one.stencil.data(),
                                     world.stencil.size() * sizeof(float)) == 0 &&
                         same_bits(world.stencil_sum, one.stencil_sum);
    const bool chunk_order = same_bits(world.sum_by_chunks, one.sum_by_chunks);
    // Both sums add the same chunk sums, bracketed differently: each of the chunks - 1
    // additions rounds by at most half an ulp of the running total.
    const double bound = (opt.chunks - 1) * static_cast<double>(FLT_EPSILON) *
                         std::fabs(static_cast<double>(one.sum_by_chunks));
    const double off =
        std::fabs(static_cast<double>(world.sum_by_ranks) - static_cast<double>(one.sum_by_ranks));
    const bool rank_order = off <= bound;
    std::printf(
        "one rank over the same chunks: min and max %s, stencil %s (%zu values), sum in "
        "chunk order %s, sum in rank order %s (off by %.3g, bound %.3g)\n",
        minmax ? "exact" : "DIFFER", stencil ? "exact" : "DIFFERS", one.stencil.size(),
        chunk_order ? "exact" : "DIFFERS", rank_order ? "within the bound" : "BEYOND IT", off,
        bound);
    if (host_off >= 0) {
      std::printf(
          "one rank against the host's own minimum, maximum and stencil step: agree "
          "(largest difference %.3g)\n",
          host_off);
    } else {
      std::printf("one rank against the host's own minimum, maximum and stencil step: DIFFER\n");
    }
    ok = minmax && stencil && chunk_order && rank_order && host_off >= 0 ? 1 : 0;
  }
  MPI_Bcast(&ok, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Finalize();
  return ok == 1 ? 0 : 1;
}
