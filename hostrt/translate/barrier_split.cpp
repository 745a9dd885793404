// The cut of a kernel's body at its barriers (see rewrites.h): where every __syncthreads() stands
// as a statement of its own in structured code (blocks, ifs and loops, without goto), the body
// becomes a function of a form (kivcu_hostrt/split_block.h) and its statements between barriers
// regions, each run as form.each([&](thread) { ... }); a loop or an if that holds a barrier takes
// its condition through form.uniform, which a block runs for each of its threads and compares.
// The locals declared before a barrier and used after it become per-thread slots, a return marks
// the thread as left. Anything the pass cannot read that way keeps the context form alone, and
// the reason is said. kernels.cpp decides which bodies to try and writes what surrounds them.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rewrites.h"

namespace kivcu_translate {

namespace {

// Thrown from wherever the pass meets something it cannot read, and caught in split_at_barriers,
// which hands why to its caller. It unwinds the whole recursion, so the methods in between need
// not pass a failure back.
struct refusal {
  std::string why;
};

// A local of a block whose code the split runs: a slot per thread, or computed again in each
// region from the thread's position (remat: its declaration), or the same for the whole block
// (uniform: a loop's counter, one variable).
struct slot_var {
  std::string name;
  std::string id;    // the storage's name
  std::string type;  // the storage's type
  // Holds the declaration's text without its ';'. Where it is set, id and type stay empty, as
  // there is no storage to name.
  std::string remat = {};
  bool uniform = false;
};

// What declaration() reads from one statement; the numbers are token indices. A reason in
// unsupported does not refuse the body by itself: for a local whose name could be read, block()
// looks at it only if the local lives across a barrier.
struct decl {
  std::size_t prefix_b = 0;
  // 0 where no name could be read; names is then empty too.
  std::size_t name = 0;  // first declarator's name
  std::vector<std::size_t> names;
  std::vector<std::size_t> brace_inits;  // the '{' of declarators initialised with braces
  bool plain = true;                     // declarators initialised with '=' or braces only
  std::string type;                      // the storage's type ("" if unsupported)
  std::string unsupported;               // why a slot cannot hold it
};

// Calls that reach no barrier: the device's own functions.
bool harmless_call(std::string_view n) {
  // The barrier calls are listed too, so that prescan lets them pass: where they may stand is
  // decided later, in cut() and counted_barrier(). A function that is not listed and has none of
  // the prefixes below makes prescan refuse the body, even if it holds no barrier.
  static const std::set<std::string_view> names = {"min",
                                                   "max",
                                                   "abs",
                                                   "labs",
                                                   "llabs",
                                                   "fabs",
                                                   "fabsf",
                                                   "sqrt",
                                                   "sqrtf",
                                                   "rsqrt",
                                                   "rsqrtf",
                                                   "cbrt",
                                                   "cbrtf",
                                                   "exp",
                                                   "expf",
                                                   "exp2",
                                                   "exp2f",
                                                   "expm1",
                                                   "expm1f",
                                                   "log",
                                                   "logf",
                                                   "log2",
                                                   "log2f",
                                                   "log10",
                                                   "log10f",
                                                   "log1p",
                                                   "log1pf",
                                                   "pow",
                                                   "powf",
                                                   "sin",
                                                   "sinf",
                                                   "cos",
                                                   "cosf",
                                                   "tan",
                                                   "tanf",
                                                   "asin",
                                                   "asinf",
                                                   "acos",
                                                   "acosf",
                                                   "atan",
                                                   "atanf",
                                                   "atan2",
                                                   "atan2f",
                                                   "sinh",
                                                   "sinhf",
                                                   "cosh",
                                                   "coshf",
                                                   "tanh",
                                                   "tanhf",
                                                   "floor",
                                                   "floorf",
                                                   "ceil",
                                                   "ceilf",
                                                   "round",
                                                   "roundf",
                                                   "rint",
                                                   "rintf",
                                                   "trunc",
                                                   "truncf",
                                                   "fmin",
                                                   "fminf",
                                                   "fmax",
                                                   "fmaxf",
                                                   "fma",
                                                   "fmaf",
                                                   "fmod",
                                                   "fmodf",
                                                   "hypot",
                                                   "hypotf",
                                                   "erf",
                                                   "erff",
                                                   "erfc",
                                                   "erfcf",
                                                   "copysign",
                                                   "copysignf",
                                                   "isnan",
                                                   "isinf",
                                                   "isfinite",
                                                   "signbit",
                                                   "ldexp",
                                                   "ldexpf",
                                                   "__ldg",
                                                   "__popc",
                                                   "__popcll",
                                                   "__clz",
                                                   "__clzll",
                                                   "__ffs",
                                                   "__ffsll",
                                                   "__brev",
                                                   "__brevll",
                                                   "__mul24",
                                                   "__umul24",
                                                   "__mulhi",
                                                   "__umulhi",
                                                   "__sad",
                                                   "__usad",
                                                   "__fdividef",
                                                   "__expf",
                                                   "__logf",
                                                   "__sinf",
                                                   "__cosf",
                                                   "__powf",
                                                   "__saturatef",
                                                   "__fmaf_rn",
                                                   "__fadd_rn",
                                                   "__fmul_rn",
                                                   "__float_as_int",
                                                   "__int_as_float",
                                                   "__float_as_uint",
                                                   "__uint_as_float",
                                                   "__threadfence",
                                                   "__threadfence_block",
                                                   "__threadfence_system",
                                                   "clock",
                                                   "clock64",
                                                   "printf",
                                                   "__assert_fail",
                                                   "__syncthreads",
                                                   "__syncthreads_count",
                                                   "__syncthreads_and",
                                                   "__syncthreads_or"};
  // rfind(x, 0) can match at position 0 only, so it asks whether n starts with x: atomicAdd and
  // make_float4 pass without an entry of their own.
  return names.count(n) != 0 || n.rfind("atomic", 0) == 0 || n.rfind("make_", 0) == 0 ||
         n.rfind("__builtin_", 0) == 0;
}

// One object splits one body: run() checks the tokens, then block() walks the statements and hands
// those with a barrier to cut(), which comes back to block() for the statements inside them. The
// edits gather in edits_ on the way. open_ and close_ are the body's braces, and scopes, passed
// down the walk, holds the locals the pass has taken over that are visible at the current place,
// innermost last.
class splitter {
 public:
  splitter(unit& u, std::size_t open, std::size_t close, bool hide_position)
      : u_(u), open_(open), close_(close) {
    // The parameter list of the lambdas the pass writes; __kt is the index into the slots. With
    // hide_position a lambda also takes a threadIdx of its own, which hides an outer name of that
    // spelling inside it.
    params_ = hide_position
                  ? "[[maybe_unused]] const unsigned __kt, [[maybe_unused]] const ::uint3 threadIdx"
                  : "[[maybe_unused]] const unsigned __kt";
  }

