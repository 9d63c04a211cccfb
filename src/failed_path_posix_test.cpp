// The line under an error's exit-code line, with host paths as POSIX
// writes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "backup.h"
#include "config.h"
#include "data_files.h"
#include "failed_path.h"
#include "support/data_dir_fixture.h"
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
  ASSERT_EQ(Backup(kUndoBackupName), BackupResult::kMade);
  EXPECT_EQ(FailedPathLine(ExitFile::kBackup),
            "Host path: " + data_ + "USERS.UBK");
  EXPECT_EQ(FailedPathLine(ExitFile::kUndoSource),
            "Host path: " + data_ + "USERS.DBK");
  ASSERT_EQ(Backup(), BackupResult::kMade);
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

}  // namespace
