#include "morven.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "activity_log.h"
#include "backup.h"
#include "config.h"
#include "host/memory.h"
#include "host/testing.h"
#include "screen/console.h"
#include "support/board.h"
#include "support/failing_device.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/model_text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "telegard.h"

namespace {

class DriverTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    host::ResetScreen();
  }
  void TearDown() override {
    host::ResetScreen();
    ProgramTest::TearDown();
  }
  static std::string Row(int row) { return ModelRow(row); }
  uint8_t AttributeAt(int row, int col) {
    return host::Screen().At(row, col).attribute;
  }
};

TEST_F(DriverTest, BannerLinesAndColours) {
  Title();
  const std::vector<std::string> rows = {
      "",
      "Morven version 1.00 for Telegard version 3.02.",
      "",
      "A program to correct the capitalization of addresses in",
      "the Telegard user database.",
      ""};
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(Row(r), rows[r]) << r;
  for (int c = 0; c < 46; ++c) ASSERT_EQ(AttributeAt(1, c), 0x0A) << c;
  EXPECT_EQ(AttributeAt(3, 0), 0x0E);
  EXPECT_EQ(AttributeAt(4, 26), 0x0E);
  EXPECT_EQ(host::Screen().CursorRow(), 6);
  EXPECT_EQ(host::Screen().CursorColumn(), 0);
  EXPECT_EQ(host::Screen().Attribute(), 0x0E);
}

// Every error: its message, its exit-code line, and for an error about a
// file a line that says where on the host it was looked for (here, with no
// configuration and no CONFIG.TG tried, only 100 has one).
TEST_F(DriverTest, EveryErrorShowsItsMessageAndExitLine) {
  TempDir dir;
  const ScopedCwd cwd(dir.path());
  const ScopedEnv telegard("TELEGARD", std::nullopt);
  const ScopedEnv path("PATH", "");
  ASSERT_EQ(LoadConfig(), ConfigResult::kNotLocated);
  const std::string looked =
      "       Looked for CONFIG.TG in " +
      std::filesystem::weakly_canonical(dir.path()).string() +
      " and along PATH; TELEGARD is not set";
  const struct {
    int code;
    std::vector<std::string> lines;
  } cases[] = {
      {100, {"ERROR: Unable to locate CONFIG.TG."}},
      {101, {"ERROR: Unable to open CONFIG.TG for reading."}},
      {102, {"ERROR: Unable to allocate memory."}},
      {103,
       {"ERROR: Incorrect Telegard version number.",
        "       Supported version is 3.02."}},
      {104, {"WARNING: User database is empty.", "         Exit code is 104"}},
      {105, {"ERROR: Unable to open USERS.DAT for reading."}},
      {106,
       {"WARNING: User database is corrupt.", "         Exit code is 106"}},
      {107, {"ERROR: Unable to allocate memory."}},
      {108, {"ERROR: Unable to open USERS.DAT for reading & writing."}},
      {109, {"ERROR: Unable to update USERS.DAT."}},
      {110, {"ERROR: Unable to back up USERS.DAT."}},
      {112, {"ERROR: Unable to write to standard output."}},
      {113, {"ERROR: Unable to undo from USERS.DBK."}},
      {129, {"ERROR: Run interrupted."}},
      {130, {"ERROR: Run interrupted."}},
      {143, {"ERROR: Run interrupted."}},
  };
  for (const auto& c : cases) {
    host::ResetScreen();
    EXPECT_EQ(ExitCodeOf([&] { ShutDown(c.code); }), c.code);
    std::vector<std::string> expected = c.lines;
    if (expected.back().find("Exit code") == std::string::npos) {
      expected.push_back("       Exit code is " + std::to_string(c.code));
    }
    EXPECT_EQ(Row(0), "") << c.code;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(Row(1 + i), expected[i]) << c.code;
      EXPECT_EQ(AttributeAt(1 + i, 0), 0x0C) << c.code;
    }
    std::size_t row = 1 + expected.size();
    if (c.code == 100) {
      for (std::size_t at = 0; at < looked.size(); at += 80, ++row) {
        EXPECT_EQ(Row(row), looked.substr(at, 80));
        EXPECT_EQ(AttributeAt(row, at == 0 ? 7 : 0), 0x0C);
      }
    }
    EXPECT_EQ(host::Screen().CursorRow(), static_cast<int>(row)) << c.code;
    EXPECT_EQ(host::Screen().Bells(), 1) << c.code;
  }
}

