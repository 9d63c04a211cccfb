#include "user_database_pass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "activity_log.h"
#include "config.h"
#include "datafile.h"
#include "host/console.h"
#include "host/memory.h"
#include "host/process.h"
#include "morven.h"
#include "print.h"
#include "support/board.h"
#include "support/fail_alloc.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/model_text.h"
#include "support/other_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "telegard.h"

namespace {

// Record k of a numbered board: an address1 to correct ("k elm st", or as
// corrected "k Elm St") and an address2 that keeps the rules.
std::string Numbered(long k, bool corrected) {
  return UserRecordBytes(
      std::to_string(k) + (corrected ? " Elm St" : " elm st"), "Bangor, ME");
}

// Records `first` to `last` of a numbered board.
std::string NumberedRecords(long first, long last, bool corrected) {
  std::string records;
  for (long k = first; k <= last; ++k) records += Numbered(k, corrected);
  return records;
}

// The change lines of records `first` to `last` of a numbered board.
std::string NumberedLines(long first, long last) {
  std::string lines;
  for (long k = first; k <= last; ++k) {
    lines += ChangeLine(k, std::to_string(k) + " elm st",
                        std::to_string(k) + " Elm St");
  }
  return lines;
}

class UserPassTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    dir_.Write("LOGS/.keep", "");
    UseConfig(ConfigBytes(0x0302, data_, logs_));
  }
  void WriteUsers(const std::string& bytes) {
    dir_.Write("DATA/USERS.DAT", bytes);
  }
  std::string Users() { return ReadFile(data_ + "USERS.DAT"); }
  std::string BackupBytes() { return ReadFile(data_ + "USERS.DBK"); }
  // The log as the pass leaves it (opened as StartLogging would, no header).
  void OpenLog() {
    ASSERT_NE(alog.OpenFile((logs_ + "MORVEN.LOG").c_str(), kOpenAppendShared,
                            kPermissionWritable),
              -1);
  }
  std::string Log() {
    alog.Close();
    return ReadFile(logs_ + "MORVEN.LOG");
  }
  // An empty log, opened.
  void OpenNewLog() {
    WriteFileBytes(logs_ + "MORVEN.LOG", "");
    OpenLog();
  }

  TempDir dir_;
  std::string data_ = dir_.path() + "/DATA/";
  std::string logs_ = dir_.path() + "/LOGS/";
};

TEST_F(UserPassTest, NumberOfUsersFromTheFileLength) {
  const struct {
    std::size_t length;
    long expected;
  } cases[] = {
      {0, 0}, {694, 1}, {695, -2}, {693, -2}, {std::size_t{694} * 250, 250}};
  for (const auto& c : cases) {
    WriteUsers(std::string(c.length, 'u'));
    EXPECT_EQ(NumberOfUsers(), c.expected) << c.length;
  }
  EXPECT_EQ(clock_.pauses(), 0);
}

TEST_F(UserPassTest, MissingUsersCannotBeCountedAfterTheWindow) {
  dir_.Write("DATA/.keep", "");
  EXPECT_EQ(NumberOfUsers(), -1);
  EXPECT_GT(clock_.Seconds(), 10);
}

