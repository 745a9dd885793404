// The rewriting of launches (see rewrites.h): k<<<config>>>(args) becomes
// (launch_scope("k", config), k(args)). This room checks the configuration, finds where the kernel
// expression starts and moves the configuration in front of it; what the kernel's body becomes is
// kernels.cpp's.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "rewrites.h"

namespace kivcu_translate {

namespace {

// The first token of the kernel expression before '<<<': a name (qualified, with template
// arguments), a parenthesised expression such as (*fp), or an element of an array of them.
std::size_t callee_start(const unit& u, std::size_t open) {
  const auto missing = [&] { u.fail(open, "a kernel launch needs the kernel before '<<<'"); };
  if (open == 0) missing();
  std::size_t p = open - 1;
  for (;;) {
    const std::string_view s = u.text(p);
    std::size_t start;
    if (s == ")" || s == "]") {
      start = u.match_back(p);
      if (start > 0 && (u.name_token(start - 1) || u.is(start - 1, "]") || u.is(start - 1, ">"))) {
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
        const std::string_view t = u.text(q);
        if (t == ")" || t == "]") {
          q = u.match_back(q);
        } else if (t == ">" || t == ">>" || t == ">>>") {
          need += static_cast<int>(t.size());
        } else if (t == "<") {
          --need;
        } else if (t == ";" || t == "{" || t == "}" || t == "(" || t == "[") {
          missing();
        }
      }
      if (q == 0 || !u.name_token(q - 1)) missing();
      p = q - 1;
    } else if (!u.name_token(p)) {
      missing();
    }
    // p is a name: take the qualification and an object expression before it.
    start = p;
    if (start >= 2 && u.is(start - 1, "template") && u.is(start - 2, "::")) start -= 1;
    if (start >= 1 && u.is(start - 1, "::")) {
      if (start >= 2 && (u.name_token(start - 2) || u.is(start - 2, ">"))) {
        p = start - 2;
        continue;
      }
      return start - 1;
    }
    if (start >= 2 && (u.is(start - 1, ".") || u.is(start - 1, "->"))) {
      p = start - 2;
      continue;
    }
    return start;
  }
}

// The name a launch's kernel expression ends in, as in k, ns::k<float, 4> and a.k; size() if it
// ends otherwise, as (*fp) and kernels[i] do.
std::size_t callee_name(const unit& u, std::size_t callee, std::size_t open) {
  if (!(u.name_token(open - 1) || u.is(open - 1, ">") || u.is(open - 1, ">>") ||
        u.is(open - 1, ">>>"))) {
    return u.size();
  }
  std::size_t name = u.size();
  int depth = 0;
  int angle = 0;
  for (std::size_t i = callee; i < open; ++i) {
    const std::string_view s = u.text(i);
    if (unit::opener(s)) ++depth;
    if (unit::closer(s)) --depth;
    if (depth != 0) continue;
    if (s == "<") ++angle;
    if (s == ">" || s == ">>" || s == ">>>")
      angle = std::max(0, angle - static_cast<int>(s.size()));
    if (angle == 0 && u.name_token(i)) name = i;
  }
  return name;
}

}  // namespace

void rewrite_launch(unit& u, std::size_t open, const std::set<std::string_view>& kernels) {
  std::size_t close = open;
  int depth = 0;
  for (std::size_t i = open + 1;; ++i) {
    if (i >= u.size()) u.fail(open, "kernel launch without '>>>'");
    const std::string_view s = u.text(i);
    if (unit::opener(s)) ++depth;
    if (unit::closer(s) && --depth < 0) u.fail(open, "kernel launch without '>>>'");
    if (depth == 0 && (s == ";" || s == "<<<")) u.fail(open, "kernel launch without '>>>'");
    if (depth == 0 && s == ">>>") {
      close = i;
      break;
    }
  }
  const auto config = u.split(open + 1, close, false);
  for (const auto& [b, e] : config) {
    if (b == e) {
      u.fail(b < u.size() ? b : open,
             "empty item in a kernel launch configuration: kernel<<<grid, block[, shared bytes[, "
             "stream]]>>>(arguments)");
    }
  }
  if (config.size() < 2) {
    u.fail(open,
           "a kernel launch needs a grid and a block: kernel<<<grid, block[, shared bytes[, "
           "stream]]>>>(arguments)");
  }
  bool angle = false;
  for (std::size_t i = open + 1; i < close; ++i) angle = angle || u.is(i, "<");
  if (config.size() > 4 && !angle) {
    u.fail(open,
           "a kernel launch takes at most four configuration items: kernel<<<grid, block[, "
           "shared bytes[, stream]]>>>(arguments)");
  }
  if (!u.is(close + 1, "(")) u.fail(close, "a kernel launch needs its arguments after '>>>'");
  const std::size_t args_end = u.match_forward(close + 1);
  const std::size_t callee = callee_start(u, open);
  std::string name;
  for (std::size_t i = callee; i < open; ++i) {
    const bool word = u.tok(i).k == kind::ident || u.tok(i).k == kind::number;
    if (!name.empty() && word &&
        (u.tok(i - 1).k == kind::ident || u.tok(i - 1).k == kind::number)) {
      name += ' ';
    }
    if (i > callee && u.is(i - 1, ",")) name += ' ';
    for (const char c : u.spelling(i)) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
  }
  // A function that is no kernel cannot be launched: nvcc refuses it, and so does the compiler
  // here, at the launch. The check looks at the expression's type, so that a pointer or reference
  // to a kernel may still be launched; it is left out where the name is a kernel's.
  std::string check;
  const std::size_t last = callee_name(u, callee, open);
  if (last < u.size() && kernels.count(u.text(last)) == 0) {
    std::string spelled;
    for (std::size_t i = callee; i < open; ++i) {
      if (i > callee) spelled += ' ';
      spelled += u.spelling(i);
    }
    check = "static_cast<void>([] { static_assert(!::std::is_function<decltype(" + spelled +
            ")>::value, \"" + name +
            " is not a __global__ function: only a kernel can be launched with <<<...>>>\"); }), ";
  }
  u.add_copy(u.tok(callee).b, 1,
             "(" + check + "::kivcu_hostrt::detail::launch_scope(\"" + name + "\", ", open + 1,
             close, "), ");
  u.add(u.tok(open).b, u.tok(close).e - u.tok(open).b, 1, "");
  u.add(u.tok(args_end).e, 0, 2, ")");
}

}  // namespace kivcu_translate
