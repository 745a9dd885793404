// The n-dimensional array file: record layout, mismatches, failed writes, numpy as a reader,
// and the random fill's self-test, which writes two records.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::bits;
using kivcu_test::capture_stdout;

kivcuda::cuarray<int> make_shape(const std::vector<int>& dims) {
  kivcuda::cuarray<int> s;
  s.resize(static_cast<int>(dims.size()));
  for (std::size_t k = 0; k < dims.size(); ++k) s.data[k] = dims[k];
  return s;
}

kivcuda::cuarray<float> make_buffer(int n, float first = 0.5F) {
  kivcuda::cuarray<float> b;
  b.resize(n);
  for (int i = 0; i < n; ++i) b.data[i] = first + static_cast<float>(i);
  return b;
}

// Everything written to a stream so far.
std::vector<unsigned char> contents(FILE* fp) {
  std::fflush(fp);
  const long end = std::ftell(fp);
  std::vector<unsigned char> out(static_cast<std::size_t>(end));
  std::rewind(fp);
  if (end > 0) {
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), fp), out.size());
  }
  std::fseek(fp, 0, SEEK_END);
  return out;
}

// The expected bytes of a record: 32-bit integers and floats in host order.
struct record_bytes {
  std::vector<unsigned char> b;
  record_bytes& i32(std::int32_t v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    b.insert(b.end(), p, p + 4);
    return *this;
  }
  record_bytes& f32(float v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    b.insert(b.end(), p, p + 4);
    return *this;
  }
};

