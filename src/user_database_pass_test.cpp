#include "user_database_pass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "activity_log.h"
#include "backup.h"
#include "board_files.h"
#include "host/file.h"
#include "host/process.h"
#include "host/testing.h"
#include "morven.h"
#include "print.h"
#include "screen/console.h"
#include "support/data_dir_fixture.h"
#include "support/fail_alloc.h"
#include "support/failing_device.h"
#include "support/file_size_limit.h"
#include "support/model_text.h"
#include "support/no_lease.h"
#include "support/scoped_env.h"

namespace {

class UserPassTest : public DataDirTest {
 protected:
  // Correct()'s pass over USERS.DAT held with no backup made: for a file
  // that is no backup's and for a device that would fail the backup's copy
  // first (a file size limit, a flush that fails).
  CorrectResult CorrectWithoutBackup(long users, long* cut_user = nullptr) {
    const BlockBuffer buffer;
    DataFile users_file;
    char path[kPathBufferSize];
    if (!OpenUsers(users_file, kOpenUpdate, path)) {
      return CorrectResult::kNotOpened;
    }
    return CorrectHeld(users_file, path, buffer, users, cut_user);
  }
};

TEST_F(UserPassTest, CorrectsOnlyTheLettersOfTheAddressFields) {
  const std::string before =
      UserRecordBytes("123 main street", "SPRINGFIELD, IL") +
      UserRecordBytes("123 Main St", "Apt. 4b") +
      UserRecordBytes("RR 2 BOX 19", "");
  WriteUsers(before);
  OpenLog();
  ASSERT_EQ(Correct(3), CorrectResult::kDone);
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
  ASSERT_EQ(Correct(1), CorrectResult::kDone);
  EXPECT_EQ(Log(), "Processing user #1:  -> \r\n");
}

TEST_F(UserPassTest, FullAddress1LeavesAddress2Alone) {
  const std::string street = "123456789 123456789 123456 abc";  // 30
  ASSERT_EQ(street.size(), 30u);
  const std::string before = UserRecordBytes(street, "Portland, OR");
  WriteUsers(before);
  ASSERT_EQ(Correct(1), CorrectResult::kDone);
  const std::string after = Users();
  EXPECT_EQ(FieldOf(after, kAddress1Offset), "123456789 123456789 123456 Abc");
  EXPECT_EQ(after.substr(kAddress2Offset), before.substr(kAddress2Offset));
}

TEST_F(UserPassTest, DamagedLengthByteIsLeftAsItIs) {
  const std::string before = UserRecordBytes("abc", "Portland, OR", 0xC8);
  WriteUsers(before);
  OpenLog();
  ASSERT_EQ(Correct(1), CorrectResult::kDone);
  EXPECT_EQ(Users(), before);
  EXPECT_EQ(Log(), "");
}

TEST_F(UserPassTest, HeldFileIsNotOpenedAfterTheWindow) {
  WriteUsers(UserRecordBytes("abc", "def"));
  DataFile holder;
  ASSERT_NE(holder.OpenFile((data_ + "USERS.DAT").c_str(), kOpenReadShared),
            -1);
  EXPECT_EQ(Correct(1), CorrectResult::kNotOpened);
  EXPECT_GT(clock_.Seconds(), 10);
  holder.Close();
  EXPECT_EQ(Users(), UserRecordBytes("abc", "def"));
}

TEST_F(UserPassTest, NoMemoryEndsThePassBeforeTheFileIsOpened) {
  WriteUsers(UserRecordBytes("abc", "def"));
  FailAllocations(0, 1);
  EXPECT_EQ(Correct(1), CorrectResult::kNoMemory);
  EXPECT_EQ(clock_.pauses(), 0);
  EXPECT_EQ(Users(), UserRecordBytes("abc", "def"));
}

TEST_F(UserPassTest, FileShrunkSinceTheCountStopsThePass) {
  WriteUsers(UserRecordBytes("abc", "def") + UserRecordBytes("ghi", "jkl") +
             UserRecordBytes("mno", "pqr"));
  ASSERT_EQ(NumberOfUsers().users, 3);
  // Another program cuts the last record and a half between count and pass.
  const std::string shrunk = Users().substr(0, 694 + 300);
  WriteUsers(shrunk);
  OpenLog();
  EXPECT_EQ(CorrectWithoutBackup(3), CorrectResult::kFailed);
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
    EXPECT_EQ(CorrectWithoutBackup(3), CorrectResult::kFailed);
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
  const int code = ExitCodeOf([] { ShutDown(ExitCodeFor(Correct(2))); });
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
      ASSERT_EQ(Correct(2), CorrectResult::kDone);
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
// begins: the pass stops before its first record (interrupted) and lets go of
// USERS.DAT; the backup makes no copy and leaves nothing beside the old one.
TEST_F(UserPassTest, StopSignalStopsThePassAndTheBackup) {
  const std::string before = UserRecordBytes("abc", "def");
  WriteUsers(before);
  WriteFileBytes(data_ + "USERS.DBK", "an old backup");
  OpenLog();
  host::SetInterruptSignal(SIGINT);
  EXPECT_EQ(Correct(1), CorrectResult::kInterrupted);
  EXPECT_EQ(BackUpHeld(), BackupResult::kFailed);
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
    CorrectResult result;
  } cases[] = {{1, 1, 0, CorrectResult::kDone},
               {93, 93, 0, CorrectResult::kDone},
               {94, 94, 0, CorrectResult::kDone},
               {95, 95, 0, CorrectResult::kDone},
               {193, 193, 0, CorrectResult::kDone},
               {193, 150, 300, CorrectResult::kFailed},
               {193, 94, 0, CorrectResult::kFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.users << " users, " << c.records
                                    << " records and " << c.cut << " bytes");
    const std::string cut = Numbered(c.records + 1, false).substr(0, c.cut);
    WriteUsers(NumberedRecords(1, c.records, false) + cut);
    OpenNewLog();
    host::ResetScreen();
    EXPECT_EQ(CorrectWithoutBackup(c.users), c.result);
    EXPECT_EQ(Users(), NumberedRecords(1, c.records, true) + cut);
    EXPECT_EQ(Log(), NumberedLines(1, c.records));
    const long shown =
        c.result == CorrectResult::kDone ? c.users : c.records + 1;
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
  ASSERT_EQ(Correct(200), CorrectResult::kDone);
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
    EXPECT_EQ(CorrectWithoutBackup(4), CorrectResult::kDone);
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
    EXPECT_EQ(CorrectWithoutBackup(150), CorrectResult::kFailed);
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
    ASSERT_EQ(Correct(users), CorrectResult::kDone);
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

// A write cut short inside a record (a full disk, a file size limit) leaves
// that record as it was read: cut before its address fields, in them, or
// after them. The records before it are corrected and logged.
TEST_F(UserPassTest, RecordCutByAWriteIsPutBackAsItWasRead) {
  if (!FileSizeLimit::Available()) GTEST_SKIP() << "no file size limit here";
  const std::string before = UserRecordBytes("abc", "def") +
                             UserRecordBytes("ghi", "jkl") +
                             UserRecordBytes("mno", "pqr");
  for (const unsigned long long cut : {50ULL, 100ULL, 200ULL}) {
    SCOPED_TRACE(cut);
    WriteUsers(before);
    OpenNewLog();
    {
      FileSizeLimit limit(694 + cut);  // inside the write of records 1 to 3
      long cut_user = 0;
      EXPECT_EQ(CorrectWithoutBackup(3, &cut_user), CorrectResult::kFailed);
      EXPECT_EQ(cut_user, 0);
    }
    const std::string after = Users();
    EXPECT_EQ(FieldOf(after, kAddress1Offset), "Abc");
    EXPECT_EQ(after.substr(694), before.substr(694));
    EXPECT_EQ(Log(), ChangeLine(1, "abc", "Abc") + ChangeLine(1, "def", "Def"));
  }
}

// When even putting the record back fails, the user that may be partly
// written is named in the log, with where its record is kept.
TEST_F(UserPassTest, RecordThatCannotBePutBackIsNamed) {
  WriteUsers(UserRecordBytes("abc", "def") + UserRecordBytes("ghi", "jkl") +
             UserRecordBytes("mno", "pqr"));
  OpenNewLog();
  FailingDevice device;
  device.CutWriteAt(0, 694 + 100);
  device.CutWriteAt(694 + kAddress1Offset, 0);
  long cut_user = 0;
  EXPECT_EQ(Correct(3, &cut_user), CorrectResult::kRecordCut);
  EXPECT_EQ(cut_user, 2);
  EXPECT_EQ(Log(), ChangeLine(1, "abc", "Abc") + ChangeLine(1, "def", "Def") +
                       "User #2 may be partly written; restore it from "
                       "USERS.DBK.\r\n");
}

// Another program that takes no lock cuts USERS.DAT to 100 records while
// the pass makes its second block, where no lease holds the file: the pass
// writes none of the records past the new end, and never makes the file
// longer than it is. (The cut is made through the pass's own handle. Under
// a lease only a stop past the lease-break time lets another program in:
// LeasedPassTest.StopAtAWriteReadsTheRestOfTheBlockAgain.)
TEST_F(UserPassTest, FileCutDuringThePassIsNeverWrittenPast) {
  const ScopedNoLease no_lease;
  WriteUsers(NumberedRecords(1, 150, false));
  OpenNewLog();
  DataFile users_file;
  char path[kPathBufferSize];
  ASSERT_TRUE(OpenUsers(users_file, kOpenUpdate, path));
  const BlockBuffer buffer;
  Block block;
  block.records = buffer.records();
  static bool cut = false;
  static DataFile* held = nullptr;
  cut = false;
  held = &users_file;
  block.fix = [](Block* made, int i) {
    if (made->first_user + i == 95) cut = held->Chsize(100L * 694) == 0;
    return CorrectRecord(made, i);
  };
  long cut_user = 0;
  const PassResult pass =
      PassOver({users_file, path}, &block, 150,
               /*show_progress=*/false,
               [&cut_user](DataFile& file, const Block& made, int n) {
                 return WriteBackAndLog(file, made, n, &cut_user);
               });
  users_file.Close();
  if (!cut) GTEST_SKIP() << "the file cannot be cut while it is held";
  EXPECT_EQ(pass, PassResult::kFailed);
  EXPECT_EQ(Users(), NumberedRecords(1, 100, true));
  EXPECT_EQ(Log(), NumberedLines(1, 100));
}

// What the pass wrote is on the disk before "Done!": a flush of USERS.DAT
// that fails fails the pass; one of the log takes "Changes logged" back.
// A board's writes that land while a pass that shares USERS.DAT with
// writers (a dry run's) reads it: before the n-th read of the pass, the
// board writes bytes at an offset, through a handle of its own.
class BoardAtReads {
 public:
  struct Write {
    int before_read;  // 1 for the first read; 0 before every odd one, -1
                      // before every even one
    long offset;
    std::string bytes;
  };
  BoardAtReads(const std::string& path, std::vector<Write> writes)
      : handle_(host::Open(path.c_str(), host::kAccessReadWrite)),
        writes_(std::move(writes)) {
    current_ = this;
    host::SetDeviceGate({nullptr, nullptr, &Read});
  }
  ~BoardAtReads() {
    host::SetDeviceGate({});
    current_ = nullptr;
    host::Close(handle_);
  }
  BoardAtReads(const BoardAtReads&) = delete;
  BoardAtReads& operator=(const BoardAtReads&) = delete;

  int reads() const { return reads_; }

 private:
  static void Read(int handle, unsigned) {
    BoardAtReads* board = current_;
    if (board == nullptr || handle == board->handle_) return;
    ++board->reads_;
    for (const Write& w : board->writes_) {
      const int odd = board->reads_ % 2;
      if (w.before_read == board->reads_ || w.before_read == odd - 1) {
        const unsigned length = static_cast<unsigned>(w.bytes.size());
        ASSERT_EQ(
            host::WriteAt(board->handle_, w.bytes.data(), length, w.offset),
            static_cast<int>(length));
      }
    }
  }

  static BoardAtReads* current_;
  int handle_;
  std::vector<Write> writes_;
  int reads_ = 0;
};
BoardAtReads* BoardAtReads::current_ = nullptr;

// A pass with a second reading takes each record as a write left it: one
// the board was writing at the first reading (its address1 written, its
// address2 not yet) is read again, and so is one the board wrote between
// the two readings; a record that changes at every reading is taken as its
// last reading found it. A pass that reads once sees the half-written one.
TEST_F(UserPassTest, SecondReadingTakesEachRecordAsAWriteLeftIt) {
  const std::string old_record = UserRecordBytes("old street", "old town");
  const std::string new_record = UserRecordBytes("new street", "new town");
  const long second = static_cast<long>(kUserRecordSize);
  const long address1 = second + static_cast<long>(kAddress1Offset);
  const long address2 = second + static_cast<long>(kAddress2Offset);
  const std::string first_half = new_record.substr(0, kAddress2Offset);
  const std::string second_half = new_record.substr(kAddress2Offset);
  const std::string old_lines = ChangeLine(2, "old street", "Old Street") +
                                ChangeLine(2, "old town", "Old Town");
  const std::string new_lines = ChangeLine(2, "new street", "New Street") +
                                ChangeLine(2, "new town", "New Town");
  const std::string torn_lines = ChangeLine(2, "new street", "New Street") +
                                 ChangeLine(2, "old town", "Old Town");
  struct Case {
    const char* what;
    bool second_reading;
    std::vector<BoardAtReads::Write> writes;
    std::vector<std::string> lines;  // those of record 2 that may be seen
  };
  const Case cases[] = {
      {"half written at the first reading",
       true,
       {{1, second, first_half}, {2, address2, second_half}},
       {new_lines}},
      {"written between the readings",
       true,
       {{2, address1, new_record.substr(kAddress1Offset)}},
       {new_lines}},
      {"written at every reading, old and new in turn",
       true,
       {{0, second, new_record}, {-1, second, old_record}},
       {old_lines, new_lines}},
      {"half written, read once",
       false,
       {{1, second, first_half}},
       {torn_lines}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteUsers(UserRecordBytes("abc", "def") + old_record +
               UserRecordBytes("ghi", "jkl"));
    DataFile file;
    char path[kPathBufferSize];
    ASSERT_TRUE(OpenUsers(file, kOpenReadDenyNone, path));
    const BlockBuffer buffer;
    const BlockBuffer again;
    Block block;
    block.records = buffer.records();
    if (c.second_reading) block.second_reading = again.records();
    std::string lines;
    const auto collect = [&lines](DataFile&, const Block& made, int n) {
      lines.append(made.lines, made.LinesOf(n));
      return n;
    };
    PassResult result;
    {
      BoardAtReads board(data_ + "USERS.DAT", c.writes);
      result = PassOver({file, path}, &block, 3, false, collect);
      EXPECT_GE(board.reads(), c.second_reading ? 2 : 1);
    }
    file.Close();
    EXPECT_EQ(result, PassResult::kDone);
    EXPECT_EQ(block.count, 3);
    const std::string before =
        ChangeLine(1, "abc", "Abc") + ChangeLine(1, "def", "Def");
    const std::string after =
        ChangeLine(3, "ghi", "Ghi") + ChangeLine(3, "jkl", "Jkl");
    bool seen = false;
    for (const std::string& record_lines : c.lines) {
      std::string expected = before;
      expected += record_lines;
      expected += after;
      seen = seen || lines == expected;
    }
    EXPECT_TRUE(seen) << lines;
  }
}

TEST_F(UserPassTest, FlushThatFailsIsReportedTruthfully) {
  ScopedCwd cwd(dir_.path());  // a directory short enough for one row
  UseConfig(ConfigBytes(0x0302, "DATA/", "LOGS/"));
  const std::string warning =
      "WARNING: Changes could not be logged in LOGS/MORVEN.LOG.";
  const struct {
    bool users_flush_fails;
    CorrectResult result;
    std::string line;
  } cases[] = {
      {true, CorrectResult::kFailed, ""},
      {false, CorrectResult::kDone, warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteUsers(UserRecordBytes("abc", "def"));
    OpenNewLog();
    host::ResetScreen();
    {
      FailingDevice device;
      if (c.users_flush_fails) {
        device.FailFlushesBut(alog.handle);
      } else {
        device.FailFlushOf(alog.handle);
      }
      EXPECT_EQ(CorrectWithoutBackup(1), c.result);
    }
    EXPECT_EQ(ModelRow(1), c.line);
    EXPECT_EQ(ModelRow(2), c.result == CorrectResult::kDone ? "Done!" : "");
    EXPECT_EQ(FieldOf(Users(), kAddress1Offset), "Abc");
  }
  host::ResetScreen();
}

}  // namespace