TEST_F(UserPassTest, CorrectsOnlyTheLettersOfTheAddressFields) {
  const std::string before =
      UserRecordBytes("123 main street", "SPRINGFIELD, IL") +
      UserRecordBytes("123 Main St", "Apt. 4b") +
      UserRecordBytes("RR 2 BOX 19", "");
  WriteUsers(before);
  OpenLog();
  ASSERT_EQ(Correct(3), 0);
  const std::string after = Users();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(FieldOf(after.substr(0, 694), kAddress1Offset), "123 Main Street");
  EXPECT_EQ(FieldOf(after.substr(0, 694), kAddress2Offset), "Springfield, IL");
  EXPECT_EQ(after.substr(694, 694), before.substr(694, 694));
  EXPECT_EQ(FieldOf(after.substr(1388), kAddress1Offset), "Rr 2 Box 19");
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::size_t at = i % 694;
    const bool in_fields = at >= kAddress1Offset + 1 &&
                           at < kAddress2Offset + 31 && at != kAddress2Offset;
    if (!in_fields) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    } else if (after[i] != before[i]) {
      ASSERT_EQ(after[i] ^ before[i], 0x20) << i;
    }
  }
  EXPECT_EQ(Log(), ChangeLine(1, "123 main street", "123 Main Street") +
                       ChangeLine(1, "springfield, il", "Springfield, IL") +
                       ChangeLine(3, "rr 2 box 19", "Rr 2 Box 19") +
                       ChangeLine(3, "", ""));
}

TEST_F(UserPassTest, EmptyFieldLogsTwoSpacesAroundTheArrow) {
  WriteUsers(UserRecordBytes("", "Bangor, ME"));
  OpenLog();
  ASSERT_EQ(Correct(1), 0);
  EXPECT_EQ(Log(), "Processing user #1:  -> \r\n");
}

TEST_F(UserPassTest, FullAddress1LeavesAddress2Alone) {
  const std::string street = "123456789 123456789 123456 abc";  // 30
  ASSERT_EQ(street.size(), 30u);
  const std::string before = UserRecordBytes(street, "Portland, OR");
  WriteUsers(before);
  ASSERT_EQ(Correct(1), 0);
  const std::string after = Users();
  EXPECT_EQ(FieldOf(after, kAddress1Offset), "123456789 123456789 123456 Abc");
  EXPECT_EQ(after.substr(kAddress2Offset), before.substr(kAddress2Offset));
}

TEST_F(UserPassTest, DamagedLengthByteIsLeftAsItIs) {
  const std::string before = UserRecordBytes("abc", "Portland, OR", 0xC8);
  WriteUsers(before);
  OpenLog();
  ASSERT_EQ(Correct(1), 0);
  EXPECT_EQ(Users(), before);
  EXPECT_EQ(Log(), "");
}

TEST_F(UserPassTest, HeldFileIsResultTwoAfterTheWindow) {
  WriteUsers(UserRecordBytes("abc", "def"));
  DataFile holder;
  ASSERT_NE(holder.OpenFile((data_ + "USERS.DAT").c_str(), kOpenReadShared),
            -1);
  EXPECT_EQ(Correct(1), 2);
  EXPECT_GT(clock_.Seconds(), 10);
  holder.Close();
  EXPECT_EQ(Users(), UserRecordBytes("abc", "def"));
}

TEST_F(UserPassTest, NoMemoryIsResultOneBeforeTheFileIsOpened) {
  WriteUsers(UserRecordBytes("abc", "def"));
  FailAllocations(0, 1);
  EXPECT_EQ(Correct(1), 1);
  EXPECT_EQ(clock_.pauses(), 0);
  EXPECT_EQ(Users(), UserRecordBytes("abc", "def"));
}

TEST_F(UserPassTest, FileShrunkSinceTheCountStopsThePass) {
  WriteUsers(UserRecordBytes("abc", "def") + UserRecordBytes("ghi", "jkl") +
             UserRecordBytes("mno", "pqr"));
  ASSERT_EQ(NumberOfUsers(), 3);
  // Another program cuts the last record and a half between count and pass.
  const std::string shrunk = Users().substr(0, 694 + 300);
  WriteUsers(shrunk);
  OpenLog();
  EXPECT_EQ(Correct(3), 3);
  const std::string after = Users();
  ASSERT_EQ(after.size(), shrunk.size());
  EXPECT_EQ(FieldOf(after, kAddress1Offset), "Abc");
  EXPECT_EQ(after.substr(694), shrunk.substr(694));
  EXPECT_EQ(Log(), ChangeLine(1, "abc", "Abc") + ChangeLine(1, "def", "Def"));
  // The file was closed: it can be taken again at once.
  DataFile again;
  EXPECT_NE(again.OpenFile((data_ + "USERS.DAT").c_str(), kOpenUpdate), -1);
  again.Close();
}

