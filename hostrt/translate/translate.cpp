// The token pass of the kernel translation (see translate.h). It reads what the preprocessor
// wrote, keeps a position, file and line for every token, records its changes as edits of the
// text and applies them at the end, so that nothing it does not rewrite is touched.
#include "translate.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

namespace kivcu_translate {
namespace {

enum class kind { ident, number, text, punct };

struct token {
  kind k;
  std::size_t b, e;  // [b, e) in the unit
  int file;
  int line;
  int col;
};

struct failure {
  std::size_t tok;
  std::string message;
};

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

// Words that end a walk back to the start of a kernel expression, or that cannot name a parameter.
const std::set<std::string_view>& keywords() {
  static const std::set<std::string_view> k = {
      "alignas",       "alignof",       "asm",          "auto",       "bool",
      "break",         "case",          "catch",        "char",       "class",
      "const",         "constexpr",     "continue",     "co_await",   "co_return",
      "decltype",      "default",       "delete",       "do",         "double",
      "else",          "enum",          "explicit",     "extern",     "float",
      "for",           "goto",          "if",           "inline",     "int",
      "long",          "mutable",       "namespace",    "new",        "noexcept",
      "operator",      "register",      "restrict",     "return",     "short",
      "signed",        "sizeof",        "static",       "struct",     "switch",
      "template",      "this",          "throw",        "typedef",    "typename",
      "union",         "unsigned",      "using",        "virtual",    "void",
      "volatile",      "while",         "__restrict__", "__restrict", "__attribute__",
      "__extension__", "wchar_t",       "char8_t",      "char16_t",   "char32_t",
      "thread_local",  "static_assert", "__volatile__", "__const"};
  return k;
}

class pass {
 public:
  pass(const std::string& unit, const std::string& file) : src_(unit) { files_.push_back(file); }

  result run() {
    result r;
    lex();
    try {
      scan();
    } catch (const failure& f) {
      r.error = where(f.tok) + ": error: " + f.message;
      return r;
    }
    r.ok = true;
    r.text = apply();
    return r;
  }

 private:
  struct edit {
    std::size_t pos;
    std::size_t len;  // bytes removed from pos (their line breaks stay)
    int order;        // among edits at one position: openers before closers
    std::string text;
  };

  // ---- lexing -----------------------------------------------------------------------------
  void lex() {
    std::size_t i = 0;
    const std::size_t n = src_.size();
    int line = 1;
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
      if (c == '#' && at_line_start) {  // a line marker or a pragma: kept as it is
        std::size_t e = src_.find('\n', i);
        if (e == std::string::npos) e = n;
        directive(std::string_view(src_).substr(i, e - i), &line, &file);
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
      toks_.push_back(t);
      i = t.e;
    }
  }

  // `# 12 "file" 2` and `#line 12 "file"` set the file and number of the next line.
  void directive(std::string_view d, int* line, int* file) {
    std::size_t i = 1;
    while (i < d.size() && (d[i] == ' ' || d[i] == '\t')) ++i;
    if (d.compare(i, 4, "line") == 0) i += 4;
    while (i < d.size() && d[i] == ' ') ++i;
    if (i >= d.size() || !digit(d[i])) {
      ++*line;
      return;
    }
    int number = 0;
    while (i < d.size() && digit(d[i])) number = number * 10 + (d[i++] - '0');
    *line = number;
    while (i < d.size() && d[i] == ' ') ++i;
    if (i < d.size() && d[i] == '"') {
      std::string name;
      for (++i; i < d.size() && d[i] != '"'; ++i) {
        if (d[i] == '\\' && i + 1 < d.size()) ++i;
        name += d[i];
      }
      auto it = std::find(files_.begin(), files_.end(), name);
      if (it == files_.end()) it = files_.insert(files_.end(), name);
      *file = static_cast<int>(it - files_.begin());
    }
  }

  std::size_t quoted(std::size_t i, int* line, std::size_t* line_start) {
    const char q = src_[i];
    std::size_t e = i + 1;
    while (e < src_.size() && src_[e] != q && src_[e] != '\n') {
      if (src_[e] == '\\' && e + 1 < src_.size()) ++e;
      ++e;
    }
    if (e < src_.size() && src_[e] == '\n') {  // unterminated: the compiler will say so
      static_cast<void>(line);
      static_cast<void>(line_start);
      return e;
    }
    return e + 1;
  }

