#include "backup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/data_dir_fixture.h"
#include "support/failing_device.h"
#include "support/file_size_limit.h"
#include "support/other_process.h"
#include "user_database_pass.h"

namespace {

class BackupTest : public DataDirTest {};

TEST_F(BackupTest, BackupCopiesTheFileAsItWas) {
  const std::string before = UserRecordBytes("abc", "def");
  WriteUsers(before);
  WriteFileBytes(data_ + "USERS.DBK", "an old backup");
  dir_.Write("DATA/.morven-USERS.DBK-x1Y2z3", "a killed run's part copy");
  EXPECT_EQ(BackUpHeld(), BackupResult::kMade);
  EXPECT_EQ(BackupBytes(), before);
  EXPECT_EQ(clock_.pauses(), 0);
  // Nothing is left beside it, not even what an earlier run left.
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// The backup's open waits as every open does; one that fails within the
// window has written nothing.
TEST_F(BackupTest, BackupOfAMissingOrHeldFileFailsAfterTheWindow) {
  dir_.Write("DATA/USERS.DBK", "an old backup");
  EXPECT_EQ(BackUpHeld(), BackupResult::kUsersNotOpened);
  EXPECT_EQ(clock_.Seconds(), 11);
  EXPECT_EQ(BackupBytes(), "an old backup");

  WriteUsers(UserRecordBytes("abc", "def"));
  DataFile holder;
  ASSERT_NE(holder.OpenFile((data_ + "USERS.DAT").c_str(), kOpenUpdate), -1);
  EXPECT_EQ(BackUpHeld(), BackupResult::kUsersNotOpened);
  holder.Close();
  EXPECT_EQ(clock_.Seconds(), 22);
  EXPECT_EQ(BackupBytes(), "an old backup");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

TEST_F(BackupTest, BackupThatCannotBeWrittenWholeLeavesNoPartialFile) {
  if (!FileSizeLimit::Available()) GTEST_SKIP() << "no file size limit here";
  WriteUsers(std::string(std::size_t{694} * 20, 'u'));
  dir_.Write("DATA/USERS.DBK", "an old backup");
  {
    FileSizeLimit limit(4096);  // the disk fills up during the copy
    EXPECT_EQ(BackUpHeld(), BackupResult::kFailed);
  }
  EXPECT_EQ(BackupBytes(), "an old backup");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// A copy the disk reports lost when it is flushed is never put in place.
TEST_F(BackupTest, BackupWhoseCopyCannotBeFlushedKeepsTheOldOne) {
  WriteUsers(UserRecordBytes("abc", "def"));
  dir_.Write("DATA/USERS.DBK", "an old backup");
  {
    FailingDevice device;
    device.FailFlushesBut(-1);
    EXPECT_EQ(BackUpHeld(), BackupResult::kFailed);
  }
  EXPECT_EQ(BackupBytes(), "an old backup");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

TEST_F(BackupTest, BackupThatCannotBePutInPlaceLeavesWhatWasThere) {
  WriteUsers(UserRecordBytes("abc", "def"));
  dir_.Write("DATA/USERS.DBK/OLD", "kept");  // USERS.DBK a directory
  EXPECT_EQ(BackUpHeld(), BackupResult::kFailed);
  EXPECT_EQ(ListDir(data_ + "USERS.DBK"), std::vector<std::string>{"OLD"});
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// A data directory the run may read but not write: the copy has nowhere to
// go. (Run as nobody, since the superuser may write anywhere.)
TEST_F(BackupTest, BackupIntoADirectoryThatCannotBeWrittenFails) {
  WriteUsers(UserRecordBytes("abc", "def"));
  dir_.Write("DATA/USERS.DBK", "an old backup");
  namespace fs = std::filesystem;
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::permissions(data_ + "USERS.DAT", fs::perms(0666));  // held to write
  fs::permissions(data_, fs::perms(0555));
  const char result = RunAsNobody([this] {
    return static_cast<char>('0' + static_cast<int>(BackUpHeld()));
  });
  fs::permissions(data_, fs::perms(0755));
  if (result == 'S') GTEST_SKIP() << "cannot give up the superuser";
  EXPECT_EQ(result, '0' + static_cast<int>(BackupResult::kFailed));
  EXPECT_EQ(BackupBytes(), "an old backup");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// A USERS.DAT cut short or emptied (a board that crashed) never takes the
// place of the last good backup: the copy goes, and nothing is left beside
// the old USERS.DBK.
TEST_F(BackupTest, UsersOfNoWholeRecordKeepsTheLastGoodBackup) {
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{693}, std::size_t{695},
        std::size_t{3 * 694 + 1}}) {
    SCOPED_TRACE(length);
    WriteUsers(std::string(length, 'u'));
    dir_.Write("DATA/USERS.DBK", "an old backup");
    EXPECT_EQ(BackUpHeld(), BackupResult::kUsersNotWhole);
    EXPECT_EQ(BackupBytes(), "an old backup");
    EXPECT_EQ(ListDir(data_),
              (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
  }
}

// USERS.DAT a link to USERS.DBK, or to a name the data directory folds to
// it: the backup would replace the file the pass then corrects. Neither
// the backup nor the pass writes a byte.
TEST_F(BackupTest, UsersThatIsTheBackupIsRefused) {
  const std::string before = UserRecordBytes("abc", "def");
  for (const std::string target : {"USERS.DBK", "users.dbk"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove_all(data_);
    dir_.Write("DATA/" + target, before);
    std::error_code error;
    std::filesystem::create_symlink(target, data_ + "USERS.DAT", error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    EXPECT_EQ(BackUpHeld(), BackupResult::kUsersIsBackup);
    OpenNewLog();
    EXPECT_EQ(Correct(1), CorrectResult::kUsersIsBackup);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(ReadFile(data_ + target), before);
    EXPECT_EQ(ListDir(data_), (std::vector<std::string>{"USERS.DAT", target}));
  }
}

}  // namespace

namespace {

// The pass backs USERS.DAT up once it holds it to write, so that nobody
// writes it between the copy and the first record, and a run that never
// holds it keeps the old backup as it was.
class BackupAndPassTest : public DataDirTest {
 protected:
  const std::string before_ = UserRecordBytes("1 elm st", "Springfield, IL");
};

TEST_F(BackupAndPassTest, PassBacksUpTheFileAsItHoldsIt) {
  WriteUsers(before_);
  WriteFileBytes(data_ + "USERS.DBK", "an old backup");
  OpenNewLog();
  EXPECT_EQ(Correct(1), CorrectResult::kDone);
  EXPECT_EQ(BackupBytes(), before_);
  EXPECT_EQ(FieldOf(Users(), kAddress1Offset), "1 Elm St");
  EXPECT_EQ(Log(), ChangeLine(1, "1 elm st", "1 Elm St"));
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// A pass that cannot hold USERS.DAT to write (a DOS program holding it
// read-only, or the board keeping it past the window) leaves the old
// backup byte for byte, and no copy beside it.
TEST_F(BackupAndPassTest, PassThatNeverHoldsTheFileKeepsTheOldBackup) {
  for (const int held_as : {kOpenReadShared, kOpenUpdate}) {
    SCOPED_TRACE(held_as);
    WriteUsers(before_);
    WriteFileBytes(data_ + "USERS.DBK", "an old backup");
    DataFile holder;
    ASSERT_NE(holder.OpenFile((data_ + "USERS.DAT").c_str(), held_as), -1);
    OpenNewLog();
    EXPECT_EQ(Correct(1), CorrectResult::kNotOpened);
    holder.Close();
    EXPECT_EQ(BackupBytes(), "an old backup");
    EXPECT_EQ(Users(), before_);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(ListDir(data_),
              (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
  }
}

// A backup that cannot be made whole stops the pass before its first
// record: a USERS.DBK that cannot be replaced, or a USERS.DAT that the
// board left cut short after the count.
TEST_F(BackupAndPassTest, BackupThatFailsWritesNothing) {
  dir_.Write("DATA/USERS.DBK/OLD", "kept");  // cannot be replaced
  WriteUsers(before_);
  OpenNewLog();
  EXPECT_EQ(Correct(1), CorrectResult::kBackupFailed);
  EXPECT_EQ(Users(), before_);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(ListDir(data_ + "USERS.DBK"), std::vector<std::string>{"OLD"});
  std::filesystem::remove_all(data_ + "USERS.DBK");

  WriteFileBytes(data_ + "USERS.DBK", "an old backup");
  WriteUsers(before_ + "x");
  OpenNewLog();
  EXPECT_EQ(Correct(1), CorrectResult::kBackupFailed);
  EXPECT_EQ(BackupBytes(), "an old backup");
  EXPECT_EQ(Users(), before_ + "x");
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// An undo's backup goes under its own name and never touches USERS.DBK,
// which the undo reads.
TEST_F(BackupAndPassTest, UndoBackupGoesUnderItsOwnName) {
  WriteUsers(before_);
  WriteFileBytes(data_ + "USERS.DBK", "the run's backup");
  DataFile users;
  char path[kPathBufferSize];
  ASSERT_EQ(HoldUsersForUpdate(users, path, kUndoBackupName),
            CorrectResult::kDone);
  users.Close();
  EXPECT_EQ(ReadFile(data_ + "USERS.UBK"), before_);
  EXPECT_EQ(BackupBytes(), "the run's backup");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK", "USERS.UBK"}));
}

}  // namespace
