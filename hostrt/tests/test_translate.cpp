// The kernel translation's token pass, case by case: where a launch's kernel starts, what is not a
// launch, what a launch of a function that is no kernel becomes, how kernels and shared memory are
// rewritten, and the error (with its file and line) for each malformed launch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "translate.h"

namespace {

// The leading `::` makes the generated name resolve from the global namespace, whichever namespace
// the launch stands in.
constexpr const char* kScope = "::kivcu_hostrt::detail::launch_scope";

// Builds the text expected for one launch. The outer parentheses and the comma operator keep it a
// single expression, so it still fits after `else` or an `if`, and a temporary made by the scope
// call lives until the kernel call has returned. The name is not escaped here, although the
// translator puts a backslash before quotes and backslashes.
std::string launch(const std::string& name, const std::string& config, const std::string& call) {
  return std::string("(") + kScope + "(\"" + name + "\", " + config + "), " + call + ")";
}

// A launch by name needs the kernel's declaration: the unit translated after one of k, less the
// declaration's line.
kivcu_translate::result after_kernel_k(const std::string& in) {
  kivcu_translate::result r =
      kivcu_translate::translate("__kivcu_global__ void k();\n" + in, "u.cu");
  const std::string declaration = " void k();\n";
  if (r.ok && r.text.compare(0, declaration.size(), declaration) == 0) {
    r.text.erase(0, declaration.size());
  }
  return r;
}

// What opens a kernel's body: its registration, with the parameter types and the instance that
// pick it, and its name and __launch_bounds__ ("" for none).
std::string registration(const std::string& types, const std::string& instance,
                         const std::string& bounds = "", const std::string& name = "k") {
  return " struct __kivcu_kernel : ::kivcu_hostrt::detail::kernel_traits { static auto address() "
         "{ return static_cast<void (*)(" +
         types + ")>(&" + instance + "); } static const char* name() { return \"" + name + "\"; }" +
         bounds + " }; ::kivcu_hostrt::detail::kernel_prologue<__kivcu_kernel>();";
}

std::size_t lines(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(TranslateLaunch, FindsWhereTheKernelStarts) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"k<<<g, b>>>(a);", launch("k", "g, b", "k(a)") + ";"},
      {"k<float, 4><<<1, 2>>>(x);", launch("k<float, 4>", "1, 2", "k<float, 4>(x)") + ";"},
      {"k<A<B<int>>><<<1, 2>>>();", launch("k<A<B<int>>>", "1, 2", "k<A<B<int>>>()") + ";"},
      {"k<(a < b)><<<1, 2>>>(c);", launch("k<(a<b)>", "1, 2", "k<(a < b)>(c)") + ";"},
      {"if (a < b) k<<<1, 2>>>(c);", "if (a < b) " + launch("k", "1, 2", "k(c)") + ";"},
      {"(*fp)<<<1, 2>>>(x);", launch("(*fp)", "1, 2", "(*fp)(x)") + ";"},
      {"if (c) (*fp)<<<1, 2>>>(x);", "if (c) " + launch("(*fp)", "1, 2", "(*fp)(x)") + ";"},
      {"kernels[i]<<<1, 2>>>(x);", launch("kernels[i]", "1, 2", "kernels[i](x)") + ";"},
      {"ns::k<<<1, 2, 0, s>>>(x);", launch("ns::k", "1, 2, 0, s", "ns::k(x)") + ";"},
      {"::k<<<1, 2>>>(x);", launch("::k", "1, 2", "::k(x)") + ";"},
      {"ns::template k<int><<<1, 2>>>(x);",
       launch("ns::template k<int>", "1, 2", "ns::template k<int>(x)") + ";"},
      {"else k<<<n, m, sizeof(f(a, b))>>>(p, q);",
       "else " + launch("k", "n, m, sizeof(f(a, b))", "k(p, q)") + ";"},
  };
  for (const auto& c : cases) {
    const kivcu_translate::result r = after_kernel_k(c.in);
    ASSERT_TRUE(r.ok) << c.in << ": " << r.error;
    EXPECT_EQ(r.text, c.out) << c.in;
  }
}

