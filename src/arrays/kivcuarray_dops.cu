#include "kivcuda/kivcuarray_dops.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "kivcuda/detail/gpu_checked.h"

namespace kivcuda {

namespace {

using detail::gpu_alloc;
using detail::report_pending;
using detail::to_gpu;
using detail::to_host;

// Copies n partial results from the GPU; a failed copy is reported here, since its error would
// otherwise stay pending after the wrapper returns and be reported later under another call's
// name. Returns true on success.
template <class T>
bool copy_partials_back(T* host, const T* device, int n, const char* wrapper) {
  if (to_host(host, device, static_cast<std::size_t>(n) * sizeof(T))) return true;
  report_pending(wrapper);
  return false;
}

// Looks at a caller's buffer before anything is launched on it. Host memory that the GPU cannot
// reach and, where the runtime keeps the record (host backend), N elements that do not lie in one
// live allocation get the wrapper's message; the wrapper then gives its neutral result. Managed
// and page-locked memory pass. If the runtime cannot tell (no GPU), the call goes on and reports
// its errors as usual.
template <class T>
bool buffer_usable(const T* buf, int N, const char* wrapper) {
  cudaPointerAttributes a{};
  const cudaError_t e = cudaPointerGetAttributes(&a, buf);
  if (e == cudaSuccess && a.type == cudaMemoryTypeUnregistered) {
    std::printf("kivcu::%s error: buffer is host memory, which the GPU cannot reach\n", wrapper);
    return false;
  }
  if (!detail::in_one_allocation(buf, static_cast<std::size_t>(N) * sizeof(T))) {
    if (e != cudaSuccess) cudaGetLastError();  // the query's refusal is told in the message
    std::printf("kivcu::%s error: the %d elements do not lie in one live device allocation\n",
                wrapper, N);
    return false;
  }
  return true;
}

template <class T>
void zero_fill(T* p, int n) {
  for (int j = 0; j < n; ++j) p[j] = T(0);
}

// ---- gridstride operations of the kernels ---------------------------------------------------
// Each is the body of one GPU thread's loop: init before its first element, step for each of
// its elements in order, finish after the last one (see kivcuda::gridstride).

// The random fills: each thread draws from a private copy of its entry of the seed array. A
// thread without elements reads no entry: the wrapper fills only the entries of threads that
// have one.
struct rand_uniform_op {
  float* buffer;
  int n;
  const int* seeds;
  KIVCU_HD int init(int I) const { return I < n ? seeds[I] : 0; }
  KIVCU_HD void step(int& s, int e) const { buffer[e] = dpr32_randf(&s); }
  KIVCU_HD void finish(int, int) const {}
};

struct rand_normal_op {
  float* buffer;
  int n;
  const int* seeds;
  KIVCU_HD int init(int I) const { return I < n ? seeds[I] : 0; }
  KIVCU_HD void step(int& s, int e) const { buffer[e] = dpr32_randnf(&s); }
  KIVCU_HD void finish(int, int) const {}
};

}  // namespace

// ---- kernels --------------------------------------------------------------------------------

KIVCU_GLOBAL void dbuff_rand_dpr32_kf(float* buffer, int n, const int* seeds) {
  gridstride(n, rand_uniform_op{buffer, n, seeds});
}

KIVCU_GLOBAL void dbuff_rand_dpr32n_kf(float* buffer, int n, const int* seeds) {
  gridstride(n, rand_normal_op{buffer, n, seeds});
}

// ---- array file -----------------------------------------------------------------------------

namespace {

// A stream that took less than a field: the record is truncated, which the caller learns from
// -1 and the reader of the output from the system's reason (a full disk, a read-only stream).
int write_failed() {
  const int err = errno != 0 ? errno : EIO;
  std::printf("fwrite_ndarray: write failed: %s\n", std::strerror(err));
  return -1;
}

}  // namespace

template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buf) {
  if (fp == nullptr) {
    std::printf("fwrite_ndarray: fp=NULL\n");
    return 0;
  }
  if (shape == nullptr || buf == nullptr) return 0;
  const int ndim = shape->length;
  if (ndim > 0 && shape->data == nullptr) return 0;

  long long count = 1;
  for (int k = 0; k < ndim; ++k) {
    const long long size = shape->data[k];
    if (size <= 0) {
      count = 0;
    } else if (count > LLONG_MAX / size) {
      count = LLONG_MAX;  // no buffer is that long; held here rather than overflowing
    } else {
      count *= size;
    }
  }
  if (static_cast<long long>(buf->length) != count) {
    std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n",
                static_cast<long>(buf->length), static_cast<long>(count));
    return 0;
  }

  // Elements are read only when some are written; a length without storage is refused before
  // anything reaches the stream, like a shape without its sizes.
  if (ndim > 0 && count != 0 && buf->data == nullptr) return 0;

  const std::int32_t nd = ndim;
  errno = 0;
  if (std::fwrite(&nd, sizeof nd, 1, fp) != 1) return write_failed();
  if (ndim > 0) {
    const auto n = static_cast<std::size_t>(ndim);
    if (std::fwrite(shape->data, sizeof(std::int32_t), n, fp) != n) return write_failed();
    if (count != 0) {
      const auto m = static_cast<std::size_t>(buf->length);
      if (std::fwrite(buf->data, sizeof(T), m, fp) != m) return write_failed();
    }
  }
  return 1;
}

