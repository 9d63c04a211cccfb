// End-to-end: whole runs of the built program on a board, and its command
// lines, as a sysop's batch file gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "exit_codes.h"
#include "support/board.h"
#include "support/detached_run_posix.h"
#include "support/end_to_end_posix.h"
#include "support/files.h"
#include "support/terminal_run_posix.h"
#include "telegard.h"

namespace {

// What a second run on the hand board logs: the fields that still hold no
// lowercase letter.
const std::string kSecondRunChanges = ChangeLine(4, "", "") +
                                      ChangeLine(7, "12345", "12345") +
                                      ChangeLine(7, "", "");

TEST_F(EndToEnd, FullRunCorrectsLogsBacksUpAndNotifies) {
  WriteHandBoard();
  const std::string before = HandUsers(false);
  const std::string after = HandUsers(true);
  ASSERT_NE(after, before);

  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), after);
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), before);
  EXPECT_EQ(ReadFile(LogFile()), Header() + kFirstRunChanges);
  EXPECT_EQ(ReadFile(Data("SHORTMSG.DAT")),
            ShortMessageBytes("Morven was run on " + Today() + ".") +
                ShortMessageBytes("Thank-you for using Morven!"));

  ExpectBanner(run);
  EXPECT_EQ(run.rows[6], "Processing user 10 of 10.");
  EXPECT_EQ(run.ColorAt(6, 0).fg, kYellow);
  EXPECT_EQ(run.ColorAt(6, 16).fg, kLightGreen);  // "10"
  EXPECT_EQ(run.ColorAt(6, 20).fg, kYellow);      // "of"
  EXPECT_EQ(run.ColorAt(6, 22).fg, kLightGreen);  // "10"
  EXPECT_EQ(run.ColorAt(6, 24).fg, kYellow);      // "."
  EXPECT_EQ(run.rows[7], "Changes logged in LOGS\\MORVEN.LOG");
  EXPECT_EQ(run.rows[8], "Done!");
  EXPECT_EQ(run.ColorAt(8, 0).fg, kYellow);
  EXPECT_EQ(run.cursor_row, 9);
  EXPECT_EQ(run.cursor_col, 0);
  EXPECT_EQ(run.bells, 0);
  // The terminal is left in its own colours for the shell.
  EXPECT_TRUE(run.pen_default);

  // A second run appends a second section and two more records; it logs
  // the fields that still hold no lowercase letter (empty ones among them).
  const std::string log_after_first = ReadFile(LogFile());
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), after);
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), after);
  EXPECT_EQ(ReadFile(LogFile()),
            log_after_first + Header() + kSecondRunChanges);
  EXPECT_EQ(ReadFile(Data("SHORTMSG.DAT")).size(), 4 * kShortMessageSize);
}

TEST_F(EndToEnd, CleanBoardIsLeftAsItWasWithAnEmptySection) {
  MakeBoard(200, {"--clean"});
  const std::string before = ReadFile(Data("USERS.DAT"));
  // Made a day older, so that any write would show in its time.
  const std::filesystem::path users = Data("USERS.DAT");
  const auto made =
      std::filesystem::last_write_time(users) - std::chrono::hours(24);
  std::filesystem::last_write_time(users, made);
  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), before);
  EXPECT_EQ(std::filesystem::last_write_time(users), made);
  EXPECT_EQ(ReadFile(LogFile()), Header());
  EXPECT_EQ(run.rows[8], "Done!");
}

TEST_F(EndToEnd, BoardUnderAnEmulatorThroughDriveMapping) {
  dir_.Write("c/.keep", "");
  board_ = dir_.path() + "/c/BBS";
  MakeBoard(10, {"--prefix", "'C:\\BBS\\'"});
  const std::string home = board_;
  board_ = dir_.path();  // run from elsewhere
  const TerminalRun run =
      Run({"MORVEN_DRIVE_C=" + dir_.path() + "/c", "TELEGARD=C:\\BBS"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.rows[7], "Changes logged in C:\\BBS\\LOGS\\MORVEN.LOG");
  EXPECT_TRUE(Exists(home + "/DATA/USERS.DBK"));
  EXPECT_EQ(ReadFile(home + "/LOGS/MORVEN.LOG").substr(0, Header().size()),
            Header());
}

TEST_F(EndToEnd, OutputRedirectedStillShowsOnTheTerminal) {
  MakeBoard(2);
  const TerminalRun run =
      RunInTerminal({MORVEN_BINARY}, {"PATH=/usr/bin:/bin"}, board_, 25, 80,
                    /*stdout_to_pipe=*/true);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.rows[1], kBanner[1]);
  EXPECT_EQ(run.stdout_data, "");
}

