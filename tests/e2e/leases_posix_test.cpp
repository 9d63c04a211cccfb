// End-to-end: the run beside a board whose plain opens wait for Morven's
// leases, as under an emulator that takes no host locks (DOSBox): the board
// gets USERS.DAT between two blocks of the pass, and keeps every write; a
// board that keeps the file ends the run with 114; a board on a mount whose
// leases not every open meets is warned of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/board.h"
#include "support/end_to_end_posix.h"
#include "support/files.h"
#include "support/terminal_run_posix.h"
#include "support/waiting_open_posix.h"
#include "telegard.h"

namespace {

constexpr long kCopies = 5000;  // 50,000 users: a pass of many blocks
constexpr long kUsers = kCopies * kHandBoardUsers;

// The record the board writes with its write number `n`: an address1 to
// correct.
std::string Mark(long n, bool corrected) {
  return UserRecordBytes(
      (corrected ? "Board Wrote " : "board wrote ") + std::to_string(n),
      "Bangor, ME");
}

std::string RecordOf(const std::string& file, long user) {
  return file.substr((user - 1) * kUserRecordSize, kUserRecordSize);
}

// A board opening USERS.DAT again and again, plainly, in a process of its
// own: each time it writes a marked record into the next of its slots,
// closes the file and pauses half a millisecond, until told to stop. It
// holds none of this process's descriptors.
class LoopingBoard {
 public:
  explicit LoopingBoard(const std::string& users) {
    if (pipe(stop_) != 0 || pipe(report_) != 0) std::abort();
    pid_ = fork();
    if (pid_ != 0) {
      close(stop_[0]);
      close(report_[1]);
      return;
    }
    close(stop_[1]);
    close(report_[0]);
    long n = 0;
    for (;; ++n) {
      pollfd stop{stop_[0], POLLIN, 0};
      if (poll(&stop, 1, 0) != 0) break;
      const int fd = open(users.c_str(), O_RDWR | O_CLOEXEC);
      if (fd == -1) _exit(1);
      const std::string record = Mark(n, false);
      const off_t at = (SlotOf(n) - 1) * static_cast<off_t>(kUserRecordSize);
      if (pwrite(fd, record.data(), record.size(), at) !=
          static_cast<ssize_t>(record.size())) {
        _exit(1);
      }
      close(fd);
      usleep(500);
    }
    (void)!write(report_[1], &n, sizeof n);
    _exit(0);
  }
  ~LoopingBoard() { Stop(); }
  LoopingBoard(const LoopingBoard&) = delete;
  LoopingBoard& operator=(const LoopingBoard&) = delete;

  // The slot the board's write number `n` goes into.
  static long SlotOf(long n) { return (n * 7919) % kUsers + 1; }

