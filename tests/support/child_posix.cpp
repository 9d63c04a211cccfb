/*
 * Prepares the pointer arrays before a fork and, in the child, leaves only system calls up to
 * execve().
 */
#include "support/child_posix.h"

#include <signal.h>
#include <unistd.h>

std::vector<char*> ExecPointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void BeginChildSession() {
  // A blocked mask would be inherited through execve().
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
}

void ExecInDirectory(const char* cwd, char* const* argv, char* const* envp) {
  if (chdir(cwd) != 0) _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}