TEST_F(DriverTest, ErrorLineIsTheLogsLastLineAndTheLogIsClosed) {
  TempDir dir;
  const std::string log = dir.Write("MORVEN.LOG", "header\r\n");
  ASSERT_NE(alog.OpenFile(log.c_str(), kOpenAppendShared, kPermissionWritable),
            -1);
  EXPECT_EQ(ExitCodeOf([] { ShutDown(104); }), 104);
  EXPECT_EQ(alog.handle, -1);
  EXPECT_EQ(ReadFile(log), "header\r\nError #104.\r\n");
}

TEST_F(DriverTest, SuccessShowsAndLogsNothing) {
  TempDir dir;
  const std::string log = dir.Write("MORVEN.LOG", "header\r\n");
  ASSERT_NE(alog.OpenFile(log.c_str(), kOpenAppendShared, kPermissionWritable),
            -1);
  EXPECT_EQ(ExitCodeOf([] { ShutDown(0); }), 0);
  EXPECT_EQ(alog.handle, -1);
  EXPECT_EQ(ReadFile(log), "header\r\n");
  EXPECT_FALSE(host::Screen().At(0, 0).drawn);
  EXPECT_EQ(host::Screen().Bells(), 0);
}

TEST_F(DriverTest, ErrorWithoutALogOnlyShowsIt) {
  EXPECT_EQ(ExitCodeOf([] { ShutDown(105); }), 105);
  EXPECT_EQ(Row(1), "ERROR: Unable to open USERS.DAT for reading.");
}

// The backup ends a run that it cannot make: a USERS.DAT it cannot open
// after one retry window (the count is not tried, so there is no second
// one), or a copy it cannot put in place, before USERS.DAT is written.
TEST_F(DriverTest, BackupThatFailsEndsTheRunBeforeThePass) {
  const struct {
    const char* name;
    bool users;
    int code;
    long seconds;
  } cases[] = {{"missing USERS.DAT", false, 105, 11},
               {"USERS.DBK a directory", true, 110, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("CONFIG.TG", ConfigBytes(0x0302, "DATA\\", "LOGS\\"));
    dir.Write("LOGS/.keep", "");
    dir.Write("DATA/USERS.DBK/OLD", "kept");
    const std::string users = UserRecordBytes("abc", "def");
    if (c.users) dir.Write("DATA/USERS.DAT", users);
    const ScopedCwd cwd(dir.path());
    const ScopedEnv path("PATH", std::nullopt);
    const long start = clock_.Seconds();
    const char* const argv[] = {"morven", nullptr};
    EXPECT_EQ(ExitCodeOf([&] { MorvenMain(1, argv); }), c.code);
    EXPECT_EQ(clock_.Seconds() - start, c.seconds);
    const std::string log = ReadFile(dir.path() + "/LOGS/MORVEN.LOG");
    const std::string last = "Error #" + std::to_string(c.code) + ".\r\n";
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
    EXPECT_EQ(ReadFile(dir.path() + "/DATA/USERS.DAT"), c.users ? users : "");
    EXPECT_EQ(
        ListDir(dir.path() + "/DATA"),
        (c.users ? std::vector<std::string>{"SHORTMSG.DAT", "USERS.DAT",
                                            "USERS.DBK"}
                 : std::vector<std::string>{"SHORTMSG.DAT", "USERS.DBK"}));
    if (config != nullptr) host::FreeParagraphs(config);
    config = nullptr;
  }
}

// A board in a temporary directory, CONFIG.TG found in the current one, as
// the driver's runs below take it.
class DriverRunTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    dir_.Write("CONFIG.TG", ConfigBytes(0x0302, "DATA\\", "LOGS\\"));
    dir_.Write("LOGS/.keep", "");
    dir_.Write("DATA/.keep", "");
  }
  void TearDown() override {
    if (config != nullptr) host::FreeParagraphs(config);
    config = nullptr;
    DriverTest::TearDown();
  }
  // Morven run with `option` (none when null).
  int RunMorven(const char* option = nullptr) {
    const ScopedCwd cwd(dir_.path());
    const ScopedEnv path("PATH", std::nullopt);
    const char* const argv[] = {"morven", option, nullptr};
    return ExitCodeOf([&] { MorvenMain(option == nullptr ? 1 : 2, argv); });
  }
  std::string Data(const std::string& name) {
    return dir_.path() + "/DATA/" + name;
  }
  // As the host names it under the exit-code line.
  std::string HostPath(const std::string& name) {
    return std::filesystem::path(Data(name)).make_preferred().string();
  }
  std::string Log() { return ReadFile(dir_.path() + "/LOGS/MORVEN.LOG"); }
  // The screen's rows from the first that begins with `start` up to the
  // next empty one.
  std::vector<std::string> RowsFrom(const std::string& start) {
    std::vector<std::string> rows;
    for (int row = 0; row < host::kScreenRows; ++row) {
      if (rows.empty() && Row(row).rfind(start, 0) != 0) continue;
      if (Row(row).empty()) break;
      rows.push_back(Row(row));
    }
    return rows;
  }

  TempDir dir_;
};

