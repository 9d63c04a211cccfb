// End-to-end runs of the built program, the way a sysop's batch file runs
// it: on a real board tree, under a real terminal, exit status tested.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "datafile.h"
#include "host/date.h"
#include "support/board.h"
#include "support/detached_run.h"
#include "support/dosemu_share.h"
#include "support/files.h"
#include "support/other_process.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/terminal_run.h"
#include "telegard.h"

namespace {

constexpr int kLightGreen = 10;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;

const std::vector<std::string> kBanner = {
    "",
    "Morven version 1.00 for Telegard version 3.02.",
    "",
    "A program to correct the capitalization of addresses in",
    "the Telegard user database.",
    "",
};

std::string Today() {
  const host::DosDate d = host::GetDate();
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%d", d.month, d.day, d.year);
  return text;
}

std::string Header() { return LogHeader(Today()); }

// A board written out by hand: each user's two addresses as stored, and as
// a correct run writes them back.
struct HandUser {
  const char* address1;
  const char* address2;
  const char* fixed1;
  const char* fixed2;
  int length1 = -1;  // address1's length byte when damaged
};

const HandUser kHandUsers[] = {
    {"123 main street", "springfield, il 62704", "123 Main Street",
     "Springfield, IL 62704"},
    {"RR 2 BOX 19", "SPRINGFIELD, IL", "Rr 2 Box 19", "Springfield, IL"},
    {"123 Main St", "Springfield, IL 62704", "123 Main St",
     "Springfield, IL 62704"},
    {"", "Bangor, ME", "", "Bangor, ME"},
    {"po box 55", "APO AE 09012", "PO Box 55", "APO Ae 09012"},
    {"p.o. box 1234", "montr\202al, qc", "P.O. Box 1234", "Montr\202al, QC"},
    {"12345", "", "12345", ""},
    {"abc", "portland, or", "abc", "Portland, OR", 0xC8},
    {"McDonald Rd", "Main St, apt 5", "McDonald Rd", "Main St, APT 5"},
    {"123456789 123456789 123456 abc", "Portland, OR",
     "123456789 123456789 123456 Abc", "Portland, OR"},
};

// What the first run on the hand board logs, field by field, and what a
// second run logs: the fields that still hold no lowercase letter.
struct HandChange {
  long user;
  const char* before;
  const char* after;
};
const HandChange kFirstRunChangeTable[] = {
    {1, "123 main street", "123 Main Street"},
    {1, "springfield, il 62704", "Springfield, IL 62704"},
    {2, "rr 2 box 19", "Rr 2 Box 19"},
    {2, "springfield, il", "Springfield, IL"},
    {4, "", ""},
    {5, "po box 55", "PO Box 55"},
    {5, "apo ae 09012", "APO Ae 09012"},
    {6, "p.o. box 1234", "P.O. Box 1234"},
    {6, "montr\202al, qc", "Montr\202al, QC"},
    {7, "12345", "12345"},
    {7, "", ""},
    {8, "portland, or", "Portland, OR"},
    {9, "Main St, apt 5", "Main St, APT 5"},
    {10, "123456789 123456789 123456 abc", "123456789 123456789 123456 Abc"},
};
constexpr long kHandBoardUsers = 10;

// The first run's change lines on `copies` hand boards one after the other
// in one USERS.DAT, for the users up to `last_user`.
std::string FirstRunChanges(long copies = 1, long last_user = LONG_MAX) {
  std::string lines;
  for (long copy = 0; copy < copies; ++copy) {
    for (const HandChange& c : kFirstRunChangeTable) {
      const long user = copy * kHandBoardUsers + c.user;
      if (user <= last_user) lines += ChangeLine(user, c.before, c.after);
    }
  }
  return lines;
}

const std::string kFirstRunChanges = FirstRunChanges();
const std::string kSecondRunChanges = ChangeLine(4, "", "") +
                                      ChangeLine(7, "12345", "12345") +
                                      ChangeLine(7, "", "");

// Names the record at `at` of `users` "USER <number>", so that no two
// records are alike.
void NameUser(std::string& users, std::size_t at, long number) {
  const std::string name = "USER " + std::to_string(number);
  users[at + kUserNameOffset] = static_cast<char>(name.size());
  users.replace(at + kUserNameOffset + 1, name.size(), name);
}

// The hand board's USERS.DAT as stored (fixed = false) or as corrected; with
// `copies`, that many of its users one after the other, each numbered.
std::string HandUsers(bool fixed, long copies = 1) {
  std::string board;
  for (const HandUser& u : kHandUsers) {
    board += UserRecordBytes(fixed ? u.fixed1 : u.address1,
                             fixed ? u.fixed2 : u.address2, u.length1);
  }
  std::string users;
  users.reserve(board.size() * static_cast<std::size_t>(copies));
  long number = 0;
  for (long copy = 0; copy < copies; ++copy) {
    const std::size_t at = users.size();
    users += board;
    for (long i = 0; i < kHandBoardUsers; ++i) {
      NameUser(users, at + i * kUserRecordSize, ++number);
    }
  }
  return users;
}

// A large file against what it should hold, reported as the first byte that
// differs: a printed difference of megabytes helps nobody.
testing::AssertionResult SameBytes(const std::string& actual,
                                   const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(),
                                expected.end());
  return testing::AssertionFailure()
         << actual.size() << " bytes, expected " << expected.size()
         << "; first difference at byte " << (at.first - actual.begin());
}

// Waits for the watched directory to get an entry whose name begins with
// `prefix`; false when none comes within a minute.
bool AwaitCreated(int watch, const std::string& prefix) {
  alignas(inotify_event) char events[4096];
  for (;;) {
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 60'000) != 1) return false;
    const ssize_t n = read(watch, events, sizeof events);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) {
        return true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// How many part copies of a backup lie in the directory.
long PartCopies(const std::string& directory) {
  const std::vector<std::string> names = ListDir(directory);
  return std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return n.rfind(".morven-", 0) == 0;
  });
}

