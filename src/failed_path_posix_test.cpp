// The line under an error's exit-code line, with host paths as POSIX
// writes them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "backup.h"
#include "board_files.h"
#include "config.h"
#include "failed_path.h"
#include "support/data_dir_fixture.h"
#include "support/fifo.h"
#include "support/other_process.h"
#include "support/scoped_env.h"
#include "telegard.h"

namespace {

class FailedPathTest : public DataDirTest {
 protected:
  void UseDataPath(const std::string& data) {
    UseConfig(ConfigBytes(0x0302, data, logs_));
  }
};

TEST_F(FailedPathTest, NamesTheDataDirectorysFileOnTheHost) {
  const ScopedEnv drive_c("MORVEN_DRIVE_C", std::nullopt);
  const std::string long_dir =
      dir_.path() + "/" + std::string(80 - dir_.path().size(), 'D') + "/";
  const struct {
    std::string data;
    ExitFile file;
    std::string line;
  } cases[] = {
      {data_, ExitFile::kNone, ""},
      {data_, ExitFile::kUsers, "Host path: " + data_ + "USERS.DAT"},
      {data_, ExitFile::kBackup, "Host path: " + data_ + "USERS.DBK"},
      {"C:\\BBS\\DATA\\", ExitFile::kUsers,
       "Drive C: has no directory: set MORVEN_DRIVE_C"},
      {long_dir, ExitFile::kUsers,
       "Not opened: " + long_dir + "USERS.DAT is longer than 79 characters"},
      // Host text is no markup, and shows no byte but printable ASCII.
      {dir_.path() + "/b@d\xE9\a/", ExitFile::kBackup,
       "Host path: " + dir_.path() +
           "/b@@d?"
           "?/USERS.DBK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    UseDataPath(c.data);
    EXPECT_EQ(FailedPathLine(c.file), c.line);
  }
}

// The backup named is the one the run made or tried: an undo's own.
TEST_F(FailedPathTest, NamesTheBackupTheRunMade) {
  WriteUsers(UserRecordBytes("abc", "def"));
  ASSERT_EQ(BackUpHeld(kUndoBackupName), BackupResult::kMade);
  EXPECT_EQ(FailedPathLine(ExitFile::kBackup),
            "Host path: " + data_ + "USERS.UBK");
  EXPECT_EQ(FailedPathLine(ExitFile::kUndoSource),
            "Host path: " + data_ + "USERS.DBK");
  ASSERT_EQ(BackUpHeld(), BackupResult::kMade);
  EXPECT_EQ(FailedPathLine(ExitFile::kBackup),
            "Host path: " + data_ + "USERS.DBK");
}

// CONFIG.TG as LoadConfig() tried it, or where it looked when it found none.
// A drive with no directory is not waited for.
TEST_F(FailedPathTest, NamesWhereCONFIGTGWasLookedFor) {
  const ScopedCwd cwd(dir_.path());
  const ScopedEnv path("PATH", "");
  const ScopedEnv drive_q("MORVEN_DRIVE_Q", std::nullopt);
  const std::string here =
      std::filesystem::weakly_canonical(dir_.path()).string();
  const std::string too_long(80, 'T');
  const struct {
    std::optional<std::string> telegard;
    ExitFile file;
    std::string line;
    long pauses;
    std::string open_line = "";  // FailedOpenLine()'s
  } cases[] = {
      {std::nullopt, ExitFile::kConfigSearch,
       "Looked for CONFIG.TG in " + here +
           " and along PATH; TELEGARD is not set",
       0},
      {"", ExitFile::kConfigSearch,
       "Looked for CONFIG.TG in " + here + " and along PATH; TELEGARD is empty",
       0},
      {dir_.path(), ExitFile::kConfig,
       "Host path: " + dir_.path() + "/CONFIG.TG", 11},
      {dir_.path() + "/NOWHERE", ExitFile::kConfig,
       "Host path: " + dir_.path() + "/NOWHERE/CONFIG.TG", 0,
       "No such directory: " + dir_.path() + "/NOWHERE"},
      {"Q:\\BBS", ExitFile::kConfig,
       "Drive Q: has no directory: set MORVEN_DRIVE_Q", 0},
      {too_long, ExitFile::kConfig,
       "Not opened: " + too_long + "\\CONFIG.TG is longer than 79 characters",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ScopedEnv telegard("TELEGARD", c.telegard);
    const long pauses = clock_.pauses();
    EXPECT_NE(LoadConfig(), ConfigResult::kLoaded);
    EXPECT_EQ(clock_.pauses() - pauses, c.pauses);
    // The line says what the run read, not what the variable holds now.
    const ScopedEnv changed("TELEGARD", "Q:\\OTHER");
    EXPECT_EQ(FailedPathLine(c.file), c.line);
    EXPECT_EQ(FailedOpenLine(c.file), c.open_line);
  }
}

// USERS.DAT on a drive with no directory fails at once, in every stage that
// opens it.
TEST_F(FailedPathTest, DriveWithNoDirectoryIsNotWaitedFor) {
  const ScopedEnv drive_c("MORVEN_DRIVE_C", std::nullopt);
  UseDataPath("C:\\BBS\\DATA\\");
  DataFile users;
  char path[kPathBufferSize];
  EXPECT_FALSE(OpenUsers(users, kOpenReadShared, path));
  EXPECT_EQ(NumberOfUsers().result, CountResult::kNotOpened);
  EXPECT_EQ(clock_.pauses(), 0);
}

// A data directory that is not there, or is something else, does not
// appear by waiting: every open in it ends at once, and the line under the
// exit code names what is wrong. A file missing from a directory that is
// there is waited for: the board may be replacing it.
TEST_F(FailedPathTest, DataDirectoryNotThereIsSaidAtOnce) {
  dir_.Write("DATA/.keep", "");
  dir_.Write("PLAIN", "not a directory");
  ASSERT_TRUE(MakeFifo(dir_.path() + "/PIPE"));
  const struct {
    std::string data;
    std::string line;  // FailedOpenLine()'s
    long pauses;
  } cases[] = {
      {dir_.path() + "/NONE/DATA/",
       "No such directory: " + dir_.path() + "/NONE/DATA", 0},
      {dir_.path() + "/PLAIN/DATA/",
       "Not a directory: " + dir_.path() + "/PLAIN", 0},
      {dir_.path() + "/PIPE/", "Not a directory: " + dir_.path() + "/PIPE", 0},
      {"/dev/null/BBS/DATA/", "Not a directory: /dev/null", 0},
      {"/proc/BBS/DATA/", "No such directory: /proc/BBS/DATA", 0},
      {data_, "", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    UseDataPath(c.data);
    const long pauses = clock_.pauses();
    EXPECT_EQ(NumberOfUsers().result, CountResult::kNotOpened);
    EXPECT_EQ(clock_.pauses() - pauses, c.pauses);
    EXPECT_EQ(FailedPathLine(ExitFile::kUsers),
              "Host path: " + c.data + "USERS.DAT");
    EXPECT_EQ(FailedOpenLine(ExitFile::kUsers), c.line);
  }
}

// USERS.DAT its user may read but not write (mode 444 for its owner), or
// not even read: refused by permission, which nothing that holds the file
// has to do with, so no wait, and the line says so. The superuser, whom no
// mode refuses, runs the opens as nobody.
TEST_F(FailedPathTest, UsersRefusedByPermissionIsSaidAtOnce) {
  WriteUsers(UserRecordBytes("abc", "def"));
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(data_.c_str(), 0755), 0);
  const struct {
    mode_t mode;
    int access;
    const char* line;
  } cases[] = {
      {0444, kOpenUpdate,
       "Refused, not held: its permissions do not let Morven write it"},
      {0200, kOpenReadShared,
       "Refused, not held: its permissions do not let Morven read it"},
      {0666, kOpenUpdate, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(chmod((data_ + "USERS.DAT").c_str(), c.mode), 0);
    const char result = RunAsNobody([&] {
      DataFile users;
      char path[kPathBufferSize];
      const bool opened = OpenUsers(users, c.access, path);
      const int error = host::LastError();
      users.Close();
      if (opened != (c.line[0] == '\0')) return 'O';
      if (!opened && error != EPERM) return 'E';
      if (clock_.pauses() != 0) return 'W';
      return FailedOpenLine(ExitFile::kUsers) == c.line ? '1' : 'L';
    });
    if (result == 'S') GTEST_SKIP() << "cannot give up the superuser";
    EXPECT_EQ(result, '1');
  }
}

}  // namespace
