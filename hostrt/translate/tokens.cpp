// The tokenizer (see tokens.h). It knows the lexical forms of C++ as far as the rewrites need
// them: where a literal or a comment ends (so that nothing inside one is taken for code), which
// punctuators are one token, and where a line starts for the line markers (line_markers.h), which
// it calls.
#include "tokens.h"

#include <string_view>

#include "line_markers.h"

namespace kivcu_translate {

namespace {

bool ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool ident_char(char c) {
  return ident_start(c) || (c >= '0' && c <= '9');
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Longest first within each leading character, as the lexer takes the first that matches.
constexpr std::string_view kPuncts[] = {
    "<<<", ">>>", "<<=", ">>=", "...", "->*", "<=>", "::", "->", "++", "--", "<<", ">>", "<=", ">=",
    "==",  "!=",  "&&",  "||",  "+=",  "-=",  "*=",  "/=", "%=", "&=", "|=", "^=", "##", ".*"};

class lexer {
 public:
  lexer(const std::string& src, const std::string& file) : src_(src) { out_.files.push_back(file); }

  lexed run() {
    std::size_t i = 0;
    const std::size_t n = src_.size();
    unsigned line = 1;
    int file = 0;
    std::size_t line_start = 0;
    bool at_line_start = true;
    auto newline = [&](std::size_t at) {
      ++line;
      line_start = at + 1;
      at_line_start = true;
    };
    while (i < n) {
      const char c = src_[i];
      if (c == '\n') {
        newline(i);
        ++i;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < n && (src_[i + 1] == '/' || src_[i + 1] == '*')) {
        const std::size_t e = comment(i, &line, &line_start);
        out_.gaps.push_back({gap::comment, i, e});
        i = e;
        at_line_start = false;
        continue;
      }
      if (c == '#' && at_line_start) {  // a line marker or a pragma: kept as it is
        std::size_t e = src_.find('\n', i);
        if (e == std::string::npos) e = n;
        out_.gaps.push_back({gap::directive, i, e});
        read_line_marker(std::string_view(src_).substr(i, e - i), &line, &file, &out_.files);
        i = e;
        if (i < n) {
          ++i;
          line_start = i;  // the marker has set the number of the next line
        }
        at_line_start = true;
        continue;
      }
      at_line_start = false;
      token t{kind::punct, i, i, file, line, static_cast<int>(i - line_start) + 1};
      if (ident_start(c)) {
        std::size_t e = i;
        while (e < n && ident_char(src_[e])) ++e;
        const std::string_view word = std::string_view(src_).substr(i, e - i);
        if (e < n && (src_[e] == '"' || src_[e] == '\'') &&
            (word == "u8" || word == "u" || word == "U" || word == "L" || word == "R" ||
             word == "u8R" || word == "uR" || word == "UR" || word == "LR")) {
          t.k = kind::text;
          e = word.back() == 'R' && src_[e] == '"' ? raw_string(e, &line, &line_start)
                                                   : quoted(e, &line, &line_start);
        } else {
          t.k = kind::ident;
        }
        t.e = e;
      } else if (digit(c) || (c == '.' && i + 1 < n && digit(src_[i + 1]))) {
        std::size_t e = i + 1;
        while (e < n) {
          const char d = src_[e];
          if ((d == '+' || d == '-') && (src_[e - 1] == 'e' || src_[e - 1] == 'E' ||
                                         src_[e - 1] == 'p' || src_[e - 1] == 'P')) {
            ++e;
          } else if (ident_char(d) || d == '.' || d == '\'') {
            ++e;
          } else {
            break;
          }
        }
        t.k = kind::number;
        t.e = e;
      } else if (c == '"' || c == '\'') {
        t.k = kind::text;
        t.e = quoted(i, &line, &line_start);
      } else {
        t.e = i + 1;
        for (const std::string_view p : kPuncts) {
          if (p[0] == c && std::string_view(src_).substr(i, p.size()) == p) {
            t.e = i + p.size();
            break;
          }
        }
      }
      // A suffix of a literal ("abc"_s, 1.0_km) belongs to it.
      if (t.k == kind::text) {
        while (t.e < n && ident_char(src_[t.e])) ++t.e;
      }
      out_.toks.push_back(t);
      i = t.e;
    }
    return std::move(out_);
  }

 private:
  // A comment at i (from -C or -CC): where it ends. A line comment ends before its line break; a
  // backslash at the end of its line continues it.
  std::size_t comment(std::size_t i, unsigned* line, std::size_t* line_start) {
    std::size_t e = i + 2;
    if (src_[i + 1] == '/') {
      for (; e < src_.size() && src_[e] != '\n'; ++e) {
        if (src_[e] == '\\' && e + 1 < src_.size() && src_[e + 1] == '\n') {
          ++e;
          ++*line;
          *line_start = e + 1;
        }
      }
      return e;
    }
    const std::size_t close = src_.find("*/", e);
    e = close == std::string::npos ? src_.size() : close + 2;
    for (std::size_t k = i; k < e; ++k) {
      if (src_[k] == '\n') {
        ++*line;
        *line_start = k + 1;
      }
    }
    return e;
  }

  std::size_t quoted(std::size_t i, unsigned* line, std::size_t* line_start) {
    const char q = src_[i];
    std::size_t e = i + 1;
    while (e < src_.size() && src_[e] != q && src_[e] != '\n') {
      if (src_[e] == '\\' && e + 1 < src_.size()) {
        ++e;
        if (src_[e] == '\n') {  // a line splice, which the compiler joins
          ++*line;
          *line_start = e + 1;
        }
      }
      ++e;
    }
    if (e < src_.size() && src_[e] == '\n') return e;  // unterminated: the compiler will say so
    return e + 1;
  }

  std::size_t raw_string(std::size_t i, unsigned* line, std::size_t* line_start) {
    const std::size_t open = src_.find('(', i);
    if (open == std::string::npos) return src_.size();
    const std::string end = ")" + src_.substr(i + 1, open - i - 1) + "\"";
    std::size_t e = src_.find(end, open);
    e = e == std::string::npos ? src_.size() : e + end.size();
    for (std::size_t k = i; k < e; ++k) {
      if (src_[k] == '\n') {
        ++*line;
        *line_start = k + 1;
      }
    }
    return e;
  }

  const std::string& src_;
  lexed out_;
};

}  // namespace

lexed lex(const std::string& src, const std::string& file) {
  return lexer(src, file).run();
}

}  // namespace kivcu_translate