// The README's copy of --help's text: the block after "$ morven --help".
std::string HelpInReadme() {
  const std::string readme =
      ReadFile(std::string(MORVEN_SOURCE_DIR) + "/README.md");
  const std::string mark = "$ morven --help\n";
  const std::size_t start = readme.find(mark);
  if (start == std::string::npos) return "";
  const std::size_t begin = start + mark.size();
  return readme.substr(begin, readme.find("```", begin) - begin);
}

// The README's table of exit codes has a row for each line of the codes'
// table, "| codes | help |", in its order.
TEST(Readme, ExitCodeTableIsTheProgramsOwn) {
  const std::string readme =
      ReadFile(std::string(MORVEN_SOURCE_DIR) + "/README.md");
  std::size_t at = readme.find("| Code | Meaning |");
  ASSERT_NE(at, std::string::npos) << "README.md lacks the table";
  const std::span<const ExitCodeInfo> codes = ExitCodes();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i].help == nullptr) continue;
    char label[32];
    ExitCodeLabel(i, label, sizeof label);
    const std::string row =
        "\n| " + std::string(label) + " | " + codes[i].help + " |";
    const std::size_t found = readme.find(row, at);
    EXPECT_NE(found, std::string::npos) << row.substr(1);
    if (found != std::string::npos) at = found;
  }
}

// The block of `text` from the line `mark` to the first empty line after it.
std::string BlockFrom(const std::string& text, const std::string& mark) {
  const std::size_t start = text.find(mark);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find("\n\n", start);
  return text.substr(start, end == std::string::npos ? end : end + 1 - start);
}

// The Windows ZIP's README.TXT lists the exit codes as --help does, and is
// plain ASCII (its line ends are made CR LF by the build).
TEST(Readme, WindowsReadmeHasTheExitCodesOfHelp) {
  const std::string windows =
      ReadFile(std::string(MORVEN_SOURCE_DIR) + "/docs/README-WINDOWS.TXT");
  const std::string codes = BlockFrom(HelpInReadme(), "Exit codes:\n");
  ASSERT_NE(codes, "") << "README.md lacks --help's exit codes";
  EXPECT_EQ(BlockFrom(windows, "Exit codes:\n"), codes);
  EXPECT_TRUE(std::all_of(windows.begin(), windows.end(), [](char c) {
    return c == '\n' || (c >= ' ' && c <= '~');
  })) << "README-WINDOWS.TXT holds a byte that is no printable ASCII";
}

