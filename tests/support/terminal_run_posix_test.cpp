// The test harness itself: a program run under a pseudo-terminal, its screen
// read back through a real terminal emulator.
#include "support/terminal_run_posix.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RunInTerminalTest, ReadsTheScreenColoursBellAndExitCode) {
  const TerminalRun run = RunInTerminal(
      {"/bin/sh", "-c",
       "printf '\\033[93;44mHi\\033[0m there\\n\\a\\033[31;5mred'; exit 3"},
      {}, "/");
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.rows[0], "Hi there");
  EXPECT_EQ(run.rows[1], "red");
  EXPECT_EQ(run.ColorAt(0, 0).fg, 14);  // ANSI bright yellow
  EXPECT_EQ(run.ColorAt(0, 0).bg, 1);   // ANSI blue is PC 1
  EXPECT_TRUE(run.ColorAt(0, 3).fg_default);
  EXPECT_EQ(run.ColorAt(1, 0).fg, 4);  // ANSI red is PC 4
  EXPECT_TRUE(run.ColorAt(1, 0).blink);
  EXPECT_FALSE(run.pen_default);
  EXPECT_EQ(run.bells, 1);
  EXPECT_EQ(run.cursor_row, 1);  // the terminal turned "\n" into CR LF
  EXPECT_EQ(run.cursor_col, 3);
  EXPECT_NE(run.output.find("\r\n"), std::string::npos);
}

TEST(RunInTerminalTest, EnvironmentDirectorySizeAndControllingTerminal) {
  const TerminalRun run = RunInTerminal(
      {"/bin/sh", "-c",
       "printf '%s|%s|%s|%s|' \"$TERM\" \"$LANG\" \"$FOO\" \"$(pwd)\"; "
       "stty size; printf piped; printf direct >/dev/tty"},
      {"FOO=bar", "LANG=C", "PATH=/usr/bin:/bin"}, "/tmp", 30, 100,
      /*stdout_to_pipe=*/true);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stdout_data, "xterm-256color|C|bar|/tmp|30 100\npiped");
  EXPECT_EQ(run.rows.size(), 30u);
  EXPECT_EQ(run.columns, 100);
  EXPECT_EQ(run.rows[0], "direct");
}

TEST(RunInTerminalTest, KilledBySignalAndNotStarted) {
  EXPECT_EQ(RunInTerminal({"/bin/sh", "-c", "kill -9 $$"}, {}, "/").exit_code,
            -1);
  EXPECT_EQ(RunInTerminal({"/nonexistent/program"}, {}, "/").exit_code, 127);
  EXPECT_EQ(
      RunInTerminal({"/bin/sh", "-c", "true"}, {}, "/nonexistent").exit_code,
      126);
}

}  // namespace