// A launch split over lines keeps every line break where it was, so that what follows stays on
// its line; the configuration moves to the kernel's line as one line that means what it did: the
// line markers among its lines (GCC writes one for eight blank or comment lines) stay behind, with
// the lines they number, comments (-C, -CC) become spaces and a raw string becomes the ordinary
// literal of its characters.
TEST(TranslateLaunch, KeepsTheLinesOfASplitLaunch) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"k<<<dim3(1,\n 2),\n b>>>(x,\n y);\nnext;",
       launch("k", "dim3(1,  2),  b", "k\n\n(x,\n y)") + ";\nnext;"},
      {"k<<<1,\n\n# 12 \"gap8.cu\"\n1>>>(nullptr);\nnext;",
       launch("k", "1,    1", "k\n\n# 12 \"gap8.cu\"\n(nullptr)") + ";\nnext;"},
      {"k<<<1, // one\n/* two\n */ 2>>>(d);", launch("k", "1,     2", "k\n\n(d)") + ";"},
      {"k<<<R\"(a\nb)\"[1] == '\\n' ? 3 : 1, 1>>>(d);",
       launch("k", "\"a\\nb\"[1] == '\\n' ? 3 : 1, 1", "k\n(d)") + ";"},
      {"k<<<u8R\"x(\"\\?\n)x\"_s.n, 1>>>(d);",
       launch("k", "u8\"\\\"\\\\\\?\\n\"_s.n, 1", "k\n(d)") + ";"},
  };
  for (const auto& c : cases) {
    const kivcu_translate::result r = after_kernel_k(c.in);
    ASSERT_TRUE(r.ok) << c.in << ": " << r.error;
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(lines(r.text), lines(c.in)) << c.in;
  }
}

// A launch in a launch's configuration (in a lambda) is translated in the configuration's copy.
TEST(TranslateLaunch, ALaunchInAConfigurationIsTranslatedToo) {
  const kivcu_translate::result r =
      after_kernel_k("k<<<[&] { k<<<1,\n 1>>>(d); return 2; }(), 1>>>(d);");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(
      r.text,
      launch("k", "[&] { " + launch("k", "1,  1", "k(d)") + "; return 2; }(), 1", "k\n(d)") + ";");
}

// A launch by a name that is no kernel's compiles only if the name is a pointer or reference (to
// a kernel, which the launch checks): a function fails the compile at the launch, as with nvcc.
TEST(TranslateLaunch, AFunctionThatIsNoKernelFailsTheCompile) {
  const auto check = [](const char* callee, const char* name) {
    return std::string("static_cast<void>([] { static_assert(!::std::is_function<decltype(") +
           callee + ")>::value, \"" + name +
           " is not a __global__ function: only a kernel can be launched with <<<...>>>\"); }), ";
  };
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"f<<<1, 2>>>(x);", "(" + check("f", "f") + std::string(kScope) + "(\"f\", 1, 2), f(x));"},
      {"ns::f<int, 2><<<1, 2>>>(x);", "(" + check("ns :: f < int , 2 >", "ns::f<int, 2>") +
                                          std::string(kScope) +
                                          "(\"ns::f<int, 2>\", 1, 2), ns::f<int, 2>(x));"},
      {"s.fp<<<1, 2>>>(x);",
       "(" + check("s . fp", "s.fp") + std::string(kScope) + "(\"s.fp\", 1, 2), s.fp(x));"},
      // The kernels: by name, wherever the unit declares them, and through expressions that
      // cannot be functions.
      {"__kivcu_global__ void g();\ng<<<1, 2>>>(x);",
       " void g();\n" + launch("g", "1, 2", "g(x)") + ";"},
      {"template <class T> void h() { g<T><<<1, 2>>>(); }\ntemplate <class T> __kivcu_global__ "
       "void "
       "g();",
       "template <class T> void h() { " + launch("g<T>", "1, 2", "g<T>()") +
           "; }\ntemplate <class T>  void g();"},
      {"(*fp)<<<1, 2>>>(x);", launch("(*fp)", "1, 2", "(*fp)(x)") + ";"},
      {"kernels[i]<<<1, 2>>>(x);", launch("kernels[i]", "1, 2", "kernels[i](x)") + ";"},
  };
  for (const auto& c : cases) {
    const kivcu_translate::result r = kivcu_translate::translate(c.in, "u.cu");
    ASSERT_TRUE(r.ok) << c.in << ": " << r.error;
    EXPECT_EQ(r.text, c.out) << c.in;
  }
}

