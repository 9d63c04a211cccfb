#include "activity_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config.h"
#include "datafile.h"
#include "host/testing.h"
#include "screen/console.h"
#include "support/board.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/model_text.h"
#include "support/other_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "telegard.h"

namespace {

class ActivityLogTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    dir_.Write("DATA/.keep", "");
    dir_.Write("LOGS/.keep", "");
    UseConfig(ConfigBytes(0x0302, data_, logs_));
  }
  std::string Log() { return ReadFile(dir_.path() + "/LOGS/MORVEN.LOG"); }
  std::string Messages() {
    return ReadFile(dir_.path() + "/DATA/SHORTMSG.DAT");
  }

  TempDir dir_;
  std::string data_ = dir_.path() + "/DATA/";
  std::string logs_ = dir_.path() + "/LOGS/";
};

TEST_F(ActivityLogTest, FirstRunCreatesTheLogWithItsDatedHeader) {
  date_ = {2000, 1, 1};
  host::SetFakeDate(&date_);
  ASSERT_EQ(StartLogging(), 0);
  alog.Close();
  EXPECT_EQ(Log(), LogHeader("01/01/2000"));
  EXPECT_EQ(Messages(), ShortMessageBytes("Morven was run on 01/01/2000."));
}

// A run killed while it wrote a line leaves the log ending in part of it:
// the next run ends that line before its header, which then starts a line
// of its own as every header does.
TEST_F(ActivityLogTest, CutLineAtTheEndIsEndedBeforeTheHeader) {
  const struct {
    const char* name;
    std::string before;
    std::string ended;
  } kCases[] = {
      {"cut in the text", "Processing user #4: po box 9 -> PO Box 9\r\nProcess",
       "\r\n"},
      {"cut between CR and LF", "Processing user #4: a -> A\r", "\n"},
      {"no line end at all", "x", "\r\n"},
      {"whole lines", "Error #105.\r\n", ""},
      {"the header's own end", LogHeader("12/21/2026"), ""},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(logs_ + "MORVEN.LOG", c.before);
    ASSERT_EQ(StartLogging(), 0);
    StopLogging();
    EXPECT_EQ(Log(), c.before + c.ended + LogHeader("12/22/2026"));
  }
}

TEST_F(ActivityLogTest, TwoRunsAppendTwoSectionsAndFourRecords) {
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(StartLogging(), 0);
    ASSERT_EQ(SendMessage("Thank-you for using Morven!", 1), 0);
    alog.Close();
  }
  EXPECT_EQ(Log(), LogHeader("12/22/2026") + LogHeader("12/22/2026"));
  const std::string pair = ShortMessageBytes("Morven was run on 12/22/2026.") +
                           ShortMessageBytes("Thank-you for using Morven!");
  EXPECT_EQ(Messages(), pair + pair);
}

TEST_F(ActivityLogTest, ThankYouRecordLayout) {
  ASSERT_EQ(SendMessage("Thank-you for using Morven!", 1), 0);
  const std::string bytes = Messages();
  ASSERT_EQ(bytes.size(), 165u);
  EXPECT_EQ(bytes.substr(0, 5), std::string("\x01\x00\x00\x00\x1b", 5));
  EXPECT_EQ(bytes.substr(5, 27), "Thank-you for using Morven!");
  EXPECT_EQ(bytes.substr(32), std::string(133, '\0'));
}

TEST_F(ActivityLogTest, UserNumberIsLittleEndianAndLongTextIsCut) {
  ASSERT_EQ(SendMessage(std::string(200, 'x').c_str(), 0x01020304), 0);
  const std::string bytes = Messages();
  ASSERT_EQ(bytes.size(), 165u);
  EXPECT_EQ(bytes.substr(0, 5), std::string("\x04\x03\x02\x01\x96", 5));
  EXPECT_EQ(bytes.substr(5, 150), std::string(150, 'x'));
  EXPECT_EQ(bytes.substr(155), std::string(10, '\0'));
}

