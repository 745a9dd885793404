// The unit (see unit.h): brackets, lists, diagnostics and the application of the edits. It knows
// no launch, kernel or shared variable; those are the rewrites' (rewrites.h).
#include "unit.h"

#include <algorithm>
#include <set>

namespace kivcu_translate {

namespace {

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

}  // namespace

unit::unit(const std::string& src, const std::string& file) : src_(src), lexed_(lex(src, file)) {}

bool unit::name_token(std::size_t t) const {
  return t < size() && tok(t).k == kind::ident && keywords().count(text(t)) == 0;
}

std::size_t unit::match_forward(std::size_t t) const {
  int depth = 0;
  for (std::size_t i = t; i < size(); ++i) {
    const std::string_view s = text(i);
    if (opener(s)) ++depth;
    if (closer(s) && --depth == 0) return i;
  }
  fail(t, "'" + std::string(text(t)) + "' is never closed");
}

std::size_t unit::match_back(std::size_t t) const {
  int depth = 0;
  for (std::size_t i = t + 1; i-- > 0;) {
    const std::string_view s = text(i);
    if (closer(s)) ++depth;
    if (opener(s) && --depth == 0) return i;
  }
  fail(t, "'" + std::string(text(t)) + "' is never opened");
}

std::string unit::flat(std::size_t b, std::size_t e) const {
  if (b >= e) return "";
  std::string s = src_.substr(tok(b).b, tok(e - 1).e - tok(b).b);
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

std::vector<std::pair<std::size_t, std::size_t>> unit::split(std::size_t b, std::size_t e,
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

std::string unit::where(std::size_t t) const {
  if (size() == 0) return lexed_.files[0] + ":1:1";
  const token& k = tok(std::min(t, size() - 1));
  return lexed_.files[k.file] + ":" + std::to_string(k.line) + ":" + std::to_string(k.col);
}

void unit::fail(std::size_t t, std::string message) const {
  throw failure{t, std::move(message)};
}

void unit::add(std::size_t pos, std::size_t len, int order, std::string text) {
  edits_.push_back({pos, len, order, std::move(text)});
}

std::string unit::apply() {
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

}  // namespace kivcu_translate