TEST(TranslateLaunch, LeavesWhatIsNotALaunch) {
  for (const char* in : {"const char* s = \"k<<<1, 2>>>(x)\"; char c = '<';",
                         "auto r = R\"x(k<<<1, 2>>>(y))x\";", "friend S operator<<<>(S, int);",
                         "std::vector<std::vector<std::pair<int, int>>> v; x = a << b >> c;",
                         // Comments, which -C and -CC keep (a header's may name a launch).
                         "// kernel<<<grid, block>>>\n/* k<<<1>>>() */ x; // a \\\n k<<<1>>>()\n",
                         "/* k<<<1,\n2>>>(x); */ __kivcu_global__x;",
                         // Brackets that do not match are the compiler's to report.
                         "f) { a] { }"}) {
    const kivcu_translate::result r = kivcu_translate::translate(in, "u.cu");
    ASSERT_TRUE(r.ok) << in << ": " << r.error;
    EXPECT_EQ(r.text, in);
  }
}

TEST(TranslateLaunch, AMalformedLaunchNamesItsFileAndLine) {
  const char* const form = "kernel<<<grid, block[, shared bytes[, stream]]>>>(arguments)";
  const struct {
    const char* in;
    std::string error;
  } cases[] = {
      {"\n# 40 \"user.cu\"\n\n  k<<<1>>>(x);",
       std::string("user.cu:41:4: error: a kernel launch needs a grid and a block: ") + form},
      {"k<<<1, 2, 3, 4, 5>>>(x);",
       std::string("u.cu:1:2: error: a kernel launch takes at most four configuration items: ") +
           form},
      {"k<<<1, , 2>>>(x);",
       std::string("u.cu:1:8: error: empty item in a kernel launch configuration: ") + form},
      {"int a;\nk<<<1, 2(x);", "u.cu:2:2: error: kernel launch without '>>>'"},
      {"k<<<1, 2>>>;", "u.cu:1:9: error: a kernel launch needs its arguments after '>>>'"},
      {"x = <<<1, 2>>>(x);", "u.cu:1:5: error: a kernel launch needs the kernel before '<<<'"},
      {"# 7 \"a b.cu\" 2\nk<<<1, 2>>>(x", "a b.cu:7:12: error: '(' is never closed"},
      // Line numbers are GCC's, 32 bits without a sign: one past them wraps as it does there.
      {"# 4294967295 \"a.cu\"\nvoid f() { k<<<1>>>(); }",
       std::string("a.cu:4294967295:13: error: a kernel launch needs a grid and a block: ") + form},
      {"# 99999999999999999999 \"a.cu\"\nk<<<1, 2>>>;",
       "a.cu:1661992959:9: error: a kernel launch needs its arguments after '>>>'"},
  };
  for (const auto& c : cases) {
    const kivcu_translate::result r = kivcu_translate::translate(c.in, "u.cu");
    EXPECT_FALSE(r.ok) << c.in;
    EXPECT_EQ(r.error, c.error) << c.in;
  }
}

