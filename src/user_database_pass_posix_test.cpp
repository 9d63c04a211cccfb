// The pass beside a board whose plain open waits for the pass's lease, as
// under an emulator that takes no host locks: the board gets the file
// between two blocks, and what it wrote is read afresh; a lease that may be
// gone drops the block in hand; a board that keeps the file ends the pass
// with the records before it done. The board is a second native process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "activity_log.h"
#include "backup.h"
#include "board_files.h"
#include "host/file.h"
#include "host/testing.h"
#include "screen/console.h"
#include "sharing/leases_posix.h"
#include "support/data_dir_fixture.h"
#include "support/emulator_open_posix.h"
#include "support/lease_refusal_posix.h"
#include "support/model_text.h"
#include "support/waiting_open_posix.h"
#include "user_database_pass.h"

namespace {

// Three blocks of records.
constexpr long kUsers = 3L * kUsersPerBlock;

// A record the board writes in slot `k`: an address1 to correct.
std::string BoardRecord(long k, bool corrected) {
  return UserRecordBytes(
      (corrected ? "Board Wrote " : "board wrote ") + std::to_string(k),
      "Bangor, ME");
}

BoardPlan::Write BoardWrites(long k) {
  return {(k - 1) * static_cast<long>(kUserRecordSize), BoardRecord(k, false)};
}

// `records` with slot `k` (from 1) replaced by `record`.
std::string WithRecord(std::string records, long k, const std::string& record) {
  records.replace((k - 1) * kUserRecordSize, kUserRecordSize, record);
  return records;
}

// The commit of a pass that writes, no record cut on the way.
int WriteBack(DataFile& file, const Block& block, int n) {
  long cut_user = 0;
  return WriteBackAndLog(file, block, n, &cut_user);
}

class LeasedPassTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // The waits for a board that holds the file for a moment are real
    // ones: this clock never lets the window pass.
    host::SetClock(&still_);
    WriteUsers(NumberedRecords(1, kUsers, false));
  }
  void TearDown() override {
    host::SetLeaseBreakSeconds(-1);
    DataDirTest::TearDown();
  }

  // The pass over USERS.DAT held with `access`, the rules' records handed
  // to `commit`; when it makes record `at`, the board of `plan` starts its
  // open, and the pass goes on once its handle sees the open wait.
  PassResult PassWithBoardAt(int access, long at, const BoardPlan& plan,
                             BlockCommit commit) {
    return PassStartingBoardAt(
        access, at, [&] { board_.emplace(data_ + "USERS.DAT", plan); }, commit);
  }

  // The same with a board that `start` starts.
  PassResult PassStartingBoardAt(int access, long at,
                                 const std::function<void()>& start,
                                 BlockCommit commit) {
    DataFile file;
    char path[kPathBufferSize];
    if (!OpenUsers(file, access, path)) {
      ADD_FAILURE() << "USERS.DAT not opened";
      return PassResult::kFailed;
    }
    bool started = false;
    const auto fix = [&](Block* block, int i) {
      if (block->first_user + i == at && !started) {
        started = true;
        start();
        for (int n = 0;
             n < 5000 && host::BoardWants(file.handle) == host::Want::kNobody;
             ++n) {
          usleep(1000);
        }
        host::ShiftLeaseClock(stop_ms_);
      }
      return CorrectRecord(block, i);
    };
    const BlockBuffer buffer;
    Block block;
    block.records = buffer.records();
    block.fix = fix;
    const PassResult result =
        PassOver({file, path}, &block, kUsers, false, commit);
    if (let_go_) {
      (void)LetGoOfUsers(file, result, 0);
    } else {
      file.Close();
    }
    return result;
  }

  // The board's open went through, after a wait, and wrote its records.
  void ExpectBoardThrough() {
    ASSERT_TRUE(board_.has_value());
    ASSERT_TRUE(board_->Through(5000));
    EXPECT_EQ(board_->error(), 0);
    EXPECT_GT(board_->waited_us(), 0);
  }

  FakeClock still_{0};
  std::optional<WaitingOpen> board_;
  long long stop_ms_ = 0;  // how long the pass is stopped once the board waits
  bool let_go_ = false;    // the pass ends as a run's: flushed, then closed
};

