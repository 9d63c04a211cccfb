// The byte locks of the sharing opens (byte_locks_posix.h): every pair of
// the system's opens against each other, in this process and across
// processes, and against a DOS emulator's locks on the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/file.h"
#include "support/emulator_open_posix.h"
#include "support/file_fixture.h"
#include "support/lease_refusal_posix.h"
#include "support/open_descriptors_posix.h"
#include "support/other_process.h"

namespace host {
namespace {

constexpr off_t kShareBase = off_t{1} << 32;

// A process-associated lock of the kind a DOS emulator takes on the sharing
// bytes, set from another process: '1' set, '0' refused.
std::function<char()> ClassicLock(const std::string& path, short type,
                                  int byte) {
  return [path, type, byte] {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareBase + byte;
    lock.l_len = 1;
    return fd != -1 && fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
  };
}

// What another process sees locked on one sharing byte: 'u' nothing,
// 'r' a read lock, 'w' a write lock.
char SeenFromOutside(const std::string& path, int byte) {
  OtherProcess probe([path, byte] {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareBase + byte;
    lock.l_len = 1;
    if (fd == -1 || fcntl(fd, F_GETLK, &lock) != 0) return '?';
    return lock.l_type == F_UNLCK ? 'u' : lock.l_type == F_RDLCK ? 'r' : 'w';
  });
  return probe.result();
}

// The six opens the system makes, and which pairs of them may coexist.
struct Mode {
  int access;
  const char* name;
};
constexpr Mode kModes[] = {
    {0x8011, "read, deny all"},   {0x8014, "read-write, deny all"},
    {0x8021, "read, deny write"}, {0x8922, "append, create, deny write"},
    {0x8812, "append, deny all"}, {0x8024, "read-write, deny write"},
};

bool MayCoexist(const Mode& a, const Mode& b) {
  return a.access == 0x8021 && b.access == 0x8021;
}

// The byte locks alone, as where no lease can be had: a lease would keep
// the other processes' opens here waiting (leases_posix_test.cpp).
class SharingTest : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    path_ = Make("USERS.DAT", "record");
  }

  // Opens in this process; true when the open succeeded (and closes it).
  // A refusal is a conflict (EACCES), or where `refusal` says so another.
  bool Opens(int access, int refusal = EACCES) {
    const int h = Open(path_.c_str(), access);
    if (h < 0) {
      EXPECT_EQ(LastError(), refusal);
      return false;
    }
    EXPECT_EQ(Close(h), 0);
    return true;
  }

  const ScopedLeaseRefusal no_leases_{-1};
  std::string path_;
};

TEST_F(SharingTest, EveryPairExcludesTheOtherButTwoSharedReaders) {
  for (const Mode& held : kModes) {
    for (const Mode& wanted : kModes) {
      SCOPED_TRACE(testing::Message()
                   << "held " << held.name << ", wanted " << wanted.name);
      OtherProcess holder(Holds(path_, held.access));
      ASSERT_EQ(holder.result(), '1');
      EXPECT_EQ(Opens(wanted.access), MayCoexist(held, wanted));
    }
  }
}

TEST_F(SharingTest, TwoHandlesOfOneProcessExcludeEachOther) {
  for (const Mode& held : kModes) {
    for (const Mode& wanted : kModes) {
      SCOPED_TRACE(testing::Message()
                   << "held " << held.name << ", wanted " << wanted.name);
      const int h = Open(path_.c_str(), held.access);
      ASSERT_GE(h, 0);
      EXPECT_EQ(Opens(wanted.access), MayCoexist(held, wanted));
      EXPECT_EQ(Close(h), 0);
    }
  }
}

TEST_F(SharingTest, ClosingLetsTheNextOpenIn) {
  for (const Mode& held : kModes) {
    SCOPED_TRACE(held.name);
    const int h = Open(path_.c_str(), held.access);
    ASSERT_GE(h, 0);
    ASSERT_EQ(Close(h), 0);
    OtherProcess other(Holds(path_, 0x8014));
    EXPECT_EQ(other.result(), '1');
  }
}

TEST_F(SharingTest, OpenWithoutSharingTakesNoLocks) {
  const int h = Open(path_.c_str(), kAccessReadWrite | kAccessBinary);
  ASSERT_GE(h, 0);
  for (int byte = 0; byte <= 5; ++byte) {
    EXPECT_EQ(SeenFromOutside(path_, byte), 'u') << byte;
  }
  OtherProcess other(Holds(path_, 0x8014));
  EXPECT_EQ(other.result(), '1');
  other.Release();
  EXPECT_EQ(Close(h), 0);
}

