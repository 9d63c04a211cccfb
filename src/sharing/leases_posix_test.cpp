// The leases of the sharing opens (leases_posix.h): what they make another
// process's plain open do, what they refuse, how a handle learns that
// somebody waits, and what an open does where no lease can be had. The
// other side is a second native process that opens the file as a board
// under an emulator that takes no host locks does: plainly.
#include "sharing/leases_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/file.h"
#include "host/testing.h"
#include "support/file_fixture.h"
#include "support/lease_refusal_posix.h"
#include "support/open_descriptors_posix.h"
#include "support/other_process.h"
#include "support/waiting_open_posix.h"

namespace host {
namespace {

// The six opens the system makes.
struct Mode {
  int access;
  const char* name;
};
constexpr Mode kModes[] = {
    {0x8011, "read, deny all"},   {0x8014, "read-write, deny all"},
    {0x8021, "read, deny write"}, {0x8922, "append, create, deny write"},
    {0x8812, "append, deny all"}, {0x8024, "read-write, deny write"},
};

// A board's plain opens.
struct PlainOpen {
  int flags;
  const char* name;
};
constexpr PlainOpen kPlainOpens[] = {
    {O_RDONLY, "read"}, {O_WRONLY, "write"}, {O_RDWR, "read-write"}};

// Another process's plain open tried without waiting: 'w' it would wait,
// 'o' it opened, '?' it failed otherwise. A try that would wait starts the
// lease's break all the same.
char TriedFromOutside(const std::string& path, int flags) {
  OtherProcess other([&] {
    const int fd = open(path.c_str(), flags | O_NONBLOCK);
    if (fd != -1) return 'o';
    return errno == EWOULDBLOCK ? 'w' : '?';
  });
  return other.result();
}

// A process-associated write lock on the first record's bytes, as an
// emulator takes a DOS program's record lock (INT 21h 5Ch).
bool LockRecord(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 694;
  return fcntl(fd, F_SETLK, &lock) == 0;
}

// Another process's plain write-only open that locks a record and writes
// it: 'L' done, 'R' the lock refused, '?' the open failed.
char RecordLockedFromOutside(const std::string& path) {
  OtherProcess other([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd == -1) return '?';
    if (!LockRecord(fd)) return 'R';
    return pwrite(fd, "x", 1, 0) == 1 ? 'L' : '?';
  });
  return other.result();
}

// Another process that holds the file open plainly.
std::function<char()> HoldsPlainly(const std::string& path, int flags) {
  return [path, flags] { return open(path.c_str(), flags) != -1 ? '1' : '0'; };
}

const char* NameOf(Lease lease) {
  switch (lease) {
    case Lease::kNone:
      return "none";
    case Lease::kUnavailable:
      return "unavailable";
    case Lease::kHeld:
      return "held";
    case Lease::kBreaking:
      return "breaking";
    case Lease::kLost:
      return "lost";
  }
  return "?";
}

class LeaseTest : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    path_ = Make("USERS.DAT", std::string(std::size_t{2} * 694, 'u'));
  }
  void TearDown() override {
    SetLeaseBreakSeconds(-1);
    FileFixture::TearDown();
  }

  std::string path_;
};

// Per mode of ours, what each plain open of another process does while we
// hold the file ('w' waits, 'o' gets in), and what our handle then says.
TEST_F(LeaseTest, PlainOpensOfOthersWaitForOurLease) {
  struct Case {
    int access;
    const char* opens;  // read, write, read-write
    Lease before;
  };
  const Case cases[] = {
      {0x8011, "www", Lease::kHeld}, {0x8014, "www", Lease::kHeld},
      {0x8021, "oww", Lease::kHeld}, {0x8922, "ooo", Lease::kNone},
      {0x8812, "www", Lease::kHeld}, {0x8024, "ooo", Lease::kNone},
  };
  for (const Case& c : cases) {
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(testing::Message() << "ours " << c.access << ", theirs "
                                      << kPlainOpens[p].name);
      const int h = Open(path_.c_str(), c.access);
      ASSERT_GE(h, 0);
      EXPECT_STREQ(NameOf(LeaseOf(h)), NameOf(c.before));
      EXPECT_EQ(TriedFromOutside(path_, kPlainOpens[p].flags), c.opens[p]);
      const Lease after = c.opens[p] == 'w' ? Lease::kBreaking : c.before;
      EXPECT_STREQ(NameOf(LeaseOf(h)), NameOf(after));
      EXPECT_EQ(Close(h), 0);
    }
  }
}