// An hour: past any lease-break time but 0.
constexpr long long kLongStopMs = 3'600'000;

// The board's open waits while the pass makes record 50, gets the file once
// the first block is written back and logged, and writes records 10 (done
// already) and 150 (not yet read). The pass goes on from record 95 with a
// fresh read: record 10 stays as the board wrote it, record 150 is
// corrected as the board left it.
TEST_F(LeasedPassTest, BoardGetsTheFileBetweenTwoBlocks) {
  OpenLog();
  const BoardPlan plan{O_RDWR, 0, {BoardWrites(10), BoardWrites(150)}, false};
  EXPECT_EQ(PassWithBoardAt(kOpenUpdate, 50, plan, &WriteBack),
            PassResult::kDone);
  ExpectBoardThrough();
  std::string expected = NumberedRecords(1, kUsers, true);
  expected = WithRecord(expected, 10, BoardRecord(10, false));
  expected = WithRecord(expected, 150, BoardRecord(150, true));
  EXPECT_EQ(Users(), expected);
  EXPECT_EQ(Log(), NumberedLines(1, 149) +
                       ChangeLine(150, "board wrote 150", "Board Wrote 150") +
                       NumberedLines(151, kUsers));
}

// The same break while the pass is stopped (Ctrl-Z) past the lease-break
// time: the kernel may have ended the lease while the first block was made,
// so that block is neither written nor logged; it is read again once the
// board is done, with the board's record 10 in it.
TEST_F(LeasedPassTest, BlockReadUnderALeaseThatMayBeGoneIsReadAgain) {
  stop_ms_ = kLongStopMs;
  OpenLog();
  const BoardPlan plan{O_RDWR, 0, {BoardWrites(10)}, false};
  EXPECT_EQ(PassWithBoardAt(kOpenUpdate, 50, plan, &WriteBack),
            PassResult::kDone);
  ExpectBoardThrough();
  EXPECT_EQ(Users(), WithRecord(NumberedRecords(1, kUsers, true), 10,
                                BoardRecord(10, true)));
  EXPECT_EQ(Log(), NumberedLines(1, 9) +
                       ChangeLine(10, "board wrote 10", "Board Wrote 10") +
                       NumberedLines(11, kUsers));
}

// The pass stopped at a write of its first block, as by Ctrl-Z, past the
// lease-break time: the kernel ends the lease, a board opens USERS.DAT,
// writes or cuts it and closes, and the pass goes on. The write it was
// stopped in goes on (the one window left), but none after it: the rest of
// the block is read again once the lease is held again. Record 3 needs no
// correction, so that the block is written in two runs, 1-2 and 4-94.
class StopAtAWrite {
 public:
  StopAtAWrite(std::string users, const BoardPlan& plan)
      : users_(std::move(users)), plan_(plan) {
    current_ = this;
    host::SetDeviceGate({&Write, nullptr});
  }
  ~StopAtAWrite() {
    host::SetDeviceGate({});
    current_ = nullptr;
  }
  StopAtAWrite(const StopAtAWrite&) = delete;
  StopAtAWrite& operator=(const StopAtAWrite&) = delete;

  // '1' the board came and went as planned; '0' no write came.
  char Result() const { return result_; }

 private:
  static unsigned Write(int handle, unsigned length, long) {
    StopAtAWrite* stop = current_;
    if (stop == nullptr || stop->result_ != '0') return length;
    stop->result_ = '?';
    WaitingOpen board(stop->users_, stop->plan_);
    for (int i = 0; i < 5000 && LeaseOn(stop->users_).rfind("BREAKING", 0) != 0;
         ++i) {
      usleep(1000);
    }
    // What the kernel does once the break time has passed.
    if (fcntl(handle, F_SETLEASE, F_UNLCK) != 0) return length;
    if (!board.Through(5000) || board.error() != 0) return length;
    host::ShiftLeaseClock(kLongStopMs);
    stop->result_ = '1';
    return length;
  }