class EndToEnd : public ::testing::Test {
 protected:
  // A sample board of `users` users in the temporary directory.
  void MakeBoard(long users, const std::vector<std::string>& extra = {}) {
    std::string command = std::string(MAKE_BOARD_BINARY) + " " + board_ +
                          " --users " + std::to_string(users) + " --seed 7";
    for (const auto& arg : extra) command += " " + arg;
    command += " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // The hand board in board_: CONFIG.TG, DATA/USERS.DAT of kHandUsers
  // (`copies` of them), LOGS/.
  void WriteHandBoard(long copies = 1) {
    std::filesystem::create_directories(board_ + "/DATA");
    std::filesystem::create_directories(board_ + "/LOGS");
    WriteFileBytes(board_ + "/CONFIG.TG",
                   ConfigBytes(0x0302, "DATA\\", "LOGS\\"));
    WriteFileBytes(Data("USERS.DAT"), HandUsers(false, copies));
  }
  // A log directory too long for a path: the log is never opened, at once.
  void MakeLogUnopenable() {
    WriteFileBytes(board_ + "/CONFIG.TG",
                   ConfigBytes(0x0302, "DATA\\", std::string(71, 'L')));
  }
  TerminalRun Run(std::vector<std::string> env = {}) {
    env.push_back("PATH=/usr/bin:/bin");
    return RunInTerminal({MORVEN_BINARY}, env, board_);
  }
  std::string Data(const char* name) { return board_ + "/DATA/" + name; }
  std::string LogFile() { return board_ + "/LOGS/MORVEN.LOG"; }

  // The screen from the banner's first row on.
  static void ExpectBanner(const TerminalRun& run) {
    for (std::size_t row = 0; row < kBanner.size(); ++row) {
      EXPECT_EQ(run.rows[row], kBanner[row]) << "row " << row;
    }
    EXPECT_EQ(run.ColorAt(1, 0).fg, kLightGreen);
    EXPECT_EQ(run.ColorAt(1, 0).bg, 0);
    EXPECT_EQ(run.ColorAt(3, 0).fg, kYellow);
    EXPECT_EQ(run.ColorAt(4, 0).fg, kYellow);
  }
  // An error's lines right under the banner's empty lines.
  static void ExpectError(const TerminalRun& run, int code,
                          const std::vector<std::string>& message,
                          const std::string& exit_line_prefix = "") {
    ExpectBanner(run);
    EXPECT_EQ(run.exit_code, code);
    EXPECT_EQ(run.bells, 1);
    std::size_t row = kBanner.size();
    EXPECT_EQ(run.rows[row++], "");
    for (const auto& line : message) {
      EXPECT_EQ(run.rows[row], line) << "row " << row;
      EXPECT_EQ(run.ColorAt(static_cast<int>(row), 0).fg, kLightRed);
      ++row;
    }
    EXPECT_EQ(run.rows[row],
              exit_line_prefix + "       Exit code is " + std::to_string(code));
    EXPECT_EQ(run.ColorAt(static_cast<int>(row), 8).fg, kLightRed);
    EXPECT_EQ(run.cursor_row, static_cast<int>(row) + 1);
    EXPECT_EQ(run.cursor_col, 0);
    // The model stays light red; the shell's prompt does not.
    EXPECT_TRUE(run.pen_default);
  }
  void ExpectNoLogNoMessages() {
    EXPECT_FALSE(Exists(LogFile()));
    EXPECT_FALSE(Exists(Data("SHORTMSG.DAT")));
  }

  TempDir dir_;
  std::string board_ = dir_.path() + "/BBS";
};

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

TEST_F(EndToEnd, NoConfigAnywhereIs100) {
  dir_.Write("BBS/.keep", "");
  const TerminalRun run = Run();  // TELEGARD unset, nothing on PATH
  ExpectError(run, 100, {"ERROR: Unable to locate CONFIG.TG."});
  ExpectNoLogNoMessages();
}

TEST_F(EndToEnd, ConfigThatCannotBeOpenedIs101AfterTheWindow) {
  dir_.Write("BBS/.keep", "");
  const auto start = std::chrono::steady_clock::now();
  const TerminalRun run = Run({"TELEGARD=" + dir_.path() + "/NOWHERE"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ExpectError(run, 101, {"ERROR: Unable to open CONFIG.TG for reading."});
}

TEST_F(EndToEnd, NoMemoryForTheConfigurationIs102) {
  MakeBoard(3);
  const TerminalRun run = Run(
      {std::string("LD_PRELOAD=") + FAILALLOC_LIBRARY, "FAILALLOC_BYTES=7088"});
  ExpectError(run, 102, {"ERROR: Unable to allocate memory."});
  ExpectNoLogNoMessages();
}

TEST_F(EndToEnd, WrongVersionIs103WithTwoLines) {
  MakeBoard(3);
  WriteFileBytes(board_ + "/CONFIG.TG",
                 ConfigBytes(0x0300, "DATA\\", "LOGS\\"));
  const TerminalRun run = Run();
  ExpectError(run, 103,
              {"ERROR: Incorrect Telegard version number.",
               "       Supported version is 3.02."});
  ExpectNoLogNoMessages();
}

TEST_F(EndToEnd, EmptyDatabaseIs104AndLogsTheError) {
  MakeBoard(0);
  const TerminalRun run = Run();
  ExpectError(run, 104, {"WARNING: User database is empty."}, "  ");
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #104.\r\n");
  EXPECT_EQ(ReadFile(Data("SHORTMSG.DAT")).size(), 2 * kShortMessageSize);
}

TEST_F(EndToEnd, CorruptDatabaseIs106) {
  MakeBoard(1);
  WriteFileBytes(Data("USERS.DAT"), ReadFile(Data("USERS.DAT")) + "x");
  const TerminalRun run = Run();
  ExpectError(run, 106, {"WARNING: User database is corrupt."}, "  ");
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #106.\r\n");
}

TEST_F(EndToEnd, NoMemoryForTheRecordIs107) {
  MakeBoard(3);
  const std::string before = ReadFile(Data("USERS.DAT"));
  // The pass's buffer: 94 records of 694 bytes, 4,078 paragraphs.
  const TerminalRun run = Run({std::string("LD_PRELOAD=") + FAILALLOC_LIBRARY,
                               "FAILALLOC_BYTES=65248"});
  ExpectError(run, 107, {"ERROR: Unable to allocate memory."});
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #107.\r\n");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), before);
}

// The backup's open waits out the window; the count does not wait again.
TEST_F(EndToEnd, DatabaseHeldShutIs105AfterOneWindow) {
  MakeBoard(3);
  DataFile holder;  // the board, holding USERS.DAT shut to everyone
  ASSERT_NE(holder.OpenFile(Data("USERS.DAT").c_str(), kOpenUpdate), -1);
  const auto start = std::chrono::steady_clock::now();
  const TerminalRun run = Run();
  const auto waited = std::chrono::steady_clock::now() - start;
  holder.Close();
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(20));
  ExpectError(run, 105, {"ERROR: Unable to open USERS.DAT for reading."});
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #105.\r\n");
  EXPECT_FALSE(Exists(Data("USERS.DBK")));
}

TEST_F(EndToEnd, MissingDatabaseIs105AfterOneWindow) {
  MakeBoard(3);
  ASSERT_EQ(std::remove(Data("USERS.DAT").c_str()), 0);
  const auto start = std::chrono::steady_clock::now();
  const TerminalRun run = Run();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(20));
  ExpectError(run, 105, {"ERROR: Unable to open USERS.DAT for reading."});
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #105.\r\n");
  EXPECT_EQ(ListDir(board_ + "/DATA"),
            std::vector<std::string>{"SHORTMSG.DAT"});
}

// A USERS.DBK that cannot be replaced: the run ends before it writes
// USERS.DAT, and leaves no part copy.
TEST_F(EndToEnd, BackupThatCannotBeMadeIs110) {
  MakeBoard(3);
  const std::string before = ReadFile(Data("USERS.DAT"));
  dir_.Write("BBS/DATA/USERS.DBK/.keep", "");  // a directory
  const TerminalRun run = Run();
  ExpectError(run, 110, {"ERROR: Unable to back up USERS.DAT."});
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #110.\r\n");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), before);
  EXPECT_EQ(
      ListDir(board_ + "/DATA"),
      (std::vector<std::string>{"SHORTMSG.DAT", "USERS.DAT", "USERS.DBK"}));
  EXPECT_EQ(ListDir(Data("USERS.DBK")), std::vector<std::string>{".keep"});
}

// A run killed while it copies USERS.DAT leaves its part copy beside
// USERS.DBK; the next run removes it before it makes its own.
TEST_F(EndToEnd, RunKilledDuringTheBackupLeavesNothingForTheNextRun) {
  MakeBoard(50'000);
  const std::string before = ReadFile(Data("USERS.DAT"));
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (board_ + "/DATA").c_str(), IN_CREATE), 0);
  DetachedRun killed({MORVEN_BINARY}, {"PATH=/usr/bin:/bin"}, board_,
                     {Stdio::kNull, Stdio::kNull, Stdio::kNull});
  const bool seen = AwaitCreated(watch, ".morven-");
  kill(killed.pid(), SIGKILL);
  EXPECT_EQ(killed.Wait(), -1);
  close(watch);
  ASSERT_TRUE(seen);
  ASSERT_EQ(PartCopies(board_ + "/DATA"), 1) << "killed too late";

  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(PartCopies(board_ + "/DATA"), 0);
  EXPECT_EQ(
      ListDir(board_ + "/DATA"),
      (std::vector<std::string>{"SHORTMSG.DAT", "USERS.DAT", "USERS.DBK"}));
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DBK")), before));
}

