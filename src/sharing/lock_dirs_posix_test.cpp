// Sharing with a board under dosemu2 (the 2.0pre9 releases of April 2024
// and its devel of October 2024), which meets us only in its lock
// directories: the host layer's opens against the stand-in for
// dosemu2's own (tests/support/dosemu_share_posix.h), each side in its own
// process, in a private lock root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/file.h"
#include "support/dosemu_share_posix.h"
#include "support/file_fixture.h"
#include "support/lease_refusal_posix.h"
#include "support/lock_dirs_base.h"
#include "support/other_process.h"
#include "support/scoped_env.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// Everything under `dir`, as sorted paths relative to it.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error);
       !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    names.push_back(fs::relative(it->path(), dir, error).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The lock files under `dir` that a live holder keeps locked: what a
// holder that died left behind is not counted.
std::vector<std::string> HeldLockFiles(const std::string& dir) {
  std::vector<std::string> held;
  for (const std::string& name : Tree(dir)) {
    if (fs::path(name).filename().string().rfind("LCK..", 0) != 0) continue;
    const int fd = open((fs::path(dir) / name).c_str(), O_RDONLY | O_NONBLOCK);
    if (fd == -1) continue;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) held.push_back(name);
    close(fd);
  }
  return held;
}

// The system's six opens.
struct Mode {
  int access;
  const char* name;
};
constexpr Mode kModes[] = {
    {0x8011, "read, deny all"},
    {0x8021, "read, deny write"},
    {0x8014, "read-write, deny all"},
    {0x8024, "read-write, deny write"},
    {0x8922, "append, create, deny write"},
    {0x8812, "append, deny all"},
};

using dosemu::DosOpen;
using dosemu::kDosOpens;

// Which DOS opens may stand beside each of the system's, in the order of
// kDosOpens in groups of three ('1' both stand, '0' the second is refused).
// It holds in both orders. A compat reader is let in beside a reader that
// denies writing, as dosemu2 lets compat readers in where nobody writes or
// denies reading.
const char* const kBeside[] = {
    "000 000 000 000 000",  // 0x8011
    "100 000 100 000 100",  // 0x8021
    "000 000 000 000 000",  // 0x8014
    "000 000 000 000 100",  // 0x8024
    "000 000 000 100 100",  // 0x8922
    "000 000 000 000 000",  // 0x8812
};

bool Beside(std::size_t mode, std::size_t dos_open) {
  return kBeside[mode][dos_open + dos_open / 3] == '1';
}

// The lock directories with the byte locks, as where no lease can be had:
// a lease would keep the stand-in's opens waiting (leases_posix_test.cpp).
class LockDirsTest : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    path_ = Make("USERS.DAT", "record");
    root_ = dosemu::UserLockRoot(base_.path());  // as a session starting
  }

  // The stand-in's open of `path_`, tried in another process and held
  // there for the moment: '1' let in, '0' refused.
  char DosHoldsIn(const std::string& root, const DosOpen& open) const {
    OtherProcess dos(dosemu::Holds(root, path_, open.flags, open.share));
    return dos.result();
  }
  char DosHolds(const DosOpen& open) const { return DosHoldsIn(root_, open); }

  ScopedLockDirsBase base_;
  const ScopedLeaseRefusal no_leases_{-1};
  std::string path_;
  std::string root_;
};

// The table holds in either root a session keeps its locks in: the user's
// own, and a set-user-ID dosemu2's, whose sessions run as a user of their
// own (nobody here, when the tests run as the superuser) and meet what we
// make there through the ACLs we give it.
enum class Root { kUsers, kSetUserId };