// A full disk: a short message goes in whole or not at all, so the records
// after it are still in step with the layout.
TEST_F(ActivityLogTest, MessageThatDoesNotFitLeavesTheFileWhole) {
  if (!FileSizeLimit::Available()) GTEST_SKIP() << "no file size limit here";
  const std::string two = ShortMessageBytes("one") + ShortMessageBytes("two");
  WriteFileBytes(data_ + "SHORTMSG.DAT", two);
  {
    FileSizeLimit disk(2 * kShortMessageSize + 136);
    EXPECT_EQ(SendMessage("three", 1), 0);
  }
  EXPECT_EQ(Messages(), two);
  ASSERT_EQ(SendMessage("four", 1), 0);
  EXPECT_EQ(Messages(), two + ShortMessageBytes("four"));
}

// A full disk: a line the disk cuts short is taken back, and the log takes
// nothing more, so it holds its section up to the loss in whole lines.
TEST_F(ActivityLogTest, LineThatDoesNotFitEndsTheLog) {
  if (!FileSizeLimit::Available()) GTEST_SKIP() << "no file size limit here";
  ASSERT_EQ(StartLogging(), 0);
  EXPECT_TRUE(LogIntact());
  const std::string header = LogHeader("12/22/2026");
  {
    FileSizeLimit disk(header.size() + 10);
    LogText("Processing user #1: a -> A\r\n", 28);
  }
  EXPECT_FALSE(LogIntact());
  LogFormat("Error #%d.%c%c", 109, 13, 10);  // there would be room now
  EXPECT_EQ(Log(), header);
  StopLogging();
  EXPECT_FALSE(LogIntact());  // closed

  // The next run's log starts with nothing lost.
  ASSERT_EQ(StartLogging(), 0);
  EXPECT_TRUE(LogIntact());
  LogFormat("Error #%d.%c%c", 104, 13, 10);
  StopLogging();
  EXPECT_EQ(Log(), header + header + "Error #104.\r\n");
}

TEST_F(ActivityLogTest, LogHeldByAnotherWriterMeansNoSectionAndNoNotice) {
  const std::string path = logs_ + "MORVEN.LOG";
  DataFile holder;
  ASSERT_NE(
      holder.OpenFile(path.c_str(), kOpenAppendShared, kPermissionWritable),
      -1);
  EXPECT_EQ(StartLogging(), 1);
  EXPECT_GT(clock_.Seconds(), 10);
  EXPECT_EQ(alog.handle, -1);
  holder.Close();
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Messages(), "");
  // Writes to the closed log do nothing.
  EXPECT_EQ(alog.Writes("lost"), -1);
}

TEST_F(ActivityLogTest, OpenLogShutsOutOtherWritersButNotPlainReaders) {
  ASSERT_EQ(StartLogging(), 0);
  const std::string path = logs_ + "MORVEN.LOG";
  DataFile reader, writer;
  // As under DOS, a file open for writing can be read only by an open that
  // denies nothing.
  EXPECT_NE(reader.OpenFile(path.c_str(), 0x8001), -1);
  reader.Close();
  EXPECT_EQ(reader.OpenFile(path.c_str(), kOpenReadShared), -1);
  EXPECT_EQ(
      writer.OpenFile(path.c_str(), kOpenAppendShared, kPermissionWritable),
      -1);
}

TEST_F(ActivityLogTest, EmptyDirectoriesMeanTheCurrentDirectory) {
  UseConfig(ConfigBytes(0x0302, "", ""));
  TempDir here;
  {
    ScopedCwd cwd(here.path());
    ASSERT_EQ(StartLogging(), 0);
    alog.Close();
  }
  EXPECT_EQ(ReadFile(here.path() + "/MORVEN.LOG"), LogHeader("12/22/2026"));
  EXPECT_EQ(ReadFile(here.path() + "/SHORTMSG.DAT"),
            ShortMessageBytes("Morven was run on 12/22/2026."));
}

