// End-to-end: a run interrupted or killed at an awkward moment (in the
// backup, in the pass, in a retry wait) and what it leaves for the board
// and for the next run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "datafile.h"
#include "support/board.h"
#include "support/detached_run_posix.h"
#include "support/end_to_end_posix.h"
#include "support/files.h"
#include "support/path_watch_posix.h"
#include "support/terminal_run_posix.h"
#include "telegard.h"

namespace {

// How many part copies of a backup lie in the directory.
long PartCopies(const std::string& directory) {
  const std::vector<std::string> names = ListDir(directory);
  return std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return n.rfind(".morven-", 0) == 0;
  });
}

// The environment of a run that the stall preloaded into it holds at the
// flush of the backup's part copy, the copy written and not yet put in
// place: it makes `signal` then, and goes on once `resume` exists.
std::vector<std::string> StalledAtTheBackupsFlush(const std::string& board,
                                                  const std::string& signal,
                                                  const std::string& resume) {
  return {
      "PATH=/usr/bin:/bin", std::string("LD_PRELOAD=") + WRITE_STALL_LIBRARY,
      "WRITE_STALL_FLUSH=" + std::filesystem::weakly_canonical(board).string() +
          "/DATA/.morven-USERS.DBK-",
      "WRITE_STALL_SIGNAL=" + signal, "WRITE_STALL_RESUME=" + resume};
}

// A run killed in its backup leaves its part copy beside USERS.DBK; the
// next run removes it before it makes its own. The run is killed while the
// stall holds it with the part copy written, before it is kept.
TEST_F(EndToEnd, RunKilledDuringTheBackupLeavesNothingForTheNextRun) {
  MakeBoard(50'000);
  const std::string before = ReadFile(Data("USERS.DAT"));
  PathWatch watch;
  ASSERT_GE(watch.fd(), 0);
  ASSERT_GE(watch.Add(dir_.path(), IN_CREATE), 0);
  DetachedRun killed({MORVEN_BINARY},
                     StalledAtTheBackupsFlush(board_, dir_.path() + "/stalled",
                                              dir_.path() + "/resume"),
                     board_, {Stdio::kNull, Stdio::kNull, Stdio::kNull});
  const bool seen = watch.AwaitName("stalled", std::chrono::minutes(1));
  kill(killed.pid(), SIGKILL);
  EXPECT_EQ(killed.Wait(), -1);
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

// The user number of the last change line of `log`; 0 when it has none.
long LastLoggedUser(const std::string& log) {
  const std::string mark = "Processing user #";
  const std::size_t at = log.rfind(mark);
  return at == std::string::npos ? 0 : std::stol(log.substr(at + mark.size()));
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
  const TerminalRun run = RunInterruptedInThePass(&sent);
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

// Ctrl-C while USERS.DAT is being copied: the copy is given up, its
// temporary removed, the old USERS.DBK kept, and no record is touched.
TEST_F(EndToEnd, InterruptInTheBackupKeepsTheOldBackup) {
  constexpr long kCopies = 3000;  // 20 MB: a copy of a few steps and a flush
  WriteHandBoard(kCopies);
  WriteFileBytes(Data("USERS.DBK"), "an old backup");
  PathWatch watch;
  ASSERT_GE(watch.fd(), 0);
  ASSERT_GE(watch.Add(dir_.path(), IN_CREATE), 0);
  const std::string resume = dir_.path() + "/resume";
  bool sent = false;
  const TerminalRun run = RunInTerminal(
      {MORVEN_BINARY},
      StalledAtTheBackupsFlush(board_, dir_.path() + "/stalled", resume),
      board_, 25, 80, false, false, [&](pid_t pid, const std::string&) {
        // The banner is painted; the copy's flush comes next, where the
        // stall holds the run until the signal is on its way.
        if (!sent && watch.AwaitName("stalled", std::chrono::minutes(1))) {
          kill(pid, SIGINT);
          sent = true;
          WriteFileBytes(resume, "");
        }
      });
  ASSERT_TRUE(sent);
  ExpectError(run, 130, {"ERROR: Run interrupted."}, "");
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
    ExpectError(run, c.code, {"ERROR: Run interrupted."}, "");
    EXPECT_EQ(ReadFile(LogFile()),
              Header() + "Error #" + std::to_string(c.code) + ".\r\n");
    EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
    EXPECT_EQ(ListDir(board_ + "/DATA"),
              (std::vector<std::string>{"SHORTMSG.DAT", "USERS.DAT"}));
  }
}

}  // namespace
