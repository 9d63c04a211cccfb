// The sample board's command line: every option it refuses is refused with
// a message and a failing status, before anything is written; --help prints
// the usage and writes nothing either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/board.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/terminal_run_posix.h"
#include "telegard.h"

namespace {

class MakeBoardTest : public ::testing::Test {
 protected:
  TerminalRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), MAKE_BOARD_BINARY);
    return RunInTerminal(args, {}, dir_.path());
  }

  // Must stay declared before board_, whose initializer calls dir_.path(); members are built in
  // declaration order. Nothing here creates board_, so the tests can tell by its existence whether
  // the program wrote anything.
  TempDir dir_;
  std::string board_ = dir_.path() + "/BBS";
};

TEST_F(MakeBoardTest, RefusedOptionsWriteNothing) {
  // Several cases sit one step past a limit: 3094357 is one more than the highest user count,
  // 18446744073709551616 is 2^64 and so one more than an unsigned 64-bit number holds, and 74
  // characters is one more than the longest prefix.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--users", "abc"}, "--users abc: expected a number of users"},
      {{"--users", "12x"}, "--users 12x: expected a number of users"},
      {{"--users", ""}, "--users : expected a number of users"},
      {{"--users", "-1"}, "--users -1: expected a number of users"},
      {{"--users", "+5"}, "--users +5: expected a number of users"},
      {{"--users", "3094357"}, "from 0 to 3094356"},
      {{"--users", "99999999999999999999"}, "from 0 to 3094356"},
      {{"--seed", "-1"}, "--seed -1: expected a number"},
      {{"--seed", "18446744073709551616"}, "--seed 18446744073709551616"},
      {{"--prefix", std::string(74, 'C')}, "expected at most 73 characters"},
      {{"--users"}, "requires an argument"},
      {{"--colour"}, "unrecognized option"},
      {{"-u", "5"}, "invalid option"},
      {{"SECOND"}, "usage: make_board DIR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    // With DIR already given, "SECOND" is refused as a surplus argument, and a bare "--users" is
    // still last on the line and so has no value to take.
    args.insert(args.begin(), board_);
    const TerminalRun run = Run(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(Exists(board_ + "/CONFIG.TG"));
  }
  // Without DIR at all.
  const TerminalRun run = Run({"--users", "1"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.output.find("usage: make_board DIR"), std::string::npos);
}

TEST_F(MakeBoardTest, HelpPrintsTheUsageOnStandardOutputAndWritesNothing) {
  const std::vector<std::string> cases[] = {
      {"--help"},
      {board_, "--help"},
      {"--users", "5", "--help", board_},
  };
  for (std::vector<std::string> args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    args.insert(args.begin(), MAKE_BOARD_BINARY);
    // Separate pipes keep the two streams apart, so the checks below can tell that the usage went
    // to standard output and nothing to standard error.
    const TerminalRun run = RunInTerminal(args, {}, dir_.path(), 25, 80,
                                          /*stdout_to_pipe=*/true,
                                          /*stderr_to_pipe=*/true);
    EXPECT_EQ(run.exit_code, 0);
    // Searching backwards from position 0 matches only at the very start, so any text printed
    // ahead of the usage fails the check.
    EXPECT_EQ(run.stdout_data.rfind("usage: make_board DIR", 0), 0u)
        << run.stdout_data;
    EXPECT_NE(run.stdout_data.find("  --users N "), std::string::npos);
    EXPECT_NE(run.stdout_data.find("0 to 3094356"), std::string::npos);
    EXPECT_EQ(run.stderr_data, "");
    EXPECT_FALSE(Exists(board_));
  }
}

TEST_F(MakeBoardTest, NumbersAtTheirLimitsAndDirAfterTheOptions) {
  // The seed is 2^64 - 1, the largest unsigned 64-bit value, and the prefix has exactly the 73
  // characters allowed.
  const TerminalRun run = Run({"--users", "0", "--seed", "18446744073709551615",
                               "--prefix", std::string(73, 'C'), board_});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadFile(board_ + "/DATA/USERS.DAT"), "");
  const std::string config = ReadFile(board_ + "/CONFIG.TG");
  // A fatal check, because FieldOf indexes into the image and a short file would be read out of
  // bounds.
  ASSERT_EQ(config.size(), kConfigImageSize);
  // The stored path is 73 + 5 = 78 characters long.
  EXPECT_EQ(FieldOf(config, kConfigLogPathOffset),
            std::string(73, 'C') + "LOGS\\");

  // The same directory is used again, so seven records must now stand where the first run left an
  // empty user file.
  ASSERT_EQ(Run({board_, "--users", "7", "--clean"}).exit_code, 0);
  EXPECT_EQ(ReadFile(board_ + "/DATA/USERS.DAT").size(), 7 * kUserRecordSize);
}

}  // namespace