// ---- reductions and fill --------------------------------------------------------------------

// The reductions give the neutral result after any runtime error: partial results that a failed
// allocation, launch or copy left undefined are never combined. Their host buffers start zeroed
// and are zeroed again when something failed.

template <class T>
T dbuff_sum(T* buf, int N) {
  if (buf == nullptr || N <= 0) return T(0);
  if (!buffer_usable(buf, N, "dbuff_sum")) return T(0);
  const detail::launch_config cfg = detail::dbuff_sum_config(N);
  const int total = cfg.total();
  const std::unique_ptr<T[]> partial(new T[static_cast<std::size_t>(total)]());
  T* dpartial = nullptr;
  // Without its result buffer the kernel would write through a null pointer: it is not
  // launched, and the allocation's error is reported below.
  const bool allocated = gpu_alloc(&dpartial, static_cast<std::size_t>(total) * sizeof(T));
  if (allocated) KIVCU_LAUNCH(dbuff_sum_kf<T>, cfg.nblocks, cfg.nthreads)(buf, N, dpartial);
  cudaDeviceSynchronize();
  const bool ok = !report_pending("dbuff_sum") && allocated &&
                  copy_partials_back(partial.get(), dpartial, total, "dbuff_sum");
  if (!ok) zero_fill(partial.get(), total);
  // Slot order, in T arithmetic: the order is part of the result's bits.
  T sum = T(0);
  for (int j = 0; j < total; ++j) sum += partial[j];
  if (allocated) cudaFree(dpartial);
  return sum;
}

template <class T>
void dbuff_minmax(T* buf, int N, T* min, T* max) {
  if (buf == nullptr || N <= 0) {
    if (min != nullptr) *min = T(0);
    if (max != nullptr) *max = T(0);
    return;
  }
  if (!buffer_usable(buf, N, "dbuff_minmax")) {
    if (min != nullptr) *min = T(0);
    if (max != nullptr) *max = T(0);
    return;
  }
  const detail::launch_config cfg = detail::dbuff_minmax_config(N);
  const int total = cfg.total();
  const auto bytes = static_cast<std::size_t>(total) * sizeof(T);
  const std::unique_ptr<T[]> maxes(new T[static_cast<std::size_t>(total)]());
  const std::unique_ptr<T[]> mins(new T[static_cast<std::size_t>(total)]());
  T* dmaxes = nullptr;
  T* dmins = nullptr;
  const bool have_maxes = gpu_alloc(&dmaxes, bytes);
  const bool have_mins = gpu_alloc(&dmins, bytes);
  const bool allocated = have_maxes && have_mins;
  if (allocated) {
    KIVCU_LAUNCH(dbuff_minmax_kf<T>, cfg.nblocks, cfg.nthreads)(buf, N, dmaxes, dmins);
  }
  cudaDeviceSynchronize();
  const bool ok = !report_pending("dbuff_minmax") && allocated &&
                  copy_partials_back(maxes.get(), dmaxes, total, "dbuff_minmax") &&
                  copy_partials_back(mins.get(), dmins, total, "dbuff_minmax");
  if (!ok) {
    zero_fill(maxes.get(), total);
    zero_fill(mins.get(), total);
  }
  T mx = maxes[0];
  T mn = mins[0];
  for (int j = 1; j < total; ++j) {
    if (maxes[j] > mx) mx = maxes[j];
    if (mins[j] < mn) mn = mins[j];
  }
  if (max != nullptr) *max = mx;
  if (min != nullptr) *min = mn;
  if (have_maxes) cudaFree(dmaxes);
  if (have_mins) cudaFree(dmins);
}

template <class T>
void dbuff_setall(T* buf, int N, T value, int nblocks, int nthreads) {
  if (buf == nullptr || N <= 0 || !buffer_usable(buf, N, "dbuff_setall")) return;
  KIVCU_LAUNCH(dbuff_setall_kf<T>, nblocks, nthreads)(buf, N, value);
  cudaDeviceSynchronize();
  report_pending("dbuff_setall");
}

