// End-to-end: the faults a run meets (a board file missing, refused,
// corrupt or a FIFO, memory or the disk run out, standard output lost),
// each with its exit code, its message and what it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "sharing/lock_roots_posix.h"
#include "support/board.h"
#include "support/detached_run_posix.h"
#include "support/dosemu_share_posix.h"
#include "support/end_to_end_posix.h"
#include "support/fifo.h"
#include "support/files.h"
#include "support/small_disk_posix.h"
#include "support/terminal_run_posix.h"
#include "telegard.h"

namespace {

TEST_F(EndToEnd, NoConfigAnywhereIs100) {
  dir_.Write("BBS/.keep", "");
  const TerminalRun run = Run();  // TELEGARD unset, nothing on PATH
  ExpectError(run, 100, {"ERROR: Unable to locate CONFIG.TG."},
              "Looked for CONFIG.TG in " +
                  std::filesystem::weakly_canonical(board_).string() +
                  " and along PATH; TELEGARD is not set");
  ExpectNoLogNoMessages();
}

TEST_F(EndToEnd, ConfigThatCannotBeOpenedIs101AfterTheWindow) {
  dir_.Write("BBS/.keep", "");
  dir_.Write("EMPTY/.keep", "");
  const std::string pauses = dir_.path() + "/pauses";
  std::vector<std::string> env = FastClockEnv(pauses);
  env.push_back("TELEGARD=" + dir_.path() + "/EMPTY");
  const TerminalRun run = Run(env);
  EXPECT_GE(FastClockSeconds(pauses), 10);
  ExpectError(run, 101, {"ERROR: Unable to open CONFIG.TG for reading."},
              "Host path: " + dir_.path() + "/EMPTY/CONFIG.TG");
}

// A drive letter with no MORVEN_DRIVE_X can never be opened: the run ends
// at once, naming the variable to set; the log and the short messages, on
// that drive too, are not waited for either.
TEST_F(EndToEnd, DriveWithNoDirectoryEndsAtOnceNamingItsVariable) {
  MakeBoard(3, {"--prefix", "'C:\\BBS\\'"});
  const struct {
    std::string cwd;
    std::vector<std::string> env;
    int code;
    const char* message;
  } cases[] = {
      // CONFIG.TG through TELEGARD, from a directory without one.
      {dir_.path(),
       {"TELEGARD=C:\\BBS", "MORVEN_DRIVE_C", "PATH=/usr/bin:/bin"},
       101,
       "ERROR: Unable to open CONFIG.TG for reading."},
      // CONFIG.TG found, its directories on drive C:.
      {board_,
       {"MORVEN_DRIVE_C", "PATH=/usr/bin:/bin"},
       105,
       "ERROR: Unable to open USERS.DAT for reading."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto start = std::chrono::steady_clock::now();
    const TerminalRun run = RunInTerminal({MORVEN_BINARY}, c.env, c.cwd);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    EXPECT_EQ(run.exit_code, c.code);
    // The run's last lines (a warning of the short messages may stand
    // above them).
    const int row = run.cursor_row;
    ASSERT_GE(row, 3);
    EXPECT_EQ(run.rows[row - 3], c.message) << run.Text();
    EXPECT_EQ(run.rows[row - 2],
              "       Exit code is " + std::to_string(c.code));
    EXPECT_EQ(run.rows[row - 1],
              "       Drive C: has no directory: set MORVEN_DRIVE_C");
  }
  ExpectNoLogNoMessages();
}

// A drive whose variable names no directory of the board (/proc, a FIFO, a
// plain file, /dev/null, nothing at all) does not become one by waiting:
// the log, the short messages and USERS.DAT fail at once, each saying why,
// and the line under the exit code names what is wrong.
TEST_F(EndToEnd, DriveThatIsNoBoardDirectoryEndsAtOnceSayingSo) {
  MakeBoard(3, {"--prefix", "'C:\\BBS\\'"});
  const std::string plain = dir_.Write("PLAIN", "a file");
  const std::string fifo = dir_.path() + "/PIPE";
  ASSERT_TRUE(MakeFifo(fifo));
  const struct {
    std::string drive;
    std::string line;  // under the host path's
  } cases[] = {
      {"/proc", "No such directory: /proc/BBS/DATA"},
      {fifo, "Not a directory: " + fifo},
      {plain, "Not a directory: " + plain},
      {"/dev/null", "Not a directory: /dev/null"},
      {dir_.path() + "/NONE",
       "No such directory: " + dir_.path() + "/NONE/BBS/DATA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive);
    const auto start = std::chrono::steady_clock::now();
    const TerminalRun run = RunInTerminal(
        {MORVEN_BINARY}, {"MORVEN_DRIVE_C=" + c.drive, "PATH=/usr/bin:/bin"},
        board_);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    EXPECT_EQ(run.exit_code, 105);
    const std::string log_line =
        "         " + (c.line.starts_with("No such")
                           ? "No such directory: " + c.drive + "/BBS/LOGS."
                           : c.line + ".");
    const int row = run.cursor_row;
    ASSERT_GE(row, 4);
    EXPECT_EQ(run.rows[row - 4], "ERROR: Unable to open USERS.DAT for reading.")
        << run.Text();
    EXPECT_EQ(run.rows[row - 3], "       Exit code is 105");
    EXPECT_EQ(run.rows[row - 2],
              "       Host path: " + c.drive + "/BBS/DATA/USERS.DAT");
    EXPECT_EQ(run.rows[row - 1], "       " + c.line);
    EXPECT_NE(run.Text().find("WARNING: C:\\BBS\\LOGS\\MORVEN.LOG was not "
                              "opened.\n" +
                              log_line + "\n"),
              std::string::npos)
        << run.Text();
  }
}

// The log and SHORTMSG.DAT on a drive with no directory: each warning says
// why, with the drive line, so that it cannot be taken for a full disk; the
// one short message tried is one, not "messages".
TEST_F(EndToEnd, WarningsOfADriveWithNoDirectoryNameItsVariable) {
  MakeBoard(3);
  const std::string no_drive =
      "         Drive E: has no directory: set "
      "MORVEN_DRIVE_E";
  const std::string posted =
      "WARNING: The short message could not be posted in "
      "E:\\DATA\\SHORTMSG.DAT.";
  const struct {
    const char* data;
    int code;
    std::vector<std::string> lines;  // one after the other on the screen
  } cases[] = {
      {"C:\\DATA\\",
       0,
       {"WARNING: Changes could not be logged in E:\\LOGS\\MORVEN.LOG.",
        no_drive, "Done!"}},
      {"E:\\DATA\\",
       105,
       {"WARNING: Changes could not be logged in E:\\LOGS\\MORVEN.LOG.",
        no_drive, posted, no_drive,
        "ERROR: Unable to open USERS.DAT for reading.",
        "       Exit code is 105",
        "       Drive E: has no directory: set MORVEN_DRIVE_E"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    WriteFileBytes(board_ + "/CONFIG.TG",
                   ConfigBytes(0x0302, c.data, "E:\\LOGS\\"));
    const TerminalRun run = Run({"MORVEN_DRIVE_C=" + board_, "MORVEN_DRIVE_E"});
    EXPECT_EQ(run.exit_code, c.code);
    const auto first =
        std::find(run.rows.begin(), run.rows.end(), c.lines.front());
    ASSERT_NE(first, run.rows.end()) << run.Text();
    ASSERT_GE(run.rows.end() - first, static_cast<long>(c.lines.size()));
    EXPECT_EQ(std::vector<std::string>(first, first + c.lines.size()), c.lines)
        << run.Text();
  }
}

// A CONFIG.TG that is there but cannot be read (a failing disk: reading
// /proc/self/mem at its start fails with EIO) is one that could not be
// opened for reading, at once, and no other code's case.
TEST_F(EndToEnd, ConfigThatCannotBeReadIs101) {
  dir_.Write("BBS/.keep", "");
  ASSERT_EQ(symlink("/proc/self/mem", (board_ + "/CONFIG.TG").c_str()), 0);
  const auto start = std::chrono::steady_clock::now();
  const TerminalRun run = Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ExpectError(run, 101, {"ERROR: Unable to open CONFIG.TG for reading."},
              HostPathLine("CONFIG.TG"));
  ExpectNoLogNoMessages();
}

TEST_F(EndToEnd, NoMemoryForTheConfigurationIs102) {
  MakeBoard(3);
  const TerminalRun run = Run(
      {std::string("LD_PRELOAD=") + FAILALLOC_LIBRARY, "FAILALLOC_BYTES=7088"});
  ExpectError(run, 102, {"ERROR: Unable to allocate memory."}, "");
  ExpectNoLogNoMessages();
}

TEST_F(EndToEnd, WrongVersionIs103NamingTheVersion) {
  MakeBoard(3);
  WriteFileBytes(board_ + "/CONFIG.TG",
                 ConfigBytes(0x0205, "DATA\\", "LOGS\\"));
  const TerminalRun run = Run();
  ExpectError(run, 103,
              {"ERROR: Incorrect Telegard version number.",
               "       Supported version is 3.02.",
               "       CONFIG.TG is version 2.05; 3.01 to 3.09 are accepted."},
              HostPathLine("CONFIG.TG"));
  ExpectNoLogNoMessages();
}

TEST_F(EndToEnd, EmptyDatabaseIs104AndLogsTheError) {
  MakeBoard(0);
  const TerminalRun run = Run();
  ExpectError(run, 104, {"WARNING: User database is empty."},
              HostPathLine("DATA/USERS.DAT"), "  ");
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #104.\r\n");
  EXPECT_EQ(ReadFile(Data("SHORTMSG.DAT")).size(), 2 * kShortMessageSize);
}

TEST_F(EndToEnd, CorruptDatabaseIs106) {
  MakeBoard(1);
  WriteFileBytes(Data("USERS.DAT"), ReadFile(Data("USERS.DAT")) + "x");
  const TerminalRun run = Run();
  ExpectError(run, 106, {"WARNING: User database is corrupt."},
              HostPathLine("DATA/USERS.DAT"), "  ");
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #106.\r\n");
}

TEST_F(EndToEnd, NoMemoryForTheRecordIs107) {
  MakeBoard(3);
  const std::string before = ReadFile(Data("USERS.DAT"));
  // The pass's buffer: 94 records of 694 bytes, 4,078 paragraphs.
  const TerminalRun run = Run({std::string("LD_PRELOAD=") + FAILALLOC_LIBRARY,
                               "FAILALLOC_BYTES=65248"});
  ExpectError(run, 107, {"ERROR: Unable to allocate memory."}, "");
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #107.\r\n");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), before);
}

// What a run that memory failed leaves: its exit code, and its message on
// the screen, USERS.DAT as it was or wholly corrected, a log that has
// the run's section whole up to its error line (or nothing of the run),
// whole short messages, and no part copy of the backup.
void ExpectEndedForWantOfMemory(const TerminalRun& run, const std::string& dir,
                                const std::string& log_file) {
  const int code = run.exit_code;
  ASSERT_TRUE(code == 102 || code == 107) << code << "\n" << run.Text();
  const auto row = std::find(run.rows.begin(), run.rows.end(),
                             "ERROR: Unable to allocate memory.");
  ASSERT_NE(row, run.rows.end()) << run.Text();
  EXPECT_EQ(row[1], "       Exit code is " + std::to_string(code));
  const std::string users = ReadFile(dir + "/USERS.DAT");
  const bool corrected = users == HandUsers(true);
  EXPECT_TRUE(corrected || users == HandUsers(false));
  const std::string log = ReadFile(log_file);
  const std::string ended = "Error #" + std::to_string(code) + ".\r\n";
  if (code == 102) {  // before CONFIG.TG was loaded: nothing written
    EXPECT_FALSE(Exists(log_file));
    EXPECT_FALSE(Exists(dir + "/SHORTMSG.DAT"));
  } else if (corrected) {
    EXPECT_EQ(log, Header() + kFirstRunChanges + ended);
  } else if (!log.empty()) {
    EXPECT_EQ(log, Header() + ended);
  }
  EXPECT_EQ(ReadFile(dir + "/SHORTMSG.DAT").size() % kShortMessageSize, 0u);
  for (const std::string& name : ListDir(dir)) {
    EXPECT_NE(name.rfind(".morven-", 0), 0u) << name;
  }
}

// What stands at the top of this user's dosemu2 lock roots under the /tmp
// the runs see (its own and the set-user-ID ones) with a name that begins
// with `prefix`: a lock being taken, or one a run left half taken.
std::vector<std::string> LeftInTheLockRoots(const std::string& prefix) {
  const std::string own = "dosemu2_" + std::to_string(getuid());
  const std::string& tmp = host::LockDirsBase();
  std::vector<std::string> left;
  for (const std::string& root : ListDir(tmp)) {
    if (root != own && root.rfind(own + "_", 0) != 0) continue;
    for (const std::string& name :
         ListDir(std::string(tmp).append("/").append(root))) {
      if (name.rfind(prefix, 0) == 0) {
        left.emplace_back(root + '/').append(name);
      }
    }
  }
  return left;
}

// Memory that runs out anywhere in a run, a path's or the screen's as well
// as a block's, ends it with 102 (before CONFIG.TG is loaded) or 107, its
// message shown and its files whole; never with the C++ runtime's abort.
// Nor does it leave a lock it was taking half made in dosemu2's lock roots.
// The preload shim fails one call of operator new, the Nth: every call up
// to the twenty-fourth, then every twenty-ninth, up to the run's last.
TEST_F(EndToEnd, MemoryRunningOutAnywhereEndsTheRunWithItsCode) {
  const auto run_failing = [&](long n) {
    std::filesystem::remove_all(board_);
    WriteHandBoard();
    return Run({std::string("LD_PRELOAD=") + FAILALLOC_LIBRARY,
                "FAILALLOC_NEW=" + std::to_string(n)});
  };
  long tried = 0;
  for (long n = 1;; n += n < 24 ? 1 : 29) {
    SCOPED_TRACE("operator new call " + std::to_string(n));
    const TerminalRun run = run_failing(n);
    if (run.exit_code == 0) break;  // the run made fewer calls
    ExpectEndedForWantOfMemory(run, board_ + "/DATA", LogFile());
    if (HasFatalFailure() || ++tried > 1000) break;
  }
  EXPECT_GT(tried, 30);  // the shim was in force
  EXPECT_EQ(LeftInTheLockRoots(dosemu::LockName(board_ + "/")),
            std::vector<std::string>{});
}

// Under an address-space limit (ulimit -v) the run ends with 0, 102 or 107
// however low the limit, down to where the program cannot even be loaded
// (127, the dynamic loader's), and one that ends for want of memory says so
// (just above the loader's limit a reserve taken from the heap could not be
// had, and 102 came without a byte). The limits tried go down from one
// under which the run is done, a few KiB at a time; the allocator's arenas
// let a run be done under some limits below one it is not done under.
TEST_F(EndToEnd, AddressSpaceLimitNeverKillsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than any";
#endif
  const auto run_under = [&](long kibibytes) {
    std::filesystem::remove_all(board_);
    WriteHandBoard();
    return RunInTerminal(
        {"/bin/bash", "-c",
         "ulimit -v " + std::to_string(kibibytes) + " && exec \"$0\"",
         MORVEN_BINARY},
        {"PATH=/usr/bin:/bin"}, board_);
  };
  long done = 1 << 20;   // KiB: a run is done under this limit
  long short_of = 1024;  // and not under this one
  ASSERT_EQ(run_under(done).exit_code, 0);
  while (done - short_of > 4) {
    const long middle = (done + short_of) / 2;
    (run_under(middle).exit_code == 0 ? done : short_of) = middle;
  }
  int ended = 0;
  for (long limit = done - 4; limit > 0; limit -= 4) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    const TerminalRun run = run_under(limit);
    if (run.exit_code == 127) break;  // the loader's: not Morven's to end
    if (run.exit_code == 0) continue;
    ExpectEndedForWantOfMemory(run, board_ + "/DATA", LogFile());
    if (HasFatalFailure()) break;
    ++ended;
  }
  EXPECT_GT(ended, 0);
}

TEST_F(EndToEnd, MissingDatabaseIs105AfterOneWindow) {
  MakeBoard(3);
  ASSERT_EQ(std::remove(Data("USERS.DAT").c_str()), 0);
  const std::string pauses = dir_.path() + "/pauses";
  const TerminalRun run = Run(FastClockEnv(pauses));
  EXPECT_GE(FastClockSeconds(pauses), 10);
  EXPECT_LT(FastClockSeconds(pauses), 20);
  ExpectError(run, 105, {"ERROR: Unable to open USERS.DAT for reading."},
              HostPathLine("DATA/USERS.DAT"));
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
  ExpectError(run, 110, {"ERROR: Unable to back up USERS.DAT."},
              HostPathLine("DATA/USERS.DBK"));
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #110.\r\n");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), before);
  EXPECT_EQ(
      ListDir(board_ + "/DATA"),
      (std::vector<std::string>{"SHORTMSG.DAT", "USERS.DAT", "USERS.DBK"}));
  EXPECT_EQ(ListDir(Data("USERS.DBK")), std::vector<std::string>{".keep"});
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
// The four runs, each on a board of its own, wait out one window each.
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
    (void)std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    boards.push_back(board_);
  }
  std::vector<std::future<TerminalRun>> runs;
  runs.reserve(boards.size());
  for (const std::string& board : boards) {
    runs.push_back(std::async(std::launch::async, [board] {
      // CONFIG.TG is found through TELEGARD: the search passes over a FIFO.
      std::vector<std::string> env = FastClockEnv(board + ".pauses");
      env.emplace_back("PATH=/usr/bin:/bin");
      env.push_back("TELEGARD=" + board);
      return RunInTerminal({MORVEN_BINARY}, env, board);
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
    EXPECT_GE(FastClockSeconds(boards[i] + ".pauses"), 10);
    EXPECT_LT(FastClockSeconds(boards[i] + ".pauses"), 18);
  }
}

// A full disk under SHORTMSG.DAT: the notice that fits goes in, the one
// that the disk would cut short does not, and the file stays in step with
// its 165-byte records. The rest of the run is untouched by it.
TEST_F(EndToEnd, FullDiskUnderTheShortMessagesKeepsWholeRecords) {
  WriteHandBoard();
  std::filesystem::create_directory(dir_.path() + "/DISK");
  SmallDisk disk(dir_.path() + "/DISK", std::size_t{16} * 4096);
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
  // The warning goes into the log too: an event's screen is gone by morning.
  EXPECT_EQ(ReadFile(LogFile()),
            Header() + kFirstRunChanges +
                "WARNING: 1 of 2 short messages could not be posted in "
                "DATA\\SHORTMSG.DAT.\r\n");
  EXPECT_EQ(run.rows[7], "Changes logged in LOGS\\MORVEN.LOG");
}

// A full disk under MORVEN.LOG: the line the disk would cut short is taken
// back and the log takes nothing more, so it ends in a whole line; the
// closing lines warn that the changes could not be logged. The pass itself
// completes, so the run still ends with 0.
TEST_F(EndToEnd, FullDiskUnderTheLogKeepsWholeLinesAndWarns) {
  WriteHandBoard();
  SmallDisk disk(board_ + "/LOGS", std::size_t{16} * 4096);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk";
  const std::string first = ChangeLine(1, "123 main street", "123 Main Street");
  // The header and the first change line fit the page; the second does not.
  // A log of whole lines: one that ends in a cut line gets a line end first.
  const std::string old =
      std::string(4096 - Header().size() - first.size() - 12, 'x') + "\r\n";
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

// A file-size limit (ulimit -f, a service manager's LimitFSIZE) fails the
// write that reaches past it, as a full disk does, and the run takes its
// way for that: no whole backup is 110 with nothing changed; a log that
// cannot take its header is the log's warning, and the corrections are
// made. The program is run as a shell leaves it under the limit, with the
// signal for it at its default: it would kill a program that did not
// ignore it.
TEST_F(EndToEnd, FileSizeLimitFailsTheWriteInsteadOfKillingTheRun) {
  struct sigaction action {};
  ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &action), 0);
  ASSERT_EQ(action.sa_handler, SIG_DFL);
  WriteHandBoard();
  const auto run_under = [&](const char* kibibytes) {
    return RunInTerminal(
        {"/bin/bash", "-c",
         std::string("ulimit -f ") + kibibytes + " && exec \"$0\"",
         MORVEN_BINARY},
        {"PATH=/usr/bin:/bin"}, board_);
  };
  {
    SCOPED_TRACE("the backup");  // 6,940 bytes past a limit of 4 KiB
    const TerminalRun run = run_under("4");
    ExpectError(run, 110, {"ERROR: Unable to back up USERS.DAT."},
                HostPathLine("DATA/USERS.DBK"));
    EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
    EXPECT_EQ(ListDir(board_ + "/DATA"),
              (std::vector<std::string>{"SHORTMSG.DAT", "USERS.DAT"}));
    EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #110.\r\n");
  }
  {
    SCOPED_TRACE("the log");  // at the limit of 8 KiB; the backup is under
    const std::string old_log(8 * 1024 - 2, 'x');
    WriteFileBytes(LogFile(), old_log + "\r\n");
    const TerminalRun run = run_under("8");
    EXPECT_EQ(run.exit_code, 0) << run.Text();
    EXPECT_EQ(ReadFile(LogFile()), old_log + "\r\n");
    EXPECT_EQ(ReadFile(Data("USERS.DBK")), HandUsers(false));
    EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
    EXPECT_EQ(run.rows[7],
              "WARNING: Changes could not be logged in LOGS\\MORVEN.LOG.");
  }
}

}  // namespace