TEST_F(EndToEnd, DatabaseHeldForReadingIs108) {
  MakeBoard(3);
  const std::string before = ReadFile(Data("USERS.DAT"));
  DataFile holder;  // a reader: the count may share it, the pass may not
  ASSERT_NE(holder.OpenFile(Data("USERS.DAT").c_str(), kOpenReadShared), -1);
  const TerminalRun run = Run();
  holder.Close();
  ExpectError(run, 108,
              {"ERROR: Unable to open USERS.DAT for reading & writing."});
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #108.\r\n");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), before);
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), before);
}

// The board holds USERS.DAT for four seconds: the backup waits for it as
// every open does, and the run goes on with a backup of the board as it was.
TEST_F(EndToEnd, HolderThatLetsGoWithinTheWindowIsWaitedFor) {
  MakeBoard(5);
  const std::string before = ReadFile(Data("USERS.DAT"));
  DataFile holder;
  ASSERT_NE(holder.OpenFile(Data("USERS.DAT").c_str(), kOpenUpdate), -1);
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    holder.Close();
  });
  const auto start = std::chrono::steady_clock::now();
  const TerminalRun run = Run();
  release.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.rows[8], "Done!");
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), before);
  EXPECT_NE(ReadFile(Data("USERS.DAT")), before);
}