// A read-only deny-none open holds nothing and is let in beside every open
// that lets readers in: a shared reader of ours, an emulator's deny-write
// reader or writer; it is refused by our other sharing opens and by an
// emulator's open that denies reading, as the emulator refuses its own
// readers there.
TEST_F(SharingTest, DenyNoneReaderMeetsOnlyOpensThatExcludeReaders) {
  constexpr int kDenyNoneRead = 0x8041;
  const int h = Open(path_.c_str(), kDenyNoneRead);
  ASSERT_GE(h, 0);
  for (int byte = 0; byte <= 5; ++byte) {
    EXPECT_EQ(SeenFromOutside(path_, byte), 'u') << byte;
  }
  {
    OtherProcess other(Holds(path_, 0x8014));
    EXPECT_EQ(other.result(), '1');
  }
  EXPECT_EQ(Close(h), 0);
  for (const Mode& held : kModes) {
    SCOPED_TRACE(held.name);
    OtherProcess holder(Holds(path_, held.access));
    ASSERT_EQ(holder.result(), '1');
    EXPECT_EQ(Opens(kDenyNoneRead), held.access == 0x8021);
  }
  const struct {
    int mode;
    bool let_in;
  } emulators[] = {
      {kDosRead | kDosDenyWrite, true},
      {kDosReadWrite | kDosDenyWrite, true},
      {kDosReadWrite | kDosDenyAll, false},
      {kDosWrite | kDosDenyRead, false},
  };
  for (const auto& e : emulators) {
    SCOPED_TRACE(e.mode);
    OtherProcess emulator(EmulatorHolds(path_, e.mode));
    ASSERT_EQ(emulator.result(), '1');
    EXPECT_EQ(Opens(kDenyNoneRead), e.let_in);
  }
}