  static StopAtAWrite* current_;
  std::string users_;
  BoardPlan plan_;
  char result_ = '0';
};
StopAtAWrite* StopAtAWrite::current_ = nullptr;

TEST_F(LeasedPassTest, StopAtAWriteReadsTheRestOfTheBlockAgain) {
  const std::string board_cut = NumberedRecords(1, 3, false);
  const struct Case {
    const char* name;
    BoardPlan plan;
    PassResult result;
    std::string users;
    std::string log;
  } cases[] = {
      {"board writes record 50",
       {O_RDWR, 0, {BoardWrites(50)}, false},
       PassResult::kDone,
       WithRecord(NumberedRecords(1, kUsers, true), 50, BoardRecord(50, true)),
       NumberedLines(1, 2) + NumberedLines(4, 49) +
           ChangeLine(50, "board wrote 50", "Board Wrote 50") +
           NumberedLines(51, kUsers)},
      {"board cuts the file to 3 users",
       {O_RDWR, 0, {}, false, 3L * kUserRecordSize},
       PassResult::kFailed,
       NumberedRecords(1, 3, true),
       NumberedLines(1, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteUsers(WithRecord(NumberedRecords(1, kUsers, false), 3,
                          NumberedRecords(3, 3, true)));
    OpenNewLog();
    DataFile file;
    char path[kPathBufferSize];
    ASSERT_TRUE(OpenUsers(file, kOpenUpdate, path));
    const BlockBuffer buffer;
    Block block;
    block.records = buffer.records();
    PassResult result = PassResult::kFailed;
    {
      StopAtAWrite stop(data_ + "USERS.DAT", c.plan);
      result = PassOver({file, path}, &block, kUsers, false, &WriteBack);
      EXPECT_EQ(stop.Result(), '1');
    }
    file.Close();
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(Users() == c.users);
    EXPECT_EQ(Log(), c.log);
    StopLogging();
  }
}

// A board that keeps the file once it has it: the pass waits the window
// for it and ends with the first block done, the rest untouched.
TEST_F(LeasedPassTest, BoardThatKeepsTheFileEndsThePassAfterTheWindow) {
  host::SetClock(&clock_);
  OpenLog();
  const BoardPlan plan{O_RDWR, 0, {}, true};
  EXPECT_EQ(PassWithBoardAt(kOpenUpdate, 50, plan, &WriteBack),
            PassResult::kNotRetaken);
  ExpectBoardThrough();
  EXPECT_GT(clock_.Seconds(), 10);
  EXPECT_EQ(Users(), NumberedRecords(1, kUsersPerBlock, true) +
                         NumberedRecords(kUsersPerBlock + 1, kUsers, false));
  EXPECT_EQ(Log(), NumberedLines(1, kUsersPerBlock));
}

// A board under an emulator that maps DOS sharing onto the byte locks,
// holding a file of its own, reads USERS.DAT and tries again at once when
// refused (each refusal told on `refusals`). Let in, it would be refused by
// our lock on the sharing byte: the pass keeps its lease, so the board's
// first try waits the pass out and gets in once it is done. How many tries
// it took.
int EmulatorsReaderTries(
    const std::string& data, int refusals,
    const std::function<PassResult(const std::function<void()>& start)>& pass) {
  const std::string own = data + "NODE.DAT";
  WriteFileBytes(own, "node");
  int report[2];
  if (pipe(report) != 0) return -1;
  pid_t board = -1;
  const auto start = [&] {
    board = fork();
    if (board != 0) return;
    // None of ours: a copy of the pass's descriptor would keep its lease
    // alive after the pass, and the board's open would wait for itself.
    const bool tell = refusals != -1;
    if (dup2(report[1], 3) != 3 || (tell && dup2(refusals, 4) != 4)) {
      _exit(1);
    }
    close_range(tell ? 5 : 4, ~0U, 0);
    if (EmulatorOpen(own, kDosRead | kDosDenyWrite) == -1) _exit(1);
    int tries = 1;
    while (EmulatorOpen(data + "USERS.DAT", kDosRead | kDosDenyNone) == -1) {
      if (tell) (void)!write(4, "r", 1);
      ++tries;
    }
    _exit(write(3, &tries, sizeof tries) == sizeof tries ? 0 : 1);
  };
  EXPECT_EQ(pass(start), PassResult::kDone);
  close(report[1]);
  int tries = 0;
  EXPECT_EQ(read(report[0], &tries, sizeof tries),
            static_cast<ssize_t>(sizeof tries));
  close(report[0]);
  int status = -1;
  EXPECT_GT(board, 0);
  EXPECT_EQ(waitpid(board, &status, 0), board);
  EXPECT_EQ(status, 0);
  return tries;
}

TEST_F(LeasedPassTest, EmulatorsReaderThatWouldBeRefusedWaitsThePassOut) {
  OpenLog();
  const auto pass = [&](const std::function<void()>& start) {
    return PassStartingBoardAt(kOpenUpdate, 50, start, &WriteBack);
  };
  EXPECT_EQ(EmulatorsReaderTries(data_, -1, pass), 1);
  EXPECT_EQ(Users(), NumberedRecords(1, kUsers, true));
  EXPECT_EQ(Log(), NumberedLines(1, kUsers));
}

// The same board waits out the flush at the end of a run's pass too: let in
// before it, it would be refused by our locks until the close, trying again
// at once all the while. The flush is held until the board has been refused
// once, or a quarter of a second.
int flush_refusals = -1;
TEST_F(LeasedPassTest, EmulatorsReaderThatWouldBeRefusedWaitsTheFlushOut) {
  OpenLog();
  int refusals[2];
  ASSERT_EQ(pipe(refusals), 0);
  flush_refusals = refusals[0];
  host::SetDeviceGate({nullptr, [](int) {
                         pollfd refused{flush_refusals, POLLIN, 0};
                         (void)poll(&refused, 1, 250);
                         return true;
                       }});
  let_go_ = true;
  const auto pass = [&](const std::function<void()>& start) {
    return PassStartingBoardAt(kOpenUpdate, 50, start, &WriteBack);
  };
  const int tries = EmulatorsReaderTries(data_, refusals[1], pass);
  host::SetDeviceGate({});
  close(refusals[0]);
  close(refusals[1]);
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(Users(), NumberedRecords(1, kUsers, true));
}

// A pass that only reads (a dry run's) lets go and goes on alike, with a
// read lease: the board's writer gets in between two blocks, and the lines
// are those of the file as the board left it, each once.
TEST_F(LeasedPassTest, ReadingPassLetsTheBoardsWriterIn) {
  std::string lines;
  const auto collect = [&lines](DataFile&, const Block& block, int n) {
    lines.append(block.lines, block.LinesOf(n));
    return n;
  };
  const BoardPlan plan{O_RDWR, 0, {BoardWrites(10), BoardWrites(150)}, false};
  EXPECT_EQ(PassWithBoardAt(kOpenReadShared, 50, plan, collect),
            PassResult::kDone);
  ExpectBoardThrough();
  EXPECT_EQ(lines, NumberedLines(1, 149) +
                       ChangeLine(150, "board wrote 150", "Board Wrote 150") +
                       NumberedLines(151, kUsers));
  std::string expected = NumberedRecords(1, kUsers, false);
  expected = WithRecord(expected, 10, BoardRecord(10, false));
  expected = WithRecord(expected, 150, BoardRecord(150, false));
  EXPECT_EQ(Users(), expected);
}

// A board that comes while the backup flushes its copy, USERS.DAT leased:
// the device's first flush (the copy's) starts a plain read-write open that
// waits for the lease and then writes record 10, and goes on once the lease
// shows the wait, after a stop of `stop_ms` as the lease's clock shows it
// (during which, with `lease_ends`, the kernel ends the lease and the board
// writes). The backup is held there, however loaded the machine, as
// long as the board needs.
class BoardDuringTheBackup {
 public:
  BoardDuringTheBackup(std::string users, long long stop_ms, bool lease_ends)
      : users_(std::move(users)), stop_ms_(stop_ms), lease_ends_(lease_ends) {
    current_ = this;
    host::SetDeviceGate({nullptr, &Flush});
  }
  ~BoardDuringTheBackup() {
    host::SetDeviceGate({});
    current_ = nullptr;
  }
  BoardDuringTheBackup(const BoardDuringTheBackup&) = delete;
  BoardDuringTheBackup& operator=(const BoardDuringTheBackup&) = delete;

  // '1' done as told; '0' no flush came; 'W' the lease never showed the
  // wait; '?' the board's open or write failed.
  char Result() {
    if (!board_) return '0';
    if (!waited_) return 'W';
    return board_->Through(5000) && board_->error() == 0 ? '1' : '?';
  }

 private:
  static bool Flush(int) {
    BoardDuringTheBackup* board = current_;
    if (board == nullptr || board->board_) return true;
    board->board_.emplace(board->users_,
                          BoardPlan{O_RDWR, 0, {BoardWrites(10)}, false});
    for (int i = 0; i < 60000 && !board->waited_; ++i) {
      board->waited_ = LeaseOn(board->users_).rfind("BREAKING", 0) == 0;
      if (!board->waited_) usleep(1000);
    }
    if (board->stop_ms_ > 0 && board->lease_ends_) {
      // What the kernel does once the break time has passed: the board gets
      // in and writes while the backup is stopped.
      const int source = DescriptorOf(board->users_);
      if (source == -1 || fcntl(source, F_SETLEASE, F_UNLCK) != 0 ||
          !board->board_->Through(5000)) {
        return true;
      }
    }
    host::ShiftLeaseClock(board->stop_ms_);
    return true;
  }

  // This process's descriptor of the file at `path`, or -1.
  static int DescriptorOf(const std::string& path) {
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) return -1;
    for (int fd = 0; fd < 1024; ++fd) {
      struct stat held {};
      if (fstat(fd, &held) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        return fd;
      }
    }
    return -1;
  }

  static BoardDuringTheBackup* current_;
  std::string users_;
  long long stop_ms_;  // how long the backup is stopped once the board waits
  bool lease_ends_;    // whether the kernel ends the lease meanwhile
  std::optional<WaitingOpen> board_;
  bool waited_ = false;
};
BoardDuringTheBackup* BoardDuringTheBackup::current_ = nullptr;

// The backup keeps its lease until the copy is on the disk: a board's
// writer that comes meanwhile waits, and USERS.DBK is the file as it was.
// Whatever the lease-break time (0: the kernel never ends a lease; 1 and 2:
// short ones), a copy made within it is kept. Stopped past it, a copy of a
// file nobody wrote meanwhile is kept too; one the board wrote into once
// the kernel ended the lease is dropped and made again once the board is
// done. With a break time of 0 no stop ends the lease.
TEST_F(LeasedPassTest, BackupIsOneMomentsFile) {
  struct Case {
    long break_seconds;
    long long stop_ms;
    bool lease_ends;        // the kernel ends it during the stop
    bool with_board_write;  // in USERS.DBK
  };
  const Case cases[] = {
      {-1, 0, false, false},
      {0, 0, false, false},
      {1, 0, false, false},
      {2, 0, false, false},
      {-1, kLongStopMs, false, false},
      {-1, kLongStopMs, true, true},
      {2, kLongStopMs, true, true},
      {0, kLongStopMs, false, false},
  };
  for (const Case c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.break_seconds << " s, stopped " << c.stop_ms << " ms");
    host::SetLeaseBreakSeconds(c.break_seconds);
    const std::string before = NumberedRecords(1, 2000, false);
    WriteUsers(before);
    BoardDuringTheBackup board(data_ + "USERS.DAT", c.stop_ms, c.lease_ends);
    ASSERT_EQ(BackUpHeld(), BackupResult::kMade);
    ASSERT_EQ(board.Result(), '1');
    const std::string written = WithRecord(before, 10, BoardRecord(10, false));
    EXPECT_TRUE(Users() == written);
    EXPECT_TRUE(BackupBytes() == (c.with_board_write ? written : before));
  }
}