TEST(TranslateKernel, ABodyBecomesWhatTheLaunchHandsToTheRuntime) {
  // A body that calls nothing is marked as one that cannot synchronise.
  const char* const check =
      " ::kivcu_hostrt::detail::kernel_body<true>([&] { return "
      "::kivcu_hostrt::detail::arguments_reachable(";
  const char* const may_sync =
      " ::kivcu_hostrt::detail::kernel_body([&] { return "
      "::kivcu_hostrt::detail::arguments_reachable(";
  const std::string unused = "::uint3, ::uint3, ::dim3, ::dim3";
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"__kivcu_global__ void k(int* p, int n = 3) { p[0] = n; }",
       std::string(" void k(int* p, int n = 3) {") + registration("decltype(p), decltype(n)", "k") +
           check + "p, n); }, [=](" + unused + ") mutable { p[0] = n; }); }"},
      // Unnamed parameters are left out of the check, packs expanded.
      {"template <class T, class... A> __kivcu_global__ void k(T, const T* __restrict__ q, "
       "const U, A... rest) {}",
       std::string("template <class T, class... A>  void k(T, const T* __restrict__ q, const U, "
                   "A... rest) {") +
           registration("T, decltype(q), const U, decltype(rest)...", "k<T, A...>") + check +
           "q, rest...); }, [=](" + unused + ") mutable {}); }"},
      {"extern \"C\" __kivcu_global__ void k(int*);", "extern \"C\"  void k(int*);"},
      // A launch inside a kernel closes before the body does.
      {"__kivcu_global__ void k() {k<<<1, 1>>>();}",
       std::string(" void k() {") + registration("", "k") + may_sync + "); }, [=]() mutable {" +
           launch("k", "1, 1", "k()") + ";}); }"},
  };
  for (const auto& c : cases) {
    const kivcu_translate::result r = kivcu_translate::translate(c.in, "u.cu");
    ASSERT_TRUE(r.ok) << c.in << ": " << r.error;
    EXPECT_EQ(r.text, c.out) << c.in;
  }
}

// What the runtime may run without a stop after each thread: a body that calls nothing. Casts,
// grouping parentheses and statements are no calls; anything that may reach a barrier is.
TEST(TranslateKernel, OnlyABodyThatCallsNothingIsMarkedAsNotSynchronising) {
  const struct {
    const char* body;
    bool marked;
  } cases[] = {
      {"const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); if (i < n) p[i] = "
       "(p[i] + 1) * 2;",
       true},
      {"for (int i = 0; i < n; ++i) { while (p[i] > 0) --p[i]; } p[0] = sizeof(int) + int(1.5);",
       true},
      {"int a[2] = {1, 2}; p[0] = a[reinterpret_cast<unsigned long>(p) & 1]; return;", true},
      {"__syncthreads(); p[0] = 1;", false},
      {"p[0] = __shfl_sync(0xffffffff, p[0], 0);", false},
      {"g.sync();", false},
      {"p[0] = f<int>(1);", false},
      {"p[0] = n > (1) ? 1 : 0;", false},  // a comparison before '(' is taken for a template call
      {"auto h = [] {}; h();", false},
      {"(*fp)(p);", false},
      {"p[0] = T{1}.v;", false},
      {"__kivcu_shared__ int s[4]; s[0] = 1; p[0] = s[0];", false},
      {"p[0] = *new int(1);", false},
      {"k<<<1, 1>>>(p);", false},
  };
  for (const auto& c : cases) {
    const std::string in = std::string("__kivcu_global__ void k(int* p, int n) { ") + c.body + " }";
    const kivcu_translate::result r = kivcu_translate::translate(in, "u.cu");
    ASSERT_TRUE(r.ok) << c.body << ": " << r.error;
    EXPECT_EQ(r.text.find("kernel_body<true>(") != std::string::npos, c.marked) << c.body;
  }
}