TEST_F(EndToEnd, LogThatCannotBeOpenedStillCorrects) {
  WriteHandBoard();
  DataFile writer;  // another program writing the log
  ASSERT_NE(writer.OpenFile(LogFile().c_str(), kOpenAppendShared,
                            kPermissionWritable),
            -1);
  const TerminalRun run = Run();
  writer.Close();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(LogFile()), "");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
  EXPECT_EQ(ReadFile(Data("SHORTMSG.DAT")),
            ShortMessageBytes("Thank-you for using Morven!"));
  EXPECT_EQ(run.rows[7],
            "WARNING: Changes could not be logged in LOGS\\MORVEN.LOG.");
  EXPECT_EQ(run.rows[8], "Done!");
  EXPECT_EQ(run.bells, 0);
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

// Standard output and standard error piped apart, the terminal still the
// controlling one: what reaches each, and what reaches the screen.
TerminalRun RunWith(const std::vector<std::string>& arguments,
                    const std::string& cwd) {
  std::vector<std::string> argv = {MORVEN_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunInTerminal(argv, {"PATH=/usr/bin:/bin"}, cwd, 25, 80,
                       /*stdout_to_pipe=*/true, /*stderr_to_pipe=*/true);
}

std::string Shown(const std::vector<std::string>& arguments) {
  std::string shown = "morven";
  for (const auto& argument : arguments) shown += " " + argument;
  return shown;
}

// What a dry run of the hand board prints on standard output.
std::string HandDryRun() {
  std::string lines = kFirstRunChanges;
  for (std::size_t at; (at = lines.find("\r\n")) != std::string::npos;) {
    lines.erase(at, 1);
  }
  return lines +
         "Dry run: 10 users read, 14 fields would change, nothing "
         "written.\n";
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

TEST_F(EndToEnd, DryRunPrintsTheChangeLinesOfTheRunAfterIt) {
  MakeBoard(250);
  const Tree before = TreeOf(board_);
  const TerminalRun dry = RunWith({"--dry-run"}, board_);
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(dry.stderr_data, "");
  EXPECT_EQ(ChangedPaths(before, TreeOf(board_)), std::vector<std::string>{});
  ExpectBanner(dry);
  EXPECT_EQ(dry.rows[6], "Processing user 250 of 250.");
  EXPECT_EQ(dry.rows[7].rfind("Dry run: 250 users read, ", 0), 0u)
      << dry.Text();
  EXPECT_EQ(dry.cursor_row, 8);
  EXPECT_EQ(dry.bells, 0);

  ASSERT_EQ(Run().exit_code, 0);
  const std::string log = ReadFile(LogFile());
  ASSERT_EQ(log.rfind(Header(), 0), 0u);
  std::string lines;
  long fields = 0;
  for (std::size_t at = Header().size(); at < log.size();) {
    const std::size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines += log.substr(at, end - at) + "\n";
    ++fields;
    at = end + 2;
  }
  ASSERT_GT(fields, 100);
  EXPECT_EQ(dry.stdout_data, lines + "Dry run: 250 users read, " +
                                 std::to_string(fields) +
                                 " fields would change, nothing written.\n");
  EXPECT_EQ(dry.rows[7], "Dry run: 250 users read, " + std::to_string(fields) +
                             " fields would change, nothing written.");
}

TEST_F(EndToEnd, DryRunOnTheScreenShowsItsLinesBelowTheProgressLine) {
  WriteHandBoard();
  const Tree before = TreeOf(board_);
  const TerminalRun run =
      RunInTerminal({MORVEN_BINARY, "-n"}, {"PATH=/usr/bin:/bin"}, board_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ChangedPaths(before, TreeOf(board_)), std::vector<std::string>{});
  ExpectBanner(run);
  // As the log has them, the board's code page shown as such.
  const std::vector<std::string> rows = {
      "Processing user 10 of 10.",
      "Processing user #1: 123 main street -> 123 Main Street",
      "Processing user #1: springfield, il 62704 -> Springfield, IL 62704",
      "Processing user #2: rr 2 box 19 -> Rr 2 Box 19",
      "Processing user #2: springfield, il -> Springfield, IL",
      "Processing user #4:  ->",
      "Processing user #5: po box 55 -> PO Box 55",
      "Processing user #5: apo ae 09012 -> APO Ae 09012",
      "Processing user #6: p.o. box 1234 -> P.O. Box 1234",
      "Processing user #6: montr\u00e9al, qc -> Montr\u00e9al, QC",
      "Processing user #7: 12345 -> 12345",
      "Processing user #7:  ->",
      "Processing user #8: portland, or -> Portland, OR",
      "Processing user #9: Main St, apt 5 -> Main St, APT 5",
      "Processing user #10: 123456789 123456789 123456 abc -> 123456789 "
      "123456789 123456 Abc",
      "Dry run: 10 users read, 14 fields would change, nothing written.",
  };
  // The last change line is 84 characters: the screen wraps it.
  int row = 6;
  for (const std::string& text : rows) {
    std::string shown = run.rows[row++];
    if (text.size() > 80) shown += run.rows[row++];
    EXPECT_EQ(shown, text) << run.Text();
  }
  EXPECT_EQ(run.ColorAt(6, 0).fg, kYellow);
  EXPECT_TRUE(run.ColorAt(7, 0).fg_default);  // plain text, like a log
  EXPECT_EQ(run.ColorAt(row - 1, 0).fg, kYellow);
  EXPECT_EQ(run.cursor_row, row);
  EXPECT_EQ(run.cursor_col, 0);
  EXPECT_TRUE(run.pen_default);
}

TEST_F(EndToEnd, DryRunSharesTheDatabaseWithAReaderAndWaitsForAWriter) {
  WriteHandBoard();
  const Tree before = TreeOf(board_);
  {
    DataFile reader;  // where a run would end in 108, a dry run only reads
    ASSERT_NE(reader.OpenFile(Data("USERS.DAT").c_str(), kOpenReadShared), -1);
    const TerminalRun run = RunWith({"-n"}, board_);
    reader.Close();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stdout_data, HandDryRun());
  }
  DataFile holder;  // the board, holding USERS.DAT shut to everyone
  ASSERT_NE(holder.OpenFile(Data("USERS.DAT").c_str(), kOpenUpdate), -1);
  const auto start = std::chrono::steady_clock::now();
  const TerminalRun run = RunWith({"--dry-run"}, board_);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  holder.Close();
  ExpectError(run, 105, {"ERROR: Unable to open USERS.DAT for reading."});
  EXPECT_EQ(run.stdout_data, "");
  EXPECT_EQ(ChangedPaths(before, TreeOf(board_)), std::vector<std::string>{});
}

// Run as cron runs it, a dry run has its screen on standard error, so that
// standard output holds only its lines.
TEST_F(EndToEnd, DryRunWithoutATerminalShowsTheScreenOnStandardError) {
  WriteHandBoard();
  DetachedRun run({MORVEN_BINARY, "--dry-run"}, {"PATH=/usr/bin:/bin"}, board_,
                  {Stdio::kNull, Stdio::kPipe, Stdio::kPipe});
  EXPECT_EQ(run.ReadAll(1), HandDryRun());
  const std::string screen = run.ReadAll(2);
  EXPECT_NE(screen.find("Processing user 10 of 10."), std::string::npos)
      << screen;
  EXPECT_EQ(run.Wait(), 0);
}

// Waits for `count` events on the inotify descriptor `watch`; false when
// they do not all come within 20 seconds.
bool AwaitEvents(int watch, int count) {
  alignas(inotify_event) char events[4096];
  while (count > 0) {
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 20'000) != 1) return false;
    const ssize_t n = read(watch, events, sizeof events);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n; --count) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return true;
}

// A reader that has stalled (a pager waiting for its user) does not keep
// the board from writing USERS.DAT: while the dry run waits for it, the
// file is let go (its second close, after the count's), and taken again to
// read on. Opens are watched with the closes: inotify merges two like
// events in a row that nobody has read yet, never an open and a close.
TEST_F(EndToEnd, DryRunLetsGoOfTheDatabaseWhileItsReaderStalls) {
  WriteHandBoard();
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, Data("USERS.DAT").c_str(),
                              IN_OPEN | IN_CLOSE_NOWRITE),
            0);
  DetachedRun run({MORVEN_BINARY, "-n"}, {"PATH=/usr/bin:/bin"}, board_,
                  {Stdio::kNull, Stdio::kFullPipe, Stdio::kPipe});
  // The count's open and close, then the dry run's.
  const bool let_go = AwaitEvents(watch, 4);
  close(watch);
  EXPECT_TRUE(let_go);
  EXPECT_TRUE(run.Running());
  DataFile board;  // the board, wanting USERS.DAT for itself
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NE(board.OpenFile(Data("USERS.DAT").c_str(), kOpenUpdate), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  board.Close();
  EXPECT_EQ(run.ReadAll(1), HandDryRun());
  (void)run.ReadAll(2);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
}

