// The unit as the scan and the rewrites see it: its tokens (tokens.h), what is known of them
// (their text, names, brackets, lists), the edits recorded against the text, and the diagnostics,
// which name a token's file, line and column. The edits are applied once, at the end, so that
// nothing a rewrite does not touch changes; what each rewrite emits is left to its own room
// (rewrites.h).
#ifndef KIVCU_TRANSLATE_UNIT_H
#define KIVCU_TRANSLATE_UNIT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokens.h"

namespace kivcu_translate {

/// Thrown by unit::fail; translate() turns it into its error.
struct failure {
  std::size_t tok;
  std::string message;
};

class unit {
 public:
  unit(const std::string& src, const std::string& file);

  std::size_t size() const { return lexed_.toks.size(); }
  const token& tok(std::size_t t) const { return lexed_.toks[t]; }
  std::string_view text(std::size_t t) const {
    return std::string_view(src_).substr(tok(t).b, tok(t).e - tok(t).b);
  }
  bool is(std::size_t t, std::string_view s) const { return t < size() && text(t) == s; }
  /// The text of token t on one line, for text that a rewrite inserts: a raw string with a line
  /// break becomes the ordinary literal of its characters, a line splice is joined.
  std::string spelling(std::size_t t) const;
  /// An identifier that is no keyword.
  bool name_token(std::size_t t) const;
  static bool opener(std::string_view s) { return s == "(" || s == "[" || s == "{"; }
  static bool closer(std::string_view s) { return s == ")" || s == "]" || s == "}"; }

  /// The token that closes the group opened at t, and the one that opens the group closed at t.
  std::size_t match_forward(std::size_t t) const;
  std::size_t match_back(std::size_t t) const;
  /// As match_back, but size() where the group is never opened.
  std::size_t opened_at(std::size_t t) const;
  /// Tokens [b, e) cut at the commas outside brackets; with angles, also outside <...> (which is
  /// right for declarations, where a '<' after a name opens template arguments).
  std::vector<std::pair<std::size_t, std::size_t>> split(std::size_t b, std::size_t e,
                                                         bool angles) const;

  /// "file:line:column" of token t, and the failure of the pass there.
  std::string where(std::size_t t) const;
  [[noreturn]] void fail(std::size_t t, std::string message) const;

  /// Records an edit: at byte pos, len bytes removed (their line breaks stay) and text inserted;
  /// among edits at one position, those of lower order come first (openers before closers).
  void add(std::size_t pos, std::size_t len, int order, std::string text);
  void remove_token(std::size_t t) { add(tok(t).b, tok(t).e - tok(t).b, 1, ""); }
  /// Records an insertion at pos of before, tokens [b, e) on one line and after. Edits inside
  /// [b, e) apply to the copy (a launch in a launch's configuration); gaps become spaces, and a raw
  /// string with a line break an ordinary one, so that the copy has no line break and means what
  /// the original did. The original is for another edit to remove.
  void add_copy(std::size_t pos, int order, std::string before, std::size_t b, std::size_t e,
                std::string after);
  /// The unit with every edit applied. Removed text leaves its line breaks and its directives
  /// (line markers, which keep the lines after them right) behind.
  std::string apply();

 private:
  struct edit {
    std::size_t pos;
    std::size_t len;
    int order;
    std::string text;
    std::size_t copy_b = 0, copy_e = 0;  // bytes of a copy after text, then tail
    std::string tail;
  };

  // Appends src_ [from, to) with the edits at positions in [from, to] applied: as it is, or as
  // one line.
  void render(std::size_t from, std::size_t to, bool one_line, std::string* out) const;
  void plain(std::size_t from, std::size_t to, bool one_line, std::string* out) const;

  const std::string& src_;
  lexed lexed_;
  std::vector<edit> edits_;
};

}  // namespace kivcu_translate

#endif  // KIVCU_TRANSLATE_UNIT_H