// ---- random fills ---------------------------------------------------------------------------

namespace {

using rand_kernel = void (*)(float*, int, const int*);

// Derivation steps of the per-thread seeds as maps of the state (s, j), s the last entry and j
// the index of the next: one step is s -> A (s + j + 1) + 1, j -> j + 1. k steps compose to
// s -> a s + b j + c, j -> j + k, in arithmetic modulo 2^32. The step keeps the low 29 bits of
// that, and the low 29 bits of sums and products depend only on those of their operands, so the
// composed map gives each entry's bits once masked.
struct seed_jump {
  std::uint32_t a;
  std::uint32_t b;
  std::uint32_t c;
  std::uint32_t k;

  static seed_jump one_step() {
    const auto m = static_cast<std::uint32_t>(dpr32_mult);
    return seed_jump{m, m, m + 1U, 1U};
  }
  // This map after `first`.
  seed_jump after(const seed_jump& first) const {
    return seed_jump{a * first.a, a * first.b + b, a * first.c + b * first.k + c, k + first.k};
  }
  std::uint32_t apply(std::uint32_t s, std::uint32_t j) const { return a * s + b * j + c; }

  // `steps` steps, by squaring.
  static seed_jump of(std::uint32_t steps) {
    seed_jump r{1U, 0U, 0U, 0U};
    seed_jump p = one_step();
    for (; steps != 0U; steps >>= 1U) {
      if ((steps & 1U) != 0U) r = p.after(r);
      p = p.after(p);
    }
    return r;
  }
};

constexpr std::uint32_t kSeedMask = static_cast<std::uint32_t>(dpr32_mod - 1);

// Entries 0 ... m - 1 of the seed derivation from s0: entry j = next(entry j-1 + j + 1), entry -1
// being s0. The entries are computed kLanes apart by the kLanes-step map, so that the lanes are
// independent and advance side by side in vector instructions; the sequential chain of one step
// per entry is what the derivation would take otherwise.
void derive_seeds(std::uint32_t s0, int m, int* out) {
  constexpr int kLanes = 16;
  std::uint32_t s = s0;
  const int head = m < kLanes ? m : kLanes;
  for (int j = 0; j < head; ++j) {
    s = static_cast<std::uint32_t>(
        detail::dpr32_step(static_cast<int>(s + static_cast<std::uint32_t>(j) + 1U)));
    out[j] = static_cast<int>(s);
  }
  if (m <= kLanes) return;
  const seed_jump jump = seed_jump::of(kLanes);
  std::uint32_t lane[kLanes];
  std::uint32_t term[kLanes];  // b (j + 1) + c of the lane's next map, j its current entry
  for (int l = 0; l < kLanes; ++l) {
    lane[l] = static_cast<std::uint32_t>(out[l]);
    term[l] = jump.b * static_cast<std::uint32_t>(l + 1) + jump.c;
  }
  const std::uint32_t term_step = jump.b * static_cast<std::uint32_t>(kLanes);
  int j0 = kLanes;
  for (; j0 + kLanes <= m; j0 += kLanes) {
    for (int l = 0; l < kLanes; ++l) {
      lane[l] = jump.a * lane[l] + term[l];
      term[l] += term_step;
      out[j0 + l] = static_cast<int>(lane[l] & kSeedMask);
    }
  }
  s = static_cast<std::uint32_t>(out[j0 - 1]);
  for (int j = j0; j < m; ++j) {
    s = static_cast<std::uint32_t>(
        detail::dpr32_step(static_cast<int>(s + static_cast<std::uint32_t>(j) + 1U)));
    out[j] = static_cast<int>(s);
  }
}

void dbuff_rand_fill(rand_kernel kernel, float* buffer, int n, int* seed, int nblocks,
                     int nthreads) {
  // Both fills report under the uniform fill's name.
  const char* const name = "dbuff_rand_dpr32";
  if (buffer == nullptr || n <= 0 || !buffer_usable(buffer, n, name)) return;
  const bool positive = nblocks > 0 && nthreads > 0;
  const long long threads = static_cast<long long>(nblocks) * nthreads;
  if (positive && threads > INT_MAX) {
    // Thread indices are 32-bit signed: such a grid cannot be addressed, and its seed array
    // would not fit the index range either.
    std::printf("kivcu::%s error: %s\n", name, cudaGetErrorString(cudaErrorInvalidConfiguration));
    return;
  }

  int* hseeds = nullptr;
  int* dseeds = nullptr;
  bool ready = false;
  bool host_failed = false;
  int launch_blocks = nblocks;
  if (positive) {
    const int total = static_cast<int>(threads);
    // Only threads below n have elements, and they read the only entries that are derived and
    // copied. With fewer elements than threads the grid is cut to the blocks that hold them:
    // every element is still its thread's first draw, so the values are the same.
    const int used = n < total ? n : total;
    if (n < total) launch_blocks = (n + nthreads - 1) / nthreads;
    const auto s0 = static_cast<std::uint32_t>(seed != nullptr ? *seed : 1);
    // Both seed arrays hold just those entries: an array of every thread's entry (half a
    // megabyte for 256 x 512) would be mapped and unmapped by the allocator at every call, which
    // costs more than a small fill.
    hseeds = new (std::nothrow) int[static_cast<std::size_t>(used)];
    host_failed = hseeds == nullptr;
    if (hseeds != nullptr) {
      derive_seeds(s0, used, hseeds);
      const auto bytes = static_cast<std::size_t>(used) * sizeof(int);
      ready = gpu_alloc(&dseeds, bytes) && to_gpu(dseeds, hseeds, bytes);
    }
    // The caller's seed becomes the last entry, whatever failed above; with the jump it costs
    // the same for any grid.
    if (seed != nullptr) {
      *seed = static_cast<int>(seed_jump::of(static_cast<std::uint32_t>(total)).apply(s0, 0U) &
                               kSeedMask);
    }
  }
  // A non-positive configuration is launched all the same: the runtime rejects it without
  // running the kernel and its error is what the caller gets to read. A kernel whose seeds are
  // missing is not launched at all.
  if (ready || !positive) KIVCU_LAUNCH(kernel, launch_blocks, nthreads)(buffer, n, dseeds);
  cudaDeviceSynchronize();
  if (!report_pending(name) && host_failed) {
    std::printf("kivcu::%s error: %s\n", name, cudaGetErrorString(cudaErrorMemoryAllocation));
  }
  cudaFree(dseeds);
  delete[] hseeds;
}

}  // namespace