TEST_F(ActivityLogTest, ExistingLowerCaseFilesAreAppendedTo) {
  WriteFileBytes(logs_ + "morven.log", "old\r\n");
  WriteFileBytes(data_ + "shortmsg.dat", "");
  ASSERT_EQ(StartLogging(), 0);
  alog.Close();
  EXPECT_EQ(ReadFile(logs_ + "morven.log"),
            "old\r\n" + LogHeader("12/22/2026"));
  // No second file beside them, on a host that tells case apart or not.
  EXPECT_EQ(ListDir(logs_), (std::vector<std::string>{".keep", "morven.log"}));
  EXPECT_EQ(ListDir(data_),
            (std::vector<std::string>{".keep", "shortmsg.dat"}));
  EXPECT_EQ(ReadFile(data_ + "shortmsg.dat").size(), 165u);
}

// The log and SHORTMSG.DAT are never one of the board's own files, by
// whatever second name (a hard link here, a symbolic link alike) they lead
// there: the file is opened, seen to be USERS.DAT, USERS.DBK, USERS.UBK or
// CONFIG.TG, and closed untouched; the run goes on without it and says so,
// naming both.
TEST_F(ActivityLogTest, LogOrNoticesThatAreABoardFileTakeNothing) {
  const std::string users = UserRecordBytes("12 MAIN ST", "bangor, me");
  const std::string backup = UserRecordBytes("1 OLD RD", "bangor, me");
  dir_.Write("DATA/USERS.DAT", users);
  dir_.Write("DATA/USERS.DBK", backup);
  const std::string undo_backup = UserRecordBytes("9 ELM ST", "bangor, me");
  dir_.Write("DATA/USERS.UBK", undo_backup);
  const std::string image = ConfigBytes(0x0302, "DATA\\", "LOGS\\");
  dir_.Write("CONFIG.TG", image);
  ScopedCwd cwd(dir_.path());
  ASSERT_EQ(LoadConfig(), ConfigResult::kLoaded);
  const struct {
    const char* name;  // the board file the second name leads to
    std::string shown;
  } kBoardFiles[] = {
      {"DATA/USERS.DAT", "DATA\\USERS.DAT"},
      {"DATA/USERS.DBK", "DATA\\USERS.DBK"},
      {"DATA/USERS.UBK", "DATA\\USERS.UBK"},
      {"CONFIG.TG", ConfigFilePath()},
  };
  for (const auto& board : kBoardFiles) {
    for (const char* second : {"LOGS/MORVEN.LOG", "DATA/SHORTMSG.DAT"}) {
      SCOPED_TRACE(std::string(second) + " -> " + board.name);
      std::filesystem::remove(second);
      std::filesystem::create_hard_link(board.name, second);
      host::ResetScreen();
      const bool log_refused = std::string(second) == "LOGS/MORVEN.LOG";
      EXPECT_EQ(StartLogging(), log_refused ? 1 : 0);
      EXPECT_EQ(SendMessage("Thank-you for using Morven!", 1),
                log_refused ? 0 : 1);
      StopLogging();
      ShowNoticeWarnings();
      EXPECT_EQ(ReadFile("DATA/USERS.DAT"), users);
      EXPECT_EQ(ReadFile("DATA/USERS.DBK"), backup);
      EXPECT_EQ(ReadFile("DATA/USERS.UBK"), undo_backup);
      EXPECT_EQ(ReadFile("CONFIG.TG"), image);
      EXPECT_EQ(ModelRow(0),
                std::string("WARNING: ") +
                    (log_refused ? "LOGS\\MORVEN.LOG" : "DATA\\SHORTMSG.DAT") +
                    " is the same file as " + board.shown + ":");
      EXPECT_EQ(ModelRow(1), "         nothing was written to it.");
      if (!log_refused) {
        // The log went in, without its notice.
        EXPECT_EQ(ReadFile("LOGS/MORVEN.LOG"), LogHeader("12/22/2026"));
      }
      std::filesystem::remove("LOGS/MORVEN.LOG");
      std::filesystem::remove("DATA/SHORTMSG.DAT");
    }
  }
  host::ResetScreen();
}

