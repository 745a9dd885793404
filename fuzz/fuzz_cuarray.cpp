// cuarray operation sequences with injected runtime failures. After every step the result must
// be one of the documented codes, the handle must be in the state that code promises, a
// successful send must have made the GPU copy equal the host array, and the number of live GPU
// allocations must be exactly what the live handles own. One copy and one allocation may fail
// per step; with a single failing copy device_free still releases everything, since it reads
// the object twice.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "kivcuda.h"

FUZZ_QUIET_STDOUT()

namespace {

using kivcuda::cuarray;

// What a handle owns, as far as the results told.
struct handle_model {
  bool live = false;
  int length = 0;  // the GPU object's length
};

std::size_t owned(const handle_model& h) {
  return h.live ? 1 + (h.length > 0 ? 1 : 0) : 0;
}

void expect_copy_of(const cuarray<int>* d, const cuarray<int>& a) {
  kivcuda::detail::cuarray_image<int> image{0, nullptr};
  FUZZ_CHECK(cudaMemcpy(&image, d, sizeof image, cudaMemcpyDeviceToHost) == cudaSuccess,
             "the GPU object cannot be read");
  FUZZ_CHECK(image.length == a.length, "GPU length %d, host %d", image.length, a.length);
  FUZZ_CHECK((image.data == nullptr) == (a.length == 0), "element pointer of length %d",
             image.length);
  std::vector<int> v(static_cast<std::size_t>(a.length));
  if (a.length > 0) {
    FUZZ_CHECK(cudaMemcpy(v.data(), image.data, v.size() * sizeof(int), cudaMemcpyDeviceToHost) ==
                   cudaSuccess,
               "the GPU elements cannot be read");
  }
  for (int i = 0; i < a.length; ++i) {
    FUZZ_CHECK(v[static_cast<std::size_t>(i)] == a.data[i], "element %d differs", i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider in(bytes, size);
  kivcu_hostrt::clear_faults();
  cudaGetLastError();
  const std::size_t base = kivcu_hostrt::live_allocations(0);
  cuarray<int> arrays[2];
  cuarray<int>* handles[3] = {nullptr, nullptr, nullptr};
  handle_model model[3];

  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    const int op = in.ConsumeIntegralInRange<int>(0, 5);
    cuarray<int>& a = arrays[in.ConsumeIntegralInRange<int>(0, 1)];
    const int k = in.ConsumeIntegralInRange<int>(0, 2);
    const int fail_malloc = in.ConsumeIntegralInRange<int>(0, 3);
    const int fail_memcpy = in.ConsumeIntegralInRange<int>(0, 4);
    const bool armed = fail_malloc != 0 || fail_memcpy != 0;
    cuarray<int>* const before = handles[k];
    if (op == 0) {
      a.resize(in.ConsumeIntegralInRange<int>(-1, 40));
      for (int i = 0; i < a.length; ++i) a.data[i] = in.ConsumeIntegral<int>();
      continue;
    }
    if (op == 1) {
      if (a.length > 0) {
        a.data[in.ConsumeIntegralInRange<int>(0, a.length - 1)] = in.ConsumeIntegral<int>();
      }
      continue;
    }
    kivcu_hostrt::fail_nth_malloc(fail_malloc);
    kivcu_hostrt::fail_nth_memcpy(fail_memcpy);
    int r = 0;
    if (op == 2) r = a.device_send(&handles[k]);
    if (op == 3) r = a._device_send_overwrite(&handles[k]);
    if (op == 4) r = a.device_free(&handles[k]);
    if (op == 5) r = a.device_send(nullptr);
    kivcu_hostrt::clear_faults();
    cudaGetLastError();

    handle_model& h = model[k];
    if (op == 5) {
      FUZZ_CHECK(r == 0, "send to a null handle address gave %d", r);
    } else if (op == 4) {
      FUZZ_CHECK(r == (before == nullptr ? 0 : 1), "device_free gave %d", r);
      FUZZ_CHECK(handles[k] == nullptr, "device_free left the handle");
      h = handle_model{};
    } else {
      FUZZ_CHECK(r == 1 || armed, "send gave %d without an injected failure", r);
      switch (r) {
        case 1:
          FUZZ_CHECK(handles[k] != nullptr, "success without a GPU copy");
          expect_copy_of(handles[k], a);
          h = handle_model{true, a.length};
          break;
        case -1:
          // The object could not be had (no copy), or the in-place copy failed (kept as it was).
          if (handles[k] == nullptr) {
            h = handle_model{};
          } else {
            FUZZ_CHECK(op == 2 && handles[k] == before && h.live && h.length == a.length,
                       "-1 with a handle that was not copied in place");
          }
          break;
        case -2:
          FUZZ_CHECK(handles[k] == nullptr && a.length > 0, "-2 left a handle");
          h = handle_model{};
          break;
        case -3:
          FUZZ_CHECK(handles[k] != nullptr && a.length > 0, "-3 without a copy");
          h = handle_model{true, a.length};
          break;
        case -4:
          FUZZ_CHECK(handles[k] == nullptr && a.length == 0, "-4 left a handle");
          h = handle_model{};
          break;
        default:
          FUZZ_CHECK(false, "send gave %d", r);
      }
    }
    std::size_t want = base;
    for (const handle_model& m : model) want += owned(m);
    FUZZ_CHECK(kivcu_hostrt::live_allocations(0) == want, "%zu live allocations, want %zu",
               kivcu_hostrt::live_allocations(0), want);
  }

  for (cuarray<int>*& d : handles) {
    const int r = arrays[0].device_free(&d);
    FUZZ_CHECK(r == 0 || r == 1, "final device_free gave %d", r);
  }
  FUZZ_CHECK(kivcu_hostrt::live_allocations(0) == base, "%zu allocations left behind",
             kivcu_hostrt::live_allocations(0) - base);
  return 0;
}
