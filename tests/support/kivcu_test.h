// Shared helpers of the test suite: bit patterns, captured standard output, and running a
// function inside a kernel to compare its bits with the host call.
#ifndef KIVCU_TEST_H
#define KIVCU_TEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kivcuda.h"

#if defined(KIVCUDA_BACKEND_HOST)
#include <kivcu_hostrt/runtime.h>
#endif

namespace kivcu_test {

inline std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}
inline float from_bits32(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Standard output written by fn (printf included).
template <class F>
std::string capture_stdout(F&& fn) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Standard error written by fn.
template <class F>
std::string capture_stderr(F&& fn) {
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  fn();
  std::fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

// True when kernels can run: always on the host backend, with a GPU on the cuda backend.
inline bool device_available() {
  int n = 0;
  const bool ok = cudaGetDeviceCount(&n) == cudaSuccess && n > 0;
  cudaGetLastError();
  return ok;
}

#define KIVCU_REQUIRE_DEVICE()                                                 \
  do {                                                                         \
    if (!::kivcu_test::device_available()) GTEST_SKIP() << "no GPU available"; \
  } while (0)

#if defined(KIVCU_GLOBAL)
template <class In, class Out, class F>
KIVCU_GLOBAL void map_kf(const In* in, Out* out, int n, F f) {
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n; i += stride) {
    out[i] = f(in[i]);
  }
}

// out[i] = f(in[i]), evaluated inside a kernel. f must be a host-and-device callable
// ([] KIVCU_HD (const In& x) { ... }). Records a test failure and returns an empty vector if the
// runtime reports an error.
template <class Out, class In, class F>
std::vector<Out> run_in_kernel(const std::vector<In>& in, F f, int nblocks = 4, int nthreads = 32) {
  const int n = static_cast<int>(in.size());
  In* din = nullptr;
  Out* dout = nullptr;
  std::vector<Out> out(in.size());
  cudaError_t e = cudaMalloc(&din, sizeof(In) * in.size());
  if (e == cudaSuccess) e = cudaMalloc(&dout, sizeof(Out) * in.size());
  if (e == cudaSuccess && n > 0) {
    e = cudaMemcpy(din, in.data(), sizeof(In) * in.size(), cudaMemcpyHostToDevice);
  }
  if (e == cudaSuccess && n > 0) {
    void (*kernel)(const In*, Out*, int, F) = map_kf<In, Out, F>;
    KIVCU_LAUNCH(kernel, nblocks, nthreads)(din, dout, n, f);
    cudaDeviceSynchronize();
    e = cudaGetLastError();
  }
  if (e == cudaSuccess && n > 0) {
    e = cudaMemcpy(out.data(), dout, sizeof(Out) * in.size(), cudaMemcpyDeviceToHost);
  }
  cudaFree(din);
  cudaFree(dout);
  if (e != cudaSuccess) {
    ADD_FAILURE() << "runtime error in run_in_kernel: " << cudaGetErrorString(e);
    return {};
  }
  return out;
}
#endif

#if defined(KIVCUDA_BACKEND_HOST)
// Restores the host runtime's settings and disarms fault injection when a test ends.
class host_runtime_guard {
 public:
  host_runtime_guard()
      : threads_(kivcu_hostrt::worker_threads()),
        devices_(kivcu_hostrt::device_count()),
        lockstep_(kivcu_hostrt::lockstep()),
        checks_(kivcu_hostrt::checks()),
        schedule_(kivcu_hostrt::schedule()),
        seed_(kivcu_hostrt::schedule_seed()),
        launches_(kivcu_hostrt::current_launch_mode()) {}
  ~host_runtime_guard() {
    kivcu_hostrt::set_launch_mode(launches_);  // first: it waits for the work queued
    kivcu_hostrt::clear_faults();
    kivcu_hostrt::set_worker_threads(threads_);
    kivcu_hostrt::set_device_count(devices_);
    kivcu_hostrt::set_lockstep(lockstep_);
    kivcu_hostrt::set_checks(checks_);
    kivcu_hostrt::set_schedule(schedule_, seed_);
    cudaSetDevice(0);
    cudaGetLastError();
  }
  host_runtime_guard(const host_runtime_guard&) = delete;
  host_runtime_guard& operator=(const host_runtime_guard&) = delete;

 private:
  int threads_;
  int devices_;
  bool lockstep_;
  unsigned checks_;
  kivcu_hostrt::schedule_order schedule_;
  unsigned long long seed_;
  kivcu_hostrt::launch_mode launches_;
};
#endif

}  // namespace kivcu_test

#endif  // KIVCU_TEST_H