// A body that calls nothing takes the position as parameters that hide the built-in variables,
// named where it uses them; where one may not be hidden it takes none and reads the variables.
TEST(TranslateKernel, ABodyThatCallsNothingTakesItsPosition) {
  // An empty list is expected where hiding would change a meaning: a kernel parameter or local of
  // that name, a `::` before it, or a class in the body. `sizeof` before the name still counts as
  // a use, while a member after `.` or `->` does not.
  const struct {
    const char* kernel;
    const char* parameters;
  } cases[] = {
      {"void k(int* p) { p[blockIdx.x * blockDim.x + threadIdx.x] = gridDim.y; }",
       "::uint3 threadIdx, ::uint3 blockIdx, ::dim3 blockDim, ::dim3 gridDim"},
      {"void k(int* p) { p[0] = sizeof threadIdx; }", "::uint3 threadIdx, ::uint3, ::dim3, ::dim3"},
      {"void k(int* p) { p[0] = s.threadIdx + q->blockDim; }", "::uint3, ::uint3, ::dim3, ::dim3"},
      {"void k(int* p, int blockDim) { p[threadIdx.x] = blockDim; }", ""},
      {"void k(int* p) { p[::threadIdx.x] = 1; }", ""},
      {"void k(int* p) { unsigned threadIdx = 3; p[threadIdx] = 1; }", ""},
      {"void k(int* p) { struct { unsigned v; } a; a.v = threadIdx.x; p[a.v] = 1; }", ""},
  };
  for (const auto& c : cases) {
    const std::string in = std::string("__kivcu_global__ ") + c.kernel;
    const kivcu_translate::result r = kivcu_translate::translate(in, "u.cu");
    ASSERT_TRUE(r.ok) << c.kernel << ": " << r.error;
    // A body that may synchronise also gets an empty list, so this check shows that the empty ones
    // below come from the hiding rule.
    EXPECT_NE(r.text.find("kernel_body<true>("), std::string::npos) << c.kernel;
    EXPECT_NE(r.text.find(std::string("[=](") + c.parameters + ") mutable {"), std::string::npos)
        << c.kernel << "\n"
        << r.text;
  }
}

// A kernel's registration names it by the instance of its template and its parameter types, so
// that overloads and templates register each their own; __launch_bounds__ goes to it and leaves
// the declaration, wherever it stands among the specifiers.
TEST(TranslateRegistration, AKernelRegistersItsInstanceTypesAndBounds) {
  const auto bounds = [](const std::string& n, const std::string& m) {
    return " static constexpr int max_threads() { return " + n +
           "; } static constexpr int min_blocks() { return " + m + "; }";
  };
  const struct {
    const char* in;
    std::string head;  // the declaration as it is left
    std::string registration;
  } cases[] = {
      {"__kivcu_global__ void __kivcu_launch_bounds__(256) k(float a[], int) {",
       " void  k(float a[], int) {", registration("decltype(a), int", "k", bounds("(256)", "0"))},
      {"template <int N, class... T> __kivcu_launch_bounds__(N * 2, 4) __kivcu_global__ void "
       "k(T... t) {",
       "template <int N, class... T>      void k(T... t) {",
       registration("decltype(t)...", "k<N, T...>", bounds("(N * 2)", "(4)"))},
      {"template <class T = A<B<int>>> __kivcu_global__ void k(T* p) {",
       "template <class T = A<B<int>>>  void k(T* p) {", registration("decltype(p)", "k<T>")},
      // No parameter name to write the instance with: the types alone deduce it.
      {"template <class> __kivcu_global__ void k(int* p) {", "template <class>  void k(int* p) {",
       registration("decltype(p)", "k")},
      {"namespace ns { extern \"C\" __kivcu_global__ void g(void) {",
       "namespace ns { extern \"C\"  void g(void) {", registration("void", "g", "", "g")},
  };
  for (const auto& c : cases) {
    const kivcu_translate::result r =
        kivcu_translate::translate(std::string(c.in) + " } }", "u.cu");
    ASSERT_TRUE(r.ok) << c.in << ": " << r.error;
    EXPECT_EQ(r.text.compare(0, c.head.size() + c.registration.size(), c.head + c.registration), 0)
        << c.in << "\n"
        << r.text;
  }
  const kivcu_translate::result r =
      kivcu_translate::translate("__kivcu_global__ void __kivcu_launch_bounds__ k() {}", "u.cu");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "u.cu:1:23: error: __launch_bounds__ takes its values in parentheses");
}

