// The tokenizer of the kernel translation: it cuts what the preprocessor wrote into identifiers,
// numbers, literals and punctuators, each with its place in the unit and the file, line and
// column it came from. Comments (which -C and -CC keep) and directives are no tokens: the lines of
// directives go to the line markers (line_markers.h), and both are kept as gaps, which a rewrite
// that moves text does not carry along. What the tokens mean is left to the scan (translate.cpp)
// and the rewrites (rewrites.h), which read them through the unit (unit.h).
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
  unsigned line;     // as the compiler counts it: modulo 2^32
  int col;
};

/// What lies between tokens and is more than white space.
struct gap {
  enum kind { comment, directive } k;
  std::size_t b, e;  // [b, e) in the unit; a directive's line without its line break
};

struct lexed {
  std::vector<token> toks;
  std::vector<gap> gaps;           // in the order of the unit
  std::vector<std::string> files;  // files[0] names the unit until its first line marker
};

/// The tokens of src, a preprocessed unit that file names.
lexed lex(const std::string& src, const std::string& file);

}  // namespace kivcu_translate

#endif  // KIVCU_TRANSLATE_TOKENS_H
