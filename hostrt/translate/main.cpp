// kivcu_translate: the kernel translation as GCC runs it. The compiler is told
// `-no-integrated-cpp -wrapper kivcu_translate`, so that it preprocesses first and then starts
// every further step through this program: the step that compiles the preprocessed unit
// (`cc1plus -fpreprocessed unit.ii ...`) compiles a translated copy of the unit instead; every
// other step runs unchanged. A file the compiler is given is never written: it may be the user's
// own (`kivcu-c++ -c unit.ii`).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "arch_note.h"
#include "translate.h"

namespace {

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("kivcu_translate: fork");
    return 1;
  }
  if (pid == 0) {
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "kivcu_translate: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The options of cc1plus whose value is the next argument when it is not joined to them
// (-o out.s, -dumpbase unit.ii, -dumpbase-ext .ii, -I dir, ...).
bool takes_value(const std::string& a) {
  static const char* const options[] = {"-o",
                                        "-dumpbase",
                                        "-dumpbase-ext",
                                        "-dumpdir",
                                        "-auxbase",
                                        "-auxbase-strip",
                                        "-aux-info",
                                        "-MF",
                                        "-MT",
                                        "-MQ",
                                        "-MD",
                                        "-MMD",
                                        "-D",
                                        "-U",
                                        "-A",
                                        "-I",
                                        "-F",
                                        "-include",
                                        "-imacros",
                                        "-idirafter",
                                        "-iprefix",
                                        "-iwithprefix",
                                        "-iwithprefixbefore",
                                        "-isystem",
                                        "-iquote",
                                        "-isysroot",
                                        "-imultilib",
                                        "-imultiarch",
                                        "--param",
                                        "-Xf",
                                        "-Hd",
                                        "-Hf"};
  for (const char* o : options) {
    if (a == o) return true;
  }
  return false;
}

bool read_all(std::istream& in, std::string* text) {
  std::ostringstream buf;
  buf << in.rdbuf();
  *text = buf.str();
  return !in.bad();
}

// Temporary files of this run, removed at its end.
struct temporaries {
  std::vector<std::string> paths;
  ~temporaries() {
    for (const std::string& p : paths) std::remove(p.c_str());
  }
  // A new empty file "....ii" in TMPDIR; "" if none can be made.
  std::string make() {
    const char* dir = std::getenv("TMPDIR");
    std::string name =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kivcu_translate_XXXXXX.ii";
    const int fd = mkstemps(&name[0], 3);
    if (fd < 0) {
      std::fprintf(stderr, "kivcu_translate: cannot create a file in %s: %s\n",
                   dir != nullptr ? dir : "/tmp", std::strerror(errno));
      return "";
    }
    close(fd);
    paths.push_back(name);
    return name;
  }
};

// One note on standard error if the source file the unit was made from tests __CUDA_ARCH__.
void note_cuda_arch(const std::string& unit) {
  const std::string file = kivcu_translate::unit_source_file(unit);
  if (file.empty()) return;
  std::ifstream in(file, std::ios::binary);
  std::string source;
  if (!in || !read_all(in, &source)) return;  // a unit of the caller's own making
  const std::string note = kivcu_translate::cuda_arch_note(file, source);
  if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
}

// Writes the translation of the unit at path ("-": standard input), which name names in
// diagnostics, to out; false (and the error on standard error) if it cannot.
bool translate_to(const std::string& path, const std::string& name, const std::string& out) {
  std::string unit;
  if (path == "-") {
    if (!read_all(std::cin, &unit)) {
      std::fprintf(stderr, "kivcu_translate: cannot read standard input\n");
      return false;
    }
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in || !read_all(in, &unit)) {
      std::fprintf(stderr, "kivcu_translate: cannot read %s\n", path.c_str());
      return false;
    }
  }
  const kivcu_translate::result r = kivcu_translate::translate(unit, name);
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return false;
  }
  note_cuda_arch(unit);
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  // A unit without a line marker first is named by the file the compiler reads: the copy is to
  // be named as the unit was. The marker adds a line above the unit's first, which it numbers 1.
  if (r.text.compare(0, 2, "# ") != 0) {
    std::string quoted;
    for (const char c : name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    o << "# 1 \"" << quoted << "\"\n";
  }
  o << r.text;
  o.close();
  if (!o) {
    std::fprintf(stderr, "kivcu_translate: cannot write %s\n", out.c_str());
    return false;
  }
  return true;
}

// The compile step of a preprocessed unit, args[0] the compiler's program: translates each unit
// it reads into a copy and compiles the copies. A unit preprocessed with -fdirectives-only has
// its macros still to expand, which the compiler does first (-E -fpreprocessed -fdirectives-only
// preprocesses it fully), so that the translation sees what the compiler would.
int compile_translated(std::vector<std::string> args) {
  temporaries tmp;
  bool directives_only = false;
  for (const std::string& a : args) directives_only = directives_only || a == "-fdirectives-only";
  std::vector<std::size_t> units;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (takes_value(args[i])) {
      ++i;
    } else if (args[i] == "-" || args[i][0] != '-') {
      units.push_back(i);
    }
  }
  for (const std::size_t i : units) {
    std::string unit = args[i];
    const std::string name = unit == "-" ? "<stdin>" : unit;
    if (directives_only) {
      std::vector<std::string> expand;
      for (std::size_t k = 0; k < args.size(); ++k) {
        if (args[k] == "-o") {
          ++k;  // the output is the expanded unit
        } else if (k == i || std::find(units.begin(), units.end(), k) == units.end()) {
          expand.push_back(args[k]);
        }
      }
      const std::string full = tmp.make();
      if (full.empty()) return 1;
      expand.insert(expand.end(), {"-E", "-o", full});
      const int status = run(expand);
      if (status != 0) return status;
      unit = full;
    }
    const std::string copy = tmp.make();
    if (copy.empty() || !translate_to(unit, name, copy)) return 1;
    args[i] = copy;
  }
  if (directives_only) {
    std::vector<std::string> kept;
    for (const std::string& a : args) {
      if (a != "-fdirectives-only") kept.push_back(a);
    }
    args.swap(kept);
  }
  return run(args);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: kivcu_translate PROGRAM ARGS...  (as GCC's -wrapper, with "
                 "-no-integrated-cpp)\n"
                 "       kivcu_translate --file UNIT.ii [OUT.ii]   (translates a preprocessed "
                 "unit into OUT.ii, or in place)\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--file") == 0) {
    // In place where no output is named: the unit is then a file of the caller's own making.
    return (argc == 3 || argc == 4) && translate_to(argv[2], argv[2], argv[argc - 1]) ? 0 : 1;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  bool preprocessed = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    preprocessed = preprocessed || args[i] == "-fpreprocessed";
  }
  return preprocessed ? compile_translated(args) : run(args);
}