  // Records the edits, or throws a refusal before recording any.
  void run(const std::set<std::string>& parameters) {
    prescan(parameters);
    std::vector<std::vector<slot_var>> scopes;
    block(open_ + 1, close_, scopes);
    // Tested after the walk, because barriers_ is counted there, in cut() and counted_barrier().
    if (barriers_ == 0) throw refusal{"it has no barrier"};
    // Reached only when nothing has thrown, so a refused body adds no edit to the unit.
    for (const auto& [pos, len, text] : edits_) u_.add(pos, len, 1, text);
  }
  int regions() const { return regions_; }

 private:
  // pos and len are text offsets taken from the tokens' b and e, not token indices; a len of 0
  // inserts.
  struct pending {
    std::size_t pos, len;
    std::string text;
  };

  std::string_view text(std::size_t t) const { return u_.text(t); }
  // The bound makes a look-ahead past the body's end answer false.
  bool is(std::size_t t, std::string_view s) const { return t < close_ && u_.is(t, s); }
  void insert(std::size_t pos, std::string s) { edits_.push_back({pos, 0, std::move(s)}); }
  // Covers the text from the first token to the last with whatever stands between them. The range
  // must not be empty, as token e - 1 is read.
  void replace(std::size_t b, std::size_t e, std::string s) {  // tokens [b, e)
    edits_.push_back({u_.tok(b).b, u_.tok(e - 1).e - u_.tok(b).b, std::move(s)});
  }
  // Puts one space between tokens, whatever the source had: `[4]` comes out as `[ 4 ]`. It serves
  // where code is repeated or moved instead of edited in place.
  std::string spelled(std::size_t b, std::size_t e) const {
    std::string out;
    for (std::size_t t = b; t < e; ++t) {
      if (!out.empty()) out += ' ';
      out += u_.spelling(t);
    }
    return out;
  }
  static bool jump_or_loop(std::string_view s) {
    return s == "for" || s == "while" || s == "do" || s == "switch";
  }