// Per mode of ours, whether it gets in while another process holds the file
// open plainly ('1') or is refused as by any conflicting open ('0').
TEST_F(LeaseTest, OurOpensAreRefusedBesidePlainOpensTheLeaseExcludes) {
  struct Case {
    int access;
    const char* admitted;  // beside a read, a write, a read-write
  };
  const Case cases[] = {
      {0x8011, "000"}, {0x8014, "000"}, {0x8021, "100"},
      {0x8922, "111"}, {0x8812, "000"}, {0x8024, "111"},
  };
  for (const Case& c : cases) {
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(testing::Message() << "ours " << c.access << ", theirs "
                                      << kPlainOpens[p].name);
      OtherProcess board(HoldsPlainly(path_, kPlainOpens[p].flags));
      ASSERT_EQ(board.result(), '1');
      const int h = Open(path_.c_str(), c.access);
      EXPECT_EQ(h >= 0, c.admitted[p] == '1');
      if (h >= 0) {
        EXPECT_EQ(Close(h), 0);
      } else {
        EXPECT_EQ(LastError(), EACCES);
      }
      board.Release();
      const int again = Open(path_.c_str(), c.access);
      EXPECT_GE(again, 0) << "once the board let go";
      EXPECT_EQ(Close(again), 0);
    }
  }
}