// The examples of the README and the manual are what the program writes:
// the dry run's summary on the sample board make_board makes by default (the
// one the README has a sysop try), and the manual's example of the log, its
// header as a run writes it and its change lines as the rules make them.
TEST(Readme, ExamplesAreWhatTheProgramWrites) {
  const std::string readme =
      ReadFile(std::string(MORVEN_SOURCE_DIR) + "/README.md");
  std::string manual =
      ReadFile(std::string(MORVEN_SOURCE_DIR) + "/docs/morven.1");
  TempDir dir;
  const std::string board = dir.path() + "/sample";
  ASSERT_EQ(
      std::system((std::string(MAKE_BOARD_BINARY) + " " + board + " >/dev/null")
                      .c_str()),
      0);
  const TerminalRun run = RunWith({"--dry-run"}, board);
  ASSERT_EQ(run.exit_code, 0);
  const std::string& lines = run.stdout_data;
  ASSERT_GE(lines.size(), 2u);
  const std::size_t last = lines.rfind('\n', lines.size() - 2);
  const std::string summary =
      lines.substr(last + 1, lines.size() - (last + 1) - 1);
  EXPECT_NE(readme.find("(`" + summary + "`"), std::string::npos) << summary;

  // "\-" is the manual's "-".
  for (std::size_t at; (at = manual.find("\\-")) != std::string::npos;) {
    manual.replace(at, 2, "-");
  }
  const std::string mark = "For example:\n.PP\n.EX\n-- Morven Activity Log";
  const std::size_t start = manual.find(mark);
  ASSERT_NE(start, std::string::npos) << "docs/morven.1 lacks the log example";
  const std::size_t begin = start + mark.size() - 22;
  const std::string example =
      manual.substr(begin, manual.find("\n.EE", begin) - begin);
  // The header line and the empty line under it, but for the date.
  const std::string header = Header().substr(2);
  ASSERT_GE(example.size(), header.size());
  EXPECT_EQ(example.substr(0, 27), header.substr(0, 27));
  EXPECT_EQ(example.substr(37, 5), " --\n\n");
  const std::string hand = kFirstRunChanges;
  int shown = 0;
  for (std::size_t line = 42; line < example.size();) {
    std::size_t end = example.find('\n', line);
    if (end == std::string::npos) end = example.size();
    const std::string text = example.substr(line, end - line);
    line = end + 1;
    if (text.empty()) continue;
    ++shown;
    // The same change as a run on the hand board logs it, for its user.
    ASSERT_EQ(text.rfind("Processing user #", 0), 0u) << text;
    EXPECT_NE(hand.find(text.substr(text.find(':')) + "\r\n"),
              std::string::npos)
        << text;
  }
  EXPECT_GT(shown, 0);
}

std::string Shown(const std::vector<std::string>& arguments) {
  std::string shown = "morven";
  for (const auto& argument : arguments) shown += " " + argument;
  return shown;
}

TEST_F(EndToEnd, CommandLinesLeaveTheBoardAsItWas) {
  WriteHandBoard();
  const std::string help = HelpInReadme();
  ASSERT_EQ(help.rfind("Usage: morven", 0), 0u) << "README.md lacks the text";
  const std::string version =
      "Morven version 1.00 for Telegard version 3.02.\n"
      "Build version " MORVEN_BUILD_VERSION ".\n";
  const std::string see = "; see 'morven --help'.\n";
  const struct {
    std::vector<std::string> arguments;
    int code;
    std::string out;
    std::string err;
    bool screen;  // the banner is shown
  } cases[] = {
      {{"--help"}, 0, help, "", false},
      {{"-h"}, 0, help, "", false},
      {{"/?"}, 0, help, "", false},
      {{"--version"}, 0, version, "", false},
      {{"--dry-run"}, 0, HandDryRun(), "", true},
      {{"-n"}, 0, HandDryRun(), "", true},
      {{"--frobnicate"},
       111,
       "",
       "morven: unknown option '--frobnicate'" + see,
       false},
      {{"users"}, 111, "", "morven: unexpected argument 'users'" + see, false},
      {{"--dry-run", "--dry-run"},
       111,
       "",
       "morven: option '--dry-run' given twice" + see,
       false},
      {{"-n", "--dry-run"},
       111,
       "",
       "morven: option '--dry-run' repeats '-n'" + see,
       false},
      {{"--help", "--dry-run"},
       111,
       "",
       "morven: '--help' and '--dry-run' do not go together" + see,
       false},
      {{"--version", "-h"},
       111,
       "",
       "morven: '--version' and '-h' do not go together" + see,
       false},
      {{"-u", "--help"},
       111,
       "",
       "morven: '-u' and '--help' do not go together" + see,
       false},
      {{"--undo", "-n", "-u"},
       111,
       "",
       "morven: option '-u' repeats '--undo'" + see,
       false},
  };
  const Tree before = TreeOf(board_);
  for (const auto& c : cases) {
    const TerminalRun run = RunWith(c.arguments, board_);
    const std::string shown = Shown(c.arguments);
    EXPECT_EQ(run.exit_code, c.code) << shown;
    EXPECT_EQ(run.stdout_data, c.out) << shown;
    EXPECT_EQ(run.stderr_data, c.err) << shown;
    if (c.screen) {
      EXPECT_EQ(run.rows[1], kBanner[1]) << shown;
    } else {
      EXPECT_EQ(run.output, "") << shown << ": the screen was drawn on";
    }
    EXPECT_EQ(ChangedPaths(before, TreeOf(board_)), std::vector<std::string>{})
        << shown;
  }
}