  // What the whole body may not hold, and the calls it makes.
  void prescan(const std::set<std::string>& parameters) {
    static const std::set<std::string_view> refused = {"goto",
                                                       "asm",
                                                       "__asm__",
                                                       "throw",
                                                       "try",
                                                       "new",
                                                       "delete",
                                                       "operator",
                                                       "<<<",
                                                       "co_await",
                                                       "co_yield",
                                                       "co_return",
                                                       "struct",
                                                       "class",
                                                       "union",
                                                       "enum",
                                                       "thread_local",
                                                       "__shfl_sync",
                                                       "__shfl_up_sync",
                                                       "__shfl_down_sync",
                                                       "__shfl_xor_sync",
                                                       "__ballot_sync",
                                                       "__any_sync",
                                                       "__all_sync",
                                                       "__syncwarp",
                                                       "__activemask",
                                                       "__match_any_sync",
                                                       "__match_all_sync",
                                                       "this_thread_block",
                                                       "this_grid",
                                                       "tiled_partition",
                                                       "coalesced_threads",
                                                       "sync"};
    static const std::set<std::string_view> grouping = {"if",     "while",   "for",      "switch",
                                                        "sizeof", "alignof", "decltype", "return"};
    static const std::set<std::string_view> casts = {"static_cast", "reinterpret_cast",
                                                     "const_cast"};
    for (std::size_t t = open_ + 1; t < close_; ++t) {
      const std::string_view s = text(t);
      if (refused.count(s) != 0) throw refusal{"it uses " + std::string(s)};
      // `static` beside __kivcu_shared__, on either side, is shared memory, which block_statement
      // keeps once for the block.
      if (s == "static" && !is(t + 1, "__kivcu_shared__") && !u_.is(t - 1, "__kivcu_shared__")) {
        throw refusal{"it declares a static local"};
      }
      // After ']' one of these tokens starts a lambda's parameters or body. A call through an
      // element, `f[i](x)`, has the same shape and is refused here as well.
      if (s == "]") {
        const std::string_view n = text(t + 1);
        if (n == "(" || n == "{" || n == "mutable" || n == "->") throw refusal{"it holds a lambda"};
      }
      if (parameters.count(std::string(s)) != 0 && u_.name_token(t) && !u_.is(t - 1, ".") &&
          !u_.is(t - 1, "->")) {
        const std::string_view a = text(t + 1);
        const std::string_view b = text(t - 1);
        static const std::set<std::string_view> writes = {
            "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "++", "--"};
        // For `p.x = 1` the tokens after p are '.', x and '=', hence t + 3. An `&` before the name
        // counts as taking its address, except in `&p[i]` and `&p->x`, which concern what p points
        // to and leave p alone. `m & p` is refused too, since the test looks at the neighbouring
        // tokens only.
        const bool member_write = a == "." && writes.count(text(t + 3)) != 0;
        if (writes.count(a) != 0 || member_write || b == "++" || b == "--" ||
            (b == "&" && a != "[" && a != "->")) {
          throw refusal{"it may change its parameter " + std::string(s) +
                        ", which the threads of a block share when split"};
        }
      }
      if (s != "(") continue;
      const std::string_view before = text(t - 1);
      if (grouping.count(before) != 0) continue;
      // A name before '(' is taken for a call, and only the names harmless_call knows may go on: a
      // barrier inside some other function would be out of sight for the cut.
      if (u_.name_token(t - 1)) {
        if (!harmless_call(before)) {
          throw refusal{"it calls " + std::string(before) + ", which may reach a barrier"};
        }
        continue;
      }
      if (before == ")" || before == "]") throw refusal{"it calls through an expression"};
      if (before == ">") {
        int depth = 0;
        std::size_t q = t - 1;
        // Walks back from '>' to the '<' that opens the list, where '>>' closes two lists at once.
        // For `static_cast<float>(x)` depth is 1 at '>' and 0 at '<', so q stops there and q - 1
        // is the cast. If nothing balances, q runs down to open_ and the body is refused.
        for (; q > open_; --q) {
          const std::string_view a = text(q);
          if (a == ">") ++depth;
          if (a == ">>") depth += 2;
          if (a == "<" && --depth <= 0) break;
        }
        const std::string_view callee = text(q - 1);
        if (q <= open_ + 1 || (casts.count(callee) == 0 && !harmless_call(callee))) {
          throw refusal{"it calls a template, which may reach a barrier"};
        }
      }
    }
  }

  // The token after the statement at t.
  std::size_t statement_end(std::size_t t) const {
    const std::string_view s = text(t);
    if (s == "{") return u_.match_forward(t) + 1;
    if (s == "if") {
      std::size_t p = t + 1;
      if (is(p, "constexpr")) ++p;
      if (!is(p, "(")) throw refusal{"an if it cannot read"};
      // An else belongs to the if whose body has just ended, and the recursion reads an `else if`
      // chain, so the result is the token after the last branch.
      std::size_t e = statement_end(u_.match_forward(p) + 1);
      if (is(e, "else")) e = statement_end(e + 1);
      return e;
    }
    if (s == "for" || s == "while" || s == "switch") {
      if (!is(t + 1, "(")) throw refusal{"a loop it cannot read"};
      return statement_end(u_.match_forward(t + 1) + 1);
    }
    if (s == "do") {
      const std::size_t e = statement_end(t + 1);
      if (!is(e, "while") || !is(e + 1, "(")) throw refusal{"a do loop it cannot read"};
      const std::size_t c = u_.match_forward(e + 1);
      if (!is(c + 1, ";")) throw refusal{"a do loop it cannot read"};
      // c is the condition's ')' and c + 1 the ';', so the next statement begins at c + 2.
      return c + 2;
    }
    for (std::size_t i = t; i < close_; ++i) {
      const std::string_view a = text(i);
      if (a == ";") return i + 1;
      // Brackets are jumped whole, so a ';' inside them does not end the statement early.
      if (unit::opener(a)) i = u_.match_forward(i);
    }
    throw refusal{"a statement without ';'"};
  }

  static bool counted(std::string_view s) {
    return s == "__syncthreads_count" || s == "__syncthreads_and" || s == "__syncthreads_or";
  }
  bool has_barrier(std::size_t b, std::size_t e) const {
    // Looks at the tokens alone and at any depth, so a compound statement becomes a cut if a
    // barrier stands anywhere inside it.
    for (std::size_t t = b; t < e; ++t) {
      if (text(t) == "__syncthreads" || counted(text(t))) return true;
    }
    return false;
  }

  // A break or continue in [b, e) that leaves a loop holding a barrier.
  bool free_jump(std::size_t b, std::size_t e) const {
    for (std::size_t t = b; t < e; ++t) {
      const std::string_view s = text(t);
      if (jump_or_loop(s)) {
        // A nested loop is passed over whole, as its own break and continue stay inside it; the
        // loop's ++t makes up for the - 1.
        t = statement_end(t) - 1;
      } else if (s == "break" || s == "continue") {
        return true;
      }
    }
    return false;
  }

  static bool decl_keyword(std::string_view s) {
    static const std::set<std::string_view> k = {
        "const",        "volatile",   "unsigned", "signed",  "int",      "float",
        "double",       "char",       "short",    "long",    "bool",     "auto",
        "void",         "register",   "typename", "wchar_t", "char16_t", "char32_t",
        "__restrict__", "__restrict", "extern",   "static"};
    return k.count(s) != 0;
  }

  // Statements that stand once for the block: shared memory, constants, types.
  bool block_statement(std::size_t b, std::size_t e) const {
    // These stay outside the region lambdas. A name declared within a lambda ends with it, so a
    // constant or a shared array put into one region would be unknown to the next.
    const std::string_view s = text(b);
    if (s == "using" || s == "typedef" || s == "static_assert" || s == "constexpr") return true;
    // A compound statement is not one of these even with shared memory inside: it goes as a whole
    // into a region or to cut().
    if (s == "{" || s == "if" || jump_or_loop(s)) return false;
    for (std::size_t t = b; t < e; ++t) {
      if (text(t) == "__kivcu_shared__") return true;
    }
    return false;
  }

  // Whether [b, e) (e after its ';') may declare something, and if so what.
  bool declaration(std::size_t b, std::size_t e, decl* d) const {
    // The first tokens only suggest a declaration: `a * b;` has the shape of a pointer's and is
    // read as one, while `x = 1;` and `f(x);` give false. A result of true therefore means that
    // the statement may declare something, and d says what was found.
    const std::string_view s = text(b);
    const bool starts = decl_keyword(s) || (s == "::" && u_.name_token(b + 1)) ||
                        (u_.name_token(b) && (u_.name_token(b + 1) || is(b + 1, "::") ||
                                              is(b + 1, "<") || is(b + 1, "*") || is(b + 1, "&")));
    if (!starts) return false;
    d->prefix_b = b;
    std::size_t name = 0;
    int angle = 0;
    // The name is the first one outside angle brackets that is followed by '=', ';', ',', '[' or
    // '{': in `array<int, 4> v = w;` the walk passes int and 4 at angle 1 and stops at v. `T
    // x(1);` meets '(' first and leaves name at 0.
    for (std::size_t t = b; t + 1 < e; ++t) {
      const std::string_view a = text(t);
      if (a == "<") ++angle;
      if (a == ">") --angle;
      if (a == ">>") angle -= 2;
      const std::string_view n = text(t + 1);
      if (angle == 0 && t > b && u_.name_token(t) &&
          (n == "=" || n == ";" || n == "," || n == "[" || n == "{")) {
        name = t;
        break;
      }
      const bool typeish = u_.tok(t).k == kind::ident || a == "::" || a == "*" || a == "&" ||
                           a == "&&" || a == "<" || a == ">" || a == ">>" ||
                           (angle > 0 && (a == "," || u_.tok(t).k == kind::number));
      if (!typeish) break;
    }
    if (name == 0) {
      d->unsupported = "a declaration it cannot read";
      return true;
    }
    d->name = name;
    bool pointer = false;
    std::size_t last_star = b;
    for (std::size_t t = b; t < name; ++t) {
      const std::string_view a = text(t);
      if (a == "&" || a == "&&") d->unsupported = "a reference";
      if (a == "auto") d->unsupported = "an auto local";
      if (a == "static" || a == "extern" || a == "register") d->unsupported = "a static local";
      if (a == "*") {
        pointer = true;
        last_star = t;
      }
    }
    // A slot is assigned after it is made, so its type drops a const or volatile of the variable
    // itself and keeps one of the pointee: `const int n` gives `int`, and `const float* const p`
    // gives `const float *`, where last_star tells the two apart. __restrict__ is dropped as well.
    std::string type;
    for (std::size_t t = b; t < name; ++t) {
      const std::string_view a = text(t);
      const bool cv = a == "const" || a == "volatile";
      if (a == "__restrict__" || a == "__restrict") continue;
      if (cv && (!pointer || t > last_star)) continue;
      if (!type.empty()) type += ' ';
      type += u_.spelling(t);
    }
    // The declarators.
    std::size_t t = name;
    bool first = true;
    while (true) {
      if (!u_.name_token(t)) {
        d->unsupported = "a declaration it cannot read";
        return true;
      }
      d->names.push_back(t);
      ++t;
      // The dimensions end up behind the element type: `float v[2][3]` gives the type `float[ 2 ][
      // 3 ]`, the form a template argument takes.
      std::string dims;
      while (is(t, "[")) {
        const std::size_t c = u_.match_forward(t);
        dims += spelled(t, c + 1);
        t = c + 1;
      }
      bool init = false;
      if (is(t, "=")) {
        init = true;
        // depth keeps a comma inside brackets from ending the initialiser: in `int a = max(x, y),
        // b = 2;` the first ',' stands at depth 1 and the second at 0.
        int depth = 0;
        for (++t; t < e; ++t) {
          const std::string_view a = text(t);
          if (unit::opener(a)) ++depth;
          if (unit::closer(a)) --depth;
          if (depth == 0 && (a == "," || a == ";")) break;
        }
      } else if (is(t, "{")) {
        init = true;
        d->brace_inits.push_back(t);
        t = u_.match_forward(t) + 1;
      }
      if (!dims.empty()) {
        // A slot gets its value by assignment, which C++ does not have for arrays.
        if (init) d->unsupported = "an initialised array";
        if (!first) d->unsupported = "arrays declared together";
        type += dims;
      }
      if (!init) d->plain = false;
      first = false;
      if (is(t, ";")) break;
      if (!is(t, ",")) {
        d->unsupported = "a declaration it cannot read";
        return true;
      }
      ++t;
    }
    // The names of one declaration get slots of the same d.type, so a '*' that belongs to one
    // declarator alone, as in `int *a, b`, cannot be expressed. A name without a value next to
    // others is refused too, since rewrite_declaration treats the statement as a whole.
    if (d->names.size() > 1 && (pointer || !d->plain)) {
      d->unsupported = "declarators of different kinds together";
    }
    d->type = type;
    return true;
  }

  // Compares spelling without regard to scopes, though a member `s.x` is not a use of x. Another
  // variable of the same name counts as a use, which errs towards a slot or a refusal.
  bool used_in(const std::string& name, std::size_t b, std::size_t e) const {
    for (std::size_t t = b; t < e; ++t) {
      if (text(t) == name && !u_.is(t - 1, ".") && !u_.is(t - 1, "->")) return true;
    }
    return false;
  }

  // The name at t is written: assigned, stepped, or its address taken.
  bool written_at(std::size_t t) const {
    static const std::set<std::string_view> writes = {
        "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "++", "--"};
    // An address taken counts as a write, because the variable could then change through a
    // pointer, out of sight of this scan. A binary `&` before the name is counted with it.
    const std::string_view before = text(t - 1);
    return writes.count(text(t + 1)) != 0 || before == "++" || before == "--" || before == "&";
  }
  bool modified(const std::string& name, std::size_t b, std::size_t e) const {
    for (std::size_t t = b; t < e; ++t) {
      if (text(t) == name && !u_.is(t - 1, ".") && !u_.is(t - 1, "->") && written_at(t)) {
        return true;
      }
    }
    return false;
  }
  const slot_var* find(const std::vector<std::vector<slot_var>>& scopes,
                       std::string_view name) const {
    // Searched from the innermost scope outwards, as C++ looks names up. The pointer leads into
    // scopes and holds only until a scope is changed.
    for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
      for (const slot_var& v : *s) {
        if (v.name == name) return &v;
      }
    }
    return nullptr;
  }

  // [b, e) computes the same for every thread of the block (or, with thread, from the thread's
  // position alone): constants, parameters, the block's place, the loops' counters, operators and
  // casts; no memory, no call. steps: a loop's step, which may assign its counters.
  bool pure(std::size_t b, std::size_t e, const std::vector<std::vector<slot_var>>& scopes,
            bool thread, bool steps = false) const {
    // '[', '->' and ',' are left out on purpose of the rule above: a read through them may touch
    // memory. A step such as `++i, ++j` fails on its ',' as well, and for_loop then gives the
    // counters slots.
    static const std::set<std::string_view> ops = {"+",  "-", "*",  "/",  "%",  "(",  ")",
                                                   "<",  ">", "<=", ">=", "==", "!=", "&&",
                                                   "||", "!", "~",  "^",  "|",  "&",  "<<",
                                                   ">>", "?", ":",  "::"};
    static const std::set<std::string_view> assign = {
        "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "++", "--"};
    static const std::set<std::string_view> words = {
        "unsigned", "signed",   "int",     "long",  "short",  "char",
        "bool",     "float",    "double",  "const", "sizeof", "static_cast",
        "blockIdx", "blockDim", "gridDim", "true",  "false"};
    if (b >= e) return false;
    for (std::size_t t = b; t < e; ++t) {
      const std::string_view a = text(t);
      const kind k = u_.tok(t).k;
      if (k == kind::number) continue;
      if (k == kind::text) return false;
      if (k == kind::punct) {
        if (a == ".") {
          const std::string_view owner = text(t - 1);
          if (owner != "threadIdx" && owner != "blockIdx" && owner != "blockDim" &&
              owner != "gridDim") {
            return false;
          }
          ++t;  // x, y or z
          continue;
        }
        if (steps && assign.count(a) != 0) continue;
        if (ops.count(a) == 0) return false;
        // '*' and '&' pass only after something that can end an operand, as binary operators: `n *
        // 4` passes, `2 + *p` does not, because a value read from memory may differ between
        // threads or change between regions.
        if ((a == "*" || a == "&") && t > b) {
          const std::string_view p = text(t - 1);
          const bool operand = u_.tok(t - 1).k == kind::number || u_.name_token(t - 1) ||
                               p == ")" || p == "x" || p == "y" || p == "z";
          if (!operand) return false;  // a dereference, an address
        } else if ((a == "*" || a == "&") && t == b) {
          return false;
        }
        continue;
      }
      if (words.count(a) != 0) continue;
      if (a == "threadIdx") {
        if (!thread) return false;
        continue;
      }
      if (!u_.name_token(t) || is(t + 1, "(")) return false;
      const slot_var* v = find(scopes, a);
      // An ordinary slot holds a value for each thread and fails. A remat local fails as well
      // where thread is false, in a loop's header, but may serve to compute another local again.
      if (v != nullptr) {
        if (v->uniform || (thread && !v->remat.empty())) continue;
        return false;
      }
      const std::string name(a);
      // A name the body declares but no open scope holds, such as a local that stays within its
      // region, has no value that another region could compute again.
      if (locals_.count(name) != 0) return false;
      if (is(t - 1, ">") || is(t + 1, ">")) continue;  // a cast's type
      // What is left is a name from outside the body, such as a parameter. Outside a loop's step
      // it passes only if the body does not write it.
      if (modified(name, open_ + 1, close_) && !steps) return false;
    }
    return true;
  }

  std::string refs(const std::vector<std::vector<slot_var>>& scopes, std::size_t b,
                   std::size_t e) const {
    // These declarations open a lambda, so that the statements behind them can keep their text: a
    // slot x is bound by `auto& x = __kivcu_s0[__kt];` where it is used, and a remat local repeats
    // its declaration whether used or not. Outer scopes come first, as an inner remat local may be
    // computed from an outer one. A uniform variable needs nothing, since [&] reaches it.
    std::string out;
    for (const auto& scope : scopes) {
      for (const slot_var& v : scope) {
        if (v.uniform) continue;
        if (!v.remat.empty()) {
          out += "[[maybe_unused]] " + v.remat + "; ";
          continue;
        }
        if (used_in(v.name, b, e)) {
          out += "[[maybe_unused]] auto& " + v.name + " = " + v.id + "[__kt]; ";
        }
      }
    }
    return out;
  }

  std::string region_open(const std::vector<std::vector<slot_var>>& scopes, std::size_t b,
                          std::size_t e) {
    ++regions_;
    return "__km.each([&](" + params_ + ") __attribute__((always_inline)) { " + refs(scopes, b, e);
  }
  // The test leaves the function once the form says it is done. It must stand outside the lambda,
  // where a return would only end one thread's turn.
  static std::string region_close() { return " }); if (__km.done()) return;"; }

  // The condition in the parentheses at p, evaluated through the form.
  void uniform(std::size_t p, const std::vector<std::vector<slot_var>>& scopes) {
    const std::size_t c = u_.match_forward(p);
    if (c == p + 1) throw refusal{"a loop without a condition holds a barrier"};
    if (has_barrier(p, c)) throw refusal{"a barrier inside a condition"};
    // The condition's own text stays in place between two insertions: `while (x < n)` becomes
    // `while (__km.uniform([&](...) -> bool { ... return static_cast<bool>(x < n); },
    // __builtin_LINE()))`. The bindings from refs stand before the return, and the cast lets a
    // pointer or a number serve as the condition, as it does in plain C++.
    insert(u_.tok(p).e, "__km.uniform([&](" + params_ +
                            ") __attribute__((always_inline)) -> bool { " + refs(scopes, p + 1, c) +
                            "return static_cast<bool>(");
    insert(u_.tok(c).b, "); }, __builtin_LINE())");
  }

  // The statement at t (ending before e), the body of a construct that holds a barrier: a block
  // of its own, in braces.
  void sub_block(std::size_t t, std::size_t e, std::vector<std::vector<slot_var>>& scopes,
                 const std::string& tail = "") {
    if (is(t, "{")) {
      const std::size_t c = u_.match_forward(t);
      block(t + 1, c, scopes);
      // The tail goes in before the closing brace, after the last region; for_loop puts its step
      // there.
      if (!tail.empty()) insert(u_.tok(c).b, tail);
      return;
    }
    // A single statement grows into several once it is cut. Without braces only the first of them
    // would belong to the loop.
    insert(u_.tok(t).b, "{ ");
    block(t, e, scopes);
    insert(u_.tok(e - 1).e, tail + " }");
  }

  // A declaration's slots: recorded in the scope, its declarators made assignments.
  std::string make_slots(const decl& d, std::vector<slot_var>& scope) {
    std::string opening;
    for (const std::size_t n : d.names) {
      const std::string name(text(n));
      // Uses are found by spelling, so a second variable of the same name would be bound to the
      // wrong slot. declared_ is not emptied when a block ends: two loops in a row that both hold
      // a barrier and both declare a counter i are refused.
      if (used_in(name, open_ + 1, d.prefix_b) || declared_.count(name) != 0) {
        throw refusal{"its local " + name + " shares its name with another"};
      }
      declared_.insert(name);
      slot_var v{name, "__kivcu_s" + std::to_string(slots_++), d.type};
      // The storage is declared in front of the region's lambda and not in it, so that it outlives
      // the region: `auto __kivcu_s0 = __km.template slots<int>();`.
      opening += "auto " + v.id + " = __km.template slots<" + v.type + ">(); ";
      scope.push_back(v);
    }
    return opening;
  }

  void rewrite_declaration(const decl& d, std::size_t e) {
    if (!d.plain) {
      // T x; or T x[4]; : the slot is all.
      replace(d.prefix_b, e - 1, "");
      return;
    }
    // Without its type the declaration reads as assignments to the bound names: `int x = 3, y =
    // 4;` becomes `x = 3, y = 4;`. A braced `float3 v{a, b, c};` needs the type back behind a '='
    // and becomes `v = float3 {a, b, c};`.
    replace(d.prefix_b, d.name, "");
    for (const std::size_t b : d.brace_inits) insert(u_.tok(b).b, "= " + d.type + " ");
  }

  // A region's statements [b, e): its returns leave the thread.
  void region_body(std::size_t b, std::size_t e) {
    for (std::size_t t = b; t < e; ++t) {
      if (text(t) != "return") continue;
      if (!is(t + 1, ";")) throw refusal{"it returns a value"};
      // In a lambda a plain return would end this region only, and the thread would come back in
      // the next one; leave() is given the thread's index so that the form knows it has left.
      replace(t, t + 1, "return __km.leave(__kt)");
    }
  }

  // The statements [b, e) of a block whose code the split runs.
  void block(std::size_t b, std::size_t e, std::vector<std::vector<slot_var>>& scopes) {
    struct stmt {
      std::size_t b, e;
      bool cut;  // a barrier, or a construct that holds one
    };
    // The statements are listed first, because the fate of a local depends on the cuts after it.
    // Take `int a = threadIdx.x; int b = p[a]; __syncthreads(); p[a] = b;`: last_cut is 2, and
    // statements 0 and 1 form a region in which a becomes a remat local and b a slot, since pure()
    // stops at '['. The barrier goes to cut(). Statement 3 forms the second region, opened by a's
    // declaration and a reference to b's slot.
    std::vector<stmt> list;
    for (std::size_t t = b; t < e;) {
      const std::size_t end = statement_end(t);
      if (end > e) throw refusal{"a statement it cannot read"};
      list.push_back({t, end, has_barrier(t, end)});
      t = end;
    }
    std::size_t last_cut = 0;
    bool any_cut = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].cut) {
        last_cut = i;
        any_cut = true;
      }
    }
    scopes.emplace_back();
    std::size_t i = 0;
    while (i < list.size()) {
      const stmt& s = list[i];
      if (s.cut) {
        cut(s.b, s.e, scopes);
        ++i;
        continue;
      }
      if (block_statement(s.b, s.e)) {
        // Shared memory or a constant declared before a cut needs no slot, as it is one for the
        // block. Its name is recorded so that a later local of the same name is refused.
        if (any_cut && i < last_cut) {
          decl d;
          if (declaration(s.b, s.e, &d) && d.name != 0) declared_.insert(std::string(text(d.name)));
        }
        ++i;
        continue;
      }
      // A region: the statements up to the next cut or block statement.
      std::size_t j = i;
      while (j < list.size() && !list[j].cut && !block_statement(list[j].b, list[j].e)) ++j;
      const std::size_t rb = list[i].b;
      const std::size_t re = list[j - 1].e;
      const std::size_t block_end = e;
      std::string opening;
      std::vector<std::pair<decl, std::size_t>> rewrites;
      std::vector<slot_var> remats;
      std::vector<std::size_t> remat_decls;
      for (std::size_t k = i; k < j; ++k) {
        decl d;
        if (!declaration(list[k].b, list[k].e, &d)) continue;
        // Past the last cut a local meets no further barrier in this block and stays as it is,
        // unless its name is one already recorded.
        const bool before_cut = any_cut && k < last_cut;
        if (!before_cut) {
          for (const std::size_t n : d.names) {
            if (declared_.count(std::string(text(n))) != 0) {
              throw refusal{"its local " + std::string(text(n)) + " shares its name with another"};
            }
          }
          continue;
        }
        // Without a name there is no telling whether the local is used after the barrier.
        if (d.name == 0) throw refusal{d.unsupported};
        // Only uses behind the region's end count. A local used within this region alone stays an
        // ordinary variable of the lambda. Its name is recorded all the same, so that a later one
        // like it is refused and pure() does not take it for a name from outside.
        bool lives = false;
        for (const std::size_t n : d.names)
          lives = lives || used_in(std::string(text(n)), re, block_end);
        if (!lives) {
          for (const std::size_t n : d.names) {
            const std::string name(text(n));
            if (declared_.count(name) != 0) {
              throw refusal{"its local " + name + " shares its name with another"};
            }
            declared_.insert(name);
            locals_.insert(name);
          }
          continue;
        }
        if (!d.unsupported.empty()) throw refusal{d.unsupported + " lives across a barrier"};
        const std::string first(text(d.name));
        // The initialiser runs from behind '=' to before the ';'. Nothing after the name may write
        // the local, as computing it again would lose the change. `int i = threadIdx.x; int j = i
        // + 1;` in one region, both used after a barrier, makes i a remat local and j a slot: when
        // j is tested, i is in locals_ but not yet in scopes.
        if (d.names.size() == 1 && d.plain && d.brace_inits.empty() && is(d.name + 1, "=") &&
            pure(d.name + 2, list[k].e - 1, scopes, true) && !modified(first, d.name + 1, close_)) {
          // Computed from the thread's position: each region computes it again.
          if (used_in(first, open_ + 1, d.prefix_b) || declared_.count(first) != 0) {
            throw refusal{"its local " + first + " shares its name with another"};
          }
          declared_.insert(first);
          locals_.insert(first);
          slot_var v{first, "", ""};
          v.remat = spelled(d.prefix_b, list[k].e - 1);
          remats.push_back(v);
          remat_decls.push_back(d.prefix_b);
          continue;
        }
        for (const std::size_t n : d.names) locals_.insert(std::string(text(n)));
        opening += make_slots(d, scopes.back());
        rewrites.emplace_back(d, list[k].e);
      }
      // The slots are in scopes already, so this region binds them and the rewritten declarations
      // assign to them. The remat locals are added only after refs has run: this region still
      // holds their own declarations, and a second one in the same lambda would clash.
      insert(u_.tok(rb).b, opening + region_open(scopes, rb, re));
      for (const slot_var& v : remats) scopes.back().push_back(v);
      // The later uses now read copies in other regions, so the declaration here may be left
      // without a use.
      for (const std::size_t t : remat_decls) insert(u_.tok(t).b, "[[maybe_unused]] ");
      for (const auto& [d, de] : rewrites) rewrite_declaration(d, de);
      region_body(rb, re);
      insert(u_.tok(re - 1).e, region_close());
      i = j;
    }
    scopes.pop_back();
  }

