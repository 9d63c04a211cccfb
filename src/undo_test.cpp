#include "undo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "host/process.h"
#include "screen/console.h"
#include "support/data_dir_fixture.h"
#include "support/fail_alloc.h"
#include "support/file_size_limit.h"
#include "support/model_text.h"
#include "telegard.h"

namespace {

class UndoTest : public DataDirTest {
 protected:
  void WriteBackup(const std::string& bytes) {
    dir_.Write("DATA/USERS.DBK", bytes);
  }
  // Undo() with the log open; its lines.
  UndoResult UndoLogged(long* fields) {
    OpenNewLog();
    const UndoResult result = Undo(fields);
    return result;
  }
  void TearDown() override {
    host::ResetScreen();
    DataDirTest::TearDown();
  }
};

// Each field the run changed and nobody since is put back, to the byte;
// what the board wrote since stays, and so does every other byte.
TEST_F(UndoTest, PutsBackWhatTheRunAloneChanged) {
  const std::string backup = UserRecordBytes("RR 2 BOX 19", "bangor, me") +
                             UserRecordBytes("123 Main St", "Apt. 4b") +
                             UserRecordBytes("po box 5", "portland, or") +
                             UserRecordBytes("abc", "", 0xC8);
  WriteBackup(backup);
  std::string users = UserRecordBytes("Rr 2 Box 19", "Bangor, ME") +
                      UserRecordBytes("123 Main St", "Apt. 4b") +
                      UserRecordBytes("PO Box 5", "Portland, Or") +
                      UserRecordBytes("abc", "", 0xC8);
  users[694 + 400] = 'x';  // the board wrote user 2's own bytes
  users[400] = 'y';        // and user 1's
  WriteUsers(users);
  long fields = -1;
  ASSERT_EQ(UndoLogged(&fields), UndoResult::kDone);
  EXPECT_EQ(fields, 3);
  std::string expected = backup;
  expected[694 + 400] = 'x';
  expected[400] = 'y';
  // User 3's second field was written by the board ("Or"): it stays.
  expected.replace(2 * kUserRecordSize + kAddress2Offset, 31,
                   users.substr(2 * kUserRecordSize + kAddress2Offset, 31));
  EXPECT_EQ(Users(), expected);
  EXPECT_EQ(Log(), RestoreLine(1, "Rr 2 Box 19", "RR 2 BOX 19") +
                       RestoreLine(1, "Bangor, ME", "bangor, me") +
                       RestoreLine(3, "PO Box 5", "po box 5"));
  EXPECT_EQ(BackupBytes(), backup);
  EXPECT_EQ(ModelRow(0), "Processing user 4 of 4.");
  EXPECT_EQ(ModelRow(1), "");  // the closing lines are the caller's

  // Once put back, nothing more is.
  host::ResetScreen();
  ASSERT_EQ(UndoLogged(&fields), UndoResult::kDone);
  EXPECT_EQ(fields, 0);
  EXPECT_EQ(Users(), expected);
  EXPECT_EQ(Log(), "");
}

// Users who signed up after the backup are not in it: they stay as they
// are, and so does everything when the backup holds no user.
TEST_F(UndoTest, RecordsBeyondTheBackupStayAsTheyAre) {
  const struct {
    long backed_up;
    long fields;
  } cases[] = {{2, 2}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backed_up);
    WriteBackup(NumberedRecords(1, c.backed_up, false));
    // The third "signed up" with the text a run would have put back.
    const std::string users = NumberedRecords(1, 3, true);
    WriteUsers(users);
    long fields = -1;
    ASSERT_EQ(UndoLogged(&fields), UndoResult::kDone);
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(Users(), NumberedRecords(1, c.backed_up, false) +
                           users.substr(c.backed_up * 694));
    Log();
  }
}

