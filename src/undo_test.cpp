#include "undo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "host/process.h"
#include "host/testing.h"
#include "screen/console.h"
#include "support/data_dir_fixture.h"
#include "support/fail_alloc.h"
#include "support/failing_device.h"
#include "support/file_size_limit.h"
#include "support/model_text.h"
#include "telegard.h"

namespace {

// A record of the user `name` with the two address fields.
std::string Named(const std::string& name, const std::string& address1,
                  const std::string& address2) {
  return WithUserName(UserRecordBytes(address1, address2), name);
}

std::string Repeated(const std::string& record, int times) {
  std::string records;
  for (int i = 0; i < times; ++i) records += record;
  return records;
}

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
  const std::string backup =
      Named("ANNA", "RR 2 BOX 19", "bangor, me") +
      Named("BOB", "123 Main St", "Apt. 4b") +
      Named("CARL", "po box 5", "portland, or") +
      WithUserName(UserRecordBytes("abc", "", 0xC8), "DORA");
  WriteBackup(backup);
  std::string users = Named("ANNA", "Rr 2 Box 19", "Bangor, ME") +
                      Named("BOB", "123 Main St", "Apt. 4b") +
                      Named("CARL", "PO Box 5", "Portland, Or") +
                      WithUserName(UserRecordBytes("abc", "", 0xC8), "DORA");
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
// are.
TEST_F(UndoTest, RecordsBeyondTheBackupStayAsTheyAre) {
  WriteBackup(NumberedRecords(1, 2, false));
  // The third "signed up" with the text a run would have put back.
  const std::string users = NumberedRecords(1, 3, true);
  WriteUsers(users);
  long fields = -1;
  ASSERT_EQ(UndoLogged(&fields), UndoResult::kDone);
  EXPECT_EQ(fields, 2);
  EXPECT_EQ(Users(),
            NumberedRecords(1, 2, false) + users.substr(2 * kUserRecordSize));
  Log();
}

// A USERS.DBK that is missing, held, or cannot be the backup of USERS.DAT:
// nothing is written, USERS.DAT is let go, and the reason is told.
TEST_F(UndoTest, BackupThatCannotBeUndoneFromWritesNothing) {
  const std::string users = NumberedRecords(1, 2, true);
  enum class Make { kNone, kBytes, kHeld, kLinkToUndoBackup };
  const struct {
    const char* what;
    Make make;
    std::size_t length;
    UnfitBackup why;
    bool waits;  // its open waits out the retry window
  } cases[] = {
      {"missing", Make::kNone, 0, UnfitBackup::kMissing, true},
      {"held by another program", Make::kHeld, 694, UnfitBackup::kHeld, true},
      {"not a whole number of records", Make::kBytes, 694 + 1,
       UnfitBackup::kNotWhole, false},
      {"empty", Make::kBytes, 0, UnfitBackup::kEmpty, false},
      {"USERS.UBK under a second name", Make::kLinkToUndoBackup, 694,
       UnfitBackup::kIsUndoBackup, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(data_ + "USERS.DBK");
    std::filesystem::remove(data_ + "USERS.UBK");
    const std::string bytes =
        (NumberedRecords(1, 3, false) + "x").substr(0, c.length);
    if (c.make == Make::kLinkToUndoBackup) {
      dir_.Write("DATA/USERS.UBK", bytes);
      std::filesystem::create_hard_link(data_ + "USERS.UBK",
                                        data_ + "USERS.DBK");
    } else if (c.make != Make::kNone) {
      WriteBackup(bytes);
    }
    DataFile holder;
    if (c.make == Make::kHeld) {
      ASSERT_NE(holder.OpenFile((data_ + "USERS.DBK").c_str(), kOpenUpdate),
                -1);
    }
    WriteUsers(users);
    const double started = clock_.Seconds();
    OpenNewLog();
    UndoSource source;
    EXPECT_EQ(source.Prepare(), UndoResult::kBackupUnfit);
    EXPECT_EQ(source.unfit(), c.why);
    source.Close();
    holder.Close();
    EXPECT_EQ(clock_.Seconds() - started > 10, c.waits);
    EXPECT_EQ(Users(), users);
    EXPECT_EQ(Log(), "");
    DataFile board;
    EXPECT_NE(board.OpenFile((data_ + "USERS.DAT").c_str(), kOpenUpdate), -1);
    board.Close();
  }
}

// The board moved its users after the run: each user's fields are put back
// into the record that holds that user now, and none into another user's
// record that stands where the user stood.
TEST_F(UndoTest, FollowsEachUserToWhereTheBoardMovedIt) {
  // The backup, as the run found them: each user's address1 to correct.
  const std::string anna = Named("ANNA", "1 elm st", "Bangor, ME");
  const std::string bob = Named("BOB", "2 elm st", "Bangor, ME");
  const std::string carl = Named("CARL", "3 elm st", "Bangor, ME");
  const std::string dora = Named("DORA", "4 elm st", "Bangor, ME");
  const std::string backup = anna + bob + carl + dora;
  // As the run left them, and a new user whose address is what a run would
  // have made of BOB's (so that only the name tells them apart).
  const std::string anna_now = Named("ANNA", "1 Elm St", "Bangor, ME");
  const std::string bob_now = Named("BOB", "2 Elm St", "Bangor, ME");
  const std::string carl_now = Named("CARL", "3 Elm St", "Bangor, ME");
  const std::string dora_now = Named("DORA", "4 Elm St", "Bangor, ME");
  const std::string eve = Named("EVE", "2 Elm St", "Bangor, ME");
  const struct {
    const char* what;
    std::string users;
    std::string expected;
    std::string lines;
    long followed;
    long unpaired;
  } cases[] = {
      {"packed: BOB deleted and the gap closed", anna_now + carl_now + dora_now,
       anna + carl + dora,
       RestoreLine(1, "1 Elm St", "1 elm st") +
           RestoreLine(2, "3 Elm St", "3 elm st") +
           RestoreLine(3, "4 Elm St", "4 elm st"),
       2, 1},
      {"sorted anew", dora_now + carl_now + bob_now + anna_now,
       dora + carl + bob + anna,
       RestoreLine(1, "4 Elm St", "4 elm st") +
           RestoreLine(2, "3 Elm St", "3 elm st") +
           RestoreLine(3, "2 Elm St", "2 elm st") +
           RestoreLine(4, "1 Elm St", "1 elm st"),
       4, 0},
      {"BOB's slot given to a new user", anna_now + eve + carl_now + dora_now,
       anna + eve + carl + dora,
       RestoreLine(1, "1 Elm St", "1 elm st") +
           RestoreLine(3, "3 Elm St", "3 elm st") +
           RestoreLine(4, "4 Elm St", "4 elm st"),
       0, 1},
      {"BOB moved to the end of a file grown since",
       anna_now + eve + carl_now + dora_now + bob_now,
       anna + eve + carl + dora + bob,
       RestoreLine(1, "1 Elm St", "1 elm st") +
           RestoreLine(3, "3 Elm St", "3 elm st") +
           RestoreLine(4, "4 Elm St", "4 elm st") +
           RestoreLine(5, "2 Elm St", "2 elm st"),
       1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBackup(backup);
    WriteUsers(c.users);
    OpenNewLog();
    UndoSource source;
    ASSERT_EQ(source.Prepare(), UndoResult::kDone);
    EXPECT_EQ(source.followed(), c.followed);
    EXPECT_EQ(source.unpaired(), c.unpaired);
    EXPECT_TRUE(source.MayPutBack());
    long fields = -1;
    ASSERT_EQ(source.PutBack(&fields), UndoResult::kDone);
    source.Close();
    EXPECT_EQ(Users(), c.expected);
    EXPECT_EQ(Log(), c.lines);
    EXPECT_EQ(fields, static_cast<long>(
                          std::count(c.lines.begin(), c.lines.end(), '\n')));
  }
}

// A name that stands in two records of either file is no one user's:
// nothing is put back into any record that holds it; the other users are
// put back as ever, in place or moved.
TEST_F(UndoTest, NameFoundMoreThanOncePutsNothingBackForIt) {
  const std::string anna = Named("ANNA", "1 elm st", "Bangor, ME");
  const std::string bob = Named("BOB", "2 elm st", "Bangor, ME");
  const std::string carl = Named("CARL", "3 elm st", "Bangor, ME");
  const std::string anna_now = Named("ANNA", "1 Elm St", "Bangor, ME");
  const std::string bob_now = Named("BOB", "2 Elm St", "Bangor, ME");
  const std::string carl_now = Named("CARL", "3 Elm St", "Bangor, ME");
  const std::string bob_again = Named("BOB", "9 Elm St", "Bangor, ME");
  const struct {
    const char* what;
    std::string backup;
    std::string users;
    std::string expected;
    long unpaired;
  } cases[] = {
      {"twice in USERS.DAT, one in place", anna + bob + carl,
       anna_now + bob_now + carl_now + bob_again,
       anna + bob_now + carl + bob_again, 1},
      {"twice in USERS.DAT, both moved", anna + bob + carl,
       bob_now + anna_now + carl_now + bob_again,
       bob_now + anna + carl + bob_again, 1},
      {"ten times in USERS.DAT", anna + bob + carl,
       anna_now + bob_now + carl_now + Repeated(bob_again, 9),
       anna + bob_now + carl + Repeated(bob_again, 9), 1},
      {"twice in USERS.DBK", anna + bob + carl + bob,
       anna_now + bob_now + carl_now, anna + bob_now + carl, 2},
      {"twice in USERS.DBK, moved", anna + bob + carl + bob,
       carl_now + anna_now + bob_now, carl + anna + bob_now, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBackup(c.backup);
    WriteUsers(c.users);
    OpenNewLog();
    UndoSource source;
    ASSERT_EQ(source.Prepare(), UndoResult::kDone);
    EXPECT_EQ(source.unpaired(), c.unpaired);
    long fields = -1;
    ASSERT_EQ(source.PutBack(&fields), UndoResult::kDone);
    source.Close();
    EXPECT_EQ(fields, 2);
    EXPECT_EQ(Users(), c.expected);
    Log();
  }
}

// The undo's other failures are the pass's, with the same promises.
TEST_F(UndoTest, FailsAsThePassDoes) {
  WriteBackup(NumberedRecords(1, 3, false));
  const std::string users = NumberedRecords(1, 3, true);
  WriteUsers(users);
  // An undo that never holds USERS.DAT keeps the last undo's backup.
  WriteFileBytes(data_ + "USERS.UBK", "the last undo's backup");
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
  EXPECT_EQ(ReadFile(data_ + "USERS.UBK"), "the last undo's backup");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK", "USERS.UBK"}));

  {
    // The device takes only the first two records of the write of all
    // three (a file size limit would fail the copy to USERS.UBK first).
    FailingDevice device;
    device.CutWriteAt(0, 2 * 694);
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
  EXPECT_EQ(ModelRow(0), "Processing user 3 of 3.");
  EXPECT_EQ(ModelRow(1), "Restoring user #1: 1 Elm St -> 1 elm st");
  EXPECT_EQ(ModelRow(2), "Restoring user #2: 2 Elm St -> 2 elm st");
  EXPECT_EQ(ModelRow(3),
            "Dry run: 3 users read, 2 fields would be put back, nothing "
            "written.");
  EXPECT_EQ(Users(), users);
  EXPECT_EQ(ListDir(data_), before);
  EXPECT_EQ(ListDir(logs_), std::vector<std::string>{".keep"});

  std::filesystem::remove(data_ + "USERS.DBK");
  EXPECT_EQ(UndoDryRun(3, true), UndoResult::kBackupUnfit);
  EXPECT_GT(clock_.Seconds(), 10);
}

}  // namespace
