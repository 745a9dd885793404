// The unit (see unit.h): brackets, lists, diagnostics and the application of the edits. It knows
// no launch, kernel or shared variable; those are the rewrites' (rewrites.h).
#include "unit.h"

#include <algorithm>
#include <set>

namespace kivcu_translate {

namespace {

// Words that end a walk back to the start of a kernel expression, or that cannot name a parameter.
const std::set<std::string_view>& keywords() {
  // The set is built on the first call and shared afterwards. Its views point at string literals,
  // which live as long as the program.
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

// A raw string on one line: the ordinary literal of its characters, with the same prefix and
// suffix.
// suffix; "" if raw is none (an unterminated one, which the compiler reports).
std::string one_line_raw_string(std::string_view raw) {
  const std::size_t quote = raw.find('"');
  const std::size_t open = raw.find('(');
  const std::size_t end = raw.rfind('"');
  // Besides rejecting other tokens, this keeps the arithmetic below in range: a quote at 0 would
  // leave no byte before it to test, and the last quote must lie far enough right for the closing
  // parenthesis to fall after the opening one.
  if (quote == 0 || quote == std::string_view::npos || raw[quote - 1] != 'R' ||
      open == std::string_view::npos || end <= open + (open - quote)) {
    return "";
  }
  // For R"x(a)x" quote is 1, open is 3 and end is 7, so close is 7 - 2 = 5. The opening and
  // closing delimiters have the same length, which is why one distance serves both.
  const std::size_t close = end - (open - quote);  // the ')' before the delimiter
  if (raw[close] != ')' ||
      raw.substr(quote + 1, open - quote - 1) != raw.substr(close + 1, open - quote - 1)) {
    return "";
  }
  std::string s(raw.substr(0, quote - 1));  // the prefix without R
  s += '"';
  // In a raw string a backslash or a quote stands for itself, so each must be escaped to keep its
  // meaning in an ordinary literal.
  for (const char c : raw.substr(open + 1, close - open - 1)) {
    switch (c) {
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '"':
        s += "\\\"";
        break;
      case '?':
        s += "\\?";
        break;  // no trigraph
      default:
        s += c;
    }
  }
  s += '"';
  // Whatever follows the closing quote, such as the sv of a user-defined literal, is kept.
  s += raw.substr(end + 1);
  return s;
}

}  // namespace

// src_ is a reference, so the caller's string must outlive the unit. Token offsets index that same
// string.
unit::unit(const std::string& src, const std::string& file) : src_(src), lexed_(lex(src, file)) {}

bool unit::name_token(std::size_t t) const {
  return t < size() && tok(t).k == kind::ident && keywords().count(text(t)) == 0;
}

// t should be an opener, which brings the depth to 1 at once. From the '(' of (a[1], b) the depth
// runs 1, 2, 1, 0. The three bracket kinds share one count, so their kinds are not compared.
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
  const std::size_t open = opened_at(t);
  if (open == size()) fail(t, "'" + std::string(text(t)) + "' is never opened");
  return open;
}

std::size_t unit::opened_at(std::size_t t) const {
  int depth = 0;
  // The walk includes t itself and ends after token 0 without wrapping the unsigned index.
  for (std::size_t i = t + 1; i-- > 0;) {
    const std::string_view s = text(i);
    if (closer(s)) ++depth;
    if (opener(s) && --depth == 0) return i;
  }
  return size();
}

std::string unit::spelling(std::size_t t) const {
  const std::string_view s = text(t);
  if (s.find_first_of("\n\r") == std::string_view::npos) return std::string(s);
  std::string one = one_line_raw_string(s);
  if (!one.empty()) return one;
  // one is empty here and becomes the output. A backslash and the newline after it both vanish,
  // while a remaining line break turns into a space.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
      ++i;
    } else {
      one += s[i] == '\n' || s[i] == '\r' ? ' ' : s[i];
    }
  }
  return one;
}

// With angles, map<int, int> a, b gives two parts; without, it gives three. An empty range gives
// one empty part, not none.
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
      // Clamped at 0, because a stray '>' would otherwise leave the count negative and hide later
      // commas.
      if (s == ">") angle = std::max(0, angle - 1);
      // The token '>>' closes two template lists at once.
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
  // An index past the end, as from a search that ran off the unit, is reported at the last token.
  const token& k = tok(std::min(t, size() - 1));
  return lexed_.files[k.file] + ":" + std::to_string(k.line) + ":" + std::to_string(k.col);
}