class LockDirsTableTest : public LockDirsTest,
                          public testing::WithParamInterface<Root> {
 protected:
  static constexpr int kHelper = 65534;

  void SetUp() override {
    LockDirsTest::SetUp();
    if (GetParam() == Root::kSetUserId) {
      // Where the helper finds the board's file, and the base it crosses.
      ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
      ASSERT_EQ(chmod(base_.path().c_str(), 01777), 0);
      root_ = dosemu::SetUserIdLockRoot(kHelper, base_.path());
    }
  }

  char DosHoldsHere(const DosOpen& open) const {
    std::function<char()> body =
        dosemu::Holds(root_, path_, open.flags, open.share);
    if (GetParam() == Root::kSetUserId && geteuid() == 0) {
      body = dosemu::AsSetUserIdSession(kHelper, kHelper, 022, body);
    }
    OtherProcess dos(body);
    return dos.result();
  }

  // The helper named as the user a set-user-ID dosemu2 runs as.
  const ScopedEnv dosemu2_user_{"MORVEN_DOSEMU2_USER", std::to_string(kHelper)};
};

INSTANTIATE_TEST_SUITE_P(Roots, LockDirsTableTest,
                         testing::Values(Root::kUsers, Root::kSetUserId),
                         [](const testing::TestParamInfo<Root>& info) {
                           return info.param == Root::kUsers ? "UsersOwn"
                                                             : "SetUserId";
                         });

TEST_P(LockDirsTableTest, DosOpensBesideOursFollowTheTable) {
  for (std::size_t m = 0; m < std::size(kModes); ++m) {
    const int h = Open(path_.c_str(), kModes[m].access);
    ASSERT_GE(h, 0) << kModes[m].name;
    for (std::size_t d = 0; d < std::size(kDosOpens); ++d) {
      EXPECT_EQ(DosHoldsHere(kDosOpens[d]), Beside(m, d) ? '1' : '0')
          << kModes[m].name << " held, " << kDosOpens[d].name << " wanted";
    }
    EXPECT_EQ(Close(h), 0);
  }
}

// And the other way round; a refused open takes nothing, and an open that
// stood leaves the root as it was once closed.
TEST_P(LockDirsTableTest, OurOpensBesideDosOpensFollowTheTable) {
  for (std::size_t d = 0; d < std::size(kDosOpens); ++d) {
    std::function<char()> body =
        dosemu::Holds(root_, path_, kDosOpens[d].flags, kDosOpens[d].share);
    if (GetParam() == Root::kSetUserId && geteuid() == 0) {
      body = dosemu::AsSetUserIdSession(kHelper, kHelper, 022, body);
    }
    OtherProcess dos(body);
    ASSERT_EQ(dos.result(), '1') << kDosOpens[d].name;
    const std::vector<std::string> before = HeldLockFiles(base_.path());
    for (std::size_t m = 0; m < std::size(kModes); ++m) {
      SCOPED_TRACE(testing::Message() << kDosOpens[d].name << " held, "
                                      << kModes[m].name << " wanted");
      const int h = Open(path_.c_str(), kModes[m].access);
      EXPECT_EQ(h >= 0, Beside(m, d));
      if (h >= 0) {
        EXPECT_EQ(Close(h), 0);
      } else {
        EXPECT_EQ(LastError(), EACCES);
      }
      EXPECT_EQ(HeldLockFiles(base_.path()), before);
    }
  }
}

// Two of ours meet in the lock directories as well as on the bytes: the
// same pairs stand and fall, and a refused open leaves nothing there.
TEST_F(LockDirsTest, TwoOfOursKeepTheirTable) {
  for (const Mode& held : kModes) {
    const int h = Open(path_.c_str(), held.access);
    ASSERT_GE(h, 0);
    const std::vector<std::string> before = HeldLockFiles(base_.path());
    for (const Mode& wanted : kModes) {
      SCOPED_TRACE(testing::Message()
                   << "held " << held.name << ", wanted " << wanted.name);
      const bool shared = held.access == 0x8021 && wanted.access == 0x8021;
      OtherProcess other(Holds(path_, wanted.access));
      EXPECT_EQ(other.result(), shared ? '1' : '0');
      if (!shared) {
        EXPECT_EQ(HeldLockFiles(base_.path()), before);
      }
    }
    EXPECT_EQ(Close(h), 0);
  }
}