  // __syncthreads_count, _and or _or as a statement of its own, or as the value of a local
  // declared with it: its predicate is evaluated through the form, and the result, the same in
  // every thread, is one local for the block.
  bool counted_barrier(std::size_t b, std::size_t e, std::vector<std::vector<slot_var>>& scopes) {
    std::size_t call = b;
    decl d;
    const bool declares = !counted(text(b));
    if (declares) {
      // Anything but a single declarator whose value starts with the call gives false, and cut()
      // goes on to its other cases.
      if (!declaration(b, e, &d) || d.name == 0 || d.names.size() != 1 || !is(d.name + 1, "=") ||
          !counted(text(d.name + 2))) {
        return false;
      }
      if (!d.unsupported.empty()) throw refusal{d.unsupported + " takes a barrier's count"};
      call = d.name + 2;
    }
    if (!is(call + 1, "(")) return false;
    const std::size_t close = u_.match_forward(call + 1);
    // The call has to be the whole value: in `int n = __syncthreads_count(x) + 1;` a '+' follows
    // the ')' and the body is refused.
    if (!is(close + 1, ";") || close + 2 != e) throw refusal{"a barrier inside an expression"};
    if (has_barrier(call + 2, close) || call + 2 == close) {
      throw refusal{"a barrier inside an expression"};
    }
    const std::string kind = text(call) == "__syncthreads_count" ? "kSyncCount"
                             : text(call) == "__syncthreads_and" ? "kSyncAnd"
                                                                 : "kSyncOr";
    ++barriers_;
    // The predicate's text stays in place between two replacements: `__syncthreads_count(x > 0)`
    // becomes a call of __km.sync_count with kSyncCount and a lambda that binds the slots used and
    // returns `static_cast<bool>(x > 0)`. A declaration in front of it stays as written, outside
    // the lambdas.
    replace(call, call + 2,
            "__km.sync_count(::kivcu_hostrt::detail::" + kind + ", [&](" + params_ +
                ") __attribute__((always_inline)) -> bool { " + refs(scopes, call + 2, close) +
                "return static_cast<bool>(");
    replace(close, close + 1, "); }, __builtin_LINE())");
    if (declares) {
      const std::string name(text(d.name));
      if (used_in(name, open_ + 1, b) || declared_.count(name) != 0) {
        throw refusal{"its local " + name + " shares its name with another"};
      }
      // The count is one variable outside the regions, so a write by one thread would be seen by
      // the others.
      if (modified(name, e, close_)) throw refusal{"it changes a barrier's count " + name};
      declared_.insert(name);
      locals_.insert(name);
      slot_var v{name, "", ""};
      // With uniform set, refs() skips the name and pure() accepts it, so a later loop may take
      // its trip count from it.
      v.uniform = true;
      scopes.back().push_back(v);
    }
    return true;
  }