void unit::fail(std::size_t t, std::string message) const {
  throw failure{t, std::move(message)};
}

void unit::add(std::size_t pos, std::size_t len, int order, std::string text) {
  // Equal copy bounds, here 0 and 0, mark an edit that copies nothing.
  edits_.push_back({pos, len, order, std::move(text), 0, 0, ""});
}

void unit::add_copy(std::size_t pos, int order, std::string before, std::size_t b, std::size_t e,
                    std::string after) {
  // The range must hold at least one token, since e - 1 is looked up. Zero length means the
  // insertion removes nothing.
  edits_.push_back({pos, 0, order, std::move(before), tok(b).b, tok(e - 1).e, std::move(after)});
}

std::string unit::apply() {
  // render searches the edits by position, so they must be sorted first. Stability keeps edits
  // with equal position and order as they were recorded.
  std::stable_sort(edits_.begin(), edits_.end(), [](const edit& a, const edit& b) {
    return a.pos != b.pos ? a.pos < b.pos : a.order < b.order;
  });
  std::string out;
  out.reserve(src_.size() + edits_.size() * 64);
  render(0, src_.size(), false, &out);
  return out;
}

void unit::render(std::size_t from, std::size_t to, bool one_line, std::string* out) const {
  auto it = std::lower_bound(edits_.begin(), edits_.end(), from,
                             [](const edit& e, std::size_t pos) { return e.pos < pos; });
  std::size_t at = from;
  // The end is included so that text inserted right after the last token of a copied range is part
  // of the copy.
  for (; it != edits_.end() && it->pos <= to; ++it) {
    const edit& e = *it;
    if (e.pos < at) continue;  // inside a removed range (cannot happen with valid launches)
    plain(at, e.pos, one_line, out);
    *out += e.text;
    if (e.copy_e > e.copy_b) {
      // The recursion applies the edits inside the copied range. An edit's own position must lie
      // outside that range, ends included, or it would meet itself again.
      render(e.copy_b, e.copy_e, true, out);
      *out += e.tail;
    }
    // What the edit removes leaves its line breaks and directives, but not on one line.
    if (!one_line) {
      auto g = std::lower_bound(lexed_.gaps.begin(), lexed_.gaps.end(), e.pos,
                                [](const gap& x, std::size_t pos) { return x.b < pos; });
      for (std::size_t k = e.pos; k < e.pos + e.len; ++k) {
        while (g != lexed_.gaps.end() && g->e <= k) ++g;
        if (g != lexed_.gaps.end() && g->k == gap::directive && g->b == k) {
          out->append(src_, g->b, g->e - g->b);
          // The directive was copied whole, so k moves to its last byte and its line breaks are
          // not added a second time.
          k = g->e - 1;
        } else if (src_[k] == '\n') {
          *out += '\n';
        }
      }
    }
    at = e.pos + e.len;
  }
  plain(at, to, one_line, out);
}

void unit::plain(std::size_t from, std::size_t to, bool one_line, std::string* out) const {
  // Empty ranges are normal: two edits at one position have nothing between them.
  if (from >= to) return;
  if (!one_line) {
    out->append(src_, from, to - from);
    return;
  }
  auto g = std::lower_bound(lexed_.gaps.begin(), lexed_.gaps.end(), from,
                            [](const gap& x, std::size_t pos) { return x.b < pos; });
  auto t = std::lower_bound(lexed_.toks.begin(), lexed_.toks.end(), from,
                            [](const token& x, std::size_t pos) { return x.b < pos; });
  for (std::size_t k = from; k < to;) {
    // A gap of any length shrinks to one space, which keeps its neighbours apart and keeps
    // directives out of the joined line.
    if (g != lexed_.gaps.end() && g->b == k) {
      *out += ' ';
      k = g->e;
      ++g;
      continue;
    }
    while (t != lexed_.toks.end() && t->b < k) ++t;
    // Whole tokens go through spelling, because replacing the line breaks of a raw string with
    // spaces would change its value.
    if (t != lexed_.toks.end() && t->b == k) {
      *out += spelling(static_cast<std::size_t>(t - lexed_.toks.begin()));
      k = t->e;
      continue;
    }
    out->push_back(src_[k] == '\n' || src_[k] == '\r' ? ' ' : src_[k]);
    ++k;
  }
}

}  // namespace kivcu_translate