TEST(NdArray, RecordLayouts) {
  struct layout_case {
    std::vector<int> dims;
    int n;
    std::vector<std::int32_t> header;  // ndim and the sizes written
    bool elements;
  };
  const layout_case cases[] = {
      {{2, 3}, 6, {2, 2, 3}, true},     // 36 bytes
      {{2, 0}, 0, {2, 2, 0}, false},    // 12 bytes
      {{2, -1}, 0, {2, 2, -1}, false},  // a negative size counts as 0
      {{-1, 4}, 0, {2, -1, 4}, false},  // and later positive sizes leave it at 0
      {{}, 1, {0}, false},              // no dimensions: one element, of which nothing is written
      {{7}, 7, {1, 7}, true},
      {{1, 1, 1, 3}, 3, {4, 1, 1, 1, 3}, true},
  };
  for (const auto& c : cases) {
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    const auto shape = make_shape(c.dims);
    const auto buf = make_buffer(c.n);
    int rc = 0;
    const std::string out = capture_stdout([&] { rc = kivcuda::fwrite_ndarray(fp, &shape, &buf); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(rc, 1);
    record_bytes want;
    for (std::int32_t v : c.header) want.i32(v);
    if (c.elements) {
      for (int i = 0; i < c.n; ++i) want.f32(buf.data[i]);
    }
    EXPECT_EQ(contents(fp), want.b) << c.dims.size() << " dims, " << c.n << " elements";
    std::fclose(fp);
  }
}

TEST(NdArray, NegativeDimensionCountWritesOnlyTheCount) {
  kivcuda::cuarray<int> shape;  // a length below 0: no sizes, one element, nothing else written
  shape.length = -2;
  const auto buf = make_buffer(1);
  FILE* fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(kivcuda::fwrite_ndarray(fp, &shape, &buf), 1);
  EXPECT_EQ(contents(fp), record_bytes().i32(-2).b);
  std::fclose(fp);
  shape.length = 0;
}

TEST(NdArray, MismatchesWriteNothing) {
  struct mismatch_case {
    std::vector<int> dims;
    int n;
    const char* message;
  };
  const mismatch_case cases[] = {
      {{2, 3}, 5, "fwrite_ndarray: buffer is size 5, while shape is size 6\n"},
      {{}, 0, "fwrite_ndarray: buffer is size 0, while shape is size 1\n"},
      {{2, 0}, 1, "fwrite_ndarray: buffer is size 1, while shape is size 0\n"},
      {{65536, 65536}, 0, "fwrite_ndarray: buffer is size 0, while shape is size 4294967296\n"},
      // Beyond 64 bits the count is held at the largest 64-bit value instead of overflowing.
      {{65536, 65536, 65536, 65536},
       0,
       "fwrite_ndarray: buffer is size 0, while shape is size 9223372036854775807\n"},
      {{INT_MAX, INT_MAX, INT_MAX, 0}, 0, nullptr},  // a later 0 still wins: this one matches
  };
  for (const auto& c : cases) {
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    const auto shape = make_shape(c.dims);
    const auto buf = make_buffer(c.n);
    int rc = 7;
    const std::string out = capture_stdout([&] { rc = kivcuda::fwrite_ndarray(fp, &shape, &buf); });
    if (c.message == nullptr) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(contents(fp).size(), 4U + 4U * c.dims.size());
    } else {
      EXPECT_EQ(out, c.message);
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(contents(fp).empty());
    }
    std::fclose(fp);
  }
  const auto shape = make_shape({2});
  const auto buf = make_buffer(2);
  int rc = 7;
  EXPECT_EQ(capture_stdout([&] { rc = kivcuda::fwrite_ndarray<float>(nullptr, &shape, &buf); }),
            "fwrite_ndarray: fp=NULL\n");
  EXPECT_EQ(rc, 0);
}

TEST(NdArray, RecordsFollowOneAnother) {
  FILE* fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  const auto s1 = make_shape({2, 2});
  const auto b1 = make_buffer(4, 10.0F);
  const auto s2 = make_shape({3});
  const auto b2 = make_buffer(3, -1.0F);
  EXPECT_EQ(kivcuda::fwrite_ndarray(fp, &s1, &b1), 1);
  EXPECT_EQ(kivcuda::fwrite_ndarray(fp, &s2, &b2), 1);
  const auto want = record_bytes()
                        .i32(2)
                        .i32(2)
                        .i32(2)
                        .f32(10)
                        .f32(11)
                        .f32(12)
                        .f32(13)
                        .i32(1)
                        .i32(3)
                        .f32(-1)
                        .f32(0)
                        .f32(1)
                        .b;
  EXPECT_EQ(contents(fp), want);
  std::fclose(fp);
}

TEST(NdArray, FailedWritesAreReported) {
  const auto shape = make_shape({4, 4});
  const auto buf = make_buffer(16);
  int rc = 0;
  // A stream opened for reading takes nothing.
  FILE* ro = std::fopen("/proc/self/cmdline", "r");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(capture_stdout([&] { rc = kivcuda::fwrite_ndarray(ro, &shape, &buf); }),
            std::string("fwrite_ndarray: write failed: ") + std::strerror(EBADF) + "\n");
  EXPECT_EQ(rc, -1);
  std::fclose(ro);

  // A full device: unbuffered, the first write fails; buffered, a record larger than the buffer
  // fails on its way through. Either way the system's reason is printed once.
  const std::string full_message =
      std::string("fwrite_ndarray: write failed: ") + std::strerror(ENOSPC) + "\n";
  FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "/dev/full is not available";
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(capture_stdout([&] { rc = kivcuda::fwrite_ndarray(full, &shape, &buf); }),
            full_message);
  EXPECT_EQ(rc, -1);
  std::fclose(full);
  full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  const auto big_shape = make_shape({1 << 20});
  const auto big = make_buffer(1 << 20);
  EXPECT_EQ(capture_stdout([&] { rc = kivcuda::fwrite_ndarray(full, &big_shape, &big); }),
            full_message);
  EXPECT_EQ(rc, -1);
  std::fclose(full);
}

// A buffer whose length matches but whose storage is missing is refused before anything is
// written; where no element is written the storage is never read, so the record goes out.
TEST(NdArray, BufferWithoutStorage) {
  struct storage_case {
    std::vector<int> dims;
    int length;
    int rc;
    std::size_t bytes;
  };
  const storage_case cases[] = {
      {{2, 3}, 6, 0, 0},   // elements to write: refused
      {{2, 0}, 0, 1, 12},  // no element: header only
      {{}, 1, 1, 4},       // no dimension: only the count is written
  };
  for (const auto& c : cases) {
    const auto shape = make_shape(c.dims);
    kivcuda::cuarray<float> buf;  // length without data, as a corrupted or foreign object has
    buf.length = c.length;
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    int rc = 7;
    EXPECT_EQ(capture_stdout([&] { rc = kivcuda::fwrite_ndarray(fp, &shape, &buf); }), "");
    EXPECT_EQ(rc, c.rc) << c.dims.size() << " dims";
    EXPECT_EQ(contents(fp).size(), c.bytes) << c.dims.size() << " dims";
    std::fclose(fp);
    buf.length = 0;  // nothing for the destructor to release
  }
}

// ---- the Python reader reads the records ---------------------------------------------------

// Bits of element k of record r; the reader check computes the same values.
std::uint32_t reader_bits(int r, int k) {
  return static_cast<std::uint32_t>(k) * 2654435761U + static_cast<std::uint32_t>(r) * 40503U +
         12345U;
}

// The element count the writer derives from a shape: 1 without dimensions, 0 when a size is not
// positive.
int writer_count(const std::vector<int>& dims) {
  long long count = 1;
  for (int d : dims) count = d > 0 ? count * d : 0;
  return static_cast<int>(count);
}

int run_reader_check(const std::string& args) {
#if defined(KIVCU_NUMPY_PYTHON)
  const std::string cmd = std::string(KIVCU_NUMPY_PYTHON) + " " + KIVCU_READER_CHECK + " " + args;
  return std::system(cmd.c_str());
#else
  static_cast<void>(args);
  return -1;  // not reached: the fixture skips without a python3 that imports numpy
#endif
}

class NdArrayReader : public testing::Test {
 protected:
  void SetUp() override {
#if !defined(KIVCU_NUMPY_PYTHON)
    GTEST_SKIP() << "no python3 with numpy was found when the build was configured";
#endif
    char path[] = "/tmp/kivcu_ndarray_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = path;
  }
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  std::string path_;
};

// Every record shape the writer's tests use, back to back in one file: degenerate sizes, no
// dimensions, a negative dimension count, and raw bit patterns (NaN payloads included).
TEST_F(NdArrayReader, ReadsEveryRecordShapeBitForBit) {
  struct reader_case {
    std::vector<int> dims;
    int ndim;  // the shape's length; negative only for the case that sets it so
    const char* arg;
  };
  const reader_case cases[] = {
      {{2, 3}, 2, "2x3"},
      {{2, 0}, 2, "2x0"},
      {{2, -1}, 2, "2x-1"},
      {{-1, 4}, 2, "-1x4"},
      {{}, 0, "-"},
      {{7}, 1, "7"},
      {{1, 1, 1, 3}, 4, "1x1x1x3"},
      {{}, -2, "@-2"},
      {{2, 2}, 2, "2x2"},
      {{3}, 1, "3"},
      {{4, 4}, 2, "4x4"},
      {{4}, 1, "4"},
      {{3, 4, 5}, 3, "3x4x5"},
      {{1, 1}, 2, "1x1"},
  };
  FILE* fp = std::fopen(path_.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  std::string args = path_;
  int r = 0;
  for (const auto& c : cases) {
    auto shape = make_shape(c.dims);
    if (c.ndim < 0) shape.length = c.ndim;
    kivcuda::cuarray<float> buf;
    buf.resize(writer_count(c.dims));
    for (int k = 0; k < buf.length; ++k) {
      const std::uint32_t b = reader_bits(r, k);
      std::memcpy(&buf.data[k], &b, sizeof b);
    }
    ASSERT_EQ(kivcuda::fwrite_ndarray(fp, &shape, &buf), 1) << c.arg;
    if (c.ndim < 0) shape.length = 0;
    args += std::string(" ") + c.arg;
    ++r;
  }
  ASSERT_EQ(std::fclose(fp), 0);
  EXPECT_EQ(run_reader_check(args), 0) << args;

  // The check can fail: one flipped bit in the last element is caught.
  fp = std::fopen(path_.c_str(), "r+b");
  ASSERT_NE(fp, nullptr);
  std::fseek(fp, -1, SEEK_END);
  const int last = std::fgetc(fp);
  std::fseek(fp, -1, SEEK_END);
  std::fputc(last ^ 0x01, fp);
  std::fclose(fp);
  EXPECT_NE(run_reader_check(args + " > /dev/null"), 0);
}

// A file that ends inside a record is refused with an error that names the file and the record,
// wherever the cut falls: in a dimension count, in the sizes or in the elements.
TEST_F(NdArrayReader, RefusesATruncatedFile) {
  const auto s1 = make_shape({2, 3});
  const auto b1 = make_buffer(6);
  const auto s2 = make_shape({4, 5, 6});
  const auto b2 = make_buffer(120);
  // Records of 36 and 16 + 480 bytes; each cut is made in a fresh copy of the file.
  for (const long size : {2L, 10L, 35L, 38L, 44L, 52L + 479L}) {
    FILE* fp = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(kivcuda::fwrite_ndarray(fp, &s1, &b1), 1);
    ASSERT_EQ(kivcuda::fwrite_ndarray(fp, &s2, &b2), 1);
    ASSERT_EQ(std::fclose(fp), 0);
    ASSERT_EQ(truncate(path_.c_str(), size), 0);
    EXPECT_EQ(run_reader_check("--truncated " + path_), 0) << "cut at byte " << size;
  }
}

// Element types that hold no numbers are refused in one line, never with a traceback.
TEST_F(NdArrayReader, RefusesElementTypesThatHoldNoNumbers) {
  FILE* fp = std::fopen(path_.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  const auto shape = make_shape({2, 3});
  const auto buf = make_buffer(6);
  ASSERT_EQ(kivcuda::fwrite_ndarray(fp, &shape, &buf), 1);
  ASSERT_EQ(std::fclose(fp), 0);
  EXPECT_EQ(run_reader_check("--not-numbers " + path_), 0);
}

// A file of a million records without dimensions (4 bytes each) is read in bounded memory.
TEST_F(NdArrayReader, ReadsManySmallRecordsInBoundedMemory) {
  constexpr int kRecords = 1 << 20;
  FILE* fp = std::fopen(path_.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  const auto shape = make_shape({});
  const auto scalar = make_buffer(1);  // what the writer asks for, and does not write, here
  for (int r = 0; r < kRecords; ++r) ASSERT_EQ(kivcuda::fwrite_ndarray(fp, &shape, &scalar), 1);
  ASSERT_EQ(std::fclose(fp), 0);
  EXPECT_EQ(run_reader_check("--many " + std::to_string(kRecords) + " " + path_), 0);
}

// ---- the random fill's self-test ------------------------------------------------------------

// Runs the test body in a fresh temporary working directory, then returns to the old one.
class InTempDir : public testing::Test {
 protected:
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    old_ = cwd;
    std::free(cwd);
    char tmpl[] = "/tmp/kivcu_selftest_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (old_.empty()) return;
    EXPECT_EQ(chdir(old_.c_str()), 0);
    std::remove((dir_ + "/test_scripts/test_dbuff_rand_dpr32.bin").c_str());
    rmdir((dir_ + "/test_scripts").c_str());
    rmdir(dir_.c_str());
  }
  std::string old_;
  std::string dir_;
};

TEST_F(InTempDir, RandFillSelfTestNeedsItsDirectory) {
#if defined(KIVCUDA_BACKEND_HOST)
  const auto calls = kivcu_hostrt::api_calls();
  const auto live = kivcu_hostrt::live_allocations(0);
#endif
  const std::string out = capture_stdout([] { kivcuda::test_dbuff_rand_dpr32(); });
  EXPECT_EQ(out,
            "Tests of dbuff_rand_dpr32...\n"
            "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
#if defined(KIVCUDA_BACKEND_HOST)
  EXPECT_EQ(kivcu_hostrt::api_calls(), calls);  // no GPU work at all
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), live);
#endif
}

// prefix, then a time printed by "%1.3f" (digits, a point, three digits), then " msec".
bool timed_line(const std::string& line, const std::string& prefix) {
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = line.substr(prefix.size());
  const auto point = rest.find('.');
  if (point == std::string::npos || point == 0 || rest.size() != point + 4 + 5) return false;
  const auto digits = [](const std::string& s) {
    return s.find_first_not_of("0123456789") == std::string::npos;
  };
  return digits(rest.substr(0, point)) && digits(rest.substr(point + 1, 3)) &&
         rest.substr(point + 4) == " msec";
}

int next_seed(int s) {
  kivcuda::dpr32_nextseed(&s);
  return s;
}

// Seed of thread 0 and the caller's seed after a fill with 256 x 512 threads.
void derive(int* seed, int* thread0) {
  int s = *seed;
  for (int j = 0; j < 256 * 512; ++j) {
    s = next_seed(
        static_cast<int>(static_cast<std::uint32_t>(s) + static_cast<std::uint32_t>(j) + 1U));
    if (j == 0) *thread0 = s;
  }
  *seed = s;
}

TEST_F(InTempDir, RandFillSelfTestWritesTwoRecords) {
  KIVCU_REQUIRE_DEVICE();
  ASSERT_EQ(mkdir("test_scripts", 0755), 0);
  const std::string out = capture_stdout([] { kivcuda::test_dbuff_rand_dpr32(); });
  std::istringstream lines(out);
  std::vector<std::string> printed;
  for (std::string line; std::getline(lines, line);) printed.push_back(line);
  ASSERT_EQ(printed.size(), 5U) << out;
  EXPECT_EQ(printed[0], "Tests of dbuff_rand_dpr32...");
  EXPECT_TRUE(timed_line(printed[1], "dbuff_rand_dpr32 exec time: ")) << printed[1];
  EXPECT_TRUE(timed_line(printed[2], "copy (5000,5000) to host time: ")) << printed[2];
  EXPECT_TRUE(timed_line(printed[3], "dbuff_rand_dpr32n exec time: ")) << printed[3];
  EXPECT_TRUE(timed_line(printed[4], "copy (5000,5000) to host time: ")) << printed[4];
  EXPECT_EQ(out.back(), '\n');

  struct stat st {};
  ASSERT_EQ(stat("test_scripts/test_dbuff_rand_dpr32.bin", &st), 0);
  const long long record = 12 + 100000000LL;
  EXPECT_EQ(st.st_size, 2 * record);

  FILE* fp = std::fopen("test_scripts/test_dbuff_rand_dpr32.bin", "rb");
  ASSERT_NE(fp, nullptr);
  const auto read_at = [fp](long long offset, void* dst, std::size_t n) {
    ASSERT_EQ(std::fseek(fp, static_cast<long>(offset), SEEK_SET), 0);
    ASSERT_EQ(std::fread(dst, 1, n, fp), n);
  };
  std::int32_t header[3] = {};
  for (long long at : {0LL, record}) {
    read_at(at, header, sizeof header);
    EXPECT_EQ(header[0], 2);
    EXPECT_EQ(header[1], 5000);
    EXPECT_EQ(header[2], 5000);
  }

  // Element 0 of each record is thread 0's first draw, element 256*512 its second; the normal
  // fill continues from the seed the uniform fill left.
  int seed = 15;
  int t0 = 0;
  derive(&seed, &t0);
  EXPECT_EQ(t0, 25137 * 16 + 1);
  float got[2] = {};
  int s = t0;
  read_at(12, &got[0], 4);
  read_at(12 + 4LL * 256 * 512, &got[1], 4);
  EXPECT_EQ(bits(got[0]), bits(kivcuda::dpr32_randf(&s)));
  EXPECT_EQ(bits(got[1]), bits(kivcuda::dpr32_randf(&s)));
  derive(&seed, &t0);
  s = t0;
  read_at(record + 12, &got[0], 4);
  read_at(record + 12 + 4LL * 256 * 512, &got[1], 4);
  EXPECT_EQ(bits(got[0]), bits(kivcuda::dpr32_randnf(&s)));
  EXPECT_EQ(bits(got[1]), bits(kivcuda::dpr32_randnf(&s)));

  // The last element of the uniform record: thread (25e6 - 1) mod S's (25e6 - 1) / S + 1-th draw.
  const int S = 256 * 512;
  const int e = 25000000 - 1;
  int th = 15;
  for (int j = 0; j <= e % S; ++j) {
    th = next_seed(
        static_cast<int>(static_cast<std::uint32_t>(th) + static_cast<std::uint32_t>(j) + 1U));
  }
  float want = 0.0F;
  for (int k = 0; k <= e / S; ++k) want = kivcuda::dpr32_randf(&th);
  read_at(12 + 4LL * e, &got[0], 4);
  EXPECT_EQ(bits(got[0]), bits(want));
  std::fclose(fp);
}

}  // namespace
