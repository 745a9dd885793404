// The line markers (see line_markers.h): their numbers and file names. The tokenizer decides what
// is a directive; this room only reads one.
#include "line_markers.h"

#include <algorithm>

namespace kivcu_translate {

namespace {
bool digit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

// `# 12 "file" 2` and `#line 12 "file"` set the file and number of the next line.
void read_line_marker(std::string_view d, unsigned* line, int* file,
                      std::vector<std::string>* files) {
  std::size_t i = 1;
  while (i < d.size() && (d[i] == ' ' || d[i] == '\t')) ++i;
  if (d.compare(i, 4, "line") == 0) i += 4;
  while (i < d.size() && d[i] == ' ') ++i;
  if (i >= d.size() || !digit(d[i])) {
    ++*line;
    return;
  }
  // GCC keeps line numbers in 32 unsigned bits and reads a marker's number in them: a number past
  // that wraps, for the compiler's diagnostics as for ours.
  unsigned number = 0;
  while (i < d.size() && digit(d[i])) number = number * 10U + static_cast<unsigned>(d[i++] - '0');
  *line = number;
  while (i < d.size() && d[i] == ' ') ++i;
  if (i < d.size() && d[i] == '"') {
    std::string name;
    for (++i; i < d.size() && d[i] != '"'; ++i) {
      if (d[i] == '\\' && i + 1 < d.size()) ++i;
      name += d[i];
    }
    auto it = std::find(files->begin(), files->end(), name);
    if (it == files->end()) it = files->insert(files->end(), name);
    *file = static_cast<int>(it - files->begin());
  }
}

}  // namespace kivcu_translate
