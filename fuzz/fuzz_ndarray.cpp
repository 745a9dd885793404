// The array file writer on arbitrary shapes and buffers: a record is written exactly when the
// buffer's length equals the element count, and then holds exactly the record layout; otherwise
// nothing is written.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "kivcuda.h"

FUZZ_QUIET_STDOUT()

namespace {

// Sizes near the edges that matter: zero, negatives, and products that leave 32 and 64 bits.
std::int32_t pick_size(FuzzedDataProvider& in) {
  static const std::int32_t special[] = {0, 1, 2, -1, INT_MIN, INT_MAX, 65536, 46341};
  if (in.ConsumeBool()) return special[in.ConsumeIntegralInRange<int>(0, 7)];
  return in.ConsumeIntegralInRange<std::int32_t>(-3, 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider in(bytes, size);
  kivcuda::cuarray<int> shape;
  const int ndim = in.ConsumeIntegralInRange<int>(0, 6);
  shape.resize(ndim);
  for (int k = 0; k < ndim; ++k) shape.data[k] = pick_size(in);
  // The element count as a reader of the format computes it.
  long double count = 1;
  for (int k = 0; k < ndim; ++k) count = shape.data[k] <= 0 ? 0 : count * shape.data[k];
  if (in.ConsumeBool() && ndim == 0) shape.length = -in.ConsumeIntegralInRange<int>(1, 3);

  kivcuda::cuarray<float> buf;
  const bool matching = in.ConsumeBool() && count <= 4096;
  buf.resize(matching ? static_cast<int>(count) : in.ConsumeIntegralInRange<int>(0, 64));
  for (int i = 0; i < buf.length; ++i) buf.data[i] = in.ConsumeFloatingPoint<float>();

  char* text = nullptr;
  std::size_t text_size = 0;
  FILE* fp = open_memstream(&text, &text_size);
  FUZZ_CHECK(fp != nullptr, "open_memstream");
  const int result = kivcuda::fwrite_ndarray(fp, &shape, &buf);
  std::fclose(fp);
  const std::vector<unsigned char> out(text, text + text_size);
  std::free(text);

  if (static_cast<long double>(buf.length) != count) {
    FUZZ_CHECK(out.empty(), "%zu bytes written on a mismatch", out.size());
    FUZZ_CHECK(result != 1, "result %d on a mismatch", result);
    return 0;
  }
  std::vector<unsigned char> want(sizeof(std::int32_t));
  const std::int32_t nd = shape.length;  // negative for the raw shapes above
  std::memcpy(want.data(), &nd, sizeof nd);
  if (ndim > 0) {
    const auto* p = reinterpret_cast<const unsigned char*>(shape.data);
    want.insert(want.end(), p, p + static_cast<std::size_t>(ndim) * sizeof(std::int32_t));
    if (count != 0) {
      const auto* e = reinterpret_cast<const unsigned char*>(buf.data);
      want.insert(want.end(), e, e + static_cast<std::size_t>(buf.length) * sizeof(float));
    }
  }
  FUZZ_CHECK(result == 1, "result %d for a matching buffer", result);
  FUZZ_CHECK(out == want, "record of %zu bytes, want %zu", out.size(), want.size());
  return 0;
}
