// The rewriting of kernel bodies (see rewrites.h): the body of a __global__ function becomes what
// a launch hands to the runtime, kernel_body(check, [=](position) mutable { body }). This room
// finds the parameters the check looks at and whether the body may synchronise; the launch that
// calls the kernel is launches.cpp's.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "rewrites.h"

namespace kivcu_translate {

namespace {

// True if the body between the braces at open and close can reach no barrier, warp operation
// or lockstep claim: it calls no function (a cast is not a call), constructs nothing with
// braces, and declares no shared memory. The runtime then runs its threads in a loop without a
// stop after each thread, which the compiler can vectorise. An operator or a constructor of a
// class type may still call one; the runtime reports that instead of running on.
bool calls_nothing(const unit& u, std::size_t open, std::size_t close) {
  static const std::set<std::string_view> casts = {"static_cast", "reinterpret_cast", "const_cast",
                                                   "dynamic_cast"};
  static const std::set<std::string_view> grouping = {"if",     "while",   "for",    "switch",
                                                      "sizeof", "alignof", "return", "decltype"};
  static const std::set<std::string_view> barred = {
      "new", "delete", "throw", "asm", "__asm__", "operator", "<<<", "__kivcu_shared__"};
  for (std::size_t t = open + 1; t < close; ++t) {
    const std::string_view s = u.text(t);
    if (barred.count(s) != 0) return false;
    if (s != "(" && s != "{") continue;
    const std::string_view before = u.text(t - 1);
    if (s == "{") {
      if (u.name_token(t - 1) || before == ">") return false;  // T{...}
      continue;
    }
    if (grouping.count(before) != 0) continue;
    if (u.name_token(t - 1) || before == ")" || before == "]") return false;  // f(...), g()(...)
    if (before == ">") {
      // Only a cast's template arguments end before a '(' that is no call.
      int depth = 0;
      std::size_t q = t - 1;
      for (; q > open; --q) {
        const std::string_view a = u.text(q);
        if (a == ">") ++depth;
        if (a == ">>") depth += 2;
        if (a == "<" && --depth == 0) break;
      }
      if (q <= open + 1 || casts.count(u.text(q - 1)) == 0) return false;
    }
  }
  return true;
}

bool has_word(const std::string& list, std::string_view word) {
  for (std::size_t at = list.find(word); at != std::string::npos; at = list.find(word, at + 1)) {
    const bool starts = at == 0 || list[at - 1] == ' ';
    const std::size_t end = at + word.size();
    const bool ends = end == list.size() || list[end] == ',' || list[end] == '.';
    if (starts && ends) return true;
  }
  return false;
}

// A body that calls nothing takes its position as parameters named as the built-in variables,
// which they hide: the runtime's loop then hands each thread its position in registers, where
// the compiler sees that it advances by one per thread, instead of storing it for the body to
// read back (a store the compiler cannot move past the body's own). Only where every use reads
// the variable itself: not a kernel parameter or a local of that name, nor ::threadIdx. The
// parameters are unnamed when the body does not use them, or "" when one of them may not be
// hidden (the body then reads the variables, which the loop stores), or where the body defines
// a class.
std::string position_parameters(const unit& u, std::size_t open, std::size_t close,
                                const std::string& kernel_parameters) {
  static const char* const variables[] = {"threadIdx", "blockIdx", "blockDim", "gridDim"};
  static const char* const types[] = {"::uint3", "::uint3", "::dim3", "::dim3"};
  static const std::set<std::string_view> before_expression = {
      "return", "case", "else", "do", "sizeof", "co_return", "co_yield", "co_await"};
  bool used[4] = {};
  for (std::size_t t = open + 1; t < close; ++t) {
    const std::string_view s = u.text(t);
    // A local class's member functions cannot see the parameters.
    if (s == "struct" || s == "class" || s == "union") return "";
    for (int v = 0; v < 4; ++v) {
      if (s != variables[v]) continue;
      const std::string_view before = u.text(t - 1);
      if (before == "." || before == "->") break;       // a member of that name
      const bool word = u.tok(t - 1).k == kind::ident;  // a type, a name or a keyword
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

}  // namespace

std::string parameter_name(const unit& u, std::size_t b, std::size_t e) {
  std::size_t end = e;
  int depth = 0;
  for (std::size_t i = b; i < e; ++i) {
    const std::string_view s = u.text(i);
    if (unit::opener(s)) ++depth;
    if (unit::closer(s)) --depth;
    if (depth == 0 && s == "=") {
      end = i;
      break;
    }
  }
  while (end > b && u.is(end - 1, "]")) end = u.match_back(end - 1);  // float a[]
  if (end == b || !u.name_token(end - 1)) return "";
  const std::size_t name = end - 1;
  if (name == b) return "";  // a type alone: T
  const std::string_view before = u.text(name - 1);
  if (before == "::" || before == "struct" || before == "class" || before == "enum" ||
      before == "union" || before == "typename") {
    return "";
  }
  if ((before == "const" || before == "volatile") && name - 1 == b) return "";  // const T
  if (before == "...") return std::string(u.text(name)) + "...";
  return std::string(u.text(name));
}

namespace {

// The '(' of the parameters of the __global__ function at marker (0 if none is found), and in
// *end the ';' or '{' after its declarator.
std::size_t parameters(const unit& u, std::size_t marker, std::size_t* end) {
  std::size_t params = 0;
  std::size_t i = marker + 1;
  for (; i < u.size(); ++i) {
    const std::string_view s = u.text(i);
    if (s == ";" || s == "{") break;
    if (s == "(") {
      if (params == 0 && i > 0 && u.name_token(i - 1) && !u.is(i - 1, "__kivcu_launch_bounds__")) {
        params = i;
      }
      i = u.match_forward(i);
    } else if (s == "[") {
      i = u.match_forward(i);
    }
  }
  *end = i;
  return params;
}

// A body that may synchronise, cut at its barriers where the split can read it (barrier_split.cpp):
// true if it is. KIVCUDA_HOST_VERBOSE=1 at compile time notes which kernels were split and why
// the others were not.
bool split_kernel(unit& u, std::size_t marker, std::size_t open, std::size_t close,
                  const std::string& names) {
  std::set<std::string> parameters;
  for (std::size_t b = 0; b < names.size();) {
    std::size_t e = names.find(", ", b);
    if (e == std::string::npos) e = names.size();
    std::string n = names.substr(b, e - b);
    if (n.size() > 3 && n.compare(n.size() - 3, 3, "...") == 0) n.resize(n.size() - 3);
    parameters.insert(n);
    b = e + 2;
  }
  const bool hide = !position_parameters(u, open, close, names).empty();
  std::string why = "the unit was compiled with KIVCUDA_HOST_NO_SPLIT";
  int regions = 0;
  bool asked_not = false;
  for (std::size_t t = 0; t < u.size() && !asked_not; ++t) {
    asked_not = u.text(t) == "kivcu_no_split_unit";
  }
  const bool split =
      !asked_not && split_at_barriers(u, open, close, parameters, hide, &why, &regions);
  const char* verbose = std::getenv("KIVCUDA_HOST_VERBOSE");  // NOLINT(concurrency-mt-unsafe)
  if (verbose != nullptr && std::string_view(verbose) == "1") {
    const std::string name(kernel_name(u, marker));
    if (split) {
      std::fprintf(stderr, "%s: note: kernel %s is split at its barriers into %d region%s\n",
                   u.where(marker).c_str(), name.c_str(), regions, regions == 1 ? "" : "s");
    } else {
      std::fprintf(stderr, "%s: note: kernel %s keeps its threads on contexts: %s\n",
                   u.where(marker).c_str(), name.c_str(), why.c_str());
    }
  }
  return split;
}

}  // namespace

std::string_view kernel_name(const unit& u, std::size_t marker) {
  std::size_t end = 0;
  const std::size_t params = parameters(u, marker, &end);
  return params == 0 ? std::string_view() : u.text(params - 1);
}

void rewrite_kernel(unit& u, std::size_t marker) {
  u.remove_token(marker);
  std::size_t i = 0;
  const std::size_t params = parameters(u, marker, &i);
  if (i >= u.size() || u.text(i) == ";") return;  // a declaration
  if (params == 0) u.fail(marker, "cannot find the parameters of this __global__ function");
  const std::size_t body_end = u.match_forward(i);
  std::string names;
  const std::size_t params_end = u.match_forward(params);
  if (params_end > params + 1) {
    for (const auto& [b, e] : u.split(params + 1, params_end, true)) {
      const std::string n = parameter_name(u, b, e);
      if (n.empty()) continue;
      if (!names.empty()) names += ", ";
      names += n;
    }
  }
  const bool no_sync = calls_nothing(u, i, body_end);
  // A split body is a function of the form that runs it (split_block.h).
  const bool split = !no_sync && split_kernel(u, marker, i, body_end, names);
  u.add(u.tok(i).e, 0, 0,
        kernel_registration(u, marker, params) + " ::kivcu_hostrt::detail::kernel_body" +
            (no_sync ? "<true>"
             : split ? "_split"
                     : "") +
            "([&] { return "
            "::kivcu_hostrt::detail::arguments_reachable(" +
            names + "); }, [=](" +
            (no_sync ? position_parameters(u, i, body_end, names)
             : split ? "auto& __km"
                     : "") +
            ") mutable {");
  u.add(u.tok(body_end).b, 0, 3, "}); ");
}

}  // namespace kivcu_translate
