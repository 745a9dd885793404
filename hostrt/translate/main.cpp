// kivcu_translate: the kernel translation as GCC runs it. The compiler is told
// `-no-integrated-cpp -wrapper kivcu_translate`, so that it preprocesses first and then starts
// every further step through this program: the step that compiles the preprocessed unit
// (`cc1plus -fpreprocessed unit.ii ...`) gets the unit translated in place; every other step
// runs unchanged.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "translate.h"

namespace {

int run(char** argv) {
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("kivcu_translate: fork");
    return 1;
  }
  if (pid == 0) {
    execvp(argv[0], argv);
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

bool ends_with(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Translates the unit at path in place; false (and the error on standard error) if it cannot.
bool translate_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kivcu_translate: cannot read %s\n", path.c_str());
    return false;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  in.close();
  const kivcu_translate::result r = kivcu_translate::translate(buf.str(), path);
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << r.text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "kivcu_translate: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: kivcu_translate PROGRAM ARGS...  (as GCC's -wrapper, with "
                 "-no-integrated-cpp)\n"
                 "       kivcu_translate --file UNIT.ii   (translates a preprocessed unit in "
                 "place)\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--file") == 0) {
    return argc == 3 && translate_file(argv[2]) ? 0 : 1;
  }
  bool preprocessed = false;
  for (int i = 2; i < argc; ++i) {
    preprocessed = preprocessed || std::strcmp(argv[i], "-fpreprocessed") == 0;
  }
  if (preprocessed) {
    for (int i = 2; i < argc; ++i) {
      const std::string a = argv[i];
      if (a[0] != '-' && ends_with(a, ".ii") && std::strcmp(argv[i - 1], "-o") != 0) {
        if (!translate_file(a)) return 1;
      }
    }
  }
  return run(argv + 1);
}
