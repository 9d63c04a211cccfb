// End-to-end: the run beside a board that holds its files, natively or
// under an emulator that meets it only in its lock directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "block_pass.h"
#include "datafile.h"
#include "sharing/lock_roots_posix.h"
#include "support/board.h"
#include "support/detached_run_posix.h"
#include "support/dosemu_share_posix.h"
#include "support/end_to_end_posix.h"
#include "support/files.h"
#include "support/other_process.h"
#include "support/path_watch_posix.h"
#include "support/terminal_run_posix.h"
#include "telegard.h"

namespace {

// The backup's open waits out the window; the count does not wait again.
// The one test that waits the window out in real time, end to end: the
// others pass it with the fast clock (FastClockEnv) or the fake one.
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
  ExpectError(run, 105, {"ERROR: Unable to open USERS.DAT for reading."},
              HostPathLine("DATA/USERS.DAT"));
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #105.\r\n");
  EXPECT_FALSE(Exists(Data("USERS.DBK")));
}

// A wait of a second says so on a line of its own, naming the file and its
// host path; when the board lets go the line goes, and the run ends on the
// screen it ends on without a wait. On a terminal narrower than the line
// it is wrapped as the rows are, never cut: its host path comes last.
TEST_F(EndToEnd, WaitForAHeldDatabaseIsSaidUntilTheBoardLetsGo) {
  MakeBoard(3);
  const std::string notice =
      "Waiting for DATA\\USERS.DAT, held by another program: " +
      std::filesystem::weakly_canonical(board_).string() + "/DATA/USERS.DAT";
  for (const int columns : {40, 80, 200}) {
    SCOPED_TRACE(columns);
    std::filesystem::remove(Data("USERS.DBK"));
    DataFile holder;  // the board, holding USERS.DAT shut to everyone
    ASSERT_NE(holder.OpenFile(Data("USERS.DAT").c_str(), kOpenUpdate), -1);
    const int lines = (static_cast<int>(notice.size()) + columns - 1) / columns;
    ScreenSnapshot during;
    int notice_row = -1;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    const TerminalRun run = RunInTerminal(
        {MORVEN_BINARY}, {"PATH=/usr/bin:/bin"}, board_, 25, columns,
        /*stdout_to_pipe=*/false, /*stderr_to_pipe=*/false,
        [&](pid_t, const std::string& output) {
          if (notice_row != -1 || output.find("Waiting") == std::string::npos) {
            return;
          }
          VtermScreen terminal(25, columns);
          terminal.Feed(output);
          const ScreenSnapshot shot = terminal.Snapshot();
          for (int row = 0; row + lines <= 25; ++row) {
            std::string shown;
            for (int line = row; line < row + lines; ++line) {
              shown += shot.rows[static_cast<std::size_t>(line)];
            }
            if (shown != notice) continue;
            notice_row = row;
            during = shot;
            waited = std::chrono::steady_clock::now() - start;
            holder.Close();
            return;
          }
        });
    holder.Close();
    ASSERT_NE(notice_row, -1) << run.Text();
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(during.rows[static_cast<std::size_t>(notice_row - 1)], "");
    EXPECT_EQ(during.ColorAt(notice_row, 0).fg, kYellow);
    EXPECT_EQ(during.ColorAt(notice_row + lines - 1, 0).fg, kYellow);
    // The cursor waits at its start.
    EXPECT_EQ(during.cursor_row, notice_row);
    EXPECT_EQ(during.cursor_col, 0);

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.Text().find("Waiting"), std::string::npos) << run.Text();
    EXPECT_TRUE(Exists(Data("USERS.DBK")));
    if (columns < 80) continue;
    ExpectBanner(run);
    EXPECT_EQ(run.rows[6], "Processing user 3 of 3.");
    EXPECT_EQ(run.rows[7], "Changes logged in LOGS\\MORVEN.LOG");
    EXPECT_EQ(run.rows[8], "Done!");
    EXPECT_EQ(run.rows[9], "");
    EXPECT_EQ(run.cursor_row, 9);
    EXPECT_EQ(run.cursor_col, 0);
  }
}

// A run that never holds USERS.DAT to write changes nothing: the last run's
// USERS.DBK stays, byte for byte, for the undo that takes that run back.
TEST_F(EndToEnd, DatabaseHeldForReadingIs108) {
  MakeBoard(3);
  const std::string before = ReadFile(Data("USERS.DAT"));
  WriteFileBytes(Data("USERS.DBK"), "the last run's backup");
  DataFile holder;  // a reader: the count may share it, the pass may not
  ASSERT_NE(holder.OpenFile(Data("USERS.DAT").c_str(), kOpenReadShared), -1);
  const std::string pauses = dir_.path() + "/pauses";
  const TerminalRun run = Run(FastClockEnv(pauses));
  holder.Close();
  EXPECT_GE(FastClockSeconds(pauses), 10);
  ExpectError(run, 108,
              {"ERROR: Unable to open USERS.DAT for reading & writing."},
              HostPathLine("DATA/USERS.DAT"));
  EXPECT_EQ(ReadFile(LogFile()), Header() + "Error #108.\r\n");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), before);
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), "the last run's backup");
  EXPECT_EQ(ListDir(Data("")), (std::vector<std::string>{
                                   "SHORTMSG.DAT", "USERS.DAT", "USERS.DBK"}));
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
  const std::string pauses = dir_.path() + "/pauses";
  const TerminalRun run = Run(FastClockEnv(pauses));
  writer.Close();
  EXPECT_GE(FastClockSeconds(pauses), 10);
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