TEST_F(LockDirsTest, ClosedOpensLeaveTheRootAsTheyFoundIt) {
  // Where no session has made the user's root yet, we make it as one would.
  ASSERT_TRUE(fs::remove(root_));
  const mode_t old_mask = umask(022);
  const int config = Open(path_.c_str(), 0x8011);
  umask(old_mask);
  ASSERT_GE(config, 0);
  ASSERT_EQ(Close(config), 0);
  struct stat st {};
  ASSERT_EQ(stat(root_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755U);
  const int first = Open(path_.c_str(), 0x8021);
  const int second = Open(path_.c_str(), 0x8021);
  const int log = Open(PathOf("MORVEN.LOG").c_str(), 0x8922, 0x0080);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(log, 0);
  EXPECT_NE(Tree(root_), std::vector<std::string>{});
  for (int h : {second, log, first}) EXPECT_EQ(Close(h), 0);
  for (const Mode& mode : kModes) {
    const int h = Open(path_.c_str(), mode.access);
    ASSERT_GE(h, 0) << mode.name;
    EXPECT_EQ(Close(h), 0);
  }
  // The user's root stays, as dosemu2 leaves it; nothing is left in it.
  EXPECT_EQ(Tree(base_.path()),
            std::vector<std::string>{fs::path(root_).filename().string()});
}

TEST_F(LockDirsTest, OpenWithoutSharingTakesNoPart) {
  const int h = Open(path_.c_str(), kAccessReadWrite | kAccessBinary);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Tree(root_), std::vector<std::string>{});
  EXPECT_EQ(DosHolds({dosemu::kDenyAll, O_RDWR, "deny-all RW"}), '1');
  EXPECT_EQ(Close(h), 0);
}

// dosemu2 waits for the serialising lock; we never do: while a session
// decides an open of the file, ours is refused, to be tried again.
TEST_F(LockDirsTest, SerialisingLockIsNeverWaitedFor) {
  OtherProcess deciding([this] {
    dosemu::ShLock exlock;
    return dosemu::ShlockOpen(root_, "dosemu2_ex", dosemu::LockName(path_),
                              true, true, &exlock)
               ? '1'
               : '0';
  });
  ASSERT_EQ(deciding.result(), '1');
  for (const Mode& mode : kModes) {
    EXPECT_EQ(Open(path_.c_str(), mode.access), -1) << mode.name;
    EXPECT_EQ(LastError(), EACCES);
  }
  deciding.Release();
  const int h = Open(path_.c_str(), 0x8014);
  EXPECT_GE(h, 0);
  EXPECT_EQ(Close(h), 0);
}