// An emptied or damaged USERS.DAT ends the run as the count finds it, and
// the last good USERS.DBK stays.
TEST_F(DriverRunTest, DamagedUsersEndsTheRunAndKeepsTheLastBackup) {
  const struct {
    std::string users;
    int code;
  } cases[] = {{"", 104}, {std::string(695, 'u'), 106}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    WriteFileBytes(Data("USERS.DAT"), c.users);
    WriteFileBytes(Data("USERS.DBK"), "a good backup");
    EXPECT_EQ(RunMorven(), c.code);
    EXPECT_EQ(ReadFile(Data("USERS.DBK")), "a good backup");
    EXPECT_EQ(ListDir(dir_.path() + "/DATA"),
              (std::vector<std::string>{".keep", "SHORTMSG.DAT", "USERS.DAT",
                                        "USERS.DBK"}));
  }
}

// USERS.DAT a link to USERS.DBK: 110, with both paths named under the
// message, and neither file written.
TEST_F(DriverRunTest, UsersThatIsTheBackupEndsWith110NamingBoth) {
  const std::string users = UserRecordBytes("abc", "def");
  WriteFileBytes(Data("USERS.DBK"), users);
  std::error_code error;
  std::filesystem::create_symlink("USERS.DBK", Data("USERS.DAT"), error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_EQ(RunMorven(), 110);
  EXPECT_EQ(RowsFrom("ERROR"),
            (std::vector<std::string>{
                "ERROR: Unable to back up USERS.DAT.",
                "       DATA\\USERS.DAT and DATA\\USERS.DBK are the same file.",
                "       Exit code is 110",
                "       Host path: " + HostPath("USERS.DBK")}));
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), users);
}

// A write that cut user 2's record in two, and could not put it back: 109,
// with the user named on the screen and in the log, and where its record is.
TEST_F(DriverRunTest, RecordCutInTwoEndsWith109NamingTheUser) {
  WriteFileBytes(Data("USERS.DAT"), UserRecordBytes("abc", "def") +
                                        UserRecordBytes("ghi", "jkl") +
                                        UserRecordBytes("mno", "pqr"));
  FailingDevice device;
  device.CutWriteAt(0, 694 + 100);
  device.CutWriteAt(694 + kAddress1Offset, 0);
  EXPECT_EQ(RunMorven(), 109);
  const std::string named =
      "User #2 may be partly written; restore it from USERS.DBK.";
  EXPECT_EQ(
      RowsFrom("ERROR"),
      (std::vector<std::string>{"ERROR: Unable to update USERS.DAT.",
                                "       " + named, "       Exit code is 109",
                                "       Host path: " + HostPath("USERS.DAT")}));
  const std::string log = Log();
  const std::string last = named + "\r\nError #109.\r\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

// Each run starts clean, a second one in the same process too: a run after
// a dry run is no dry run, and its failed write is the run's error ("update",
// not the dry run's "read"), its backup USERS.DBK.
TEST_F(DriverRunTest, RunAfterADryRunInOneProcessIsTheRunsOwn) {
  WriteFileBytes(Data("USERS.DAT"), UserRecordBytes("abc", "def"));
  EXPECT_EQ(RunMorven("--dry-run"), 0);
  FailingDevice device;
  device.CutWriteAt(0, 0);
  EXPECT_EQ(RunMorven(), 109);
  const std::vector<std::string> rows = RowsFrom("ERROR");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "ERROR: Unable to update USERS.DAT.");
  EXPECT_EQ(BackupName(), std::string("USERS.DBK"));
}

