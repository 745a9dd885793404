// The rewriting of clock() calls (see rewrites.h). CUDA's clock() is one function for the host
// and the device: the C library's processor time on the host, the multiprocessor's cycles in a
// kernel. After preprocessing only __global__ functions are marked, and a __device__ function
// that calls clock() may be called from both sides; so every unqualified call in a function body
// becomes a call of the runtime's caller_clock(), which tells at run time whether the caller runs
// a thread of a kernel and gives the C library's value otherwise. Host code thus gets what it got
// before. A unit that declares a clock() of its own (another signature, a member, a clock in a
// namespace) keeps every call as written: the call may mean that function.
#include <string_view>

#include "rewrites.h"

namespace kivcu_translate {

namespace {

// Words after which a name begins an expression, not a declaration.
bool expression_keyword(std::string_view s) {
  return s == "return" || s == "case" || s == "else" || s == "do" || s == "sizeof" ||
         s == "co_return" || s == "co_yield" || s == "co_await" || s == "throw" ||
         s == "decltype" || s == "noexcept" || s == "alignof";
}

}  // namespace

bool is_clock_call(const unit& u, std::size_t t) {
  if (!u.is(t, "clock") || !u.is(t + 1, "(") || t == 0) return false;
  const std::string_view before = u.text(t - 1);
  if (before == "." || before == "->" || before == "::" || before == "~") return false;
  return u.tok(t - 1).k != kind::ident || expression_keyword(before);
}

bool declares_own_clock(const unit& u, std::size_t t, bool at_namespace) {
  if (!u.is(t, "clock") || !u.is(t + 1, "(") || t == 0 || is_clock_call(u, t)) return false;
  const std::string_view before = u.text(t - 1);
  if (before == "." || before == "->") return false;  // a member's call
  // The C library's own declaration (or a redeclaration of it): clock_t clock(void), outside
  // classes.
  const bool no_parameters = u.is(t + 2, ")") || (u.is(t + 2, "void") && u.is(t + 3, ")"));
  return !(at_namespace && before == "clock_t" && no_parameters);
}

void rewrite_clock_call(unit& u, std::size_t t) {
  u.add(u.tok(t).b, u.tok(t).e - u.tok(t).b, 1, " ::kivcu_hostrt::detail::caller_clock");
}

}  // namespace kivcu_translate