TEST_F(EndToEnd, DryRunThatCannotWriteIs112AndWritesNothingElse) {
  WriteHandBoard();
  const Tree before = TreeOf(board_);
  const TerminalRun run = RunInTerminal(
      {"/bin/sh", "-c", "exec \"$0\" --dry-run >/dev/full", MORVEN_BINARY},
      {"PATH=/usr/bin:/bin"}, board_);
  ExpectBanner(run);
  EXPECT_EQ(run.exit_code, 112);
  EXPECT_EQ(run.bells, 1);
  EXPECT_EQ(run.rows[6], "Processing user 1 of 10.");  // where it stopped
  EXPECT_EQ(run.rows[7], "ERROR: Unable to write to standard output.");
  EXPECT_EQ(run.ColorAt(7, 0).fg, kLightRed);
  EXPECT_EQ(run.rows[8], "       Exit code is 112");
  EXPECT_EQ(ChangedPaths(before, TreeOf(board_)), std::vector<std::string>{});
}

TEST_F(EndToEnd, HelpThatCannotBeWrittenIs112) {
  dir_.Write("BBS/.keep", "");
  const TerminalRun run = RunInTerminal(
      {"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", MORVEN_BINARY}, {},
      board_, 25, 80, false, /*stderr_to_pipe=*/true);
  EXPECT_EQ(run.exit_code, 112);
  EXPECT_EQ(run.stderr_data, "morven: unable to write to standard output.\n");
}

// Started with a standard descriptor closed and no terminal (setsid morven
// >&-), the program opens its files on descriptors of their own: neither the
// screen nor an error report can land in one of them.
TEST_F(EndToEnd, ClosedStandardDescriptorNeverBecomesABoardFile) {
  // Long enough a pass that the screen is painted while USERS.DAT is open.
  constexpr long kCopies = 2000;
  const std::string before = HandUsers(false, kCopies);
  const std::string after = HandUsers(true, kCopies);
  for (int closed = 0; closed < 3; ++closed) {
    for (const bool with_log : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "fd " << closed << " log " << with_log);
      board_ =
          dir_.path() + "/BBS" + std::to_string(closed) + (with_log ? "L" : "");
      WriteHandBoard(kCopies);
      // Without a log the next file opened is the first to be offered the
      // free descriptor.
      if (!with_log) MakeLogUnopenable();
      Stdio io[3] = {Stdio::kNull, Stdio::kNull, Stdio::kNull};
      io[closed] = Stdio::kClosed;
      DetachedRun run({MORVEN_BINARY}, {"PATH=/usr/bin:/bin"}, board_, io);
      EXPECT_EQ(run.Wait(), 0);
      EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DAT")), after));
      EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DBK")), before));
      const std::string thanks =
          ShortMessageBytes("Thank-you for using Morven!");
      if (with_log) {
        EXPECT_TRUE(SameBytes(ReadFile(LogFile()),
                              Header() + FirstRunChanges(kCopies)));
        EXPECT_EQ(
            ReadFile(Data("SHORTMSG.DAT")),
            ShortMessageBytes("Morven was run on " + Today() + ".") + thanks);
      } else {
        EXPECT_EQ(ReadFile(Data("SHORTMSG.DAT")), thanks);
      }
    }
  }
}

