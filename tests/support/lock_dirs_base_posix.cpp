/*
 * Points the host layer's lock directories and the children's /tmp at one temporary directory,
 * keeping the old value each setter returns for the destructor to put back. Separately, an
 * environment lists this user's lock roots in the real /tmp before and after the tests and
 * compares the sets.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "host/testing.h"
#include "sharing/lock_roots_posix.h"
#include "support/child_posix.h"
#include "support/lock_dirs_base.h"

// dir_ is declared first, so its path exists before either setter takes it.
ScopedLockDirsBase::ScopedLockDirsBase()
    : previous_(host::SetLockDirsBase(dir_.path())),
      previous_children_(SetChildrenTmp(dir_.path())) {
  // As /tmp is: every user may make its root there.
  (void)chmod(dir_.path().c_str(), 01777);
}

// Nested objects must end in reverse order, or a stale base is restored.
ScopedLockDirsBase::~ScopedLockDirsBase() {
  SetChildrenTmp(previous_children_);
  host::SetLockDirsBase(previous_);
}

namespace {

// This user's lock roots in the machine's /tmp: dosemu2_<uid> and
// dosemu2_<uid>_<suid>.
std::set<std::string> LockRootsInTmp() {
  const std::string own = "dosemu2_" + std::to_string(getuid());
  std::set<std::string> roots;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/tmp", error);
       !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // For uid 1000, dosemu2_1000 and dosemu2_1000_0 match, but dosemu2_10001 does not.
    if (name == own || name.rfind(own + "_", 0) == 0) roots.insert(name);
  }
  return roots;
}

class NoLockRootLeftCheck : public testing::Environment {
 public:
  void SetUp() override { before_ = LockRootsInTmp(); }
  void TearDown() override {
    for (const std::string& root : LockRootsInTmp()) {
      if (before_.count(root) == 0) {
        ADD_FAILURE() << "a test left the lock root /tmp/" << root;
      }
    }
  }

 private:
  std::set<std::string> before_;
};

}  // namespace

testing::Environment* NewNoLockRootLeftCheck() {
  return new NoLockRootLeftCheck;
}

void KeepTemporaryDirectoriesOutOfTmp() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::error_code error;
  const std::string now =
      tmpdir != nullptr && *tmpdir != '\0'
          ? std::filesystem::weakly_canonical(tmpdir, error).string()
          : "/tmp";
  // TMPDIR=/tmp/x is moved; /tmpx is not, since the prefix compared ends in a slash.
  if (now != "/tmp" && now.rfind("/tmp/", 0) != 0) return;
  if (std::filesystem::is_directory("/var/tmp", error)) {
    setenv("TMPDIR", "/var/tmp", 1);
  }
}