// A child forked while we hold a file that closes its copy of the handle
// lets go of nothing of ours: the lock files are still the parent's.
TEST_F(LockDirsTest, ForkedChildClosingItsCopyLeavesOurHold) {
  const int h = Open(path_.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  const std::vector<std::string> held = HeldLockFiles(root_);
  EXPECT_EQ(held.size(), 6U);  // noncompat, R, W, denyR, denyW and the open
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(Close(h) == 0 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(HeldLockFiles(root_), held);
  EXPECT_EQ(DosHolds({dosemu::kCompat, O_RDONLY, "compat R"}), '0');
  EXPECT_EQ(Close(h), 0);
}

// A holder that dies keeps nothing: its files are collected by the next
// taker of each name, and every open stands again.
TEST_F(LockDirsTest, HolderKilledLeavesNothingThatBlocks) {
  const std::function<char()> holders[] = {
      Holds(path_, 0x8014),
      dosemu::Holds(root_, path_, O_RDWR, dosemu::kDenyAll),
      dosemu::Holds(root_, path_, O_RDWR, dosemu::kCompat),
  };
  for (const auto& body : holders) {
    OtherProcess holder(body);
    ASSERT_EQ(holder.result(), '1');
    ASSERT_EQ(kill(holder.pid(), SIGKILL), 0);
    holder.Release();
    for (const Mode& mode : kModes) {
      const int h = Open(path_.c_str(), mode.access);
      EXPECT_GE(h, 0) << mode.name;
      EXPECT_EQ(Close(h), 0);
    }
    EXPECT_EQ(Tree(root_), std::vector<std::string>{});
    EXPECT_EQ(DosHolds({dosemu::kDenyAll, O_RDWR, "deny-all RW"}), '1');
  }
}

// The lock name is the file's real path, as dosemu2 names a file of a drive
// whose root it resolved: a path through a symlink, in another case, meets.
TEST_F(LockDirsTest, LinkedPathMeetsByTheRealPath) {
  Make("real/USERS.DAT", "record");
  ASSERT_EQ(symlink(PathOf("real").c_str(), PathOf("link").c_str()), 0);
  const std::string linked = PathOf("link") + "\\users.dat";
  path_ = PathOf("real/USERS.DAT");

  const int h = Open(linked.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  EXPECT_EQ(DosHolds({dosemu::kCompat, O_RDONLY, "compat R"}), '0');
  EXPECT_EQ(Close(h), 0);

  OtherProcess dos(dosemu::Holds(root_, path_, O_RDONLY, dosemu::kCompat));
  ASSERT_EQ(dos.result(), '1');
  EXPECT_EQ(Open(linked.c_str(), 0x8014), -1);
  EXPECT_EQ(LastError(), EACCES);
}

// The 2024 releases keep their locks in /tmp itself; while their share
// namespace is there and ours, we take part there too, and not otherwise.
TEST_F(LockDirsTest, ReleasesOf2024MeetInTheirRoot) {
  const std::string& legacy = base_.path();
  const std::string ours_there =
      legacy + "/dosemu2_sh/" + dosemu::LockName(path_);
  const DosOpen deny_all{dosemu::kDenyAll, O_RDWR, "deny-all RW"};
  int h = Open(path_.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  EXPECT_FALSE(fs::exists(legacy + "/dosemu2_sh"));
  EXPECT_EQ(DosHoldsIn(legacy, deny_all), '1');  // not met there
  EXPECT_EQ(Close(h), 0);

  // A session of a 2024 release with another file open.
  const std::string other = Make("OTHER.DAT", "");
  OtherProcess session(dosemu::Holds(legacy, other, O_RDONLY, dosemu::kCompat));
  ASSERT_EQ(session.result(), '1');
  h = Open(path_.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  EXPECT_EQ(HeldLockFiles(ours_there).size(), 1U);
  EXPECT_EQ(DosHoldsIn(legacy, deny_all), '0');
  EXPECT_EQ(DosHolds(deny_all), '0');
  EXPECT_EQ(Close(h), 0);
  {
    OtherProcess dos(dosemu::Holds(legacy, path_, O_RDWR, dosemu::kDenyAll));
    ASSERT_EQ(dos.result(), '1');
    EXPECT_EQ(Open(path_.c_str(), 0x8021), -1);
    EXPECT_EQ(LastError(), EACCES);
  }

  // Another user's namespace is no sign of a session of ours.
  if (chown((legacy + "/dosemu2_sh").c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "cannot give the namespace to another user";
  }
  h = Open(path_.c_str(), 0x8014);
  ASSERT_GE(h, 0);
  EXPECT_EQ(HeldLockFiles(ours_there), std::vector<std::string>{});
  EXPECT_EQ(Close(h), 0);
}

// Where no dosemu2 of ours can run or open the file, we take no part and
// the open stands: a root that is no directory, or a name too long for a
// lock directory (dosemu2 cannot open such a file either).
TEST_F(LockDirsTest, NoPartWhereDosemuCannotTakeOne) {
  const DosOpen compat_read{dosemu::kCompat, O_RDONLY, "compat R"};
  std::string deep = "DATA";
  while (fs::path(PathOf(deep)).string().size() < 250) deep += "/SUBDIRECTORY";
  path_ = Make(deep + "/USERS.DAT", "record");
  EXPECT_EQ(DosHolds(compat_read), '0');
  const int h = Open(path_.c_str(), 0x8014);
  EXPECT_GE(h, 0);
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Tree(root_), std::vector<std::string>{});

  path_ = PathOf("USERS.DAT");
  ASSERT_TRUE(fs::remove(root_));
  WriteFileBytes(root_, "");
  EXPECT_EQ(DosHolds(compat_read), '0');
  const int plain = Open(path_.c_str(), 0x8014);
  EXPECT_GE(plain, 0);
  EXPECT_EQ(Close(plain), 0);
}

}  // namespace
}  // namespace host