// A USERS.DBK that is missing or cannot be the backup of USERS.DAT's first
// records: nothing is written, and USERS.DAT is let go.
TEST_F(UndoTest, BackupThatCannotBeUndoneFromWritesNothing) {
  const std::string users = NumberedRecords(1, 2, true);
  const struct {
    const char* what;
    const char* backup;  // nullptr: none
    std::size_t length;
    bool waits;  // its open waits out the retry window
  } cases[] = {
      {"missing", nullptr, 0, true},
      {"not a whole number of records", "", 694 + 1, false},
      {"longer than USERS.DAT", "", 3 * kUserRecordSize, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(data_ + "USERS.DBK");
    if (c.backup != nullptr) {
      WriteBackup((NumberedRecords(1, 3, false) + "x").substr(0, c.length));
    }
    WriteUsers(users);
    const double started = clock_.Seconds();
    long fields = -1;
    EXPECT_EQ(UndoLogged(&fields), UndoResult::kBackupUnfit);
    EXPECT_EQ(fields, 0);
    EXPECT_EQ(clock_.Seconds() - started > 10, c.waits);
    EXPECT_EQ(Users(), users);
    EXPECT_EQ(Log(), "");
    DataFile board;
    EXPECT_NE(board.OpenFile((data_ + "USERS.DAT").c_str(), kOpenUpdate), -1);
    board.Close();
  }
}

// The undo's other failures are the pass's, with the same promises.
TEST_F(UndoTest, FailsAsThePassDoes) {
  WriteBackup(NumberedRecords(1, 3, false));
  const std::string users = NumberedRecords(1, 3, true);
  WriteUsers(users);
  long fields = -1;
  {
    DataFile board;
    ASSERT_NE(board.OpenFile((data_ + "USERS.DAT").c_str(), kOpenReadShared),
              -1);
    EXPECT_EQ(UndoLogged(&fields), UndoResult::kNotUpdatable);
    board.Close();
  }
  for (const int skip : {0, 1}) {  // either buffer
    FailAllocations(skip, 1);
    EXPECT_EQ(UndoLogged(&fields), UndoResult::kNoMemory);
    FailAllocations(0, 0);
  }
  host::SetInterruptSignal(SIGINT);
  EXPECT_EQ(UndoLogged(&fields), UndoResult::kInterrupted);
  host::SetInterruptSignal(0);
  EXPECT_EQ(Users(), users);
  EXPECT_EQ(Log(), "");

  if (!FileSizeLimit::Available()) GTEST_SKIP() << "no file size limit here";
  {
    // The host refuses every write past the second record.
    FileSizeLimit limit(2ULL * 694);
    EXPECT_EQ(UndoLogged(&fields), UndoResult::kFailed);
  }
  EXPECT_EQ(Users(),
            NumberedRecords(1, 2, false) + users.substr(2 * kUserRecordSize));
  EXPECT_EQ(Log(), RestoreLine(1, "1 Elm St", "1 elm st") +
                       RestoreLine(2, "2 Elm St", "2 elm st"));
}

// The dry run: what Undo() would put back, and nothing written.
TEST_F(UndoTest, DryRunShowsWhatWouldBePutBackAndWritesNothing) {
  WriteBackup(NumberedRecords(1, 2, false));
  WriteUsers(NumberedRecords(1, 3, true));
  const std::vector<std::string> before = ListDir(data_);
  const std::string users = Users();
  EXPECT_EQ(UndoDryRun(3, /*lines_on_screen=*/true), UndoResult::kDone);
  EXPECT_EQ(ModelRow(0), "Processing user 2 of 2.");
  EXPECT_EQ(ModelRow(1), "Restoring user #1: 1 Elm St -> 1 elm st");
  EXPECT_EQ(ModelRow(2), "Restoring user #2: 2 Elm St -> 2 elm st");
  EXPECT_EQ(ModelRow(3),
            "Dry run: 2 users read, 2 fields would be put back, nothing "
            "written.");
  EXPECT_EQ(Users(), users);
  EXPECT_EQ(ListDir(data_), before);
  EXPECT_EQ(ListDir(logs_), std::vector<std::string>{".keep"});

  // A backup longer than the users counted cannot be theirs.
  EXPECT_EQ(UndoDryRun(1, true), UndoResult::kBackupUnfit);
  std::filesystem::remove(data_ + "USERS.DBK");
  EXPECT_EQ(UndoDryRun(3, true), UndoResult::kBackupUnfit);
  EXPECT_GT(clock_.Seconds(), 10);
}

}  // namespace