TEST_F(UserPassTest, FailedWriteStopsThePassAndLogsNothingForThatRecord) {
  if (!FileSizeLimit::Available()) GTEST_SKIP() << "no file size limit here";
  const std::string before = UserRecordBytes("abc", "def") +
                             UserRecordBytes("ghi", "jkl") +
                             UserRecordBytes("mno", "pqr");
  WriteUsers(before);
  OpenLog();
  {
    // The host refuses every write past the second record.
    FileSizeLimit limit(2ULL * 694);
    EXPECT_EQ(Correct(3), 3);
  }
  const std::string after = Users();
  EXPECT_EQ(FieldOf(after.substr(694), kAddress1Offset), "Ghi");
  EXPECT_EQ(after.substr(1388), before.substr(1388));
  EXPECT_EQ(Log(), ChangeLine(1, "abc", "Abc") + ChangeLine(1, "def", "Def") +
                       ChangeLine(2, "ghi", "Ghi") +
                       ChangeLine(2, "jkl", "Jkl"));
}

TEST_F(UserPassTest, FailedPassEndsTheRunWith109) {
  WriteUsers(UserRecordBytes("abc", "def"));
  OpenLog();
  alog.Writes("header%c%c", 13, 10);
  const int code = ExitCodeOf([] { ShutDown(kExitCorruptUsers + Correct(2)); });
  EXPECT_EQ(code, 109);
  EXPECT_EQ(ReadFile(logs_ + "MORVEN.LOG"),
            "header\r\n" + ChangeLine(1, "abc", "Abc") +
                ChangeLine(1, "def", "Def") + "Error #109.\r\n");
}