  // A statement [b, e) that is a barrier or holds one.
  void cut(std::size_t b, std::size_t e, std::vector<std::vector<slot_var>>& scopes) {
    const std::string_view s = text(b);
    if (s == "__syncthreads") {
      // The statement must be exactly the four tokens `__syncthreads ( ) ;`.
      if (!is(b + 1, "(") || !is(b + 2, ")") || !is(b + 3, ";") || e != b + 4) {
        throw refusal{"a barrier inside an expression"};
      }
      ++barriers_;
      // The call remains, under a test of the form's contexts. Where that is false nothing runs
      // here, and the border between the region before and the region after is what separates the
      // threads' work.
      insert(u_.tok(b).b, "if (__km.contexts) ");
      return;
    }
    if (s == "{") {
      block(b + 1, e - 1, scopes);
      return;
    }
    if (counted_barrier(b, e, scopes)) return;
    if (s == "if") {
      // Split, the condition would be a point where the block's threads meet that the kernel
      // does not have: when it is false, the code before the if and after it would run as if
      // a barrier stood between them, and a missing barrier there would go unseen.
      throw refusal{"an if holds a barrier"};
    }
    if (s == "while") {
      const std::size_t c = u_.match_forward(b + 1);
      // The body's statements move into lambdas, and a break or continue there could not reach a
      // loop outside the lambda.
      if (free_jump(c + 1, e)) throw refusal{"a break or continue leaves a loop with a barrier"};
      uniform(b + 1, scopes);
      sub_block(c + 1, e, scopes);
      return;
    }
    if (s == "do") {
      // body_end is the `while` token, so the condition's '(' stands at body_end + 1.
      const std::size_t body_end = statement_end(b + 1);
      if (free_jump(b + 1, body_end)) {
        throw refusal{"a break or continue leaves a loop with a barrier"};
      }
      sub_block(b + 1, body_end, scopes);
      uniform(body_end + 1, scopes);
      return;
    }
    if (s == "for") {
      for_loop(b, e, scopes);
      return;
    }
    if (s == "switch") throw refusal{"a switch holds a barrier"};
    throw refusal{"a barrier inside an expression"};
  }