// The help text for a standard output that was closed is not written
// anywhere: that is a failure to write it.
TEST_F(EndToEnd, HelpForAClosedStandardOutputIs112) {
  dir_.Write("BBS/.keep", "");
  DetachedRun run({MORVEN_BINARY, "--help"}, {}, board_,
                  {Stdio::kNull, Stdio::kClosed, Stdio::kPipe});
  EXPECT_EQ(run.ReadAll(2), "morven: unable to write to standard output.\n");
  EXPECT_EQ(run.Wait(), 112);
}

// Each board file as a FIFO with nobody at its other end: refused like a
// file that cannot be opened, after the same window, with the same ending.
// The four runs, each on a board of its own, wait out their windows at once.
TEST_F(EndToEnd, FifoInPlaceOfABoardFileIsRefusedAfterOneWindow) {
  const struct {
    const char* file;  // relative to the board
    int exit_code;
    bool without_log;  // a log never opened: one notice, so one window
  } cases[] = {{"CONFIG.TG", 101, false},
               {"DATA/USERS.DAT", 105, false},
               {"LOGS/MORVEN.LOG", 0, false},
               {"DATA/SHORTMSG.DAT", 0, true}};
  std::vector<std::string> boards;
  for (const auto& c : cases) {
    board_ = dir_.path() + "/BBS" + std::to_string(boards.size());
    WriteHandBoard();
    if (c.without_log) MakeLogUnopenable();
    const std::string path = board_ + "/" + c.file;
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    boards.push_back(board_);
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<TerminalRun>> runs;
  for (const std::string& board : boards) {
    runs.push_back(std::async(std::launch::async, [board] {
      // CONFIG.TG is found through TELEGARD: the search passes over a FIFO.
      return RunInTerminal({MORVEN_BINARY},
                           {"PATH=/usr/bin:/bin", "TELEGARD=" + board}, board);
    }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    const TerminalRun run = runs[i].get();
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, cases[i].exit_code) << run.Text();
    struct stat st {};
    ASSERT_EQ(stat((boards[i] + "/" + cases[i].file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(18));
}

// A full disk under SHORTMSG.DAT: the notice that fits goes in, the one
// that the disk would cut short does not, and the file stays in step with
// its 165-byte records. The rest of the run is untouched by it.
TEST_F(EndToEnd, FullDiskUnderTheShortMessagesKeepsWholeRecords) {
  WriteHandBoard();
  std::filesystem::create_directory(dir_.path() + "/DISK");
  SmallDisk disk(dir_.path() + "/DISK", 16 * 4096);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk";
  // 23 records fill 3795 bytes of a 4096-byte page: room for one more.
  std::string old;
  for (int i = 0; i < 23; ++i) old += ShortMessageBytes("old notice");
  WriteFileBytes(dir_.path() + "/DISK/SHORTMSG.DAT", old);
  ASSERT_EQ(symlink((dir_.path() + "/DISK/SHORTMSG.DAT").c_str(),
                    Data("SHORTMSG.DAT").c_str()),
            0);
  disk.Fill();

  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(Data("SHORTMSG.DAT")),
            old + ShortMessageBytes("Morven was run on " + Today() + "."));
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
  EXPECT_EQ(ReadFile(LogFile()), Header() + kFirstRunChanges);
  EXPECT_EQ(run.rows[7], "Changes logged in LOGS\\MORVEN.LOG");
}

// A full disk under MORVEN.LOG: the line the disk would cut short is taken
// back and the log takes nothing more, so it ends in a whole line; the
// closing lines warn that the changes could not be logged. The pass itself
// completes, so the run still ends with 0.
TEST_F(EndToEnd, FullDiskUnderTheLogKeepsWholeLinesAndWarns) {
  WriteHandBoard();
  SmallDisk disk(board_ + "/LOGS", 16 * 4096);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk";
  const std::string first = ChangeLine(1, "123 main street", "123 Main Street");
  // The header and the first change line fit the page; the second does not.
  const std::string old(4096 - Header().size() - first.size() - 10, 'x');
  WriteFileBytes(LogFile(), old);
  disk.Fill();

  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(LogFile()), old + Header() + first);
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
  EXPECT_EQ(run.rows[7],
            "WARNING: Changes could not be logged in LOGS\\MORVEN.LOG.");
  EXPECT_EQ(run.rows[8], "Done!");
  EXPECT_EQ(run.ColorAt(7, 0).fg, kYellow);
  EXPECT_EQ(run.bells, 0);
}

// The user number of the last change line of `log`; 0 when it has none.
long LastLoggedUser(const std::string& log) {
  const std::string mark = "Processing user #";
  const std::size_t at = log.rfind(mark);
  return at == std::string::npos ? 0 : std::stol(log.substr(at + mark.size()));
}

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Ctrl-C in the pass over a large board: the pass stops between two records.
// The records before are corrected and logged line for line, the rest are as
// they were, and the log's section ends with the error line.
TEST_F(EndToEnd, InterruptInThePassStopsBetweenTwoRecords) {
  constexpr long kCopies = 10000;  // 100,000 users: a pass of a second or so
  WriteHandBoard(kCopies);
  const std::string before = HandUsers(false, kCopies);
  const std::string after = HandUsers(true, kCopies);
  const std::string log_path = LogFile();
  bool sent = false;
  const TerminalRun run =
      RunInTerminal({MORVEN_BINARY}, {"PATH=/usr/bin:/bin"}, board_, 25, 80,
                    false, false, [&](pid_t pid, const std::string&) {
                      // Once a few hundred users are logged, well before the
                      // pass ends.
                      if (!sent && FileSize(log_path) > 10000) {
                        kill(pid, SIGINT);
                        sent = true;
                      }
                    });
  ASSERT_TRUE(sent);
  EXPECT_EQ(run.exit_code, 130);
  EXPECT_EQ(run.rows[6].rfind("Processing user ", 0), 0u) << run.Text();
  EXPECT_EQ(run.rows[7], "ERROR: Run interrupted.");
  EXPECT_EQ(run.rows[8], "       Exit code is 130");
  EXPECT_EQ(run.ColorAt(7, 0).fg, kLightRed);
  EXPECT_EQ(run.bells, 1);
  EXPECT_TRUE(run.pen_default);

  const std::string log = ReadFile(log_path);
  const long stopped_after = LastLoggedUser(log);
  EXPECT_GT(stopped_after, 100);
  EXPECT_LT(stopped_after, kCopies * kHandBoardUsers - 100);
  EXPECT_TRUE(SameBytes(
      log,
      Header() + FirstRunChanges(kCopies, stopped_after) + "Error #130.\r\n"));
  // Every record with a change has a change line, so the records after the
  // last one logged are as they were.
  const std::size_t done = stopped_after * kUserRecordSize;
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DAT")),
                        after.substr(0, done) + before.substr(done)));
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DBK")), before));
  // USERS.DAT was let go: the board can have it to itself at once.
  DataFile board;
  EXPECT_NE(board.OpenFile(Data("USERS.DAT").c_str(), kOpenUpdate), -1);
  board.Close();
}

// Whether an inotify event of `events` (read from an IN_CREATE watch) made a
// name that begins with `prefix`.
bool Created(int events, const std::string& prefix) {
  alignas(inotify_event) char buffer[4096];
  const ssize_t n = read(events, buffer, sizeof buffer);
  for (ssize_t at = 0; at < n;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) {
      return true;
    }
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return false;
}

// Ctrl-C while USERS.DAT is being copied: the copy is given up, its
// temporary removed, the old USERS.DBK kept, and no record is touched.
TEST_F(EndToEnd, InterruptInTheBackupKeepsTheOldBackup) {
  constexpr long kCopies = 3000;  // 20 MB: a copy of a few steps and a flush
  WriteHandBoard(kCopies);
  WriteFileBytes(Data("USERS.DBK"), "an old backup");
  const int events = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(events, 0);
  ASSERT_GE(inotify_add_watch(events, (board_ + "/DATA").c_str(), IN_CREATE),
            0);
  bool sent = false;
  const TerminalRun run =
      RunInTerminal({MORVEN_BINARY}, {"PATH=/usr/bin:/bin"}, board_, 25, 80,
                    false, false, [&](pid_t pid, const std::string&) {
                      // The banner is painted; the copy's temporary comes next.
                      pollfd ready{events, POLLIN, 0};
                      while (!sent && poll(&ready, 1, 10'000) == 1) {
                        if (Created(events, ".morven-")) {
                          kill(pid, SIGINT);
                          sent = true;
                        }
                      }
                    });
  close(events);
  ASSERT_TRUE(sent);
  ExpectError(run, 130, {"ERROR: Run interrupted."});
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), "an old backup");
  EXPECT_EQ(
      ListDir(board_ + "/DATA"),
      (std::vector<std::string>{"SHORTMSG.DAT", "USERS.DAT", "USERS.DBK"}));
  EXPECT_TRUE(
      SameBytes(ReadFile(Data("USERS.DAT")), HandUsers(false, kCopies)));
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #130.\r\n");
}