// A board's open waits in the kernel while we hold the file and goes
// through the moment we close it; meanwhile our handle sees the wait.
TEST_F(LeaseTest, WaitingOpenGoesThroughOnceWeClose) {
  for (int access : {0x8014, 0x8021}) {
    SCOPED_TRACE(access);
    const int h = Open(path_.c_str(), access);
    ASSERT_GE(h, 0);
    WaitingOpen board(path_, O_RDWR);
    for (int i = 0; i < 500 && LeaseOf(h) == Lease::kHeld; ++i) usleep(1000);
    EXPECT_EQ(LeaseOf(h), Lease::kBreaking);
    EXPECT_FALSE(board.Through(100)) << "in while we hold the file";
    EXPECT_EQ(Close(h), 0);
    ASSERT_TRUE(board.Through(5000));
    EXPECT_EQ(board.error(), 0);
    EXPECT_GE(board.waited_us(), 100'000);
    // The board now has the file: ours waits for it as for any holder.
    EXPECT_EQ(Open(path_.c_str(), access), -1);
    EXPECT_EQ(LastError(), EACCES);
  }
}

// A lease let go for a waiting open: the open goes through, the handle
// stays open with its locks (a board's sharing open is still refused), and
// the lease is taken again once the board has closed the file.
TEST_F(LeaseTest, LeaseLetGoForAWaitingOpenIsTakenAgainOnceItCloses) {
  const int h = Open(path_.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  std::optional<WaitingOpen> board(std::in_place, path_, O_RDWR);
  for (int i = 0; i < 500 && LeaseOf(h) == Lease::kHeld; ++i) usleep(1000);
  ASSERT_EQ(LeaseOf(h), Lease::kBreaking);
  EXPECT_EQ(LetBoardIn(h), 0);
  ASSERT_TRUE(board->Through(5000));
  EXPECT_EQ(board->error(), 0);
  EXPECT_EQ(LeaseOf(h), Lease::kNone);
  OtherProcess sharer(Holds(path_, 0x8021));
  EXPECT_EQ(sharer.result(), '0') << "the sharing locks stay with the handle";
  sharer.Release();
  // A board let in may lock the record it writes, as an emulator maps INT
  // 21h 5Ch; the lock goes with its open.
  EXPECT_EQ(RecordLockedFromOutside(path_), 'L');
  EXPECT_EQ(TakeFileBack(h), -1);
  EXPECT_EQ(LastError(), EACCES);
  board.reset();
  EXPECT_EQ(TakeFileBack(h), 0);
  EXPECT_EQ(LeaseOf(h), Lease::kHeld);
  EXPECT_EQ(TriedFromOutside(path_, O_RDONLY), 'w');
  EXPECT_EQ(Close(h), 0);
  // Taken again with the lease, the records' lock refuses a record lock
  // (seen with the lease alone let go, behind the host layer's back).
  const int again = Open(path_.c_str(), 0x8014);
  ASSERT_GE(again, 0);
  ASSERT_EQ(LetBoardIn(again), 0);
  ASSERT_EQ(TakeFileBack(again), 0);
  ASSERT_EQ(fcntl(again, F_SETLEASE, F_UNLCK), 0);
  EXPECT_EQ(RecordLockedFromOutside(path_), 'R');
  EXPECT_EQ(Close(again), 0);
  // Without a lease there is nothing to let go of or take again.
  const int plain = Open(path_.c_str(), 0x8024);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(LetBoardIn(plain), 0);
  EXPECT_EQ(TakeFileBack(plain), 0);
  EXPECT_EQ(LeaseOf(plain), Lease::kNone);
  EXPECT_EQ(Close(plain), 0);
}

// A break is reckoned against the lease-break time, as the kernel keeps it
// (measured: a waiting open gets in 1.0 to 1.1 s after its break at 1, 2.0
// to 2.1 s at 2, and never at 0): within it, less a margin (a second, half
// of a break time under two), the lease is still ours; once a stop of the
// process has taken the lease's clock past that, the kernel may have ended
// it. At 0 the kernel never ends it.
TEST_F(LeaseTest, BreakIsLostOnceTheBreakTimeMayHavePassed) {
  struct Case {
    long break_seconds;
    long long stop_ms;  // after the break
    Lease after_break;
  };
  const Case cases[] = {
      {45, 0, Lease::kBreaking},
      {45, 43'900, Lease::kBreaking},
      {45, 44'100, Lease::kLost},
      {2, 0, Lease::kBreaking},
      {2, 900, Lease::kBreaking},
      {2, 1'100, Lease::kLost},
      {1, 0, Lease::kBreaking},
      {1, 400, Lease::kBreaking},
      {1, 600, Lease::kLost},
      {0, 0, Lease::kBreaking},
      {0, 86'400'000, Lease::kBreaking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.break_seconds << " s, stopped " << c.stop_ms << " ms");
    SetLeaseBreakSeconds(c.break_seconds);
    const int h = Open(path_.c_str(), 0x8014);
    ASSERT_GE(h, 0);
    EXPECT_EQ(LeaseOf(h), Lease::kHeld);
    ASSERT_EQ(TriedFromOutside(path_, O_RDONLY), 'w');
    ShiftLeaseClock(c.stop_ms);
    EXPECT_STREQ(NameOf(LeaseOf(h)), NameOf(c.after_break));
    EXPECT_EQ(Close(h), 0);
  }
}

// A stop with no break is no loss: once the lease's clock shows it, the
// kernel is asked, and the lease, found whole, is ours from then on.
TEST_F(LeaseTest, StopWithoutABreakKeepsTheLease) {
  SetLeaseBreakSeconds(2);
  const int h = Open(path_.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  ShiftLeaseClock(3'600'000);
  EXPECT_EQ(LeaseOf(h), Lease::kHeld);
  ASSERT_EQ(TriedFromOutside(path_, O_RDONLY), 'w');
  EXPECT_EQ(LeaseOf(h), Lease::kBreaking);
  EXPECT_EQ(Close(h), 0);
}

// The break time is reckoned from when the lease was last seen whole, not
// from the open: a lease seen whole a moment ago is still ours after a
// break, however long it has been held.
TEST_F(LeaseTest, BreakIsReckonedFromTheLastLookThatFoundItWhole) {
  SetLeaseBreakSeconds(2);
  const int h = Open(path_.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  ShiftLeaseClock(1'100);
  EXPECT_EQ(LeaseOf(h), Lease::kHeld);
  ASSERT_EQ(TriedFromOutside(path_, O_RDONLY), 'w');
  EXPECT_EQ(LeaseOf(h), Lease::kBreaking);
  ShiftLeaseClock(1'100);
  EXPECT_EQ(LeaseOf(h), Lease::kLost);
  EXPECT_EQ(Close(h), 0);
}

// The kernel times a break by the break time in force when the break
// begins: one lowered after the lease was taken (the sysop's sysctl, while
// the run was stopped) is the one a break is reckoned by.
TEST_F(LeaseTest, BreakTimeLoweredSinceTheLeaseWasTakenIsTheOneReckonedBy) {
  SetLeaseBreakSeconds(45);
  const int h = Open(path_.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  EXPECT_EQ(LeaseOf(h), Lease::kHeld);
  SetLeaseBreakSeconds(2);
  ASSERT_EQ(TriedFromOutside(path_, O_RDONLY), 'w');
  ShiftLeaseClock(1'600);
  EXPECT_STREQ(NameOf(LeaseOf(h)), NameOf(Lease::kLost));
  EXPECT_EQ(Close(h), 0);
}

// A second handle of this process is another open to the kernel: it is
// refused beside a lease that excludes it, and it breaks that lease.
TEST_F(LeaseTest, SecondHandleOfOursIsRefusedAndBreaksTheLease) {
  const int h = Open(path_.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Open(path_.c_str(), 0x8021), -1);
  EXPECT_EQ(LastError(), EACCES);
  EXPECT_EQ(LeaseOf(h), Lease::kBreaking);
  EXPECT_EQ(Close(h), 0);
  // Two shared readers hold read leases side by side.
  const int a = Open(path_.c_str(), 0x8021);
  const int b = Open(path_.c_str(), 0x8021);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(LeaseOf(a), Lease::kHeld);
  EXPECT_EQ(LeaseOf(b), Lease::kHeld);
  EXPECT_EQ(Close(b), 0);
  EXPECT_EQ(Close(a), 0);
}

// A read-only deny-all open that holds a lease opens no second descriptor,
// which would break it; where it holds none, it keeps its write locks
// through one, as before. (Its lock directories keep descriptors of their
// own, the same in every case.)
TEST_F(LeaseTest, ReadOnlyDenyAllKeepsNoSecondDescriptorBesideItsLease) {
  struct Case {
    int refusal;
    Lease lease;
    std::size_t second;  // descriptors beyond those of a leased open
  };
  const Case cases[] = {
      {0, Lease::kHeld, 0},
      {EINVAL, Lease::kUnavailable, 1},
      {-1, Lease::kNone, 1},
  };
  std::size_t leased = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    const ScopedLeaseRefusal refusal(c.refusal);
    const std::size_t before = OpenDescriptors();
    const int h = Open(path_.c_str(), 0x8011);
    ASSERT_GE(h, 0);
    EXPECT_EQ(LeaseOf(h), c.lease);
    const std::size_t added = OpenDescriptors() - before;
    if (c.refusal == 0) leased = added;
    EXPECT_EQ(added, leased + c.second);
    // With the lease a board's plain writer waits; without it, only a board
    // that takes locks is kept out.
    EXPECT_EQ(TriedFromOutside(path_, O_WRONLY),
              c.lease == Lease::kHeld ? 'w' : 'o');
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// Where the kernel will not lease the file (not its owner and no
// CAP_LEASE), the open stands on its locks, and says why.
TEST_F(LeaseTest, OpenOfAFileOfAnotherUserGoesOnWithoutALease) {
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  OtherProcess nobody([this] {
    if (geteuid() == 0 && setuid(65534) != 0) return 'S';
    if (getuid() == 0 || geteuid() == 0) return 'S';
    const int h = Open(path_.c_str(), 0x8014);
    if (h < 0) return '0';
    if (LeaseOf(h) != Lease::kUnavailable) return 'L';
    return LeaseError(h) == EACCES ? '1' : 'E';
  });
  if (nobody.result() == 'S') GTEST_SKIP() << "cannot give up the superuser";
  ASSERT_EQ(nobody.result(), '1');
  // It still holds the file: ours, a second process, is refused.
  EXPECT_EQ(Open(path_.c_str(), 0x8021), -1);
  EXPECT_EQ(LastError(), EACCES);
}

// The reason of a refused lease is kept per handle, and a refusal for want
// of a lease is no conflict: the open stands.
TEST_F(LeaseTest, RefusedLeaseKeepsItsReason) {
  for (int error : {EACCES, EINVAL, ENOLCK}) {
    SCOPED_TRACE(error);
    const ScopedLeaseRefusal refusal(error);
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(mode.name);
      const int h = Open(path_.c_str(), mode.access);
      ASSERT_GE(h, 0);
      const bool asked = mode.access != 0x8922 && mode.access != 0x8024;
      EXPECT_EQ(LeaseOf(h), asked ? Lease::kUnavailable : Lease::kNone);
      EXPECT_EQ(LeaseError(h), asked ? error : 0);
      EXPECT_EQ(Close(h), 0);
    }
  }
  const int plain = Open(path_.c_str(), kAccessReadWrite);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(LeaseOf(plain), Lease::kNone);
  EXPECT_EQ(Close(plain), 0);
}

// The signal of a break would end a process that left SIGIO as it found
// it; from the first lease on it is caught, unless it was ignored already.
TEST_F(LeaseTest, BreakSignalNeverEndsTheProcess) {
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored);
    OtherProcess holder([&] {
      (void)signal(SIGIO, ignored ? SIG_IGN : SIG_DFL);
      const int h = Open(path_.c_str(), 0x8014);
      if (h < 0) return '0';
      if (TriedFromOutside(path_, O_RDONLY) != 'w') return 'T';
      usleep(20'000);  // time for the signal to arrive
      struct sigaction now {};
      sigaction(SIGIO, nullptr, &now);
      const bool caught = now.sa_handler != SIG_DFL;
      const bool as_found = !ignored || now.sa_handler == SIG_IGN;
      return LeaseOf(h) == Lease::kBreaking && caught && as_found ? '1' : 'S';
    });
    EXPECT_EQ(holder.result(), '1');
  }
}

// A board's plain open that waits for our lease, made in a forked child
// that may first lock bytes of a file of its own (`own`, `start` and `length`
// as F_SETLK takes them; no file: no lock), as a board under an emulator
// that maps DOS sharing onto the sharing byte holds one of its files. The
// child ends once its open is through.
class WaitingBoard {
 public:
  WaitingBoard(const std::string& path, int flags, const std::string& own,
               off_t start, off_t length) {
    pid_ = fork();
    if (pid_ != 0) return;
    if (!own.empty()) {
      const int fd = open(own.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = start;
      lock.l_len = length;
      if (fd == -1 || fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
    }
    _exit(open(path.c_str(), flags) == -1 ? 1 : 0);
  }
  ~WaitingBoard() {
    if (pid_ <= 0) return;
    (void)kill(pid_, SIGKILL);
    (void)waitpid(pid_, nullptr, 0);
  }
  WaitingBoard(const WaitingBoard&) = delete;
  WaitingBoard& operator=(const WaitingBoard&) = delete;

 private:
  pid_t pid_ = -1;
};

// The lease of a deny-all open that may write is kept only for waiting
// opens that letting go could not let in: reads by a process that locks
// the sharing byte of a file of its own, as an emulator's board holding a
// file, which the emulator's rules refuse beside our write lock on that
// byte. Any other waiter, or our read lock on the byte (a read-only open),
// lets go as before.
TEST_F(LeaseTest, LeaseIsKeptOnlyForWaitersThatLettingGoLetsNotIn) {
  const std::string own = Make("NODE.DAT", "node");
  constexpr off_t kByte = off_t{1} << 32;
  struct Case {
    const char* name;
    int access;  // ours
    int flags;   // the board's
    bool marked;
    off_t start, length;  // the board's lock on a file of its own
    bool kept;
  };
  const Case cases[] = {
      {"emulator's reader", 0x8014, O_RDONLY, true, kByte, 1, true},
      {"emulator's read-write", 0x8014, O_RDWR, true, kByte, 1, false},
      {"emulator's write-only", 0x8014, O_WRONLY, true, kByte, 1, false},
      {"plain reader", 0x8014, O_RDONLY, false, 0, 0, false},
      {"whole-file lock", 0x8014, O_RDONLY, true, 0, 0, false},
      {"lock past the byte", 0x8014, O_RDONLY, true, kByte, 2, false},
      {"our read-only deny-all", 0x8011, O_RDONLY, true, kByte, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int h = Open(path_.c_str(), c.access);
    ASSERT_GE(h, 0);
    EXPECT_FALSE(BoardWouldBeRefused(h));  // nobody waits
    {
      const WaitingBoard board(path_, c.flags, c.marked ? own : "", c.start,
                               c.length);
      for (int n = 0; n < 5000 && LeaseOf(h) == Lease::kHeld; ++n) {
        usleep(1000);
      }
      ASSERT_EQ(LeaseOf(h), Lease::kBreaking);
      EXPECT_EQ(BoardWouldBeRefused(h), c.kept);
      EXPECT_EQ(LeaseOf(h), Lease::kBreaking);  // asked again: still
      EXPECT_EQ(Close(h), 0);
    }
  }
}

// /proc/locks is read a page at a time, each page as the locks stood then:
// with other programs' locks coming and going, one read may lack our lease,
// or a waiting emulator's lock on a file of its own. Such a read is no
// answer: the waiters are judged by one that shows them refused, the next.
std::vector<std::string> listings;
std::size_t listing_reads = 0;
std::string NextListing() {
  return listings[std::min(listing_reads++, listings.size() - 1)];
}

TEST_F(LeaseTest, ListingThatMissesLinesIsReadAgain) {
  const int h = Open(path_.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  char file[64];
  (void)std::snprintf(file, sizeof file, "%02x:%02x:%lu", major(st.st_dev),
                      minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
  const std::string self = std::to_string(getpid());
  const std::string lease =
      "7: LEASE  BREAKING  READ " + self + " " + file + " 0 EOF\n";
  const std::string reader =
      "7: -> LEASE  BREAKER  READ 999999 " + std::string(file) + " 0 EOF\n";
  const std::string own_byte =
      "8: POSIX  ADVISORY  READ 999999 fe:00:42 4294967296 4294967296\n";
  const std::string whole = lease + reader + own_byte;
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    bool refused;
  };
  const Case cases[] = {
      {"whole", {whole}, true},
      {"the reader's own lock missed once", {lease + reader, whole}, true},
      {"our lease missed twice", {reader + own_byte, own_byte, whole}, true},
      {"never the reader's own lock", {lease + reader}, false},
      {"a writer beside the reader",
       {whole + "7: -> LEASE  BREAKER  WRITE 888888 " + file + " 0 EOF\n"},
       false},
      {"broken, nobody waiting, not seen breaking", {lease}, false},
      {"whole, nobody waiting",
       {"7: LEASE  ACTIVE    WRITE " + self + " " + file + " 0 EOF\n"},
       false},
  };
  const LockListing before = SetLockListing(&NextListing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listings = c.reads;
    listing_reads = 0;
    EXPECT_EQ(BoardWouldBeRefused(h), c.refused);
  }
  SetLockListing(before);
  EXPECT_EQ(Close(h), 0);
}

// An open that breaks the lease queues behind it only after the kernel has
// signalled the break: a look between finds nobody waiting, and letting go
// would let nobody in. Shortly after the break is seen that is no answer;
// later it is an open that never waited (one that fails at once), and the
// lease is let go to be taken whole again.
TEST_F(LeaseTest, BrokenLeaseNobodyWaitsForIsKeptOnlyWhileAnOpenMayQueue) {
  const int h = Open(path_.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  // An open that does not wait breaks the lease and is gone at once.
  EXPECT_EQ(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), -1);
  EXPECT_EQ(LeaseOf(h), Lease::kBreaking);
  EXPECT_TRUE(BoardWouldBeRefused(h));
  ShiftLeaseClock(100);
  EXPECT_FALSE(BoardWouldBeRefused(h));
  EXPECT_EQ(Close(h), 0);
}

}  // namespace
}  // namespace host