  // A for whose counters start, test and step the same in every thread (a trip count from
  // constants, parameters and the block's place): the loop itself runs once for the block, its
  // counters one variable each, and its body's regions inside it.
  bool uniform_loop(std::size_t p, std::size_t s1, std::size_t s2, std::size_t c, std::size_t e,
                    std::vector<std::vector<slot_var>>& scopes) {
    decl d;
    // A false from this method is no refusal: for_loop then tries a slot per thread for the
    // counters. No edit and no name is recorded before the answer is known, so only the pushed
    // scope has to be undone.
    if (s1 == p + 1 || !declaration(p + 1, s1 + 1, &d) || d.name == 0 || !d.unsupported.empty() ||
        !d.plain || !d.brace_inits.empty()) {
      return false;
    }
    std::vector<slot_var> counters;
    for (std::size_t k = 0; k < d.names.size(); ++k) {
      const std::size_t n = d.names[k];
      // An initialiser ends at the ',' before the next name, or at s1 for the last one: in `int i
      // = 0, j = 8;` that of i is the token 0 alone.
      const std::size_t end = k + 1 < d.names.size() ? d.names[k + 1] - 1 : s1;
      if (!is(n + 1, "=") || !pure(n + 2, end, scopes, false)) return false;
      const std::string name(text(n));
      // The body may not write a counter: with one variable for the block, the threads' writes
      // would pile up in it.
      if (modified(name, c + 1, e) || used_in(name, open_ + 1, d.prefix_b) ||
          declared_.count(name) != 0) {
        return false;
      }
      slot_var v{name, "", ""};
      v.uniform = true;
      counters.push_back(v);
    }
    // The counters must be in scope before the test and the step are judged, as `i < n` and `++i`
    // name them.
    scopes.push_back(counters);
    const bool same =
        pure(s1 + 1, s2, scopes, false) && (c == s2 + 1 || pure(s2 + 1, c, scopes, false, true));
    if (!same) {
      scopes.pop_back();
      return false;
    }
    for (const slot_var& v : counters) {
      declared_.insert(v.name);
      locals_.insert(v.name);
    }
    // The header stays as written and only the body is cut: `for (int i = 0; i < n; ++i)` with a
    // parameter n that nothing writes runs once for the block, and the regions inside read i
    // through [&].
    sub_block(c + 1, e, scopes);
    scopes.pop_back();
    return true;
  }