// A signal while an open waits out its retry window ends the wait at once,
// and the run with 128 + the signal's number.
TEST_F(EndToEnd, SignalInARetryWaitEndsTheRunAtOnce) {
  const struct {
    int signal;
    int code;
  } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    board_ = dir_.path() + "/BBS" + std::to_string(c.code);
    WriteHandBoard();
    DataFile holder;  // the board, holding USERS.DAT shut: the backup waits
    ASSERT_NE(holder.OpenFile(Data("USERS.DAT").c_str(), kOpenUpdate), -1);
    const auto start = std::chrono::steady_clock::now();
    bool sent = false;
    const TerminalRun run =
        RunInTerminal({MORVEN_BINARY}, {"PATH=/usr/bin:/bin"}, board_, 25, 80,
                      false, false, [&](pid_t pid, const std::string&) {
                        if (sent) return;
                        std::this_thread::sleep_for(std::chrono::seconds(1));
                        kill(pid, c.signal);
                        sent = true;
                      });
    holder.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(6));
    ExpectError(run, c.code, {"ERROR: Run interrupted."});
    EXPECT_EQ(ReadFile(LogFile()),
              Header() + "Error #" + std::to_string(c.code) + ".\r\n");
    EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
    EXPECT_EQ(ListDir(board_ + "/DATA"),
              (std::vector<std::string>{"SHORTMSG.DAT", "USERS.DAT"}));
  }
}