  // Stops the board; the number of writes it made, or -1 when it failed.
  long Stop() {
    if (pid_ <= 0) return writes_;
    close(stop_[1]);
    if (read(report_[0], &writes_, sizeof writes_) != sizeof writes_) {
      writes_ = -1;
    }
    close(report_[0]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return writes_;
  }

 private:
  pid_t pid_ = -1;
  int stop_[2] = {-1, -1};
  int report_[2] = {-1, -1};
  long writes_ = -1;
};

// Which version of its slot `record` is: the index of the board's write it
// is, plainly or as corrected (in `corrected`), or -1 for the slot's own.
long VersionOf(const std::string& record, const std::vector<long>& writes,
               bool* corrected) {
  for (long n : writes) {
    for (bool fixed : {false, true}) {
      if (record == Mark(n, fixed)) {
        *corrected = fixed;
        return n;
      }
    }
  }
  *corrected = false;
  return -1;
}

// The board writes over and over through the whole run. Afterwards every
// slot holds the board's last write to it, as the board made it or as the
// pass then corrected it (never an older version put back, no record
// torn); every other record is corrected; every write the pass corrected
// is logged; and USERS.DBK is one moment's USERS.DAT: the board's writes up
// to some point, and none after it.
TEST_F(EndToEnd, BoardWritingAgainAndAgainKeepsEveryWrite) {
  WriteHandBoard(kCopies);
  const std::string before = HandUsers(false, kCopies);
  const std::string after = HandUsers(true, kCopies);
  LoopingBoard board(Data("USERS.DAT"));
  const TerminalRun run = Run();
  const long writes = board.Stop();
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  ASSERT_GT(writes, 0);

  std::map<long, std::vector<long>> by_slot;  // the writes, in order
  for (long n = 0; n < writes; ++n)
    by_slot[LoopingBoard::SlotOf(n)].push_back(n);
  const std::string users = ReadFile(Data("USERS.DAT"));
  const std::string log = ReadFile(LogFile());
  ASSERT_EQ(users.size(), before.size());
  for (long user = 1; user <= kUsers; ++user) {
    const auto slot = by_slot.find(user);
    if (slot == by_slot.end()) {
      ASSERT_EQ(RecordOf(users, user), RecordOf(after, user)) << user;
      continue;
    }
    bool corrected = false;
    const long n = VersionOf(RecordOf(users, user), slot->second, &corrected);
    ASSERT_EQ(n, slot->second.back()) << "slot " << user;
    if (corrected) {
      const std::string line =
          ChangeLine(user, "board wrote " + std::to_string(n),
                     "Board Wrote " + std::to_string(n));
      EXPECT_NE(log.find(line), std::string::npos) << line;
    }
  }

  // The backup: per slot the version it holds; all of them the board's
  // writes before one moment.
  const std::string backup = ReadFile(Data("USERS.DBK"));
  ASSERT_EQ(backup.size(), before.size());
  long moment = 0;  // the writes before it are in the backup
  std::map<long, long> held;
  for (const auto& [slot, list] : by_slot) {
    bool corrected = false;
    const long n = VersionOf(RecordOf(backup, slot), list, &corrected);
    EXPECT_FALSE(corrected) << slot;
    if (n == -1) {
      EXPECT_EQ(RecordOf(backup, slot), RecordOf(before, slot)) << slot;
    }
    held[slot] = n;
    moment = std::max(moment, n + 1);
  }
  for (const auto& [slot, list] : by_slot) {
    long last_before = -1;
    for (long n : list) {
      if (n < moment) last_before = n;
    }
    EXPECT_EQ(held[slot], last_before) << "slot " << slot;
  }
}

// The board's directory as a mount of another, for as long as the object
// lives: a FUSE passthrough (bindfs) or an overlay. mounted() is false
// where it cannot be had (no bindfs, no usable /dev/fuse, not allowed to
// mount).
class BoardMount {
 public:
  BoardMount(const char* kind, const std::string& backing,
             const std::string& work, const std::string& at)
      : at_(at) {
    std::string command;
    if (std::string(kind) == "FUSE") {
      command = "bindfs '" + backing + "' '" + at + "'";
    } else {
      std::filesystem::create_directories(work + "/lower");
      std::filesystem::create_directories(work + "/work");
      command = "mount -t overlay overlay -o lowerdir='" + work +
                "/lower',upperdir='" + backing + "',workdir='" + work +
                "/work' '" + at + "'";
    }
    mounted_ = std::system((command + " 2>/dev/null").c_str()) == 0;
  }
  ~BoardMount() {
    if (!mounted_) return;
    const std::string at = "'" + at_ + "'";
    (void)!std::system(
        ("fusermount -u " + at + " 2>/dev/null || umount " + at).c_str());
  }
  BoardMount(const BoardMount&) = delete;
  BoardMount& operator=(const BoardMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// On a FUSE passthrough or an overlay the kernel grants the lease, on the
// mount's file; a board opening the file in the directory beneath (bindfs's
// source, the overlay's upper directory) meets none of it, nor the locks.
// The run says so once, on the screen and in the log, and goes on.
TEST_F(EndToEnd, MountThatNotEveryOpenGoesThroughIsWarnedOfOnce) {
  const std::string first =
      "WARNING: No file lease on USERS.DAT that every open meets: ";
  const std::string meaning =
      "         A board that opens it other than through the mount is not "
      "kept out.";
  int mounted = 0;
  for (const auto& [kind, mount_name] :
       {std::pair{"FUSE", "a FUSE mount."},
        std::pair{"overlay", "an overlay mount."}}) {
    SCOPED_TRACE(kind);
    const std::string backing = dir_.path() + "/BACKING";
    std::filesystem::remove_all(board_);
    std::filesystem::remove_all(backing);
    WriteHandBoard();
    std::filesystem::rename(board_, backing);
    std::filesystem::create_directory(board_);
    const BoardMount mount(kind, backing, dir_.path() + "/OVERLAY", board_);
    if (!mount.mounted()) continue;
    ++mounted;
    const TerminalRun run = Run();
    EXPECT_EQ(run.exit_code, 0) << run.Text();
    const std::string warning = first + mount_name;
    const std::string screen = run.Text();
    std::string lines = warning;
    lines += "\n" + meaning;
    const std::size_t at = screen.find(lines);
    EXPECT_NE(at, std::string::npos) << screen;
    EXPECT_EQ(screen.find(first, at + 1), std::string::npos) << screen;
    std::string log = Header();
    log += warning + "\r\n";
    log += meaning + "\r\n";
    log += kFirstRunChanges;
    EXPECT_EQ(ReadFile(backing + "/LOGS/MORVEN.LOG"), log);
    EXPECT_TRUE(
        SameBytes(ReadFile(backing + "/DATA/USERS.DAT"), HandUsers(true)));
  }
  if (mounted == 0) GTEST_SKIP() << "neither bindfs nor an overlay mounts";
}

// A board's writer that comes while the backup is made waits until the copy
// is on the disk and gets in at the pass's first block, never between the
// backup and the pass: USERS.DBK is the file as it was, copied once, and
// the board's record is in USERS.DAT, corrected by the pass.
TEST_F(EndToEnd, WriterThatWaitedForTheBackupGetsInAtThePass) {
  WriteHandBoard(kCopies);
  const std::string before = HandUsers(false, kCopies);
  const std::string after = HandUsers(true, kCopies);
  constexpr long kSlot = 10;
  std::optional<WaitingOpen> board;
  bool waited = false;
  const TerminalRun run = RunHeldAtTheBackupsFlush([&](pid_t) {
    board.emplace(Data("USERS.DAT"),
                  BoardPlan{O_RDWR,
                            0,
                            {{(kSlot - 1) * static_cast<long>(kUserRecordSize),
                              Mark(1, false)}},
                            false});
    for (int i = 0; i < 60000 && !waited; ++i) {
      waited = LeaseOn(Data("USERS.DAT")).rfind("BREAKING", 0) == 0;
      if (!waited) usleep(1000);
    }
  });
  ASSERT_TRUE(waited) << run.Text();
  ASSERT_TRUE(board->Through(5000));
  EXPECT_EQ(board->error(), 0);
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DBK")), before));
  const std::string users = ReadFile(Data("USERS.DAT"));
  EXPECT_EQ(RecordOf(users, kSlot), Mark(1, true));
  std::string expected = after;
  expected.replace((kSlot - 1) * kUserRecordSize, kUserRecordSize,
                   Mark(1, true));
  EXPECT_TRUE(SameBytes(users, expected));
  EXPECT_NE(ReadFile(LogFile()).find(
                ChangeLine(kSlot, "board wrote 1", "Board Wrote 1")),
            std::string::npos);
}

// A board whose open comes during the pass and which keeps USERS.DAT once
// it has it: Morven lets it in between two blocks, waits the retry window
// for the file and ends with 114. The users before the one shown are
// corrected and logged, the rest as they were.
TEST_F(EndToEnd, BoardThatKeepsTheFileItWaitedForIs114) {
  constexpr long kLargeCopies = 10000;  // a pass of a second or so
  WriteHandBoard(kLargeCopies);
  const std::string before = HandUsers(false, kLargeCopies);
  const std::string after = HandUsers(true, kLargeCopies);
  const std::string log_path = LogFile();
  std::optional<WaitingOpen> board;
  // A thousand users in, well before the pass ends; the run goes on once
  // the board's open waits for its lease.
  const std::string pauses = dir_.path() + "/pauses";
  const TerminalRun run = RunHeldInThePass(
      [&](pid_t) {
        board.emplace(Data("USERS.DAT"), BoardPlan{O_RDWR, 0, {}, true});
        for (int i = 0;
             i < 60000 && LeaseOn(Data("USERS.DAT")).rfind("BREAKING", 0) != 0;
             ++i) {
          usleep(1000);
        }
      },
      FastClockEnv(pauses));
  ASSERT_TRUE(board.has_value());
  ASSERT_TRUE(board->Through(0)) << run.Text();
  EXPECT_EQ(board->error(), 0);
  EXPECT_EQ(run.exit_code, 114) << run.Text();
  EXPECT_GE(FastClockSeconds(pauses), 10);

  const std::string progress = run.rows[6];
  ASSERT_EQ(progress.rfind("Processing user ", 0), 0u) << run.Text();
  const long shown = std::stol(progress.substr(16));
  EXPECT_EQ((shown - 1) % 94, 0) << "the first user of a block";
  EXPECT_GT(shown, 100);
  EXPECT_LT(shown, kLargeCopies * kHandBoardUsers);
  EXPECT_EQ(run.rows[7],
            "ERROR: Unable to open USERS.DAT again after letting the board "
            "in.");
  EXPECT_EQ(run.rows[8],
            "       The users before the one shown are done and logged.");
  EXPECT_EQ(run.rows[9], "       Exit code is 114");
  EXPECT_EQ(run.bells, 1);

  const std::size_t done = (shown - 1) * kUserRecordSize;
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DAT")),
                        after.substr(0, done) + before.substr(done)));
  EXPECT_TRUE(SameBytes(
      ReadFile(log_path),
      Header() + FirstRunChanges(kLargeCopies, shown - 1) + "Error #114.\r\n"));
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DBK")), before));
}

}  // namespace