// The backup is made under the pass's own hold: a board's reader that
// waits for it is let in between two steps of the copy, a writer waits
// until the copy is on the disk and comes in at the pass's first block.
// USERS.DBK is the file as the pass began on it.
TEST_F(LeasedPassTest, BackupLetsReadersInAndKeepsWritersForThePass) {
  struct Case {
    int flags;
    bool in_during_the_copy;
  };
  const std::string before = NumberedRecords(1, kUsers, false);
  for (const Case c : {Case{O_RDONLY, true}, Case{O_RDWR, false}}) {
    SCOPED_TRACE(c.flags);
    WriteUsers(before);
    DataFile users;
    char path[kPathBufferSize];
    ASSERT_TRUE(OpenUsers(users, kOpenUpdate, path));
    BoardPlan plan{c.flags, 0, {}, false};
    if (c.flags == O_RDWR) plan.writes = {BoardWrites(10)};
    WaitingOpen board(data_ + "USERS.DAT", plan);
    bool waited = false;
    for (int i = 0; i < 60000 && !waited; ++i) {
      waited = LeaseOn(data_ + "USERS.DAT").rfind("BREAKING", 0) == 0;
      if (!waited) usleep(1000);
    }
    ASSERT_TRUE(waited);
    ASSERT_EQ(Backup(users, path), BackupResult::kMade);
    EXPECT_EQ(board.Through(c.in_during_the_copy ? 5000 : 0),
              c.in_during_the_copy);
    EXPECT_TRUE(BackupBytes() == before);

    OpenNewLog();
    const BlockBuffer buffer;
    EXPECT_EQ(CorrectHeld(users, path, buffer, kUsers), CorrectResult::kDone);
    ASSERT_TRUE(board.Through(5000));
    EXPECT_EQ(board.error(), 0);
    EXPECT_TRUE(BackupBytes() == before);
    std::string expected = NumberedRecords(1, kUsers, true);
    if (c.flags == O_RDWR) {
      expected = WithRecord(expected, 10, BoardRecord(10, true));
    }
    EXPECT_TRUE(Users() == expected);
  }
}

