// The tokenizer of the kernel translation: it cuts what the preprocessor wrote into identifiers,
// numbers, literals and punctuators, each with its place in the unit and the file, line and
// column it came from. Directives are no tokens: their lines go to the line markers
// (line_markers.h). What the tokens mean is left to the scan (translate.cpp) and the rewrites
// (rewrites.h), which read them through the unit (unit.h).
#ifndef KIVCU_TRANSLATE_TOKENS_H
#define KIVCU_TRANSLATE_TOKENS_H

#include <cstddef>
#include <string>
#include <vector>

namespace kivcu_translate {

enum class kind { ident, number, text, punct };

struct token {
  kind k;
  std::size_t b, e;  // [b, e) in the unit
  int file;          // index in lexed::files
  int line;
  int col;
};

struct lexed {
  std::vector<token> toks;
  std::vector<std::string> files;  // files[0] names the unit until its first line marker
};

/// The tokens of src, a preprocessed unit that file names.
lexed lex(const std::string& src, const std::string& file);

}  // namespace kivcu_translate

#endif  // KIVCU_TRANSLATE_TOKENS_H