// __device__ and __constant__ leave every declaration; a variable defined with one at namespace
// scope registers after its declaration, on the same line, with whether its image may be written
// back (not for a declaration that says const).
TEST(TranslateRegistration, DeviceVariablesRegisterAtNamespaceScope) {
  const auto reg = [](const char* n, std::size_t token, bool writable = true) {
    return std::string(" [[maybe_unused]] static const bool __kivcu_symbol_") +
           std::to_string(token) + " = ::kivcu_hostrt::detail::register_symbol(" +
           "__builtin_addressof(" + n + "), sizeof(" + n + "), \"" + n + "\", " +
           (writable ? "true" : "false") + ");";
  };
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"__kivcu_device__ int counter = 3;", " int counter = 3;" + reg("counter", 2)},
      {"namespace a { static __kivcu_constant__ float t[2][3] = {{1}}, *p; }",
       "namespace a { static  float t[2][3] = {{1}}, *p;" + reg("t", 6) + reg("p", 21) + " }"},
      {"__kivcu_device__ __kivcu_constant__ int x __attribute__((aligned(8)));",
       "  int x __attribute__((aligned(8)));" + reg("x", 3)},
      {"__kivcu_constant__ const int c[] = {1, 2};",
       " const int c[] = {1, 2};" + reg("c", 3, false)},
      {"extern \"C\" { __kivcu_device__ unsigned v{7}; }",
       "extern \"C\" {  unsigned v{7};" + reg("v", 5) + " }"},
      {"__kivcu_device__ S s = S(1), t = {2};",
       " S s = S(1), t = {2};" + reg("s", 2) + reg("t", 9)},
      // Parentheses after a name before any '=' are a function's: S u(2) is taken for one.
      {"__kivcu_device__ S u(2);", " S u(2);"},
      // Functions, declarations, templates and members do not register.
      {"__kivcu_device__ int f(int x) { return x; }", " int f(int x) { return x; }"},
      {"__kivcu_device__ S operator+(S a, S b) { return a; } int n;",
       " S operator+(S a, S b) { return a; } int n;"},
      {"__kivcu_device__ auto f() -> int { return 1; } int n;",
       " auto f() -> int { return 1; } int n;"},
      {"__kivcu_host__ __kivcu_device__ inline int g();", "__kivcu_host__  inline int g();"},
      {"extern __kivcu_device__ int e;", "extern  int e;"},
      {"template <class T> __kivcu_device__ T vt;", "template <class T>  T vt;"},
      {"struct S { __kivcu_device__ int m() const; };", "struct S {  int m() const; };"},
      {"void h() { auto l = [] __kivcu_device__ (int i) { return i; }; }",
       "void h() { auto l = []  (int i) { return i; }; }"},
  };
  for (const auto& c : cases) {
    const kivcu_translate::result r = kivcu_translate::translate(c.in, "u.cu");
    ASSERT_TRUE(r.ok) << c.in << ": " << r.error;
    EXPECT_EQ(r.text, c.out) << c.in;
  }
}

