#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "host/file.h"
#include "host/process.h"
#include "host/temp_file.h"
#include "host/testing.h"
#include "support/files.h"
#include "support/other_process.h"
#include "support/temp_dir.h"

namespace host {
namespace {

// Bytes that repeat only after a long stretch, so that a chunk copied twice
// or skipped shows.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 31) ^ (i >> 8));
  }
  return bytes;
}

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = Pattern(200'000);
    source_ = Open(dir_.Write("USERS.DAT", bytes_).c_str(), kAccessRead);
    ASSERT_GE(source_, 0);
  }
  void TearDown() override { Close(source_); }

  std::string Final() const { return dir_.path() + "/USERS.DBK"; }
  // Copies the rest of the source; the number of steps, or -1.
  int CopyAll(TempFile& file) const {
    int steps = 0;
    for (long n; (n = file.CopyStep(source_)) != 0; ++steps) {
      if (n < 0 || n > TempFile::kMostCopyStep) return -1;
    }
    return steps;
  }
  std::vector<std::string> Names() const { return ListDir(dir_.path()); }

  TempDir dir_;
  std::string bytes_;
  int source_ = -1;
};

TEST_F(TempFileTest, KeptFileReplacesTheFinalNameWhole) {
  dir_.Write("USERS.DBK", "an old backup");
  TempFile file;
  ASSERT_EQ(file.Create(Final().c_str()), 0);
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].substr(0, 18), ".morven-USERS.DBK-");
  EXPECT_EQ(names[0].size(), 24u);
  EXPECT_EQ(ReadFile(Final()), "an old backup");  // nothing in place yet

  ASSERT_EQ(Lseek(source_, 10, 0), 10);
  EXPECT_GT(CopyAll(file), 0);
  EXPECT_EQ(Tell(source_), 200'000);
  EXPECT_EQ(file.Keep(), 0);
  EXPECT_EQ(ReadFile(Final()), bytes_.substr(10));
  EXPECT_EQ(Names(), (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// A copy of the user database is no more open to others than the database.
TEST_F(TempFileTest, KeptFileHasThePermissionsOfItsOriginal) {
  const mode_t old_mask = umask(022);
  for (const mode_t mode : {0600, 0640, 0444}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(fchmod(source_, mode), 0);
    TempFile file;
    ASSERT_EQ(file.Create(Final().c_str(), source_), 0);
    ASSERT_EQ(file.Keep(), 0);
    struct stat st {};
    ASSERT_EQ(stat(Final().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  TempFile file;  // like nothing: as any new file
  ASSERT_EQ(file.Create(Final().c_str()), 0);
  ASSERT_EQ(file.Keep(), 0);
  struct stat st {};
  ASSERT_EQ(stat(Final().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  umask(old_mask);
}

// The superuser's backup of a sysop's USERS.DAT is still the sysop's, so
// that the sysop can read it to restore it. Anyone else gives a copy away
// only as far as the host lets it: its own group, or a group it is in.
TEST_F(TempFileTest, KeptFileBelongsToTheOwnerOfItsOriginalWherePossible) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser gives files away";
  constexpr uid_t kSysop = 1234;
  constexpr gid_t kBoard = 2345;
  constexpr uid_t kOther = 4321;
  ASSERT_EQ(fchown(source_, kSysop, kBoard), 0);
  ASSERT_EQ(fchmod(source_, 0640), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const struct {
    const char* name;
    uid_t runner;         // 0: the superuser, in this process
    gid_t runner_group;   // its group, and its only supplementary one
    bool in_board_group;  // kBoard among its groups too
    uid_t owner;
    gid_t group;
  } kCases[] = {
      {"the superuser", 0, 0, false, kSysop, kBoard},
      {"another user", kOther, kOther, false, kOther, kOther},
      {"another user of the board's group", kOther, kOther, true, kOther,
       kBoard},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    unlink(Final().c_str());
    const auto copy = [&] {
      TempFile file;
      return file.Create(Final().c_str(), source_) == 0 && file.Keep() == 0;
    };
    if (c.runner == 0) {
      ASSERT_TRUE(copy());
    } else {
      OtherProcess runner([&] {
        const gid_t groups[] = {c.runner_group, kBoard};
        if (setgroups(c.in_board_group ? 2 : 1, groups) != 0 ||
            setgid(c.runner_group) != 0 || setuid(c.runner) != 0) {
          return 'S';
        }
        return copy() ? '1' : '0';
      });
      ASSERT_EQ(runner.result(), '1');
    }
    struct stat st {};
    ASSERT_EQ(stat(Final().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

// A large file goes in several steps of at most kMostCopyStep, so that a
// run can stop between two of them.
TEST_F(TempFileTest, CopyGoesInBoundedSteps) {
  const std::string large(2 * TempFile::kMostCopyStep + 1000, 'u');
  const int source = Open(dir_.Write("BIG.DAT", large).c_str(), kAccessRead);
  ASSERT_GE(source, 0);
  TempFile file;
  ASSERT_EQ(file.Create(Final().c_str()), 0);
  int steps = 0;
  long total = 0;
  for (long n; (n = file.CopyStep(source)) != 0; ++steps, total += n) {
    ASSERT_GT(n, 0);
    ASSERT_LE(n, TempFile::kMostCopyStep);
  }
  Close(source);
  EXPECT_GE(steps, 3);
  EXPECT_EQ(total, static_cast<long>(large.size()));
}

// A pipe is no file the kernel copies between: the buffer does it, across
// more than one of its chunks.
TEST_F(TempFileTest, CopiesThroughABufferWhatTheKernelWillNot) {
  const std::string bytes = Pattern(40'000);  // fits in the pipe at once
  int link[2];
  ASSERT_EQ(pipe(link), 0);
  ASSERT_EQ(write(link[1], bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  close(link[1]);
  TempFile file;
  ASSERT_EQ(file.Create(Final().c_str()), 0);
  long total = 0;
  for (long n; (n = file.CopyStep(link[0])) != 0; total += n) ASSERT_GT(n, 0);
  close(link[0]);
  EXPECT_EQ(total, 40'000);
  EXPECT_EQ(file.Keep(), 0);
  EXPECT_EQ(ReadFile(Final()), bytes);
}

TEST_F(TempFileTest, DiscardedOrDroppedFileLeavesTheOldOne) {
  dir_.Write("USERS.DBK", "an old backup");
  {
    TempFile file;
    ASSERT_EQ(file.Create(Final().c_str()), 0);
    ASSERT_GT(CopyAll(file), 0);
    file.Discard();
    EXPECT_EQ(Names(), (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
    EXPECT_EQ(file.CopyStep(source_), -1);
    EXPECT_EQ(file.Keep(), -1);
  }
  ASSERT_EQ(Lseek(source_, 0, 0), 0);
  {
    TempFile file;  // never kept: gone with its scope
    ASSERT_EQ(file.Create(Final().c_str()), 0);
    ASSERT_GT(CopyAll(file), 0);
  }
  EXPECT_EQ(ReadFile(Final()), "an old backup");
  EXPECT_EQ(Names(), (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// A signal that asks the run to stop by the time the copy is on the disk
// keeps the old file: the keep fails and removes the temporary.
TEST_F(TempFileTest, KeepAfterAStopSignalLeavesTheOldOne) {
  dir_.Write("USERS.DBK", "an old backup");
  TempFile file;
  ASSERT_EQ(file.Create(Final().c_str()), 0);
  ASSERT_GT(CopyAll(file), 0);
  SetInterruptSignal(SIGTERM);
  EXPECT_EQ(file.Keep(), -1);
  SetInterruptSignal(0);
  EXPECT_EQ(ReadFile(Final()), "an old backup");
  EXPECT_EQ(Names(), (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// A final name that cannot be replaced (here a directory) fails the keep
// and removes the temporary; the directory is as it was.
TEST_F(TempFileTest, FinalNameThatCannotBeReplacedFailsTheKeep) {
  dir_.Write("USERS.DBK/inside", "x");
  TempFile file;
  ASSERT_EQ(file.Create(Final().c_str()), 0);
  ASSERT_GT(CopyAll(file), 0);
  EXPECT_EQ(file.Keep(), -1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
  EXPECT_EQ(ListDir(Final()), std::vector<std::string>{"inside"});
}

TEST_F(TempFileTest, DirectoryThatDoesNotExistCreatesNothing) {
  TempFile file;
  EXPECT_EQ(file.Create((dir_.path() + "/NONE/USERS.DBK").c_str()), -1);
  EXPECT_EQ(file.CopyStep(source_), -1);
  EXPECT_EQ(file.Keep(), -1);
}

// What a killed run left behind is removed before a new file is made:
// regular files of the pattern only, in that directory only, none that a
// live holder has.
TEST_F(TempFileTest, CreateRemovesOnlyAKilledRunsLeftovers) {
  const std::vector<std::string> stale = {".morven-USERS.DBK-a1B2c3",
                                          ".morven-users.dbk-ZZZZZZ"};
  const std::vector<std::string> kept = {
      ".morven-USERS.DBK-abc",  // not six letters or digits
      ".morven-USERS.DBK-abc12345",
      ".morven-USERS.DBK-ab.d12",
      ".morven-OTHER.DBK-a1B2c3",  // another final name
      "morven-USERS.DBK-a1B2c3",
      ".morven-USERS.DBK-dir123",  // a directory
      ".morven-USERS.DBK-link12",  // a symbolic link
      ".morven-USERS.DBK-fifo12",  // a FIFO
      "target",
      "SUB",
  };
  // A run making its backup at this moment, in another process.
  OtherProcess live([this] {
    static TempFile held;  // stays for the life of the child
    return held.Create(Final().c_str()) == 0 ? '1' : '0';
  });
  ASSERT_EQ(live.result(), '1');
  for (const std::string& name : stale) dir_.Write(name, "old");
  for (const std::string& name : kept) {
    if (name == ".morven-USERS.DBK-dir123") {
      dir_.Write(name + "/.keep", "");
    } else if (name == ".morven-USERS.DBK-link12") {
      ASSERT_EQ(symlink("target", (dir_.path() + "/" + name).c_str()), 0);
    } else if (name == ".morven-USERS.DBK-fifo12") {
      ASSERT_EQ(mkfifo((dir_.path() + "/" + name).c_str(), 0644), 0);
    } else if (name == "SUB") {
      dir_.Write("SUB/.morven-USERS.DBK-a1B2c3", "another directory's");
    } else {
      dir_.Write(name, "not ours");
    }
  }
  const std::vector<std::string> before = Names();

  TempFile file;
  ASSERT_EQ(file.Create(Final().c_str()), 0);
  std::vector<std::string> after = Names();
  for (const std::string& name : stale) {
    EXPECT_EQ(std::count(after.begin(), after.end(), name), 0) << name;
  }
  for (const std::string& name : kept) {
    EXPECT_EQ(std::count(after.begin(), after.end(), name), 1) << name;
  }
  EXPECT_EQ(ReadFile(dir_.path() + "/target"), "not ours");
  EXPECT_EQ(ListDir(dir_.path() + "/SUB").size(), 1u);
  // The live one stays; ours is new.
  EXPECT_EQ(after.size(), before.size() - stale.size() + 1);

  // Once its holder is gone, its file is a leftover like any other.
  live.Release();
  file.Discard();
  ASSERT_EQ(file.Create(Final().c_str()), 0);
  EXPECT_EQ(Names().size(), before.size() - stale.size());
}

}  // namespace
}  // namespace host