// Where no lease can be had, the run says so once, in the log and on the
// screen, and goes on as without one.
TEST_F(LeasedPassTest, RunWithoutALeaseSaysSoOnce) {
  struct Case {
    int refusal;
    const char* why;  // "" when nothing is said
  };
  const Case cases[] = {
      {EACCES, "the user Morven runs as does not own it"},
      {EINVAL, "its file system has no leases"},
      {ENOLCK, "error 37"},
      {0, ""},
      {-1, ""},
  };
  const std::string meaning =
      "         A board that takes no file locks, as under DOSBox, is not "
      "kept out.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    const ScopedLeaseRefusal refusal(c.refusal);
    WriteUsers(NumberedRecords(1, 2, false));
    OpenNewLog();
    host::ResetScreen();
    ASSERT_EQ(BackUpHeld(), BackupResult::kMade);
    ASSERT_EQ(NumberOfUsers().users, 2);
    ASSERT_EQ(Correct(2), CorrectResult::kDone);
    const std::string warning =
        std::string("WARNING: No file lease on USERS.DAT: ") + c.why + ".";
    if (*c.why == '\0') {
      EXPECT_EQ(Log(), NumberedLines(1, 2));
      EXPECT_NE(ModelRow(0).rfind("WARNING", 0), 0u);
    } else {
      std::string logged = warning;
      logged += "\r\n" + meaning + "\r\n";
      EXPECT_EQ(Log(), logged + NumberedLines(1, 2));
      EXPECT_EQ(ModelRow(0), warning);
      EXPECT_EQ(ModelRow(1), meaning);
    }
    StopLogging();
  }
  host::ResetScreen();
}

}  // namespace
