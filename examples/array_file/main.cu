// Writing n-dimensional arrays with fwrite_ndarray and reading them back: each record is the
// number of dimensions, the sizes and the elements, as raw 32-bit values.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kivcuda.h"

using kivcuda::cuarray;

// Reads one record of floats; false at the end of the file or on a malformed record.
bool read_record(std::FILE* fp, std::vector<std::int32_t>* shape, std::vector<float>* values) {
  std::int32_t ndim = 0;
  if (std::fread(&ndim, sizeof ndim, 1, fp) != 1 || ndim < 0) return false;
  shape->assign(static_cast<std::size_t>(ndim), 0);
  if (ndim > 0 &&
      std::fread(shape->data(), sizeof(std::int32_t), shape->size(), fp) != shape->size()) {
    return false;
  }
  std::size_t count = ndim > 0 ? 1 : 0;
  for (std::int32_t s : *shape) count *= s > 0 ? static_cast<std::size_t>(s) : 0;
  values->assign(count, 0.0F);
  return std::fread(values->data(), sizeof(float), count, fp) == count;
}

int main() {
  const char* path = "example_arrays.bin";
  std::FILE* fp = std::fopen(path, "wb");
  if (fp == nullptr) {
    std::printf("cannot open %s\n", path);
    return 1;
  }
  cuarray<int> shape;
  shape.resize(2);
  shape.data[0] = 3;  // rows
  shape.data[1] = 4;  // columns; by our convention the last index runs fastest
  cuarray<float> a;
  a.resize(12);
  for (int i = 0; i < 12; ++i) a.data[i] = 0.5F * static_cast<float>(i);
  kivcuda::fwrite_ndarray(fp, &shape, &a);
  shape.resize(1);
  shape.data[0] = 12;
  kivcuda::fwrite_ndarray(fp, &shape, &a);  // a second record right behind the first
  std::fclose(fp);

  fp = std::fopen(path, "rb");
  std::vector<std::int32_t> s;
  std::vector<float> v;
  int records = 0;
  bool ok = true;
  while (read_record(fp, &s, &v)) {
    ++records;
    ok = ok && v.size() == 12 && v[11] == 5.5F;
    std::printf("record %d: %zu dimensions, %zu elements\n", records, s.size(), v.size());
  }
  std::fclose(fp);
  std::remove(path);
  return ok && records == 2 ? 0 : 1;
}