  void for_loop(std::size_t b, std::size_t e, std::vector<std::vector<slot_var>>& scopes) {
    const std::size_t p = b + 1;
    const std::size_t c = u_.match_forward(p);
    std::size_t s1 = 0;
    std::size_t s2 = 0;
    for (std::size_t t = p + 1; t < c; ++t) {
      if (unit::opener(text(t))) t = u_.match_forward(t);
      // The first ';' at the header's own level goes to s1 and the second to s2; those inside
      // brackets are jumped. 0 can stand for a missing one because the header lies behind the
      // body's '{'.
      if (text(t) == ";") (s1 == 0 ? s1 : s2) = t;
    }
    if (s1 == 0 || s2 == 0) throw refusal{"a range for holds a barrier"};
    if (free_jump(c + 1, e)) throw refusal{"a break or continue leaves a loop with a barrier"};
    for (std::size_t t = p + 1; t < c; ++t) {
      // The form compares the condition between the threads, and two threads that read a clock
      // need not get the same value.
      if (text(t) == "clock" || text(t) == "clock64") throw refusal{"a loop's header reads clock"};
    }
    if (s2 == s1 + 1) throw refusal{"a loop without a condition holds a barrier"};
    if (has_barrier(p, c)) throw refusal{"a barrier inside a loop's header"};
    if (uniform_loop(p, s1, s2, c, e, scopes)) return;
    scopes.emplace_back();
    // Here the counters may differ between threads: `for (int i = a; i < n; ++i) S` becomes, in
    // outline, `{ storage; region { i = a; } for (; uniform(i < n); ) { S region { ++i; } } }`.
    // The outer brace, closed at the end of this method, keeps the storage to this loop.
    std::string opening = "{ ";
    if (s1 > p + 1) {
      decl d;
      std::string init;
      if (declaration(p + 1, s1 + 1, &d)) {
        if (d.name == 0 || !d.unsupported.empty() || !d.plain) {
          throw refusal{(d.unsupported.empty() ? std::string("a loop variable without a value")
                                               : d.unsupported) +
                        " in a loop with a barrier"};
        }
        opening += make_slots(d, scopes.back());
        // Taken from the name on, which drops the type: `int i = 0` becomes `i = 0`, an assignment
        // to the slot that refs binds.
        init = spelled(d.name, s1);
        for (const std::size_t bi : d.brace_inits) {
          (void)bi;
          throw refusal{"a loop variable initialised with braces"};
        }
      } else {
        init = spelled(p + 1, s1);
      }
      ++regions_;
      opening += "__km.each([&](" + params_ + ") __attribute__((always_inline)) { " +
                 refs(scopes, p + 1, s1) + init + "; }); if (__km.done()) return; ";
      replace(p + 1, s1, "");
    }
    insert(u_.tok(b).b, opening);
    // The condition: between the two ';'.
    const std::size_t cb = s1 + 1;
    const std::size_t ce = s2;
    insert(u_.tok(cb).b, "__km.uniform([&](" + params_ +
                             ") __attribute__((always_inline)) -> bool { " + refs(scopes, cb, ce) +
                             "return static_cast<bool>(");
    insert(u_.tok(ce - 1).e, "); }, __builtin_LINE())");
    std::string step;
    if (c > s2 + 1) {
      ++regions_;
      // The step moves from the header to the end of the body, since it has to run in a lambda for
      // each thread. It keeps its place in the order there, as a continue found by free_jump,
      // which would skip it, is refused above.
      step = " __km.each([&](" + params_ + ") __attribute__((always_inline)) { " +
             refs(scopes, s2 + 1, c) + spelled(s2 + 1, c) + "; }); if (__km.done()) return;";
      replace(s2 + 1, c, "");
    }
    sub_block(c + 1, e, scopes, step);
    insert(u_.tok(e - 1).e, " }");
    scopes.pop_back();
  }

  unit& u_;
  std::size_t open_, close_;
  std::string params_;
  std::vector<pending> edits_;
  // Names that may not be declared a second time, shared memory included; they are kept for the
  // whole body, not for one block.
  std::set<std::string> declared_;
  std::set<std::string> locals_;  // the names the blocks declare
  int regions_ = 0;
  int barriers_ = 0;
  // Counts on over the whole body, so that the storage of an inner block does not hide that of an
  // outer one.
  int slots_ = 0;
};

}  // namespace

bool split_at_barriers(unit& u, std::size_t open, std::size_t close,
                       const std::set<std::string>& parameters, bool hide_position,
                       std::string* why, int* regions) {
  // On a refusal *why is set and *regions left alone, and on success the reverse. The edits reach
  // u at the end of run(), after its last refusal, so false means that the split has added none.
  splitter s(u, open, close, hide_position);
  try {
    s.run(parameters);
  } catch (const refusal& r) {
    *why = r.why;
    return false;
  }
  *regions = s.regions();
  return true;
}

}  // namespace kivcu_translate
