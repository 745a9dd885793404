// The checks of users' kernels, switched by KIVCUDA_HOST_CHECK with compute-sanitizer's names,
// and the reports they write. A report is a few lines on standard error in compute-sanitizer's
// shape, written whole, so that reports from several workers do not interleave. As with
// compute-sanitizer, at most KIVCUDA_HOST_PRINT_LIMIT reports are printed (100 unless set; 0 for
// no limit), and at exit a summary counts them all, with those not printed: a kernel that goes
// wrong in every thread prints a screenful, not millions of lines. The summary comes whenever a
// report was made, and whenever KIVCUDA_HOST_CHECK was set (then "0 errors" too, so that a script
// sees a clean run), never otherwise.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sanitizer.h"
#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

struct check_name {
  const char* name;
  unsigned bits;
};
constexpr check_name kCheckNames[] = {
    {"memcheck", check_memcheck},
    {"initcheck", check_initcheck},
    {"racecheck", check_racecheck},
    {"synccheck", check_synccheck},
    {"all", check_all},
    {"none", 0},
};

// The checks a comma list names; false, with the reason, if it names something else.
bool parse_checks(const char* text, unsigned* out, std::string* why) {
  unsigned bits = 0;
  int items = 0;
  bool alone = false;  // all or none, which stand alone
  const char* p = text;
  for (;;) {
    const char* end = std::strchr(p, ',');
    const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
    const std::string item(p, n);
    const check_name* found = nullptr;
    for (const auto& c : kCheckNames) {
      if (item == c.name) found = &c;
    }
    if (found == nullptr) {
      *why = item.empty() ? std::string("an empty item") : "unknown check '" + item + "'";
      return false;
    }
    alone = alone || found->bits == 0 || found->bits == check_all;
    bits |= found->bits;
    ++items;
    if (end == nullptr) break;
    p = end + 1;
  }
  if (alone && items > 1) {
    *why = "'all' and 'none' stand alone";
    return false;
  }
  *out = bits;
  return true;
}

void print_summary();

unsigned checks_from_environment() {
  const char* v = std::getenv("KIVCUDA_HOST_CHECK");  // NOLINT(concurrency-mt-unsafe): at start
  std::atexit(print_summary);
  if (v == nullptr) return check_memcheck;
  unsigned bits = 0;
  std::string why;
  if (!parse_checks(v, &bits, &why)) {
    std::fprintf(stderr,
                 "kivcu_hostrt: KIVCUDA_HOST_CHECK='%s' is not a comma list of memcheck, "
                 "initcheck, racecheck, synccheck, or one of all, none (%s); running with the "
                 "default, memcheck\n",
                 v, why.c_str());
    return check_memcheck;
  }
  if ((bits & check_racecheck) != 0 && !kThreadSanitizer) {
    // Races show only to ThreadSanitizer, with each GPU thread a fiber of its own.
    std::fprintf(
        stderr,
        "kivcu_hostrt: KIVCUDA_HOST_CHECK=racecheck needs the host-tsan build (the runtime "
        "and the kernels compiled with -fsanitize=thread); running with memcheck\n");
    bits |= check_memcheck;
  }
  return bits;
}

std::mutex& report_mutex() {
  static auto* const mu = new std::mutex;  // never destroyed: a report may come at exit
  return *mu;
}

// The print limit: a count of reports, 0 for none.
long long print_limit_from_environment() {
  const char* v = std::getenv("KIVCUDA_HOST_PRINT_LIMIT");  // NOLINT(concurrency-mt-unsafe)
  if (v == nullptr) return 100;
  char* end = nullptr;
  const long long n = std::strtoll(v, &end, 10);
  if (end == v || *end != '\0' || n < 0) {
    std::fprintf(stderr,
                 "kivcu_hostrt: KIVCUDA_HOST_PRINT_LIMIT='%s' is not a count of reports (0 for "
                 "no limit); printing at most 100\n",
                 v);
    return 100;
  }
  return n;
}

// Read when the program starts, not at first use: a function-local static's guard held by one
// thread at a fork would never be released in the child.
std::atomic<unsigned> g_checks{checks_from_environment()};
const long long g_print_limit = print_limit_from_environment();
const bool g_check_named = std::getenv("KIVCUDA_HOST_CHECK") != nullptr;  // NOLINT: at start
std::atomic<long long> g_reports{0};

void print_summary() {
  const long long n = g_reports.load();
  if (n == 0 && !g_check_named) return;
  std::string text =
      "========= ERROR SUMMARY: " + std::to_string(n) + (n == 1 ? " error\n" : " errors\n");
  if (g_print_limit != 0 && n > g_print_limit) {
    const long long left = n - g_print_limit;
    text += "========= ERROR SUMMARY: " + std::to_string(left) +
            (left == 1 ? " error was" : " errors were") +
            " not printed. Use KIVCUDA_HOST_PRINT_LIMIT to adjust the number of printed errors\n";
  }
  std::lock_guard<std::mutex> lock(report_mutex());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::atomic<unsigned>& checks_word() {
  return g_checks;
}

void report(const std::string& text) {
  const long long n = g_reports.fetch_add(1) + 1;
  if (g_print_limit != 0 && n > g_print_limit) return;
  device_output(text);
}

void device_output(const std::string& text) {
  std::lock_guard<std::mutex> lock(report_mutex());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string position_text(const uint3& thread, const uint3& block) {
  char line[160];
  std::snprintf(line, sizeof line, "by thread (%u,%u,%u) in block (%u,%u,%u)", thread.x, thread.y,
                thread.z, block.x, block.y, block.z);
  return line;
}

void sync_hazard(const std::string& headline, const std::string& details) {
  report("========= " + headline + "\n=========     at " + launched_kernel_name() + "\n" + details +
         "=========\n");
  kernel_fault(cudaErrorLaunchFailure);
}

void poison_fill(void* p, std::size_t bytes) {
  // The 32-bit word 0x7FFFFFFF over and over: a NaN read as float or as double, INT_MAX as int.
  const std::uint32_t word = kUninitialisedWord;
  auto* b = static_cast<unsigned char*>(p);
  std::size_t i = 0;
  for (; i + 4 <= bytes; i += 4) std::memcpy(b + i, &word, 4);
  for (unsigned char k = 0; i < bytes; ++i, ++k) {
    b[i] = static_cast<unsigned char>(word >> (8 * k));
  }
}

}  // namespace internal

void set_checks(unsigned checks) {
  internal::checks_word().store(checks & check_all);
}
unsigned checks() {
  return internal::checks_word().load();
}
bool parse_checks(const char* text, unsigned* checks) {
  std::string why;
  return text != nullptr && checks != nullptr && internal::parse_checks(text, checks, &why);
}

}  // namespace kivcu_hostrt