// Standard output a pipe whose reader has stalled, and no terminal: the
// screen never holds a board file. The run corrects USERS.DAT and lets go of
// its files while the pipe is full, then waits to paint its last screen
// until the pipe is read.
TEST_F(EndToEnd, StalledStandardOutputHoldsNoBoardFile) {
  constexpr long kCopies = 1000;
  WriteHandBoard(kCopies);
  const std::string after = HandUsers(true, kCopies);
  DetachedRun run({MORVEN_BINARY}, {"PATH=/usr/bin:/bin"}, board_,
                  {Stdio::kNull, Stdio::kFullPipe, Stdio::kNull});
  bool released = false;
  for (int tries = 0; tries < 3000 && !released; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ReadFile(Data("USERS.DAT")) != after) continue;
    // The board can have USERS.DAT and the log to itself.
    DataFile users, log;
    released = users.OpenFile(Data("USERS.DAT").c_str(), kOpenUpdate) != -1 &&
               log.OpenFile(LogFile().c_str(), kOpenUpdate) != -1;
    users.Close();
    log.Close();
  }
  EXPECT_TRUE(released);
  EXPECT_TRUE(run.Running()) << "the last screen was painted on a full pipe";
  EXPECT_EQ(ReadFile(LogFile()), Header() + FirstRunChanges(kCopies));
  const std::string screen = run.ReadAll(1);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_NE(screen.find("Morven version 1.00"), std::string::npos) << screen;
  const std::string end = "Changes logged in LOGS\\MORVEN.LOG\nDone!\n";
  ASSERT_GE(screen.size(), end.size());
  EXPECT_EQ(screen.substr(screen.size() - end.size()), end);
}

// A terminal that nobody has named (TERM unset or empty) may understand no
// escape sequence: it gets plain text, as TERM=dumb does.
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

// A board under today's dosemu2, which meets Morven only in its lock
// directories: the stand-in for its opens, in this machine's own root of
// this user's (every run of the suite shares it, so each test looks only at
// the names of its own files).
class UnderDosemu : public EndToEnd {
 protected:
  static std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string result = real != nullptr ? real : path;
    std::free(real);
    return result;
  }
  std::string Users() { return RealPath(Data("USERS.DAT")); }

  // Nothing named for a file of this test is left in the root.
  void ExpectNothingLeftInTheRoot() {
    const std::string ours = dosemu::LockName(RealPath(dir_.path()) + "/");
    for (const std::string& dir :
         {root_, root_ + "/dosemu2_sh", root_ + "/dosemu2_ex"}) {
      for (const std::string& name : ListDir(dir)) {
        EXPECT_NE(name.rfind(ours, 0), 0U) << dir << "/" << name;
      }
    }
  }

  const std::string root_ = dosemu::UserLockRoot();
};

TEST_F(UnderDosemu, DatabaseHeldShutIs105) {
  MakeBoard(3);
  dosemu::File board;
  ASSERT_TRUE(dosemu::Open(root_, Users(), O_RDWR, dosemu::kDenyAll, &board));
  const TerminalRun run = Run();
  dosemu::Close(&board);
  ExpectError(run, 105, {"ERROR: Unable to open USERS.DAT for reading."});
  EXPECT_FALSE(Exists(Data("USERS.DBK")));
  ExpectNothingLeftInTheRoot();
}

// A compat reader lets the count and the backup in, which only read, and
// keeps the pass out.
TEST_F(UnderDosemu, DatabaseHeldForACompatReadIs108) {
  MakeBoard(3);
  const std::string before = ReadFile(Data("USERS.DAT"));
  dosemu::File board;
  ASSERT_TRUE(dosemu::Open(root_, Users(), O_RDONLY, dosemu::kCompat, &board));
  const TerminalRun run = Run();
  dosemu::Close(&board);
  ExpectError(run, 108,
              {"ERROR: Unable to open USERS.DAT for reading & writing."});
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), before);
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), before);
  ExpectNothingLeftInTheRoot();
}

// The state letter of process `pid` in /proc ('R', 'S', 'T', 'Z', ...), or
// 0 when there is none.
char StateOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size()
             ? stat[name_end + 2]
             : 0;
}

// Stops `pid` (SIGSTOP) and waits until it has stopped; false when it could
// not be stopped.
bool Freeze(pid_t pid) {
  if (kill(pid, SIGSTOP) != 0) return false;
  for (int i = 0; i < 10000; ++i) {
    const char state = StateOf(pid);
    if (state == 'T' || state == 't') return true;
    if (state == 'Z' || state == 0) return false;
    usleep(100);
  }
  kill(pid, SIGCONT);
  return false;
}

// While Morven runs, the board watches the lock directory of USERS.DAT's
// write lock; once somebody is in it, it stops Morven. Stopped outside a
// decision of its own (the serialising lock free) and still holding that
// lock, Morven is in its pass: the board tries a compat read of USERS.DAT,
// then lets Morven go on. (The board is forked before anything else runs
// beside the test, so that its allocations meet no lock a thread held.)
TEST_F(UnderDosemu, PassKeepsACompatReadOut) {
  WriteHandBoard(500);
  const std::string users = Users();
  const std::string name = dosemu::LockName(users);
  DetachedRun run({MORVEN_BINARY}, {"PATH=/usr/bin:/bin"}, board_,
                  {Stdio::kNull, Stdio::kNull, Stdio::kNull});
  const pid_t morven = run.pid();
  OtherProcess board([&] {
    const std::string writers = root_ + "/dosemu2_sh/" + name + ".W";
    for (char state = StateOf(morven); state != 'Z' && state != 0;
         state = StateOf(morven)) {
      if (ListDir(writers).empty() || !Freeze(morven)) {
        usleep(50);
        continue;
      }
      dosemu::ShLock serial;
      const bool deciding =
          !dosemu::ShlockOpen(root_, "dosemu2_ex", name, true, false, &serial);
      if (!deciding) dosemu::ShlockClose(&serial);
      char result = 0;
      if (!deciding && dosemu::IsLocked(root_, name + ".W")) {
        dosemu::File file;
        const bool let_in =
            dosemu::Open(root_, users, O_RDONLY, dosemu::kCompat, &file);
        if (let_in) dosemu::Close(&file);
        result = let_in ? '1' : '0';
      }
      kill(morven, SIGCONT);
      if (result != 0) return result;
    }
    return 'E';  // the run ended before the board saw the pass
  });
  EXPECT_EQ(board.result(), '0');
  board.Release();
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DAT")), HandUsers(true, 500)));
  ExpectNothingLeftInTheRoot();
}

}  // namespace