TEST(TranslateShared, ExternArraysAndRegisteredVariables) {
  const std::string tls = "thread_local __attribute__((tls_model(\"initial-exec\")))";
  const auto reg = [](const char* n) {
    const std::string at = std::string("__builtin_addressof(kivcu_shared_") + n + ")";
    return " ::kivcu_hostrt::detail::shared_enter(" + at + "); static thread_local " +
           "__attribute__((tls_model(\"initial-exec\"))) auto& " + n +
           " = *::kivcu_hostrt::detail::shared_place(" + at + ", __alignof__(kivcu_shared_" + n +
           ")); ::kivcu_hostrt::detail::shared_declared(__builtin_addressof(" + n + "), sizeof(" +
           n + "), " + at + ");";
  };
  const std::string area = "*>(::kivcu_hostrt::detail::dynamic_shared_area())";
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"void f() { extern __kivcu_shared__ __attribute__((aligned(16))) volatile float s[]; }",
       "void f() { volatile float* const s = reinterpret_cast<volatile "
       "float" +
           area + "; }"},
      {"__kivcu_shared__ extern unsigned char raw[];",
       "static thread_local unsigned char* const raw = reinterpret_cast<unsigned char" + area +
           ";"},
      {"void f() { __kivcu_shared__ float t[16][17], u; static __kivcu_shared__ "
       "cuda::array<int, 3> v; }",
       "void f() { static " + tls + " float kivcu_shared_t[16][17] = {}, kivcu_shared_u = {};" +
           reg("t") + reg("u") + " static " + tls + " cuda::array<int, 3> kivcu_shared_v = {};" +
           reg("v") + " }"},
      {"template <class T> struct S { void f() { __kivcu_shared__ T m; } };",
       "template <class T> struct S { void f() { static " + tls + " T kivcu_shared_m = {};" +
           reg("m") + " } };"},
      // An initializer (which CUDA refuses) stays; `= {}` comes after attributes.
      {"void f() { __kivcu_shared__ half2 h[4] __attribute__((aligned(16))), n = 1, b{}; }",
       "void f() { static " + tls +
           " half2 kivcu_shared_h[4] __attribute__((aligned(16))) = {}, kivcu_shared_n = 1, "
           "kivcu_shared_b{};" +
           reg("h") + reg("n") + reg("b") + " }"},
      // Outside functions: nothing to register with.
      {"namespace a { __kivcu_shared__ int g; }", "namespace a { static " + tls + " int g = {}; }"},
      // The type is written on one line, so that the lines after it keep their numbers.
      {"void f() { extern __kivcu_shared__ A<R\"(\n)\"> s[]; }",
       "void f() { A < \"\\n\" >* const s = reinterpret_cast<A < \"\\n\" >" + area + "\n; }"},
  };
  for (const auto& c : cases) {
    const kivcu_translate::result r = kivcu_translate::translate(c.in, "u.cu");
    ASSERT_TRUE(r.ok) << c.in << ": " << r.error;
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(lines(r.text), lines(c.in)) << c.in;
  }
  for (const char* in : {"void f() { extern __kivcu_shared__ float s[4]; }",
                         "void f() { extern __kivcu_shared__ float a[], b[]; }"}) {
    const kivcu_translate::result r = kivcu_translate::translate(in, "u.cu");
    EXPECT_FALSE(r.ok) << in;
    EXPECT_EQ(r.error,
              "u.cu:1:19: error: extern __shared__ declares one array of unknown size: extern "
              "__shared__ T name[];");
  }
}

// Every unqualified call of clock() in a function body goes to the runtime, which tells a kernel's
// thread from host code at run time; declarations, members' calls, qualified names and a unit
// with a clock of its own stay as written.
TEST(TranslateClock, CallsInBodiesGoToTheRuntimeUnlessTheUnitHasItsOwnClock) {
  const std::string c = " ::kivcu_hostrt::detail::caller_clock";  // a space: never "return::"
  const std::string libc = "extern clock_t clock (void) __attribute__ ((__nothrow__));\n";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {libc + "void f() { long t = clock(); while (clock() - t < 5) {} }",
       libc + "void f() { long t = " + c + "(); while (" + c + "() - t < 5) {} }"},
      {"__device__ int g() { return clock() + (int)clock(); }",
       "__device__ int g() { return " + c + "() + (int)" + c + "(); }"},
      {"void f() { while (t + 5 > clock()) {} }", "void f() { while (t + 5 > " + c + "()) {} }"},
      // Not the C library's clock(), or not a call of it.
      {"void f() { a.clock(); p->clock(); std::clock(); ::clock(); }",
       "void f() { a.clock(); p->clock(); std::clock(); ::clock(); }"},
      {"void f() { auto* p = &clock; long clock_now(); }",
       "void f() { auto* p = &clock; long clock_now(); }"},
      {"long t = clock();", "long t = clock();"},
      // A clock of the unit's own: its calls may mean it, wherever it is declared.
      {"void f() { clock(); }\nnamespace my { long clock(int); }",
       "void f() { clock(); }\nnamespace my { long clock(int); }"},
      {"struct timer { clock_t clock() const; long f() { return clock(); } };",
       "struct timer { clock_t clock() const; long f() { return clock(); } };"},
  };
  for (const auto& t : cases) {
    const kivcu_translate::result r = kivcu_translate::translate(t.in, "u.cu");
    ASSERT_TRUE(r.ok) << t.in << ": " << r.error;
    EXPECT_EQ(r.text, t.out) << t.in;
  }
}

