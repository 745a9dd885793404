// The rewriting of __shared__ declarations (see rewrites.h): a static one becomes a thread_local
// of the worker; in a function, one under another name, and the name a thread_local reference to
// where the runtime keeps it for the worker (pages of its own with a guard after them); an extern
// __shared__ array becomes a pointer to the worker's dynamic shared memory. The scan
// (translate.cpp) says whether the declaration is in a function.
#include <algorithm>
#include <string>
#include <string_view>

#include "rewrites.h"

namespace kivcu_translate {

namespace {

// In a function, a plain local pointer: a thread_local's first-use guard would be written by
// the block's first thread and read by the others, which racecheck takes for a race.
void dynamic_shared(unit& u, std::size_t start, std::size_t marker, std::size_t end,
                    bool in_block) {
  const char* const form =
      "extern __shared__ declares one array of unknown size: extern "
      "__shared__ T name[];";
  if (u.split(start, end, true).size() != 1) u.fail(marker, form);
  std::size_t name = end;
  for (std::size_t i = start; i + 2 <= end; ++i) {
    if (u.is(i, "[")) {
      if (u.is(i + 1, "]") && i > start && u.name_token(i - 1)) name = i - 1;
      break;
    }
  }
  if (name == end) u.fail(marker, form);
  std::string type;
  for (std::size_t i = start; i < name; ++i) {
    const std::string_view s = u.text(i);
    if (s == "extern" || s == "__kivcu_shared__" || s == "static") continue;
    if (s == "__attribute__" || s == "alignas" || s == "__declspec") {
      if (u.is(i + 1, "(")) i = u.match_forward(i + 1);
      continue;
    }
    if (s == "[" && u.is(i + 1, "[")) {
      i = u.match_forward(i);
      continue;
    }
    if (!type.empty()) type += ' ';
    type += u.spelling(i);
  }
  const std::string n(u.text(name));
  u.add(u.tok(start).b, u.tok(end).b - u.tok(start).b, 1,
        std::string(in_block ? "" : "static thread_local ") + type + "* const " + n +
            " = reinterpret_cast<" + type + "*>(::kivcu_hostrt::detail::dynamic_shared_area())");
}

// Each declarator without an initializer gets `= {}`: the variable is zero-initialised as a
// constant, as it was without. Without it, GCC gives a thread_local array of a class type with a
// declared default constructor (half2; not float2, an aggregate) a flag of first use, empty as its
// initialisation is: in a function the block's first thread to pass the declaration writes the
// flag and the others read it, which racecheck takes for a race (at namespace scope, every use
// does).
void initialise_declarators(unit& u, std::size_t marker, std::size_t end) {
  int depth = 0;
  int angle = 0;
  bool initialised = false;
  for (std::size_t i = marker + 1; i <= end; ++i) {
    const std::string_view s = u.text(i);
    if (depth == 0 && angle == 0 && (i == end || s == ",")) {
      if (!initialised) u.add(u.tok(i).b, 0, 0, " = {}");
      initialised = false;
      continue;
    }
    if (depth == 0 && (s == "=" || s == "{")) initialised = true;
    if (unit::opener(s)) ++depth;
    if (unit::closer(s)) --depth;
    if (depth == 0) {
      if (s == "<") ++angle;
      if (s == ">") angle = std::max(0, angle - 1);
      if (s == ">>") angle = std::max(0, angle - 2);
    }
  }
}

}  // namespace

void rewrite_shared(unit& u, std::size_t marker, bool in_block) {
  std::size_t start = marker;
  while (start > 0) {
    const std::string_view s = u.text(start - 1);
    if (s == ";" || s == "{" || s == "}" || s == ":") break;
    if (s == ")" || s == "]") {
      start = u.match_back(start - 1);
      continue;
    }
    --start;
  }
  std::size_t end = marker;
  for (; end < u.size() && !u.is(end, ";"); ++end) {
    if (unit::opener(u.text(end))) end = u.match_forward(end);
  }
  if (end >= u.size()) u.fail(marker, "__shared__ declaration without ';'");
  bool is_extern = false;
  bool is_static = false;
  for (std::size_t i = start; i < end; ++i) {
    is_extern = is_extern || u.is(i, "extern");
    is_static = is_static || u.is(i, "static");
  }
  if (is_extern) {
    dynamic_shared(u, start, marker, end, in_block);
    return;
  }
  u.add(u.tok(marker).b, u.tok(marker).e - u.tok(marker).b, 1,
        std::string(is_static ? "" : "static ") +
            "thread_local __attribute__((tls_model(\"initial-exec\")))");
  initialise_declarators(u, marker, end);
  if (!in_block) return;
  std::string reg;
  int depth = 0;
  int angle = 0;
  for (std::size_t i = marker + 1; i < end; ++i) {
    const std::string_view s = u.text(i);
    if (unit::opener(s)) ++depth;
    if (unit::closer(s)) --depth;
    if (depth == 0) {
      if (s == "<") ++angle;
      if (s == ">") angle = std::max(0, angle - 1);
      if (s == ">>") angle = std::max(0, angle - 2);
    }
    if (depth != 0 || angle != 0 || !u.name_token(i) || u.is(i - 1, "::")) continue;
    const std::string_view next = u.text(i + 1);
    if (next == "[" || next == "," || next == ";" || next == "=" || next == "{" ||
        next == "__attribute__") {
      const std::string n(s);
      const std::string v = "kivcu_shared_" + n;
      const std::string at = "__builtin_addressof(" + v + ")";
      u.add(u.tok(i).b, u.tok(i).e - u.tok(i).b, 1, v);
      reg += " ::kivcu_hostrt::detail::shared_enter(" + at + "); static thread_local " +
             "__attribute__((tls_model(\"initial-exec\"))) auto& " + n +
             " = *::kivcu_hostrt::detail::shared_place(" + at + ", __alignof__(" + v +
             ")); ::kivcu_hostrt::detail::shared_declared(__builtin_addressof(" + n + "), sizeof(" +
             n + "), " + at + ");";
    }
  }
  u.add(u.tok(end).e, 0, 2, reg);
}

}  // namespace kivcu_translate
