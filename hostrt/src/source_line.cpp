// The source file and line of a faulting instruction, for memcheck's reports, from the program's
// debug information. binutils' addr2line reads it: no library joins every program's link for
// this (elfutils' libdw is a package of its own, GCC's libbacktrace has no Clang counterpart),
// and a report is rare, so a process per new address costs nothing that matters. The helper is
// started with posix_spawn, which runs no fork handlers (the runtime's wait for its locks, which
// the thread that reports may hold). Without addr2line, or without debug information, there is
// no line, and the report says only the kernel.
#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "internal.h"

extern char** environ;

namespace kivcu_hostrt {
namespace internal {
namespace {

// The file holding the code at pc, and pc as that file's addresses count it.
bool code_file(std::uintptr_t pc, std::string* file, std::uintptr_t* address) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(pc), &info) == 0 || info.dli_fbase == nullptr) return false;
  // The program itself is named as it was started, or not at all; a library by its path.
  const char* name = info.dli_fname != nullptr ? info.dli_fname : "";
  char path[PATH_MAX];
  if (name[0] == '\0' || std::strchr(name, '/') == nullptr) {
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    name = path;
  }
  *file = name;
  // A position-independent file counts from its load address; a fixed one at its own.
  const auto* header = static_cast<const ElfW(Ehdr)*>(info.dli_fbase);
  *address = header->e_type == ET_DYN ? pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase) : pc;
  return true;
}

std::string ask_addr2line(const std::string& file, std::uintptr_t address) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%" PRIxPTR, address);
  std::string e = file;
  char a0[] = "addr2line";
  char a1[] = "-e";
  char a3[] = "-i";
  char* argv[] = {a0, a1, e.data(), a3, hex, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "addr2line", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text.clear();
  }
  close(out[0]);
  // The innermost of the inlined frames: where the access is written.
  text = text.substr(0, text.find('\n'));
  text = text.substr(0, text.find(" (discriminator"));
  if (text.empty() || text[0] == '?' || text.find(":?") != std::string::npos || text.size() < 2 ||
      text.compare(text.size() - 2, 2, ":0") == 0) {
    return {};
  }
  return text;
}

}  // namespace

std::string source_line(std::uintptr_t pc) {
  if (pc == 0) return {};
  static std::mutex mu;
  static auto* const known = new std::map<std::uintptr_t, std::string>;  // never destroyed
  std::lock_guard<std::mutex> lock(mu);
  const auto it = known->find(pc);
  if (it != known->end()) return it->second;
  std::string file;
  std::uintptr_t address = 0;
  std::string line;
  if (code_file(pc, &file, &address)) line = ask_addr2line(file, address);
  (*known)[pc] = line;
  return line;
}

}  // namespace internal
}  // namespace kivcu_hostrt