  std::size_t raw_string(std::size_t i, int* line, std::size_t* line_start) {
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

  // ---- helpers ----------------------------------------------------------------------------
  std::string_view text(std::size_t t) const {
    return std::string_view(src_).substr(toks_[t].b, toks_[t].e - toks_[t].b);
  }
  bool is(std::size_t t, std::string_view s) const { return t < toks_.size() && text(t) == s; }
  bool name_token(std::size_t t) const {
    return t < toks_.size() && toks_[t].k == kind::ident && keywords().count(text(t)) == 0;
  }
  std::string where(std::size_t t) const {
    if (toks_.empty()) return files_[0] + ":1:1";
    const token& k = toks_[std::min(t, toks_.size() - 1)];
    return files_[k.file] + ":" + std::to_string(k.line) + ":" + std::to_string(k.col);
  }
  [[noreturn]] void fail(std::size_t t, std::string message) const {
    throw failure{t, std::move(message)};
  }
  static bool opener(std::string_view s) { return s == "(" || s == "[" || s == "{"; }
  static bool closer(std::string_view s) { return s == ")" || s == "]" || s == "}"; }

  // The token that closes the group opened at t.
  std::size_t match_forward(std::size_t t) const {
    int depth = 0;
    for (std::size_t i = t; i < toks_.size(); ++i) {
      const std::string_view s = text(i);
      if (opener(s)) ++depth;
      if (closer(s) && --depth == 0) return i;
    }
    fail(t, "'" + std::string(text(t)) + "' is never closed");
  }
  std::size_t match_back(std::size_t t) const {
    int depth = 0;
    for (std::size_t i = t + 1; i-- > 0;) {
      const std::string_view s = text(i);
      if (closer(s)) ++depth;
      if (opener(s) && --depth == 0) return i;
    }
    fail(t, "'" + std::string(text(t)) + "' is never opened");
  }

  // The source text of tokens [b, e) on one line.
  std::string flat(std::size_t b, std::size_t e) const {
    if (b >= e) return "";
    std::string s = src_.substr(toks_[b].b, toks_[e - 1].e - toks_[b].b);
    for (char& c : s) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return s;
  }

  // Tokens [b, e) cut at the commas outside brackets; with angles, also outside <...> (which is
  // right for declarations, where a '<' after a name opens template arguments).
  std::vector<std::pair<std::size_t, std::size_t>> split(std::size_t b, std::size_t e,
                                                         bool angles) const {
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    int depth = 0;
    int angle = 0;
    std::size_t start = b;
    for (std::size_t i = b; i < e; ++i) {
      const std::string_view s = text(i);
      if (opener(s)) ++depth;
      if (closer(s)) --depth;
      if (angles && depth == 0) {
        if (s == "<") ++angle;
        if (s == ">") angle = std::max(0, angle - 1);
        if (s == ">>") angle = std::max(0, angle - 2);
      }
      if (depth == 0 && angle == 0 && s == ",") {
        parts.emplace_back(start, i);
        start = i + 1;
      }
    }
    parts.emplace_back(start, e);
    return parts;
  }

  void add(std::size_t pos, std::size_t len, int order, std::string text) {
    edits_.push_back({pos, len, order, std::move(text)});
  }
  void remove_token(std::size_t t) { add(toks_[t].b, toks_[t].e - toks_[t].b, 1, ""); }

  // ---- the scan ---------------------------------------------------------------------------
  // Kinds of the braces open at a point: namespace (or linkage), class, anything else (blocks).
  enum scope : char { kNamespace = 'N', kClass = 'C', kBlock = 'B' };

  scope brace_kind(std::size_t t) const {
    for (std::size_t i = t; i-- > 0;) {
      const std::string_view s = text(i);
      if (s == ";" || s == "{" || s == "}") break;
      if (s == ")") {
        // A parameter list: a function body or a lambda's. Attributes of a class head are not.
        i = match_back(i);
        if (i == 0 ||
            !(is(i - 1, "__attribute__") || is(i - 1, "alignas") || is(i - 1, "__declspec"))) {
          return kBlock;
        }
        continue;
      }
      if (s == "]") {
        i = match_back(i);
        continue;
      }
      if (s == "namespace") return kNamespace;
      if (s == "class" || s == "struct" || s == "union" || s == "enum") return kClass;
      if (s == "=" || s == "return" || s == "(") return kBlock;
      if (toks_[i].k == kind::text && i > 0 && is(i - 1, "extern")) return kNamespace;
    }
    return kBlock;
  }

  void scan() {
    std::vector<scope> scopes;
    for (std::size_t i = 0; i < toks_.size(); ++i) {
      const std::string_view s = text(i);
      if (s == "{") {
        scopes.push_back(brace_kind(i));
      } else if (s == "}") {
        if (!scopes.empty()) scopes.pop_back();
      } else if (s == "<<<" && !(i > 0 && is(i - 1, "operator"))) {
        launch(i);
      } else if (s == "__kivcu_global__") {
        kernel(i);
      } else if (s == "__kivcu_shared__") {
        shared(i, !scopes.empty() && scopes.back() == kBlock);
      }
    }
  }

  // ---- launches ---------------------------------------------------------------------------
  void launch(std::size_t open) {
    std::size_t close = open;
    int depth = 0;
    for (std::size_t i = open + 1;; ++i) {
      if (i >= toks_.size()) fail(open, "kernel launch without '>>>'");
      const std::string_view s = text(i);
      if (opener(s)) ++depth;
      if (closer(s) && --depth < 0) fail(open, "kernel launch without '>>>'");
      if (depth == 0 && (s == ";" || s == "<<<")) fail(open, "kernel launch without '>>>'");
      if (depth == 0 && s == ">>>") {
        close = i;
        break;
      }
    }
    const auto config = split(open + 1, close, false);
    for (const auto& [b, e] : config) {
      if (b == e) {
        fail(b < toks_.size() ? b : open,
             "empty item in a kernel launch configuration: kernel<<<grid, block[, shared bytes[, "
             "stream]]>>>(arguments)");
      }
    }
    if (config.size() < 2) {
      fail(open,
           "a kernel launch needs a grid and a block: kernel<<<grid, block[, shared bytes[, "
           "stream]]>>>(arguments)");
    }
    bool angle = false;
    for (std::size_t i = open + 1; i < close; ++i) angle = angle || is(i, "<");
    if (config.size() > 4 && !angle) {
      fail(open,
           "a kernel launch takes at most four configuration items: kernel<<<grid, block[, "
           "shared bytes[, stream]]>>>(arguments)");
    }
    if (!is(close + 1, "(")) fail(close, "a kernel launch needs its arguments after '>>>'");
    const std::size_t args_end = match_forward(close + 1);
    const std::size_t callee = callee_start(open);
    std::string name;
    for (std::size_t i = callee; i < open; ++i) {
      const bool word = toks_[i].k == kind::ident || toks_[i].k == kind::number;
      if (!name.empty() && word &&
          (toks_[i - 1].k == kind::ident || toks_[i - 1].k == kind::number)) {
        name += ' ';
      }
      if (i > callee && is(i - 1, ",")) name += ' ';
      for (const char c : text(i)) {
        if (c == '"' || c == '\\') name += '\\';
        name += c;
      }
    }
    add(toks_[callee].b, 0, 1,
        "(::kivcu_hostrt::detail::launch_scope(\"" + name + "\", " + flat(open + 1, close) + "), ");
    add(toks_[open].b, toks_[close].e - toks_[open].b, 1, "");
    add(toks_[args_end].e, 0, 2, ")");
  }

  // The first token of the kernel expression before '<<<': a name (qualified, with template
  // arguments), a parenthesised expression such as (*fp), or an element of an array of them.
  std::size_t callee_start(std::size_t open) const {
    const auto missing = [&] { fail(open, "a kernel launch needs the kernel before '<<<'"); };
    if (open == 0) missing();
    std::size_t p = open - 1;
    for (;;) {
      const std::string_view s = text(p);
      std::size_t start;
      if (s == ")" || s == "]") {
        start = match_back(p);
        if (start > 0 && (name_token(start - 1) || is(start - 1, "]") || is(start - 1, ">"))) {
          p = start - 1;
          continue;
        }
        return start;
      }
      if (s == ">" || s == ">>" || s == ">>>") {
        int need = static_cast<int>(s.size());
        std::size_t q = p;
        while (need > 0) {
          if (q == 0) missing();
          --q;
          const std::string_view t = text(q);
          if (t == ")" || t == "]") {
            q = match_back(q);
          } else if (t == ">" || t == ">>" || t == ">>>") {
            need += static_cast<int>(t.size());
          } else if (t == "<") {
            --need;
          } else if (t == ";" || t == "{" || t == "}" || t == "(" || t == "[") {
            missing();
          }
        }
        if (q == 0 || !name_token(q - 1)) missing();
        p = q - 1;
      } else if (!name_token(p)) {
        missing();
      }
      // p is a name: take the qualification and an object expression before it.
      start = p;
      if (start >= 2 && is(start - 1, "template") && is(start - 2, "::")) start -= 1;
      if (start >= 1 && is(start - 1, "::")) {
        if (start >= 2 && (name_token(start - 2) || is(start - 2, ">"))) {
          p = start - 2;
          continue;
        }
        return start - 1;
      }
      if (start >= 2 && (is(start - 1, ".") || is(start - 1, "->"))) {
        p = start - 2;
        continue;
      }
      return start;
    }
  }

  // ---- kernels ----------------------------------------------------------------------------
  void kernel(std::size_t marker) {
    remove_token(marker);
    std::size_t params = 0;
    std::size_t i = marker + 1;
    for (; i < toks_.size(); ++i) {
      const std::string_view s = text(i);
      if (s == ";" || s == "{") break;
      if (s == "(") {
        if (params == 0 && i > 0 && name_token(i - 1)) params = i;
        i = match_forward(i);
      } else if (s == "[") {
        i = match_forward(i);
      }
    }
    if (i >= toks_.size() || text(i) == ";") return;  // a declaration
    if (params == 0) fail(marker, "cannot find the parameters of this __global__ function");
    const std::size_t body_end = match_forward(i);
    std::string names;
    const std::size_t params_end = match_forward(params);
    if (params_end > params + 1) {
      for (const auto& [b, e] : split(params + 1, params_end, true)) {
        const std::string n = parameter_name(b, e);
        if (n.empty()) continue;
        if (!names.empty()) names += ", ";
        names += n;
      }
    }
    const bool no_sync = calls_nothing(i, body_end);
    add(toks_[i].e, 0, 0,
        std::string(" ::kivcu_hostrt::detail::kernel_body") + (no_sync ? "<true>" : "") +
            "([&] { return "
            "::kivcu_hostrt::detail::arguments_reachable(" +
            names + "); }, [=](" + (no_sync ? position_parameters(i, body_end, names) : "") +
            ") mutable {");
    add(toks_[body_end].b, 0, 3, "}); ");
  }

  // True if the body between the braces at open and close can reach no barrier, warp operation
  // or lockstep claim: it calls no function (a cast is not a call), constructs nothing with
  // braces, and declares no shared memory. The runtime then runs its threads in a loop without a
  // stop after each thread, which the compiler can vectorise. An operator or a constructor of a
  // class type may still call one; the runtime reports that instead of running on.
  bool calls_nothing(std::size_t open, std::size_t close) const {
    static const std::set<std::string_view> casts = {"static_cast", "reinterpret_cast",
                                                     "const_cast", "dynamic_cast"};
    static const std::set<std::string_view> grouping = {"if",     "while",   "for",    "switch",
                                                        "sizeof", "alignof", "return", "decltype"};
    static const std::set<std::string_view> barred = {
        "new", "delete", "throw", "asm", "__asm__", "operator", "<<<", "__kivcu_shared__"};
    for (std::size_t t = open + 1; t < close; ++t) {
      const std::string_view s = text(t);
      if (barred.count(s) != 0) return false;
      if (s != "(" && s != "{") continue;
      const std::string_view before = text(t - 1);
      if (s == "{") {
        if (name_token(t - 1) || before == ">") return false;  // T{...}
        continue;
      }
      if (grouping.count(before) != 0) continue;
      if (name_token(t - 1) || before == ")" || before == "]") return false;  // f(...), g()(...)
      if (before == ">") {
        // Only a cast's template arguments end before a '(' that is no call.
        int depth = 0;
        std::size_t q = t - 1;
        for (; q > open; --q) {
          const std::string_view a = text(q);
          if (a == ">") ++depth;
          if (a == ">>") depth += 2;
          if (a == "<" && --depth == 0) break;
        }
        if (q <= open + 1 || casts.count(text(q - 1)) == 0) return false;
      }
    }
    return true;
  }

  // A body that calls nothing takes its position as parameters named as the built-in variables,
  // which they hide: the runtime's loop then hands each thread its position in registers, where
  // the compiler sees that it advances by one per thread, instead of storing it for the body to
  // read back (a store the compiler cannot move past the body's own). Only where every use reads
  // the variable itself: not a kernel parameter or a local of that name, nor ::threadIdx. The
  // parameters are unnamed when the body does not use them, or "" when one of them may not be
  // hidden (the body then reads the variables, which the loop stores), or where the body defines
  // a class.
  std::string position_parameters(std::size_t open, std::size_t close,
                                  const std::string& kernel_parameters) const {
    static const char* const variables[] = {"threadIdx", "blockIdx", "blockDim", "gridDim"};
    static const char* const types[] = {"::uint3", "::uint3", "::dim3", "::dim3"};
    static const std::set<std::string_view> before_expression = {
        "return", "case", "else", "do", "sizeof", "co_return", "co_yield", "co_await"};
    bool used[4] = {};
    for (std::size_t t = open + 1; t < close; ++t) {
      const std::string_view s = text(t);
      // A local class's member functions cannot see the parameters.
      if (s == "struct" || s == "class" || s == "union") return "";
      for (int v = 0; v < 4; ++v) {
        if (s != variables[v]) continue;
        const std::string_view before = text(t - 1);
        if (before == "." || before == "->") break;       // a member of that name
        const bool word = toks_[t - 1].k == kind::ident;  // a type, a name or a keyword
        if (before == "::" || (word && before_expression.count(before) == 0)) {
          return "";
        }
        used[v] = true;
      }
    }
    std::string out;
    for (int v = 0; v < 4; ++v) {
      if (used[v] && has_word(kernel_parameters, variables[v])) return "";
      if (v > 0) out += ", ";
      out += types[v];
      if (used[v]) out += std::string(" ") + variables[v];
    }
    return out;
  }
  static bool has_word(const std::string& list, std::string_view word) {
    for (std::size_t at = list.find(word); at != std::string::npos; at = list.find(word, at + 1)) {
      const bool starts = at == 0 || list[at - 1] == ' ';
      const std::size_t end = at + word.size();
      const bool ends = end == list.size() || list[end] == ',' || list[end] == '.';
      if (starts && ends) return true;
    }
    return false;
  }

  // The name a parameter declares ("" for an unnamed one), "name..." for a pack.
  std::string parameter_name(std::size_t b, std::size_t e) const {
    std::size_t end = e;
    int depth = 0;
    for (std::size_t i = b; i < e; ++i) {
      const std::string_view s = text(i);
      if (opener(s)) ++depth;
      if (closer(s)) --depth;
      if (depth == 0 && s == "=") {
        end = i;
        break;
      }
    }
    while (end > b && is(end - 1, "]")) end = match_back(end - 1);  // float a[]
    if (end == b || !name_token(end - 1)) return "";
    const std::size_t name = end - 1;
    if (name == b) return "";  // a type alone: T
    const std::string_view before = text(name - 1);
    if (before == "::" || before == "struct" || before == "class" || before == "enum" ||
        before == "union" || before == "typename") {
      return "";
    }
    if ((before == "const" || before == "volatile") && name - 1 == b) return "";  // const T
    if (before == "...") return std::string(text(name)) + "...";
    return std::string(text(name));
  }

  // ---- shared memory ----------------------------------------------------------------------
  void shared(std::size_t marker, bool in_block) {
    std::size_t start = marker;
    while (start > 0) {
      const std::string_view s = text(start - 1);
      if (s == ";" || s == "{" || s == "}" || s == ":") break;
      if (s == ")" || s == "]") {
        start = match_back(start - 1);
        continue;
      }
      --start;
    }
    std::size_t end = marker;
    for (; end < toks_.size() && !is(end, ";"); ++end) {
      if (opener(text(end))) end = match_forward(end);
    }
    if (end >= toks_.size()) fail(marker, "__shared__ declaration without ';'");
    bool is_extern = false;
    bool is_static = false;
    for (std::size_t i = start; i < end; ++i) {
      is_extern = is_extern || is(i, "extern");
      is_static = is_static || is(i, "static");
    }
    if (is_extern) {
      dynamic_shared(start, marker, end, in_block);
      return;
    }
    add(toks_[marker].b, toks_[marker].e - toks_[marker].b, 1,
        std::string(is_static ? "" : "static ") +
            "thread_local __attribute__((tls_model(\"initial-exec\")))");
    if (!in_block) return;
    std::string reg;
    int depth = 0;
    int angle = 0;
    for (std::size_t i = marker + 1; i < end; ++i) {
      const std::string_view s = text(i);
      if (opener(s)) ++depth;
      if (closer(s)) --depth;
      if (depth == 0) {
        if (s == "<") ++angle;
        if (s == ">") angle = std::max(0, angle - 1);
        if (s == ">>") angle = std::max(0, angle - 2);
      }
      if (depth != 0 || angle != 0 || !name_token(i) || is(i - 1, "::")) continue;
      const std::string_view next = text(i + 1);
      if (next == "[" || next == "," || next == ";" || next == "=" || next == "__attribute__") {
        const std::string n(s);
        reg += " ::kivcu_hostrt::detail::shared_declared(&" + n + ", sizeof(" + n + "));";
      }
    }
    add(toks_[end].e, 0, 2, reg);
  }

  // In a function, a plain local pointer: a thread_local's first-use guard would be written by
  // the block's first thread and read by the others, which racecheck takes for a race.
  void dynamic_shared(std::size_t start, std::size_t marker, std::size_t end, bool in_block) {
    const char* const form =
        "extern __shared__ declares one array of unknown size: extern "
        "__shared__ T name[];";
    if (split(start, end, true).size() != 1) fail(marker, form);
    std::size_t name = end;
    for (std::size_t i = start; i + 2 <= end; ++i) {
      if (is(i, "[")) {
        if (is(i + 1, "]") && i > start && name_token(i - 1)) name = i - 1;
        break;
      }
    }
    if (name == end) fail(marker, form);
    std::string type;
    for (std::size_t i = start; i < name; ++i) {
      const std::string_view s = text(i);
      if (s == "extern" || s == "__kivcu_shared__" || s == "static") continue;
      if (s == "__attribute__" || s == "alignas" || s == "__declspec") {
        if (is(i + 1, "(")) i = match_forward(i + 1);
        continue;
      }
      if (s == "[" && is(i + 1, "[")) {
        i = match_forward(i);
        continue;
      }
      if (!type.empty()) type += ' ';
      type += s;
    }
    const std::string n(text(name));
    add(toks_[start].b, toks_[end].b - toks_[start].b, 1,
        std::string(in_block ? "" : "static thread_local ") + type + "* const " + n +
            " = reinterpret_cast<" + type + "*>(::kivcu_hostrt::detail::dynamic_shared_area())");
  }

  // ---- output -----------------------------------------------------------------------------
  std::string apply() {
    std::stable_sort(edits_.begin(), edits_.end(), [](const edit& a, const edit& b) {
      return a.pos != b.pos ? a.pos < b.pos : a.order < b.order;
    });
    std::string out;
    out.reserve(src_.size() + edits_.size() * 64);
    std::size_t at = 0;
    for (const edit& e : edits_) {
      if (e.pos < at) continue;  // inside a removed range (cannot happen with valid launches)
      out.append(src_, at, e.pos - at);
      out += e.text;
      for (std::size_t k = e.pos; k < e.pos + e.len; ++k) {
        if (src_[k] == '\n') out += '\n';
      }
      at = e.pos + e.len;
    }
    out.append(src_, at, std::string::npos);
    return out;
  }

  const std::string& src_;
  std::vector<std::string> files_;
  std::vector<token> toks_;
  std::vector<edit> edits_;
};

}  // namespace

result translate(const std::string& unit, const std::string& file) {
  return pass(unit, file).run();
}

}  // namespace kivcu_translate
