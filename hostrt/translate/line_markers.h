// The line markers of a preprocessed unit: the lines the preprocessor starts with '#', which say
// in which file and at which line the next line is (`# 12 "file" 2`, `#line 12 "file"`), and the
// pragmas, which say neither. The tokenizer (tokens.h) hands them here as it meets them; every
// token then carries the file and line they set, which the diagnostics (unit.h) print.
#ifndef KIVCU_TRANSLATE_LINE_MARKERS_H
#define KIVCU_TRANSLATE_LINE_MARKERS_H

#include <string>
#include <string_view>
#include <vector>

namespace kivcu_translate {

/// Reads the directive d (its line without the line break): a line marker sets *line to the
/// number of the next line and *file to its index in files (added there when new); any other
/// directive counts as one line. Numbers are taken modulo 2^32, as the compiler takes them.
void read_line_marker(std::string_view d, unsigned* line, int* file,
                      std::vector<std::string>* files);

}  // namespace kivcu_translate

#endif  // KIVCU_TRANSLATE_LINE_MARKERS_H
