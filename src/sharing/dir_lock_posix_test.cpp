// Locks taken through a namespace that the locks of one open share, where
// the namespace went from under it after it was opened: another holder's
// last release removes it while it stands empty, and a take may make it
// again before ours comes.
#include "sharing/dir_lock_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.h"

namespace host {
namespace {

// The files in the lock's directory `dir`, or -1 where it is not there.
int FilesIn(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return -1;
  int files = 0;
  while (const dirent* entry = readdir(listing)) {
    if (std::string(entry->d_name).rfind("LCK..", 0) == 0) ++files;
  }
  closedir(listing);
  return files;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TEST(DirLockTest, TakesThroughANamespaceThatWentMeetTheOneThere) {
  for (const bool made_again : {false, true}) {
    SCOPED_TRACE(made_again ? "made again" : "removed");
    TempDir dir;
    const std::string space = dir.path() + "/space";
    const int root = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_NE(root, -1);
    ASSERT_EQ(mkdir(space.c_str(), 0755), 0);
    SharedSpace share;
    ASSERT_EQ(OpenLockSpace(root, "space", &share), 0);
    ASSERT_EQ(rmdir(space.c_str()), 0);
    if (made_again) {
      ASSERT_EQ(mkdir(space.c_str(), 0755), 0);
    }

    EXPECT_EQ(ProbeDirLock(root, "space", "NAME", -1, &share), 0);
    DirLock mode;
    DirLock own;
    EXPECT_EQ(mode.Take(root, "space", "NAME.R", false, -1, &share), 0);
    EXPECT_EQ(own.Take(root, "space", "NAME", false, -1, &share), 0);
    EXPECT_EQ(FilesIn(space + "/NAME.R"), 1);
    EXPECT_EQ(FilesIn(space + "/NAME"), 1);
    // Met by a prober that opens the namespace afresh.
    EXPECT_EQ(ProbeDirLock(root, "space", "NAME"), EWOULDBLOCK);

    share.reset();
    own.Release();
    EXPECT_TRUE(Exists(space + "/NAME.R"));
    mode.Release();
    EXPECT_FALSE(Exists(space));
    close(root);
  }
}

}  // namespace
}  // namespace host
