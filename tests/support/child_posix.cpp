#include "support/child_posix.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <utility>

namespace {

// Set before a fork: the child reads it without allocating.
std::string children_tmp;

}  // namespace

std::string SetChildrenTmp(const std::string& dir) {
  return std::exchange(children_tmp, dir);
}

std::vector<char*> ExecPointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void BeginChildSession() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
}

void ExecInDirectory(const char* cwd, char* const* argv, char* const* envp) {
  // A mount namespace of its own needs the superuser: without it, the
  // machine's /tmp.
  const char* tmp = children_tmp.c_str();
  if (*tmp != '\0' && unshare(CLONE_NEWNS) == 0 &&
      (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
       mount(tmp, "/tmp", nullptr, MS_BIND, nullptr) != 0)) {
    _exit(125);
  }
  if (chdir(cwd) != 0) _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}