void dbuff_rand_dpr32(float* buffer, int n, int* seed, int nblocks, int nthreads) {
  dbuff_rand_fill(dbuff_rand_dpr32_kf, buffer, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* buffer, int n, int* seed, int nblocks, int nthreads) {
  dbuff_rand_fill(dbuff_rand_dpr32n_kf, buffer, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float*, int, long long*, int, int) {}

void test_dbuff_rand_dpr32() {
  std::printf("Tests of dbuff_rand_dpr32...\n");
  const char* const path = "./test_scripts/test_dbuff_rand_dpr32.bin";
  FILE* fp = std::fopen(path, "w+");
  if (fp == nullptr) {
    std::printf("Error: Could not open %s for writing.\n", path);
    return;
  }
  const std::unique_ptr<FILE, int (*)(FILE*)> file(fp, std::fclose);
  constexpr int side = 5000;
  constexpr int n = side * side;
  constexpr std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float);
  cuarray<float> host;
  host.resize(n);
  cuarray<int> shape;
  shape.resize(2);
  shape.data[0] = side;
  shape.data[1] = side;
  float* dbuf = nullptr;
  cudaMalloc(&dbuf, bytes);
  int seed = 15;

  // Processor time, in ticks of a microsecond, reported in milliseconds.
  const auto msec = [](std::clock_t a, std::clock_t b) {
    return static_cast<double>(b - a) / 1000000 * 1000;
  };
  const std::clock_t t0 = std::clock();
  dbuff_rand_dpr32(dbuf, n, &seed, 256, 512);
  const std::clock_t t1 = std::clock();
  cudaMemcpy(host.data, dbuf, bytes, cudaMemcpyDeviceToHost);
  const std::clock_t t2 = std::clock();
  std::printf("dbuff_rand_dpr32 exec time: %1.3f msec\n", msec(t0, t1));
  std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, msec(t1, t2));
  fwrite_ndarray(fp, &shape, &host);

  const std::clock_t t3 = std::clock();
  dbuff_rand_dpr32n(dbuf, n, &seed, 256, 512);
  const std::clock_t t4 = std::clock();
  cudaMemcpy(host.data, dbuf, bytes, cudaMemcpyDeviceToHost);
  const std::clock_t t5 = std::clock();
  std::printf("dbuff_rand_dpr32n exec time: %1.3f msec\n", msec(t3, t4));
  std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, msec(t4, t5));
  fwrite_ndarray(fp, &shape, &host);

  cudaFree(dbuf);
}

// ---- instantiations -------------------------------------------------------------------------

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);
template void dbuff_setall<float>(float*, int, float, int, int);

}  // namespace kivcuda