// Lock roots that other users made: a directory named as a set-user-ID
// dosemu2's root of ours, for a user no dosemu2 runs as, is passed over
// with a warning, and the run goes on; a symbolic link in the place of our
// own root is not followed: where it leads somewhere we may write, the run
// ends with 115 before anything is opened, and nothing is made there.
TEST_F(EndToEnd, LockRootsOtherUsersMadeNeitherStopNorLeadTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to make files of other users";
  constexpr uid_t kOther = 1001;
  WriteHandBoard();
  const std::string& tmp = host::LockDirsBase();
  const std::string own = "dosemu2_" + std::to_string(getuid());
  const std::string foreign = own + "_" + std::to_string(kOther);
  ASSERT_EQ(mkdir((tmp + "/" + foreign).c_str(), 0755), 0);
  ASSERT_EQ(chown((tmp + "/" + foreign).c_str(), kOther, kOther), 0);
  TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
  EXPECT_EQ(run.rows[6], "WARNING: dosemu2's lock directory /tmp/" + foreign +
                             " passed over:");
  EXPECT_EQ(run.rows[7], "         uid " + std::to_string(kOther) +
                             " is no user dosemu2 runs as (dosemu2, "
                             "MORVEN_DOSEMU2_USER);");

  std::filesystem::remove_all(tmp + "/" + own);
  ASSERT_EQ(mkdir((tmp + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(symlink("elsewhere", (tmp + "/" + own).c_str()), 0);
  ASSERT_EQ(lchown((tmp + "/" + own).c_str(), kOther, kOther), 0);
  run = Run();
  EXPECT_EQ(run.exit_code, 115) << run.Text();
  const auto line =
      std::find(run.rows.begin(), run.rows.end(), "       /tmp/" + own + ":");
  ASSERT_NE(line, run.rows.end()) << run.Text();
  EXPECT_EQ(*(line + 1), "       it is a symbolic link of uid " +
                             std::to_string(kOther) +
                             ": dosemu2 follows it, Morven does not.");
  EXPECT_EQ(ListDir(tmp + "/elsewhere"), std::vector<std::string>{});
  std::filesystem::remove(tmp + "/" + own);
}

// A board under dosemu2 (its devel of October 2024, which keeps its locks
// in /tmp/dosemu2_<uid>, or in /tmp/dosemu2_<uid>_<suid> where it is
// installed set-user-ID), which meets Morven only in its lock directories:
// the stand-in for its opens, in the roots of this user's under the /tmp
// that Morven sees (the tests' stand-in, where the superuser's tests can
// give it one; else the machine's, where each test looks only at the names
// of its own files). The set-user-ID one is for the user nobody, which
// Morven is told a set-user-ID dosemu2 runs as.
enum class Root { kUsers, kSetUserId };

class UnderDosemu : public EndToEnd, public testing::WithParamInterface<Root> {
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

  // The program on the board as Run() runs it, told of the set-user-ID
  // dosemu2's user.
  TerminalRun RunBeside() { return Run(Env()); }
  std::vector<std::string> Env() const {
    if (GetParam() == Root::kUsers) return {};
    return {"MORVEN_DOSEMU2_USER=" + std::to_string(kSetUserIdUser)};
  }

  // `env` with Env() added.
  std::vector<std::string> Environment(std::vector<std::string> env) const {
    for (std::string& more : Env()) env.push_back(std::move(more));
    return env;
  }

  static constexpr int kSetUserIdUser = 65534;
  const std::string root_ =
      GetParam() == Root::kUsers
          ? dosemu::UserLockRoot(host::LockDirsBase())
          : dosemu::SetUserIdLockRoot(kSetUserIdUser, host::LockDirsBase());
};

INSTANTIATE_TEST_SUITE_P(Roots, UnderDosemu,
                         testing::Values(Root::kUsers, Root::kSetUserId),
                         [](const testing::TestParamInfo<Root>& info) {
                           return info.param == Root::kUsers ? "UsersOwn"
                                                             : "SetUserId";
                         });

TEST_P(UnderDosemu, DatabaseHeldShutIs105) {
  MakeBoard(3);
  dosemu::File board;
  ASSERT_TRUE(dosemu::Open(root_, Users(), O_RDWR, dosemu::kDenyAll, &board));
  const std::string pauses = dir_.path() + "/pauses";
  const TerminalRun run = Run(Environment(FastClockEnv(pauses)));
  dosemu::Close(&board);
  EXPECT_GE(FastClockSeconds(pauses), 10);
  ExpectError(run, 105, {"ERROR: Unable to open USERS.DAT for reading."},
              HostPathLine("DATA/USERS.DAT"));
  EXPECT_FALSE(Exists(Data("USERS.DBK")));
  ExpectNothingLeftInTheRoot();
}

// A dry run reads what the lock roots hold and makes nothing there: not
// the user's own root where it is missing (a sysop who runs no dosemu2),
// nor a lock directory in a root that is there.
TEST_P(UnderDosemu, DryRunMakesNothingInTheRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "Morven sees the machine's /tmp";
  MakeBoard(3);
  const std::string own =
      host::LockDirsBase() + "/dosemu2_" + std::to_string(getuid());
  std::filesystem::remove_all(own);
  const TerminalRun run =
      RunInTerminal({MORVEN_BINARY, "--dry-run"},
                    Environment({"PATH=/usr/bin:/bin"}), board_);
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_FALSE(Exists(own));
  if (GetParam() == Root::kSetUserId) {
    EXPECT_EQ(ListDir(root_), std::vector<std::string>{});
  }
}

// A compat reader lets the count in, which only reads, and keeps the pass
// out: the last run's backup stays.
TEST_P(UnderDosemu, DatabaseHeldForACompatReadIs108) {
  MakeBoard(3);
  const std::string before = ReadFile(Data("USERS.DAT"));
  WriteFileBytes(Data("USERS.DBK"), "the last run's backup");
  dosemu::File board;
  ASSERT_TRUE(dosemu::Open(root_, Users(), O_RDONLY, dosemu::kCompat, &board));
  const std::string pauses = dir_.path() + "/pauses";
  const TerminalRun run = Run(Environment(FastClockEnv(pauses)));
  dosemu::Close(&board);
  EXPECT_GE(FastClockSeconds(pauses), 10);
  ExpectError(run, 108,
              {"ERROR: Unable to open USERS.DAT for reading & writing."},
              HostPathLine("DATA/USERS.DAT"));
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), before);
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), "the last run's backup");
  ExpectNothingLeftInTheRoot();
}

