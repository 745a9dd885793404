// The scan of the kernel translation (see translate.h): it walks the unit's tokens (unit.h),
// keeps the kinds of the braces open around each, and recognises what is rewritten: a launch at
// '<<<', a kernel at __kivcu_global__, shared memory at __kivcu_shared__, a call of clock(). Each
// rewrite is a room of its own (rewrites.h); the tokens and line markers are tokens.h's and
// line_markers.h's.
#include "translate.h"

#include <set>
#include <string_view>
#include <vector>

#include "rewrites.h"
#include "unit.h"

namespace kivcu_translate {

namespace {

// Kinds of the braces open at a point: namespace (or linkage), class, anything else (blocks).
enum scope : char { kNamespace = 'N', kClass = 'C', kBlock = 'B' };

// Brackets that do not match are the compiler's to report: a unit without launches and markers
// reaches it as it is.
scope brace_kind(const unit& u, std::size_t t) {
  for (std::size_t i = t; i-- > 0;) {
    const std::string_view s = u.text(i);
    if (s == ";" || s == "{" || s == "}") break;
    if (s == ")") {
      // A parameter list: a function body or a lambda's. Attributes of a class head are not.
      i = u.opened_at(i);
      if (i == u.size()) return kBlock;
      if (i == 0 ||
          !(u.is(i - 1, "__attribute__") || u.is(i - 1, "alignas") || u.is(i - 1, "__declspec"))) {
        return kBlock;
      }
      continue;
    }
    if (s == "]") {
      i = u.opened_at(i);
      if (i == u.size()) return kBlock;
      continue;
    }
    if (s == "namespace") return kNamespace;
    if (s == "class" || s == "struct" || s == "union" || s == "enum") return kClass;
    if (s == "=" || s == "return" || s == "(") return kBlock;
    if (u.tok(i).k == kind::text && i > 0 && u.is(i - 1, "extern")) return kNamespace;
  }
  return kBlock;
}

void scan(unit& u) {
  // A launch by name needs the kernel's declaration, wherever it is in the unit: a template may
  // launch one declared after it.
  std::set<std::string_view> kernels;
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (!u.is(i, "__kivcu_global__")) continue;
    try {
      kernels.insert(kernel_name(u, i));
    } catch (const failure&) {
      // reported when the scan gets there
    }
  }
  std::vector<scope> scopes;
  std::vector<std::size_t> clock_calls;
  bool own_clock = false;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const std::string_view s = u.text(i);
    if (s == "{") {
      scopes.push_back(brace_kind(u, i));
    } else if (s == "}") {
      if (!scopes.empty()) scopes.pop_back();
    } else if (s == "<<<" && !(i > 0 && u.is(i - 1, "operator"))) {
      rewrite_launch(u, i, kernels);
    } else if (s == "__kivcu_global__") {
      rewrite_kernel(u, i);
    } else if (s == "__kivcu_shared__") {
      rewrite_shared(u, i, !scopes.empty() && scopes.back() == kBlock);
    } else if (s == "__kivcu_device__" || s == "__kivcu_constant__") {
      rewrite_device_variable(u, i, scopes.empty() || scopes.back() == kNamespace);
    } else if (s == "__kivcu_launch_bounds__") {
      remove_launch_bounds(u, i);
    } else if (s == "clock") {
      const bool in_block = !scopes.empty() && scopes.back() == kBlock;
      if (in_block && is_clock_call(u, i)) clock_calls.push_back(i);
      const bool at_namespace = scopes.empty() || scopes.back() == kNamespace;
      if (!in_block && declares_own_clock(u, i, at_namespace)) own_clock = true;
    }
  }
  // Known only once the whole unit is seen: a declaration may follow its calls.
  if (!own_clock) {
    for (const std::size_t t : clock_calls) rewrite_clock_call(u, t);
  }
}

}  // namespace

result translate(const std::string& text, const std::string& file) {
  result r;
  unit u(text, file);
  try {
    scan(u);
  } catch (const failure& f) {
    r.error = u.where(f.tok) + ": error: " + f.message;
    return r;
  }
  r.ok = true;
  r.text = u.apply();
  return r;
}

}  // namespace kivcu_translate