// The bytes another program sees us hold for as long as the handle lives.
TEST_F(SharingTest, HeldOpensShowTheirLocksToOthers) {
  struct Case {
    int access;
    const char* seen;  // bytes 0 to 5
  };
  const Case cases[] = {
      {0x8011, "wwuuuu"}, {0x8014, "wwuuuu"}, {0x8021, "rrurru"},
      {0x8922, "wwuuuu"}, {0x8812, "wwuuuu"}, {0x8024, "wwuuuu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    const int h = Open(path_.c_str(), c.access);
    ASSERT_GE(h, 0);
    std::string seen;
    for (int byte = 0; byte <= 5; ++byte) seen += SeenFromOutside(path_, byte);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(Close(h), 0);
  }
}

// A DOS emulator's own opens lock the same bytes, process-associated; each
// of its locks keeps out exactly the opens that would conflict with it.
TEST_F(SharingTest, EmulatorLocksKeepOutConflictingOpens) {
  struct Case {
    short type;
    int byte;
    const char* opens;  // per mode of kModes: '1' opens, '0' is kept out
  };
  const Case cases[] = {
      {F_RDLCK, 0, "001000"},  {F_WRLCK, 0, "000000"}, {F_RDLCK, 1, "001000"},
      {F_WRLCK, 1, "000000"},  {F_RDLCK, 2, "000000"}, {F_WRLCK, 2, "000000"},
      {F_RDLCK, 3, "001000"},  {F_WRLCK, 3, "000000"}, {F_RDLCK, 4, "001000"},
      {F_WRLCK, 4, "000000"},  {F_RDLCK, 5, "000000"}, {F_WRLCK, 5, "000000"},
      {F_WRLCK, -1, "111111"}, {F_WRLCK, 6, "111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.type == F_RDLCK ? "read" : "write")
                                    << " lock on B+" << c.byte);
    OtherProcess emulator(ClassicLock(path_, c.type, c.byte));
    ASSERT_EQ(emulator.result(), '1');
    for (std::size_t m = 0; m < std::size(kModes); ++m) {
      EXPECT_EQ(Opens(kModes[m].access), c.opens[m] == '1') << kModes[m].name;
    }
  }
}

// A DOS emulator that knows only the byte B (emulator_open_posix.h) against
// each of our opens, both ways: `passes` whether its open gets in while we hold
// each mode of kModes, `admits` whether each of our modes gets in while it
// holds its open. Where its one byte cannot tell two DOS modes apart, the
// answer is not DOS's:
// - It takes a read lock for deny-write readers and read-writers and for
//   deny-all readers alike, so a deny-all reader, and a deny-write opener
//   that writes, let our read + deny-write opens in.
// - Its compat and deny-none opens, deny-write writers and deny-read readers
//   take no lock at all: nothing native can see them, and every one of our
//   opens gets in.
// - It reads a write lock as a writer that denies reading, so its deny-none
//   writers get in past every one of our opens but the shared reader, and
//   its compat and deny-none readers past the shared reader.
TEST_F(SharingTest, EmulatorOnOneByteAgainstEachOfOurOpens) {
  struct Case {
    int mode;
    const char* name;
    const char* passes;  // per mode of kModes: '1' its open gets in
    const char* admits;  // per mode of kModes: '1' ours gets in
  };
  const Case cases[] = {
      {kDosCompat | kDosRead, "compat R", "001000", "111111"},
      {kDosCompat | kDosWrite, "compat W", "000000", "111111"},
      {kDosCompat | kDosReadWrite, "compat RW", "000000", "111111"},
      {kDosDenyNone | kDosRead, "deny-none R", "001000", "111111"},
      {kDosDenyNone | kDosWrite, "deny-none W", "110111", "111111"},
      {kDosDenyNone | kDosReadWrite, "deny-none RW", "000000", "111111"},
      {kDosDenyWrite | kDosRead, "deny-write R", "001000", "001000"},
      {kDosDenyWrite | kDosWrite, "deny-write W", "000000", "111111"},
      {kDosDenyWrite | kDosReadWrite, "deny-write RW", "000000", "001000"},
      {kDosDenyRead | kDosRead, "deny-read R", "000000", "111111"},
      {kDosDenyRead | kDosWrite, "deny-read W", "000000", "000000"},
      {kDosDenyRead | kDosReadWrite, "deny-read RW", "000000", "000000"},
      {kDosDenyAll | kDosRead, "deny-all R", "000000", "001000"},
      {kDosDenyAll | kDosWrite, "deny-all W", "000000", "000000"},
      {kDosDenyAll | kDosReadWrite, "deny-all RW", "000000", "000000"},
  };
  for (const Case& c : cases) {
    for (std::size_t m = 0; m < std::size(kModes); ++m) {
      SCOPED_TRACE(testing::Message()
                   << "emulator " << c.name << ", ours " << kModes[m].name);
      {
        const int ours = Open(path_.c_str(), kModes[m].access);
        ASSERT_GE(ours, 0);
        OtherProcess emulator(EmulatorHolds(path_, c.mode));
        EXPECT_EQ(emulator.result(), c.passes[m]) << "emulator second";
        EXPECT_EQ(Close(ours), 0);
      }
      OtherProcess emulator(EmulatorHolds(path_, c.mode));
      ASSERT_EQ(emulator.result(), '1');
      EXPECT_EQ(Opens(kModes[m].access), c.admits[m] == '1') << "ours second";
    }
  }
}

// A refused open keeps nothing, neither locks nor descriptors (it is retried
// for ten seconds on end): not even the second descriptor through which a
// read-only exclusive open locks.
TEST_F(SharingTest, RefusedOpenLeavesNothingBehind) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    {
      OtherProcess emulator(ClassicLock(path_, F_WRLCK, 5));
      ASSERT_EQ(emulator.result(), '1');
      const std::size_t descriptors = OpenDescriptors();
      ASSERT_FALSE(Opens(mode.access));
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
    for (int byte = 0; byte <= 5; ++byte) {
      EXPECT_EQ(SeenFromOutside(path_, byte), 'u') << byte;
    }
  }
}

// Where no writable descriptor can be had, a read-only exclusive open still
// keeps every writer out with read locks.
TEST_F(SharingTest, ReadOnlyFileHeldExclusiveByReadLocks) {
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  OtherProcess holder([this] {
    // The superuser may write anything: hold as nobody instead.
    if (geteuid() == 0 && setuid(65534) != 0) return 'S';
    return Open(path_.c_str(), 0x8011) >= 0 ? '1' : '0';
  });
  if (holder.result() == 'S') GTEST_SKIP() << "cannot give up the superuser";
  ASSERT_EQ(holder.result(), '1');
  EXPECT_EQ(SeenFromOutside(path_, 1), 'r');
  // A writer of the read-only file is refused by its mode (EPERM), the
  // superuser too (host/file.h); the superuser's open that may create it
  // (the log's) passes the mode and is refused by the locks.
  for (int access : {0x8011, 0x8014, 0x8922, 0x8812, 0x8024}) {
    const bool by_locks =
        access == 0x8011 || (access == 0x8922 && geteuid() == 0);
    EXPECT_FALSE(Opens(access, by_locks ? EACCES : EPERM)) << access;
  }
}

