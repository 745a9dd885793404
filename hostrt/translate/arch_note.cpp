// The note on __CUDA_ARCH__ (see arch_note.h): a scan of the source file's directives, apart
// from the token pass, which sees the unit only after they are gone.
#include "arch_note.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "line_markers.h"

namespace kivcu_translate {

namespace {

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// d: a directive, one logical line without its comments.
bool tests_cuda_arch(std::string_view d) {
  // The directive's name is read first, so `#  ifdef` counts, while `#define __CUDA_ARCH__ 1` or
  // an #error that mentions it does not.
  std::size_t i = 1;  // past the '#'
  while (i < d.size() && (d[i] == ' ' || d[i] == '\t')) ++i;
  std::size_t name_end = i;
  while (name_end < d.size() && identifier_char(d[name_end])) ++name_end;
  const std::string_view name = d.substr(i, name_end - i);
  if (name != "if" && name != "ifdef" && name != "ifndef" && name != "elif" && name != "elifdef" &&
      name != "elifndef") {
    return false;
  }
  static constexpr std::string_view kName = "__CUDA_ARCH__";
  // Runs of identifier characters are compared whole: in `defined(__CUDA_ARCH__)` the second run
  // matches, while `MY__CUDA_ARCH__X` is one longer run and does not.
  for (std::size_t k = name_end; k < d.size();) {
    if (identifier_char(d[k])) {
      std::size_t e = k;
      while (e < d.size() && identifier_char(d[e])) ++e;
      if (d.substr(k, e - k) == kName) return true;
      k = e;
    } else {
      ++k;
    }
  }
  return false;
}

}  // namespace

std::string unit_source_file(const std::string& unit) {
  if (unit.empty() || unit[0] != '#') return "";
  const std::size_t end = unit.find('\n');
  unsigned line = 0;
  // A file still at -1 after the read means that no marker was read, and it must be ruled out
  // before it indexes files.
  int file = -1;
  std::vector<std::string> files;
  read_line_marker(std::string_view(unit).substr(0, end), &line, &file, &files);
  if (file < 0 || files[file].empty() || files[file][0] == '<') return "";
  return files[file];
}

unsigned first_cuda_arch_test(const std::string& source) {
  // One pass that drops comments and string literals (which may hold "//" or "/*"), joins
  // continued lines and looks at every line that starts with '#'.
  std::string logical;
  unsigned line = 1, logical_start = 1;
  bool in_block = false;
  // The step past the end acts as a newline, so a directive on a last line without one is looked
  // at too.
  for (std::size_t i = 0; i <= source.size(); ++i) {
    const char c = i < source.size() ? source[i] : '\n';
    if (in_block) {
      if (c == '*' && i + 1 < source.size() && source[i + 1] == '/') {
        in_block = false;
        ++i;
        // A comment becomes one space, which keeps the words on its two sides apart. Newlines
        // inside it raise line but leave logical_start alone, since the directive goes on after
        // it.
        logical += ' ';
      } else if (c == '\n') {
        ++line;
      }
      continue;
    }
    if (c == '\\' && i + 1 < source.size() && source[i + 1] == '\n') {
      ++i;
      ++line;
      continue;
    }
    if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
      in_block = true;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
      while (i + 1 < source.size() && source[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      // Only the quotes are kept, so the name inside a literal is not taken for a test.
      logical += c;
      for (++i; i < source.size() && source[i] != c && source[i] != '\n'; ++i) {
        if (source[i] == '\\' && i + 1 < source.size()) ++i;
      }
      logical += c;
      continue;
    }
    if (c == '\n') {
      std::size_t k = 0;
      while (k < logical.size() && (logical[k] == ' ' || logical[k] == '\t')) ++k;
      if (k < logical.size() && logical[k] == '#' &&
          tests_cuda_arch(std::string_view(logical).substr(k))) {
        return logical_start;
      }
      logical.clear();
      ++line;
      logical_start = line;
      continue;
    }
    logical += c;
  }
  // Lines count from 1, which leaves 0 free to mean no test.
  return 0;
}

std::string cuda_arch_note(const std::string& file, const std::string& source) {
  const unsigned line = first_cuda_arch_test(source);
  if (line == 0) return "";
  return file + ":" + std::to_string(line) +
         ": note: the host backend leaves __CUDA_ARCH__ undefined, as nvcc's host pass does: this "
         "file's tests of it take their branch for host code, in kernels too";
}

}  // namespace kivcu_translate
