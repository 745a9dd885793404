// The registrations of the kernel translation (see rewrites.h), what a GPU program's module tells
// its runtime when it is loaded: each kernel with its address, parameter types, name and
// __launch_bounds__, and each __device__ or __constant__ variable at namespace scope with its
// address, size and initial image (kivcu_hostrt/registration.h is the runtime's side). A kernel's
// registration opens its body (kernels.cpp calls kernel_registration), so that an instance of a
// kernel template registers when it is instantiated; a variable's follows its declaration.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rewrites.h"

namespace kivcu_translate {

namespace {

// The tokens [b, e) on one line, as the source spells them.
std::string spelled(const unit& u, std::size_t b, std::size_t e) {
  std::string out;
  for (std::size_t i = b; i < e; ++i) {
    if (!out.empty()) out += ' ';
    out += u.spelling(i);
  }
  return out;
}

// Where the declaration that holds token t begins: after the ';', '{' or '}' before it.
std::size_t declaration_start(const unit& u, std::size_t t) {
  std::size_t i = t;
  while (i > 0) {
    const std::string_view s = u.text(i - 1);
    if (s == ";" || s == "{" || s == "}") break;
    if (s == ")" || s == "]") {
      const std::size_t open = u.opened_at(i - 1);
      if (open == u.size()) break;
      i = open;
      continue;
    }
    --i;
  }
  return i;
}

// The '<' and '>' of the template header of the declaration starting at start, if it has one.
bool template_header(const unit& u, std::size_t start, std::size_t marker, std::size_t* lt,
                     std::size_t* gt) {
  for (std::size_t i = start; i + 1 < marker; ++i) {
    if (!u.is(i, "template") || !u.is(i + 1, "<")) continue;
    int depth = 0;
    for (std::size_t j = i + 1; j < marker; ++j) {
      const std::string_view s = u.text(j);
      if (s == "(" || s == "[") {
        j = u.match_forward(j);
      } else if (s == "<") {
        ++depth;
      } else if (s == ">" || s == ">>" || s == ">>>") {
        depth -= static_cast<int>(s.size());
        if (depth <= 0) {
          *lt = i + 1;
          *gt = j;
          return true;
        }
      }
    }
    return false;
  }
  return false;
}

// The template arguments that name the instance inside its own body ("T, N, Rest..."), or "" if a
// parameter has no name (the instance is then found from the parameter types alone).
std::string template_arguments(const unit& u, std::size_t lt, std::size_t gt) {
  std::string out;
  if (gt == lt + 1) return out;  // an explicit specialisation
  for (const auto& [b, e] : u.split(lt + 1, gt, true)) {
    std::size_t end = e;
    for (std::size_t i = b; i < e; ++i) {
      if (u.is(i, "=")) {
        end = i;
        break;
      }
    }
    if (end == b || !u.name_token(end - 1) || end - 1 == b) return "";
    if (!out.empty()) out += ", ";
    out += std::string(u.text(end - 1));
    if (u.is(end - 2, "...")) out += "...";
  }
  return out;
}

// The values of the __kivcu_launch_bounds__ in [b, e), "0" where there is none.
std::pair<std::string, std::string> launch_bounds(const unit& u, std::size_t b, std::size_t e) {
  for (std::size_t i = b; i + 1 < e; ++i) {
    if (!u.is(i, "__kivcu_launch_bounds__") || !u.is(i + 1, "(")) continue;
    const std::size_t close = u.match_forward(i + 1);
    const auto values = u.split(i + 2, close, false);
    std::pair<std::string, std::string> out{"0", "0"};
    if (!values.empty()) out.first = "(" + spelled(u, values[0].first, values[0].second) + ")";
    if (values.size() > 1) out.second = "(" + spelled(u, values[1].first, values[1].second) + ")";
    return out;
  }
  return {"0", "0"};
}

bool attribute_group(const unit& u, std::size_t close) {
  const std::size_t open = u.opened_at(close);
  return open != u.size() && open > 0 &&
         (u.is(open - 1, "__attribute__") || u.is(open - 1, "alignas"));
}

}  // namespace

std::string kernel_registration(const unit& u, std::size_t marker, std::size_t params) {
  const std::string name(u.text(params - 1));
  const std::size_t start = declaration_start(u, marker);
  std::string instance = name;
  std::size_t lt = 0;
  std::size_t gt = 0;
  if (template_header(u, start, marker, &lt, &gt)) {
    const std::string arguments = template_arguments(u, lt, gt);
    if (!arguments.empty()) instance += "<" + arguments + ">";
  }
  // The parameter types pick the kernel among overloads: a named parameter's is its declared type
  // (decltype, as adjusted: an array is a pointer), an unnamed one's is the declaration itself.
  std::string types;
  const std::size_t params_end = u.match_forward(params);
  if (params_end > params + 1) {
    for (const auto& [b, e] : u.split(params + 1, params_end, true)) {
      std::string n = parameter_name(u, b, e);
      if (!types.empty()) types += ", ";
      if (n.empty()) {
        std::size_t end = e;
        for (std::size_t i = b; i < e; ++i) {
          if (u.is(i, "=")) {
            end = i;
            break;
          }
        }
        types += spelled(u, b, end);
      } else if (n.size() > 3 && n.compare(n.size() - 3, 3, "...") == 0) {
        types += "decltype(" + n.substr(0, n.size() - 3) + ")...";
      } else {
        types += "decltype(" + n + ")";
      }
    }
  }
  const auto [max_threads, min_blocks] = launch_bounds(u, start, params);
  std::string bounds;
  if (max_threads != "0") {
    bounds = " static constexpr int max_threads() { return " + max_threads +
             "; } static constexpr int min_blocks() { return " + min_blocks + "; }";
  }
  return " struct __kivcu_kernel : ::kivcu_hostrt::detail::kernel_traits { static auto address() "
         "{ return static_cast<void (*)(" +
         types + ")>(&" + instance + "); } static const char* name() { return \"" + name + "\"; }" +
         bounds + " }; ::kivcu_hostrt::detail::kernel_prologue<__kivcu_kernel>();";
}

void remove_launch_bounds(unit& u, std::size_t marker) {
  u.remove_token(marker);
  if (!u.is(marker + 1, "(")) u.fail(marker, "__launch_bounds__ takes its values in parentheses");
  const std::size_t close = u.match_forward(marker + 1);
  for (std::size_t i = marker + 1; i <= close; ++i) u.remove_token(i);
}

void rewrite_device_variable(unit& u, std::size_t marker, bool at_namespace) {
  u.remove_token(marker);
  if (!at_namespace) return;
  // Only a definition registers, once: no declaration (extern), template, alias or shared
  // variable, and no second marker of the same declaration.
  const std::size_t start = declaration_start(u, marker);
  for (std::size_t i = start; i < marker; ++i) {
    const std::string_view s = u.text(i);
    if (s == "extern" || s == "template" || s == "typedef" || s == "using" || s == "friend" ||
        s == "constexpr" || s == "__kivcu_device__" || s == "__kivcu_constant__" ||
        s == "__kivcu_shared__") {
      return;
    }
  }
  // The declaration's end, and the tokens after the marker that say it is none of a variable's.
  // A declaration that says const anywhere outside its initialisers may hold a const object, which
  // cannot be written back (it may live in read-only memory): its variables register without
  // their image.
  bool writable = true;
  std::size_t end = marker + 1;
  for (std::size_t i = start; i < marker; ++i) writable = writable && !u.is(i, "const");
  bool initialiser = false;  // past a declarator's '=': its parentheses are no parameters
  for (; end < u.size(); ++end) {
    const std::string_view s = u.text(end);
    if (s == ";") break;
    if (s == "__kivcu_shared__" || s == "constexpr" || s == "template" || s == "typedef" ||
        s == "operator") {
      return;
    }
    if (s == "const") writable = false;
    if (s == "=") initialiser = true;
    if (s == ",") initialiser = false;
    if (s == "(") {
      // A declarator's parameters: a function (or a variable initialised with parentheses).
      if (!initialiser && u.name_token(end - 1)) return;
      end = u.match_forward(end);
    } else if (s == "{") {
      if (!initialiser && u.is(end - 1, ")")) return;  // a function's body
      end = u.match_forward(end);
    } else if (s == "[") {
      end = u.match_forward(end);
    }
  }
  if (end >= u.size()) return;
  std::string registrations;
  for (const auto& [b, e] : u.split(marker + 1, end, true)) {
    std::size_t last = e;
    for (std::size_t i = b; i < e; ++i) {
      if (u.is(i, "=") || u.is(i, "{")) {
        last = i;
        break;
      }
    }
    // Past arrays' bounds and attributes, back to the declarator's name.
    while (last > b &&
           (u.is(last - 1, "]") || (u.is(last - 1, ")") && attribute_group(u, last - 1)))) {
      last = u.opened_at(last - 1);
      if (last == u.size()) return;  // a closer without its opener: the compiler's to report
      if (u.is(last, "(")) --last;
    }
    if (last <= b || !u.name_token(last - 1)) return;
    const std::string n(u.text(last - 1));
    registrations += " [[maybe_unused]] static const bool __kivcu_symbol_" +
                     std::to_string(last - 1) + " = ::kivcu_hostrt::detail::register_symbol(" +
                     "__builtin_addressof(" + n + "), sizeof(" + n + "), \"" + n + "\", " +
                     (writable ? "true" : "false") + ");";
  }
  if (!registrations.empty()) u.add(u.tok(end).e, 0, 0, registrations);
}

}  // namespace kivcu_translate