// Short messages that did not go in are said so, naming SHORTMSG.DAT: all
// of them (the file held past the window, or a directory), or some (one the
// disk did not take); nothing is said when both went in.
TEST_F(ActivityLogTest, NoticesNotPostedAreSaidSo) {
  const std::string path = data_ + "SHORTMSG.DAT";
  const std::string all =
      "WARNING: The short messages could not be posted in " + path + ".";
  {
    SCOPED_TRACE("held");
    DataFile holder;
    ASSERT_NE(
        holder.OpenFile(path.c_str(), kOpenAppendShared, kPermissionWritable),
        -1);
    host::ResetScreen();
    ASSERT_EQ(StartLogging(), 0);
    EXPECT_EQ(SendMessage("Thank-you for using Morven!", 1), 1);
    holder.Close();
    ShowNoticeWarnings();
    EXPECT_EQ(ModelRow(0) + ModelRow(1), all);
    StopLogging();
  }
  {
    SCOPED_TRACE("a directory");
    std::filesystem::remove(path);
    dir_.Write("DATA/SHORTMSG.DAT/.keep", "");
    host::ResetScreen();
    ASSERT_EQ(StartLogging(), 0);
    ShowNoticeWarnings();
    // One was tried: the header's.
    EXPECT_EQ(
        ModelRow(0) + ModelRow(1),
        "WARNING: The short message could not be posted in " + path + ".");
    StopLogging();
    std::filesystem::remove_all(path);
  }
  if (FileSizeLimit::Available()) {
    SCOPED_TRACE("one the disk did not take");
    ASSERT_EQ(StartLogging(), 0);
    {
      FileSizeLimit disk(kShortMessageSize + 10);
      EXPECT_EQ(SendMessage("Thank-you for using Morven!", 1), 0);
    }
    host::ResetScreen();
    ShowNoticeWarnings();
    EXPECT_EQ(
        ModelRow(0) + ModelRow(1),
        "WARNING: 1 of 2 short messages could not be posted in " + path + ".");
    StopLogging();
  }
  {
    SCOPED_TRACE("all went in");
    ASSERT_EQ(StartLogging(), 0);
    ASSERT_EQ(SendMessage("Thank-you for using Morven!", 1), 0);
    host::ResetScreen();
    ShowNoticeWarnings();
    EXPECT_EQ(ModelRow(0), "");
    EXPECT_EQ(host::Screen().CursorRow(), 0);
    StopLogging();
  }
  host::ResetScreen();
}

// A log and short messages whose permissions refuse this user (mode 444)
// are not held by anybody: no wait, and each warning says which it is. The
// superuser, whom no mode refuses, runs as nobody.
TEST_F(ActivityLogTest, LogAndNoticesRefusedByPermissionAreSaidAtOnce) {
  namespace fs = std::filesystem;
  const std::string log = logs_ + "MORVEN.LOG";
  const std::string messages = data_ + "SHORTMSG.DAT";
  WriteFileBytes(log, "");
  WriteFileBytes(messages, "");
  const fs::perms read_only =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms open_directory =
      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
      fs::perms::others_read | fs::perms::others_exec;
  for (const std::string& directory : {dir_.path(), data_, logs_}) {
    fs::permissions(directory, open_directory);
  }
  fs::permissions(log, read_only);
  fs::permissions(messages, read_only);
  const std::string refused =
      "         Refused, not held: its permissions do not let Morven write "
      "it.";
  const char result = RunAsNobody([&] {
    host::ResetScreen();
    if (StartLogging() != 1 || SendMessage("Thank-you", 1) != 1) return 'O';
    if (clock_.pauses() != 0) return 'W';
    ShowNoticeWarnings();
    const bool said =
        ModelRow(0) == "WARNING: " + log + " was not opened." &&
        ModelRow(1) == refused &&
        ModelRow(2) == "WARNING: " + messages + " was not opened." &&
        ModelRow(3) == refused;
    StopLogging();
    return said ? '1' : 'L';
  });
  if (result == 'S') GTEST_SKIP() << "cannot give up the superuser";
  EXPECT_EQ(result, '1');
}

TEST_F(ActivityLogTest, TooLongLogPathMeansNoLogWithoutWaiting) {
  UseConfig(ConfigBytes(0x0302, data_, std::string(75, 'L')));
  EXPECT_EQ(StartLogging(), 1);
  EXPECT_EQ(clock_.pauses(), 0);
  EXPECT_EQ(Messages(), "");
}

}  // namespace