// The same in an undo: the record is to be restored from USERS.UBK, the
// undo's own backup, not from USERS.DBK, which holds it as it was before
// the run and not what the board wrote since.
TEST_F(DriverRunTest, UndoRecordCutInTwoNamesTheUserAndUSERSUBK) {
  std::string backup;
  std::string users;
  for (const char* name : {"ANNA", "BOB", "CARL"}) {
    backup += WithUserName(UserRecordBytes("abc", "def"), name);
    users += WithUserName(UserRecordBytes("Abc", "Def"), name);
  }
  WriteFileBytes(Data("USERS.DBK"), backup);
  WriteFileBytes(Data("USERS.DAT"), users);
  FailingDevice device;
  device.CutWriteAt(0, 694 + 100);
  device.CutWriteAt(694 + kAddress1Offset, 0);
  EXPECT_EQ(RunMorven("--undo"), 109);
  const std::string named =
      "User #2 may be partly written; restore it from USERS.UBK.";
  EXPECT_EQ(
      RowsFrom("ERROR"),
      (std::vector<std::string>{"ERROR: Unable to update USERS.DAT.",
                                "       " + named, "       Exit code is 109",
                                "       Host path: " + HostPath("USERS.DAT")}));
  const std::string log = Log();
  const std::string last = named + "\r\nError #109.\r\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
  EXPECT_EQ(ReadFile(Data("USERS.UBK")), users);
}

// USERS.DBK held by another program for the whole retry window: 113, which
// says it is held, not missing, and names USERS.DBK's host path.
TEST_F(DriverRunTest, UndoWhileUSERSDBKIsHeldSaysItIsHeld) {
  const std::string users = WithUserName(UserRecordBytes("Abc", "Def"), "ANNA");
  WriteFileBytes(Data("USERS.DAT"), users);
  WriteFileBytes(Data("USERS.DBK"),
                 WithUserName(UserRecordBytes("abc", "def"), "ANNA"));
  DataFile holder;
  ASSERT_NE(holder.OpenFile(Data("USERS.DBK").c_str(), kOpenUpdate), -1);
  EXPECT_EQ(RunMorven("--undo"), 113);
  holder.Close();
  EXPECT_EQ(
      RowsFrom("ERROR"),
      (std::vector<std::string>{"ERROR: Unable to undo from USERS.DBK.",
                                "       USERS.DBK is held by another program.",
                                "       Exit code is 113",
                                "       Host path: " + HostPath("USERS.DBK")}));
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), users);
  EXPECT_FALSE(std::filesystem::exists(Data("USERS.UBK")));
}

// A log that lost what the run wrote (a full disk), its error line too:
// the screen says so above the error.
TEST_F(DriverTest, ErrorThatTheLogCannotTakeIsWarnedOfOnTheScreen) {
  if (!FileSizeLimit::Available()) GTEST_SKIP() << "no file size limit here";
  TempDir dir;
  UseConfig(ConfigBytes(0x0302, dir.path() + "/", dir.path() + "/"));
  const std::string log = dir.Write("MORVEN.LOG", "header\r\n");
  ASSERT_NE(alog.OpenFile(log.c_str(), kOpenAppendShared, kPermissionWritable),
            -1);
  {
    FileSizeLimit full(8);
    EXPECT_EQ(ExitCodeOf([] { ShutDown(109); }), 109);
  }
  EXPECT_EQ(ReadFile(log), "header\r\n");
  EXPECT_EQ(Row(1), "WARNING: Changes could not be logged in " + dir.path() +
                        "/MORVEN.LOG.");
  EXPECT_EQ(Row(2), "ERROR: Unable to update USERS.DAT.");
  EXPECT_EQ(Row(3), "       Exit code is 109");
}

}  // namespace