// Lifts this process's soft limit on descriptors to at least `wanted` (as
// far as the hard limit allows) while it lives.
class WiderDescriptorLimit {
 public:
  explicit WiderDescriptorLimit(rlim_t wanted) {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit wider = old_;
    if (wider.rlim_cur < wanted)
      wider.rlim_cur = std::min(wanted, old_.rlim_max);
    setrlimit(RLIMIT_NOFILE, &wider);
  }
  ~WiderDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &old_); }
  WiderDescriptorLimit(const WiderDescriptorLimit&) = delete;
  WiderDescriptorLimit& operator=(const WiderDescriptorLimit&) = delete;

 private:
  rlimit old_{};
};

// Each read-only exclusive open keeps a second descriptor; however many are
// held at once, every one of them still keeps writers out, and lets them in
// once closed. (Each also keeps two descriptors per lock directory it holds,
// lock_dirs_posix.h: more than the 1024 a session may start with.)
TEST_F(SharingTest, ManyReadOnlyExclusiveOpensAtOnce) {
  const WiderDescriptorLimit limit(4096);
  std::vector<std::string> paths;
  std::vector<int> handles;
  for (int i = 0; i < 100; ++i) {
    std::string name = "F";
    name += std::to_string(i) + ".DAT";
    paths.push_back(Make(name, "x"));
    handles.push_back(Open(paths.back().c_str(), 0x8011));
    ASSERT_GE(handles.back(), 0) << i;
  }
  for (const std::string& path : paths) {
    OtherProcess writer(Holds(path, 0x8024));
    EXPECT_EQ(writer.result(), '0') << path;
  }
  for (int h : handles) EXPECT_EQ(Close(h), 0);
  for (const std::string& path : paths) {
    OtherProcess writer(Holds(path, 0x8014));
    EXPECT_EQ(writer.result(), '1') << path;
  }
}

// DOS record locks, which DOSBox-X and dosemu2 put on the records' own
// bytes: refused while an open that writes and denies all holds the file,
// and refusing such an open while a board holds one.
TEST_F(SharingTest, RecordLocksAndDenyAllWritersExcludeEachOther) {
  WriteFileBytes(path_, std::string(std::size_t{2} * 694, 'u'));
  const auto record_lock = [this](short type, off_t start, off_t length) {
    return [this, type, start, length] {
      const int fd = open(path_.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      lock.l_start = start;
      lock.l_len = length;
      return fd != -1 && fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
    };
  };
  struct Case {
    short type;
    off_t start, length;
    const char* admits;  // per mode of kModes: '1' its lock is let in
  };
  const Case cases[] = {
      {F_WRLCK, 694, 694, "101101"},             // record 2, for writing
      {F_RDLCK, 0, 1, "101101"},                 // the first byte, for reading
      {F_WRLCK, off_t{2} * 694, 694, "111111"},  // past the end
  };
  for (const Case& c : cases) {
    for (std::size_t m = 0; m < std::size(kModes); ++m) {
      SCOPED_TRACE(testing::Message()
                   << "lock at " << c.start << ", ours " << kModes[m].name);
      const bool admits = c.admits[m] == '1';
      {
        const int ours = Open(path_.c_str(), kModes[m].access);
        ASSERT_GE(ours, 0);
        OtherProcess board(record_lock(c.type, c.start, c.length));
        EXPECT_EQ(board.result(), admits ? '1' : '0') << "board second";
        EXPECT_EQ(Close(ours), 0);
      }
      OtherProcess board(record_lock(c.type, c.start, c.length));
      ASSERT_EQ(board.result(), '1');
      const int ours = Open(path_.c_str(), kModes[m].access);
      EXPECT_EQ(ours >= 0, admits) << "ours second";
      if (ours >= 0) {
        EXPECT_EQ(Close(ours), 0);
      }
    }
  }
  // An empty file locks nothing: no length of 0, which would mean all.
  const std::string empty = Make("EMPTY.DAT");
  const int ours = Open(empty.c_str(), 0x8014);
  ASSERT_GE(ours, 0);
  OtherProcess board([&] {
    const int fd = open(empty.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 694;
    return fd != -1 && fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
  });
  EXPECT_EQ(board.result(), '1');
  EXPECT_EQ(Close(ours), 0);
}

}  // namespace
}  // namespace host