// A completed pass closes with where its changes are logged, or, when the
// log was never opened or lost a line to a full disk, with a warning that
// they could not be; the directory comes from CONFIG.TG, "@" and all.
TEST_F(UserPassTest, ClosingLineSaysWhetherTheChangesAreLogged) {
  dir_.Write("L@GS/.keep", "");
  ScopedCwd cwd(dir_.path());
  UseConfig(ConfigBytes(0x0302, "DATA/", "L@GS/"));
  const std::string old_log(1400, 'x');  // past USERS.DAT's 1388 bytes
  const std::string first =
      ChangeLine(1, "abc", "Abc") + ChangeLine(1, "def", "Def");
  const std::string warning =
      "WARNING: Changes could not be logged in L@GS/MORVEN.LOG.";
  const struct {
    bool open_log;
    unsigned long long disk;  // bytes a file may reach
    std::string line;
    std::string log;
  } cases[] = {
      {true, kNoFileSizeLimit, "Changes logged in L@GS/MORVEN.LOG",
       old_log + first + ChangeLine(2, "ghi", "Ghi")},
      {false, kNoFileSizeLimit, warning, old_log},
      {true, old_log.size() + first.size() + 5, warning, old_log + first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A host without file size limits runs the cases of a disk with room.
    if (c.disk != kNoFileSizeLimit && !FileSizeLimit::Available()) continue;
    WriteUsers(UserRecordBytes("abc", "def") + UserRecordBytes("ghi", "Jkl"));
    WriteFileBytes("L@GS/MORVEN.LOG", old_log);
    if (c.open_log) {
      ASSERT_NE(alog.OpenFile("L@GS/MORVEN.LOG", kOpenAppendShared,
                              kPermissionWritable),
                -1);
    }
    host::ResetScreen();
    {
      FileSizeLimit disk(c.disk);
      ASSERT_EQ(Correct(2), 0);
    }
    EXPECT_EQ(FieldOf(Users().substr(694), kAddress1Offset), "Ghi");
    EXPECT_EQ(ModelRow(1), c.line);
    EXPECT_EQ(ModelRow(2), "Done!");
    EXPECT_EQ(host::Screen().Bells(), 0);
    StopLogging();
    EXPECT_EQ(ReadFile("L@GS/MORVEN.LOG"), c.log);
  }
  host::ResetScreen();
}

// A signal that has asked the run to stop before the pass or the backup
// begins: the pass stops before its first record (result 4) and lets go of
// USERS.DAT; the backup makes no copy and leaves nothing beside the old one.
TEST_F(UserPassTest, StopSignalStopsThePassAndTheBackup) {
  const std::string before = UserRecordBytes("abc", "def");
  WriteUsers(before);
  WriteFileBytes(data_ + "USERS.DBK", "an old backup");
  OpenLog();
  host::SetInterruptSignal(SIGINT);
  EXPECT_EQ(Correct(1), 4);
  EXPECT_EQ(::Backup(), kBackupFailed);
  host::SetInterruptSignal(0);
  EXPECT_EQ(Users(), before);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(BackupBytes(), "an old backup");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
  DataFile again;
  EXPECT_NE(again.OpenFile((data_ + "USERS.DAT").c_str(), kOpenUpdate), -1);
  again.Close();
}

// The pass reads 94 records at a time: boards of one record, of a block and
// on either side of it, of neither; and boards shorter than their count, cut
// in the middle of a block and at its end. A record not read whole is never
// written, and the progress line stops at it.
TEST_F(UserPassTest, BoardsOfEverySizeAgainstTheBlock) {
  const struct {
    long users;       // as counted
    long records;     // whole records in the file
    std::size_t cut;  // bytes of a record after them
    int result;
  } cases[] = {{1, 1, 0, 0},   {93, 93, 0, 0},   {94, 94, 0, 0},
               {95, 95, 0, 0}, {193, 193, 0, 0}, {193, 150, 300, 3},
               {193, 94, 0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.users << " users, " << c.records
                                    << " records and " << c.cut << " bytes");
    const std::string cut = Numbered(c.records + 1, false).substr(0, c.cut);
    WriteUsers(NumberedRecords(1, c.records, false) + cut);
    OpenNewLog();
    host::ResetScreen();
    EXPECT_EQ(Correct(c.users), c.result);
    EXPECT_EQ(Users(), NumberedRecords(1, c.records, true) + cut);
    EXPECT_EQ(Log(), NumberedLines(1, c.records));
    const long shown = c.result == 0 ? c.users : c.records + 1;
    EXPECT_EQ(ModelRow(0), "Processing user " + std::to_string(shown) + " of " +
                               std::to_string(c.users) + ".");
  }
  host::ResetScreen();
}

// A clean board is only read: not a byte of USERS.DAT is written, so its
// modification time stays as it was.
TEST_F(UserPassTest, CleanBoardIsOnlyRead) {
  WriteUsers(NumberedRecords(1, 200, true));
  const std::filesystem::path users = data_ + "USERS.DAT";
  const auto long_ago =
      std::filesystem::last_write_time(users) - std::chrono::hours(24 * 365);
  std::filesystem::last_write_time(users, long_ago);
  OpenLog();
  ASSERT_EQ(Correct(200), 0);
  EXPECT_EQ(Users(), NumberedRecords(1, 200, true));
  EXPECT_EQ(std::filesystem::last_write_time(users), long_ago);
  EXPECT_EQ(Log(), "");
}

// Only records whose bytes change are written, even when the rules report a
// field (an empty one, one without letters) and log it as it was: with every
// write past the first record refused, the pass still completes.
TEST_F(UserPassTest, OnlyChangedRecordsAreWritten) {
  if (!FileSizeLimit::Available()) GTEST_SKIP() << "no file size limit here";
  const std::string kept = UserRecordBytes("1 Elm St", "Bangor, ME") +
                           UserRecordBytes("", "12345") +
                           UserRecordBytes("2 Elm St", "Bangor, ME");
  WriteUsers(UserRecordBytes("abc", "Def") + kept);
  OpenLog();
  {
    FileSizeLimit limit(694);
    EXPECT_EQ(Correct(4), 0);
  }
  EXPECT_EQ(Users(), UserRecordBytes("Abc", "Def") + kept);
  EXPECT_EQ(Log(), ChangeLine(1, "abc", "Abc") + ChangeLine(3, "", "") +
                       ChangeLine(3, "12345", "12345"));
}

// Two blocks, every third record already right, so that the changed ones go
// out two at a time; every write past record 40 is refused, in the middle
// of the first block and of the write of records 40 and 41.
TEST_F(UserPassTest, WriteFailingInABlockKeepsWhatWasWrittenAndLogged) {
  if (!FileSizeLimit::Available()) GTEST_SKIP() << "no file size limit here";
  std::string before, expected, lines;
  for (long k = 1; k <= 150; ++k) {
    const bool right = k % 3 == 0;
    before += Numbered(k, right);
    expected += Numbered(k, right || k <= 40);
    if (!right && k <= 40) lines += NumberedLines(k, k);
  }
  WriteUsers(before);
  OpenLog();
  {
    FileSizeLimit limit(40ULL * 694);
    EXPECT_EQ(Correct(150), 3);
  }
  EXPECT_EQ(Users(), expected);
  EXPECT_EQ(Log(), lines);
}

// The pass composes its progress line itself, once per block: it must draw
// exactly what ColorPrint draws of the formatted line.
TEST_F(UserPassTest, ProgressLineIsTheFormattedOne) {
  for (const long users : {1L, 10L, 105L}) {
    SCOPED_TRACE(users);
    std::string records;
    for (long k = 0; k < users; ++k) {
      records += UserRecordBytes("1 Elm St", "Bangor, ME");
    }
    WriteUsers(records);
    host::ResetScreen();
    ASSERT_EQ(Correct(users), 0);
    const host::PcScreen pass = host::Screen();
    host::ResetScreen();
    ColorPrint().Print("%c@%cProcessing user @%c%ld @%cof @%c%ld@%c.", 13, 14,
                       10, users, 14, 10, users, 14);
    const host::PcScreen& formatted = host::Screen();
    for (int column = 0; column < host::kScreenColumns; ++column) {
      const host::Cell& want = formatted.At(0, column);
      const host::Cell& got = pass.At(0, column);
      ASSERT_EQ(got.drawn, want.drawn) << column;
      ASSERT_EQ(got.glyph, want.glyph) << column;
      ASSERT_EQ(got.attribute, want.attribute) << column;
    }
  }
  host::ResetScreen();
}

TEST_F(UserPassTest, BackupCopiesTheFileAsItWas) {
  const std::string before = UserRecordBytes("abc", "def");
  WriteUsers(before);
  WriteFileBytes(data_ + "USERS.DBK", "an old backup");
  dir_.Write("DATA/.morven-USERS.DBK-x1Y2z3", "a killed run's part copy");
  EXPECT_EQ(::Backup(), kBackupMade);
  EXPECT_EQ(BackupBytes(), before);
  EXPECT_EQ(clock_.pauses(), 0);
  // Nothing is left beside it, not even what an earlier run left.
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// The backup's open waits as every open does; one that fails within the
// window has written nothing.
TEST_F(UserPassTest, BackupOfAMissingOrHeldFileFailsAfterTheWindow) {
  dir_.Write("DATA/USERS.DBK", "an old backup");
  EXPECT_EQ(::Backup(), kBackupUsersNotOpened);
  EXPECT_EQ(clock_.Seconds(), 11);
  EXPECT_EQ(BackupBytes(), "an old backup");

  WriteUsers(UserRecordBytes("abc", "def"));
  DataFile holder;
  ASSERT_NE(holder.OpenFile((data_ + "USERS.DAT").c_str(), kOpenUpdate), -1);
  EXPECT_EQ(::Backup(), kBackupUsersNotOpened);
  holder.Close();
  EXPECT_EQ(clock_.Seconds(), 22);
  EXPECT_EQ(BackupBytes(), "an old backup");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

TEST_F(UserPassTest, BackupThatCannotBeWrittenWholeLeavesNoPartialFile) {
  if (!FileSizeLimit::Available()) GTEST_SKIP() << "no file size limit here";
  WriteUsers(std::string(std::size_t{694} * 20, 'u'));
  dir_.Write("DATA/USERS.DBK", "an old backup");
  {
    FileSizeLimit limit(4096);  // the disk fills up during the copy
    EXPECT_EQ(::Backup(), kBackupFailed);
  }
  EXPECT_EQ(BackupBytes(), "an old backup");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

TEST_F(UserPassTest, BackupThatCannotBePutInPlaceLeavesWhatWasThere) {
  WriteUsers(UserRecordBytes("abc", "def"));
  dir_.Write("DATA/USERS.DBK/OLD", "kept");  // USERS.DBK a directory
  EXPECT_EQ(::Backup(), kBackupFailed);
  EXPECT_EQ(ListDir(data_ + "USERS.DBK"), std::vector<std::string>{"OLD"});
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// A data directory the run may read but not write: the copy has nowhere to
// go. (Run as nobody, since the superuser may write anywhere.)
TEST_F(UserPassTest, BackupIntoADirectoryThatCannotBeWrittenFails) {
  WriteUsers(UserRecordBytes("abc", "def"));
  dir_.Write("DATA/USERS.DBK", "an old backup");
  namespace fs = std::filesystem;
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::permissions(data_, fs::perms(0555));
  const char result =
      RunAsNobody([] { return static_cast<char>('0' + ::Backup()); });
  fs::permissions(data_, fs::perms(0755));
  if (result == 'S') GTEST_SKIP() << "cannot give up the superuser";
  EXPECT_EQ(result, '0' + kBackupFailed);
  EXPECT_EQ(BackupBytes(), "an old backup");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// A dry run whose standard output is the screen: the progress line, then
// the lines, then the summary, each on a row of its own. Text from the file
// prints as itself ("@" is no markup) except the bytes the screen would act
// on (bell, CR): the bell never sounds. The lines come from a second reading
// across a block's end: the second block's are there.
TEST_F(UserPassTest, DryRunShowsItsLinesBelowTheProgressLine) {
  WriteUsers(NumberedRecords(1, 94, true) +
             UserRecordBytes("a@b\ac\rd", "Bangor, ME") +
             UserRecordBytes("abc", "def"));
  const std::string before = Users();
  host::ResetScreen();
  EXPECT_EQ(DryRun(96, /*lines_on_screen=*/true), 0);
  EXPECT_EQ(ModelRow(0), "Processing user 96 of 96.");
  EXPECT_EQ(ModelRow(1), "Processing user #95: a@b?c?d -> A@b?c?d");
  EXPECT_EQ(ModelRow(2), "Processing user #96: abc -> Abc");
  EXPECT_EQ(ModelRow(3), "Processing user #96: def -> Def");
  EXPECT_EQ(ModelRow(4),
            "Dry run: 96 users read, 3 fields would change, nothing written.");
  EXPECT_EQ(host::Screen().At(1, 0).attribute, 0x07);
  EXPECT_EQ(host::Screen().At(4, 0).attribute, 0x0E);
  EXPECT_EQ(host::Screen().CursorRow(), 5);
  EXPECT_EQ(host::Screen().Bells(), 0);
  EXPECT_EQ(Users(), before);
  EXPECT_EQ(ListDir(data_), std::vector<std::string>{"USERS.DAT"});
  EXPECT_EQ(ListDir(logs_), std::vector<std::string>{".keep"});
  host::ResetScreen();
}

// A dry run only reads: it shares USERS.DAT with a reader (where the pass
// would wait it out), and waits out a writer's hold like the count. Its
// failures keep the pass's numbers and write nothing.
TEST_F(UserPassTest, DryRunReadsOnlyAndFailsAsThePassDoes) {
  const std::string before =
      UserRecordBytes("abc", "def") + UserRecordBytes("ghi", "jkl");
  WriteUsers(before);
  {
    DataFile reader;
    ASSERT_NE(reader.OpenFile((data_ + "USERS.DAT").c_str(), kOpenReadShared),
              -1);
    EXPECT_EQ(DryRun(2, true), 0);
    EXPECT_EQ(clock_.pauses(), 0);
    reader.Close();
  }
  {
    DataFile writer;
    ASSERT_NE(writer.OpenFile((data_ + "USERS.DAT").c_str(), kOpenUpdate), -1);
    EXPECT_EQ(DryRun(2, true), 2);
    EXPECT_GT(clock_.Seconds(), 10);
    writer.Close();
  }
  FailAllocations(0, 1);
  EXPECT_EQ(DryRun(2, true), 1);
  FailAllocations(0, 0);
  EXPECT_EQ(DryRun(3, true), 3);  // counted 3, only 2 there
  host::SetInterruptSignal(SIGTERM);
  EXPECT_EQ(DryRun(2, true), 4);
  host::SetInterruptSignal(0);
  EXPECT_EQ(Users(), before);
  EXPECT_EQ(ListDir(data_), std::vector<std::string>{"USERS.DAT"});
  host::ResetScreen();
}

}  // namespace

namespace {

// Between the backup and the pass nobody is kept from USERS.DAT. The pass
// holds it shut before it writes a record, and when the board wrote in
// between, it copies the file again as it now holds it.
class BackupAndPassTest : public UserPassTest {
 protected:
  // The board writes USERS.DAT after the backup: new bytes, the same
  // length, and a modification time of its own.
  void BoardWrites(const std::string& bytes) {
    const auto path = std::filesystem::path(data_ + "USERS.DAT");
    const auto before = std::filesystem::last_write_time(path);
    WriteUsers(bytes);
    std::filesystem::last_write_time(path, before + std::chrono::seconds(2));
  }
  const std::string backed_ = UserRecordBytes("1 elm st", "Springfield, IL");
  const std::string written_ = UserRecordBytes("2 oak st", "Springfield, IL");
};

TEST_F(BackupAndPassTest, FileWrittenSinceTheBackupIsCopiedAgain) {
  WriteUsers(backed_);
  ASSERT_EQ(::Backup(), kBackupMade);
  BoardWrites(written_);
  OpenNewLog();
  EXPECT_EQ(Correct(1), 0);
  EXPECT_EQ(BackupBytes(), written_);
  EXPECT_EQ(FieldOf(Users(), kAddress1Offset), "2 Oak St");
  EXPECT_EQ(Log(), ChangeLine(1, "2 oak st", "2 Oak St"));
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

TEST_F(BackupAndPassTest, UnchangedFileIsNotCopiedTwice) {
  WriteUsers(backed_);
  ASSERT_EQ(::Backup(), kBackupMade);
  WriteFileBytes(data_ + "USERS.DBK", "the backup, marked");
  EXPECT_EQ(Correct(1), 0);
  EXPECT_EQ(BackupBytes(), "the backup, marked");
}

TEST_F(BackupAndPassTest, SecondCopyThatFailsWritesNothing) {
  WriteUsers(backed_);
  ASSERT_EQ(::Backup(), kBackupMade);
  BoardWrites(written_);
  std::filesystem::remove(data_ + "USERS.DBK");
  dir_.Write("DATA/USERS.DBK/OLD", "kept");  // cannot be replaced now
  OpenNewLog();
  EXPECT_EQ(Correct(1), 5);
  EXPECT_EQ(Users(), written_);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

}  // namespace