// The cut at barriers: which bodies it splits, and the reason it gives for the others under
// KIVCUDA_HOST_VERBOSE=1, where the kernel is.
TEST(TranslateSplit, SplitsStructuredBodiesAndSaysWhyNotTheOthers) {
  const struct {
    const char* body;
    const char* note;  // "" for a split body
  } cases[] = {
      {"__kivcu_shared__ int s[8]; const int t = threadIdx.x; int v = p[t]; s[t] = v; "
       "__syncthreads(); for (int r = 0; r < n; ++r) { v += s[(t + r) % 8]; __syncthreads(); } "
       "if (t >= n) return; p[t] = v;",
       ""},
      {"int v = p[threadIdx.x]; while (v > 0) { __syncthreads(); v -= n; } p[0] = v;", ""},
      {"const int c = __syncthreads_count(p[threadIdx.x] > 0); p[threadIdx.x] = c;", ""},
      {"if (n > 0) __syncthreads(); p[0] = 1;", "an if holds a barrier"},
      {"for (int i = 0; i < n; ++i) { __syncthreads(); if (i > 2) break; }",
       "a break or continue leaves a loop with a barrier"},
      {"f(p); __syncthreads();", "it calls f, which may reach a barrier"},
      {"n += 1; __syncthreads(); p[0] = n;",
       "it may change its parameter n, which the threads of a block share when split"},
      {"int a = (__syncthreads(), 1); p[0] = a;", "a barrier inside an expression"},
      {"again: __syncthreads(); if (p[0]-- > 0) goto again;", "it uses goto"},
      {"p[0] = __shfl_down_sync(0xffffffffu, p[0], 1); __syncthreads();",
       "it uses __shfl_down_sync"},
      {"int& r = p[threadIdx.x]; __syncthreads(); r = 1;", "a reference lives across a barrier"},
  };
  setenv("KIVCUDA_HOST_VERBOSE", "1", 1);
  for (const auto& c : cases) {
    const std::string in =
        std::string("__kivcu_global__ void k(int* p, int n) {\n") + c.body + "\n}";
    testing::internal::CaptureStderr();
    const kivcu_translate::result r = kivcu_translate::translate(in, "u.cu");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok) << c.body << ": " << r.error;
    EXPECT_EQ(lines(r.text), lines(in)) << c.body;
    if (*c.note == '\0') {
      EXPECT_NE(r.text.find("kernel_body_split("), std::string::npos) << c.body;
      EXPECT_NE(r.text.find("__km.each("), std::string::npos) << c.body;
      EXPECT_NE(err.find("u.cu:1:1: note: kernel k is split at its barriers into "),
                std::string::npos)
          << err;
    } else {
      EXPECT_EQ(r.text.find("kernel_body_split("), std::string::npos) << c.body;
      EXPECT_EQ(err, std::string("u.cu:1:1: note: kernel k keeps its threads on contexts: ") +
                         c.note + "\n")
          << c.body;
    }
  }
  // A unit compiled with KIVCUDA_HOST_NO_SPLIT declares the marker split_block.h declares then.
  const std::string in =
      "namespace kivcu_hostrt { namespace detail { struct kivcu_no_split_unit; } }\n"
      "__kivcu_global__ void k(int* p) { p[0] = 1; __syncthreads(); }";
  testing::internal::CaptureStderr();
  const kivcu_translate::result r = kivcu_translate::translate(in, "u.cu");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.text.find("kernel_body_split("), std::string::npos);
  EXPECT_EQ(err,
            "u.cu:2:1: note: kernel k keeps its threads on contexts: the unit was compiled with "
            "KIVCUDA_HOST_NO_SPLIT\n");
  unsetenv("KIVCUDA_HOST_VERBOSE");
}

}  // namespace