// A terminal that nobody has named (TERM unset or empty) may understand no
// escape sequence: it gets plain text, as TERM=dumb does.
// With no terminal (cron's mail, standard output to a file) the screen is
// written as plain lines: the progress line once, as it ends, with no
// carriage return, and a line longer than the screen's 80 columns whole,
// never broken in a word.
TEST_F(EndToEnd, NoTerminalWritesPlainLinesToAFile) {
  const std::string out = dir_.path() + "/run.txt";
  const auto run_to_file = [&](const std::string& cwd) {
    const Stdio io[3] = {Stdio::kNull, Stdio::kNull, Stdio::kNull};
    DetachedRun run(
        {"/bin/sh", "-c", "exec \"$0\" >\"$1\"", MORVEN_BINARY, out},
        {"PATH=/usr/bin:/bin"}, cwd, io);
    const int code = run.Wait();
    return std::make_pair(code, ReadFile(out));
  };
  MakeBoard(300);
  const auto [code, text] = run_to_file(board_);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(
      "the Telegard user database.\n\nProcessing user 300 of 300.\n"
      "Changes logged in LOGS\\MORVEN.LOG\nDone!\n"))
      << text;

  const std::string far = dir_.path() + "/" + std::string(70, 'F');
  std::filesystem::create_directory(far);
  const auto [far_code, far_text] = run_to_file(far);
  EXPECT_EQ(far_code, 100);
  EXPECT_TRUE(
      far_text.ends_with("       Looked for CONFIG.TG in " +
                         std::filesystem::weakly_canonical(far).string() +
                         " and along PATH; TELEGARD is not set\n"))
      << far_text;
}

TEST_F(EndToEnd, UnnamedTerminalGetsPlainText) {
  WriteHandBoard();
  for (const char* term : {"TERM", "TERM=", "TERM=dumb"}) {
    SCOPED_TRACE(term);
    const TerminalRun run = Run({term});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.output.find('\a'), std::string::npos);
    EXPECT_EQ(run.rows[1], kBanner[1]);
    EXPECT_EQ(run.rows[8], "Done!");
  }
}

// On a terminal narrower than the screen's 80 columns every line is
// wrapped onto the terminal's lines, never cut: an error message that is
// cut could read as another's.
TEST_F(EndToEnd, NarrowTerminalWrapsEveryLine) {
  MakeBoard(3);
  WriteFileBytes(board_ + "/CONFIG.TG",
                 ConfigBytes(0x0300, "DATA\\", "LOGS\\"));
  const TerminalRun run =
      RunInTerminal({MORVEN_BINARY}, {"PATH=/usr/bin:/bin"}, board_, 25, 40);
  EXPECT_EQ(run.exit_code, 103);
  std::vector<std::string> shown = run.scrolled_off;
  shown.insert(shown.end(), run.rows.begin(), run.rows.end());
  const std::vector<std::string> want = {
      "",
      "Morven version 1.00 for Telegard version",
      " 3.02.",
      "",
      "A program to correct the capitalization",
      "of addresses in",
      "the Telegard user database.",
      "",
      "",
      "ERROR: Incorrect Telegard version number",
      ".",
      "       Supported version is 3.02.",
      "       CONFIG.TG is version 3.00; 3.01 t",
      "o 3.09 are accepted.",
      "       Exit code is 103",
  };
  shown.resize(want.size());
  EXPECT_EQ(shown, want) << run.Text();
  EXPECT_EQ(run.ColorAt(10, 0).fg, kLightRed);  // the message's last cell
}

}  // namespace
