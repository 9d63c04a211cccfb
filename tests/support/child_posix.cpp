#include "support/child_posix.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace {

// Set before a fork: the child reads them without allocating.
std::string children_tmp;
// Where this test program itself lies under the machine's /tmp (a checkout
// in /tmp/NAME): "/tmp/NAME", and its place in children_tmp, so that the
// programs it starts (beside it in the build tree) and what they preload
// stay where they are under the other /tmp (its mount point made there by
// the first program started). Empty otherwise.
std::string kept_entry;
std::string kept_place;

// The entry of the machine's /tmp that holds this program, or "".
std::string EntryOfTmpHoldingThisProgram() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  const std::string path(self, static_cast<std::size_t>(n));
  if (!path.starts_with("/tmp/")) return "";
  return path.substr(0, path.find('/', 5));
}

}  // namespace

std::string SetChildrenTmp(const std::string& dir) {
  kept_entry.clear();
  kept_place.clear();
  if (!dir.empty()) {
    kept_entry = EntryOfTmpHoldingThisProgram();
    if (!kept_entry.empty()) kept_place = dir + kept_entry.substr(4);
  }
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
  // A blocked mask would be inherited through execve().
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
       (!kept_place.empty() &&
        ((mkdir(kept_place.c_str(), 0755) != 0 && errno != EEXIST) ||
         mount(kept_entry.c_str(), kept_place.c_str(), nullptr, MS_BIND,
               nullptr) != 0)) ||
       mount(tmp, "/tmp", nullptr, MS_BIND | MS_REC, nullptr) != 0)) {
    _exit(125);
  }
  if (chdir(cwd) != 0) _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}
