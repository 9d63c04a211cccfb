#include "morven.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "host/console.h"
#include "host/memory.h"
#include "support/board.h"
#include "support/files.h"
#include "support/model_text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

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
      {113, {"ERROR: USERS.DBK is missing or not a backup of USERS.DAT."}},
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

}  // namespace