// The board tries every DOS open of USERS.DAT while Morven is in its pass:
// held there by the stall preloaded into it, between its read of a block
// and the block's write-back, outside a decision of its own (the
// serialising lock free) and holding USERS.DAT's write lock. Then Morven
// goes on. (The board is forked before anything else runs beside the test,
// so that its allocations meet no lock a thread held.) Each try opens
// without waiting: dosemu2's own open would wait in the kernel for
// Morven's lease, for as long as the kernel lets a Morven that does not
// answer keep it (lease-break-time, 45 s), and is as much kept out.
TEST_P(UnderDosemu, PassKeepsEveryDosOpenOut) {
  constexpr long kBlockStart = 10L * kUsersPerBlock;  // the 11th block's first
  WriteHandBoard(500);
  const std::string users = Users();
  const std::string name = dosemu::LockName(users);
  const std::string stalled = dir_.path() + "/stalled";
  const std::string resume = dir_.path() + "/resume";
  PathWatch watch;
  ASSERT_GE(watch.Add(dir_.path(), IN_CREATE), 0);
  DetachedRun run(
      {MORVEN_BINARY},
      Environment(
          {"PATH=/usr/bin:/bin",
           std::string("LD_PRELOAD=") + WRITE_STALL_LIBRARY,
           "WRITE_STALL_FILE=" + users,
           "WRITE_STALL_AT=" + std::to_string(kBlockStart * kUserRecordSize),
           "WRITE_STALL_SIGNAL=" + stalled, "WRITE_STALL_RESUME=" + resume}),
      board_, {Stdio::kNull, Stdio::kNull, Stdio::kNull});
  ASSERT_TRUE(watch.AwaitName("stalled", std::chrono::minutes(1)))
      << "the pass was never held";
  OtherProcess board([&] {
    dosemu::ShLock serial;
    if (!dosemu::ShlockOpen(root_, "dosemu2_ex", name, true, false, &serial)) {
      return 'S';  // Morven decides an open in the middle of its pass
    }
    dosemu::ShlockClose(&serial);
    if (!dosemu::IsLocked(root_, name + ".W")) return 'W';  // no writer seen
    // '0' every open refused, else the letter of the first let in.
    char result = '0';
    for (std::size_t d = std::size(dosemu::kDosOpens); d-- > 0;) {
      const dosemu::DosOpen& open = dosemu::kDosOpens[d];
      dosemu::File file;
      if (dosemu::Open(root_, users, open.flags | O_NONBLOCK, open.share,
                       &file)) {
        dosemu::Close(&file);
        result = static_cast<char>('a' + d);
      }
    }
    return result;
  });
  EXPECT_EQ(board.result(), '0');
  board.Release();
  WriteFileBytes(resume, "");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DAT")), HandUsers(true, 500)));
  ExpectNothingLeftInTheRoot();
}

}  // namespace
