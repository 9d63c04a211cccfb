// Which lock roots of dosemu2's a run takes part in, passes over or stops
// at, as users other than the one running make them: each case is seen
// from a process of the user it names, in a private stand-in for /tmp.
#include "sharing/lock_roots_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
#include "support/small_disk_posix.h"

namespace host {
namespace {

constexpr uid_t kSysop = 4242;
constexpr uid_t kOther = 1001;
constexpr uid_t kHelper = 999;

const char* StateName(LockRootState state) {
  switch (state) {
    case LockRootState::kUsable:
      return "usable";
    case LockRootState::kNotMade:
      return "not-made";
    case LockRootState::kUnusable:
      return "unusable";
    case LockRootState::kForeign:
      return "foreign";
    case LockRootState::kOpenToOthers:
      return "open-to-others";
    case LockRootState::kNotEmulatorUser:
      return "not-dosemu2-user";
    case LockRootState::kLink:
      return "link";
    case LockRootState::kUnrecorded:
      return "unrecorded";
    case LockRootState::kUnrecordedKeptOut:
      return "unrecorded-leased";
  }
  return "?";
}

std::string Name(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// What FindLockRoots finds under `base`: "use" and the roots taken (a
// set-user-ID one with its helper), then each root passed over and the one
// that stops.
std::string Found(const std::string& base) {
  std::vector<LockRoot> roots;
  std::vector<LockRootTrouble> passed;
  const LockRootTrouble stop = FindLockRoots(base, &roots, &passed);
  std::string text = "use";
  for (const LockRoot& root : roots) {
    text.append(" ").append(Name(root.path));
    if (root.helper != -1) {
      text.append("(").append(std::to_string(root.helper)).append(")");
    }
  }
  const auto add = [&text](const char* what, const LockRootTrouble& trouble) {
    text.append(what).append(Name(trouble.root)).append(":");
    text.append(StateName(trouble.state));
  };
  for (const LockRootTrouble& trouble : passed) add("; pass ", trouble);
  if (stop.state != LockRootState::kUsable) add("; stop ", stop);
  return text;
}

// `body` in a process of the user `uid` (the group of the same number),
// its text sent back; "skipped" where that user cannot be had.
std::string AsUser(uid_t uid, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    const gid_t group = uid;
    std::string text = "skipped";
    if (setgroups(1, &group) == 0 && setgid(group) == 0 && setuid(uid) == 0) {
      text = body();
    }
    (void)!write(pipe_fds[1], text.data(), text.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  return text;
}

void SetAcl(const std::string& path, const std::string& text) {
  acl_t acl = acl_from_text(text.c_str());
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl_calc_mask(&acl), 0);
  EXPECT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0) << path;
  acl_free(acl);
}

// One entry of the stand-in for /tmp, as some user left it.
struct Entry {
  std::string name;  // "%u" stands for the user who looks
  bool directory;
  uid_t owner;
  mode_t mode;
  long acl_user = -1;             // a user let in with rwx by the entry's ACL
  const char* link_to = nullptr;  // a symbolic link of `owner`'s to this
                                  // entry of the stand-in instead
};

struct Case {
  const char* what;
  std::vector<Entry> entries;
  const char* seen;  // what kSysop finds
};

const Case kCases[] = {
    {"nothing yet: the user's root is made", {}, "use dosemu2_4242"},
    {"the user's root",
     {{"dosemu2_%u", true, kSysop, 0755}},
     "use dosemu2_4242"},
    {"its owner's bits gone: given back",
     {{"dosemu2_%u", true, kSysop, 0}},
     "use dosemu2_4242"},
    {"another's, that we cannot write in",
     {{"dosemu2_%u", true, kOther, 0755}},
     "use; pass dosemu2_4242:unusable"},
    {"another's, that we cannot open",
     {{"dosemu2_%u", true, kOther, 0700}},
     "use; pass dosemu2_4242:unusable"},
    {"another's, that we could write in",
     {{"dosemu2_%u", true, kOther, 01777}},
     "use; stop dosemu2_4242:foreign"},
    {"ours, that others may write in",
     {{"dosemu2_%u", true, kSysop, 0777}},
     "use; stop dosemu2_4242:open-to-others"},
    {"ours, that our group may write in",
     {{"dosemu2_%u", true, kSysop, 0775}},
     "use; stop dosemu2_4242:open-to-others"},
    {"ours, that an ACL lets another user write in",
     {{"dosemu2_%u", true, kSysop, 0755, kOther}},
     "use; stop dosemu2_4242:open-to-others"},
    {"a file",
     {{"dosemu2_%u", false, kSysop, 0644}},
     "use; pass dosemu2_4242:unusable"},
    {"a set-user-ID root, as dosemu2 makes it",
     {{"dosemu2_%u_999", true, kSysop, 0755, kHelper}},
     "use dosemu2_4242 dosemu2_4242_999(999)"},
    {"two of them, in name order",
     {{"dosemu2_%u_999", true, kSysop, 0755, kHelper},
      {"dosemu2_%u_998", true, kSysop, 0755, 998}},
     "use dosemu2_4242 dosemu2_4242_998(998) dosemu2_4242_999(999)"},
    {"a set-user-ID root without an ACL",
     {{"dosemu2_%u_999", true, kSysop, 0755}},
     "use dosemu2_4242 dosemu2_4242_999(999)"},
    {"a set-user-ID root letting another user in",
     {{"dosemu2_%u_999", true, kSysop, 0755, kOther}},
     "use dosemu2_4242; stop dosemu2_4242_999:open-to-others"},
    {"another's set-user-ID root that no session of ours can write in",
     {{"dosemu2_%u_999", true, kOther, 0755}},
     "use dosemu2_4242"},
    {"another's set-user-ID root that a session of ours could write in",
     {{"dosemu2_%u_999", true, kOther, 0777}},
     "use dosemu2_4242; stop dosemu2_4242_999:foreign"},
    {"a set-user-ID root of its helper's",
     {{"dosemu2_%u_999", true, kHelper, 0755}},
     "use dosemu2_4242; stop dosemu2_4242_999:foreign"},
    {"a set-user-ID root of a user no dosemu2 runs as",
     {{"dosemu2_%u_1001", true, kSysop, 0755, kOther}},
     "use dosemu2_4242; pass dosemu2_4242_1001:not-dosemu2-user"},
    {"another user's root named for that user",
     {{"dosemu2_%u_1001", true, kOther, 0755}},
     "use dosemu2_4242; pass dosemu2_4242_1001:not-dosemu2-user"},
    {"another user's link to a directory we may write in",
     {{"target", true, kSysop, 0755},
      {"dosemu2_%u", false, kOther, 0777, -1, "target"}},
     "use; stop dosemu2_4242:link"},
    {"our own link to a directory of ours",
     {{"target", true, kSysop, 0755},
      {"dosemu2_%u", false, kSysop, 0777, -1, "target"}},
     "use; stop dosemu2_4242:link"},
    {"another user's link to a directory we may not write in",
     {{"target", true, kOther, 0755},
      {"dosemu2_%u", false, kOther, 0777, -1, "target"}},
     "use; pass dosemu2_4242:unusable"},
    {"a dangling link",
     {{"dosemu2_%u", false, kOther, 0777, -1, "missing"}},
     "use; pass dosemu2_4242:unusable"},
    {"a set-user-ID root that is a link",
     {{"target", true, kSysop, 0755},
      {"dosemu2_%u_999", false, kOther, 0777, -1, "target"}},
     "use dosemu2_4242; stop dosemu2_4242_999:link"},
    {"names that no dosemu2 gives",
     {{"dosemu2_%u_0", true, kSysop, 0777},
      {"dosemu2_%u_4242", true, kSysop, 0777},
      {"dosemu2_%u_0999", true, kSysop, 0777},
      {"dosemu2_%u_+999", true, kSysop, 0777},
      {"dosemu2_%u_999x", true, kSysop, 0777},
      {"dosemu2_%u_", true, kSysop, 0777},
      {"dosemu2_4243_999", true, kSysop, 0777}},
     "use dosemu2_4242"},
};

class LockRootsTest : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs to make files of other users";
    ASSERT_EQ(chmod(base_.path().c_str(), 01777), 0);  // as /tmp is
  }

  // The set-user-ID dosemu2s of these tests run as 999 and 998, named as a
  // sysop names them.
  ScopedEnv dosemu2_users_{"MORVEN_DOSEMU2_USER", "999,998"};

  std::string Path(const std::string& name) const {
    return base_.path() + "/" + name;
  }

  // Makes `entry` for a look by `uid`.
  void Lay(const Entry& entry, uid_t uid) {
    std::string name = entry.name;
    if (const auto at = name.find("%u"); at != std::string::npos) {
      name.replace(at, 2, std::to_string(uid));
    }
    const std::string path = Path(name);
    if (entry.link_to != nullptr) {
      ASSERT_EQ(symlink(entry.link_to, path.c_str()), 0) << path;
      ASSERT_EQ(lchown(path.c_str(), entry.owner, entry.owner), 0);
      return;
    }
    if (entry.directory) {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    } else {
      WriteFileBytes(path, "");
    }
    ASSERT_EQ(chown(path.c_str(), entry.owner, entry.owner), 0);
    ASSERT_EQ(chmod(path.c_str(), entry.mode), 0);
    if (entry.acl_user != -1) {
      const unsigned bits = (entry.mode >> 6) & 7;
      const char* const kBits[] = {"---", "--x", "-w-", "-wx",
                                   "r--", "r-x", "rw-", "rwx"};
      SetAcl(path, std::string("user::") + kBits[bits] +
                       "\ngroup::" + kBits[(entry.mode >> 3) & 7] +
                       "\nother::" + kBits[entry.mode & 7] +
                       "\nuser:" + std::to_string(entry.acl_user) + ":rwx\n");
    }
  }

  std::string FoundBy(uid_t uid) {
    const std::string base = base_.path();
    return AsUser(uid, [&base] { return Found(base); });
  }

  ScopedLockDirsBase base_;
};

TEST_F(LockRootsTest, EachRootIsTakenPassedOverOrStopsTheRun) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const Entry& entry : c.entries) Lay(entry, kSysop);
    EXPECT_EQ(FoundBy(kSysop), c.seen);
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(base_.path())) {
      std::filesystem::remove_all(item.path(), error);
    }
  }
}

// The user's own root is made 0755 whatever the umask, and given back
// 0755 where a run under a umask of 0777 left it unusable to its owner.
TEST_F(LockRootsTest, UsersOwnRootIsMade0755WhateverTheUmask) {
  const std::string base = base_.path();
  EXPECT_EQ(AsUser(kSysop,
                   [&base] {
                     umask(0777);
                     return Found(base);
                   }),
            "use dosemu2_4242");
  struct stat st {};
  ASSERT_EQ(stat(Path("dosemu2_4242").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755U);
  EXPECT_EQ(st.st_uid, kSysop);

  ASSERT_EQ(chmod(Path("dosemu2_4242").c_str(), 0), 0);
  EXPECT_EQ(FoundBy(kSysop), "use dosemu2_4242");
  ASSERT_EQ(stat(Path("dosemu2_4242").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755U);
}

// The superuser can write in any directory, so another user's root is one
// that the superuser's dosemu2 may hold locks in.
TEST_F(LockRootsTest, AnotherUsersRootStopsTheSuperuser) {
  Lay({"dosemu2_%u", true, kOther, 0755}, 0);
  EXPECT_EQ(Found(base_.path()), "use; stop dosemu2_0:foreign");
}

// Where the stand-in for /tmp takes no new directory, the user's root is
// passed over: no dosemu2 of the user can start without it.
TEST_F(LockRootsTest, RootThatCannotBeMadeIsPassedOver) {
  ASSERT_EQ(chmod(base_.path().c_str(), 0755), 0);
  EXPECT_EQ(FoundBy(kSysop), "use; pass dosemu2_4242:not-made");
}

// dosemu2 writes the uid with %i: a uid past 2^31 is written negative.
TEST_F(LockRootsTest, NamesWriteTheUidAsDosemu2Does) {
  constexpr uid_t kLarge = 3000000000U;
  Lay({"dosemu2_-1294967296_999", true, kLarge, 0755, kHelper}, kLarge);
  EXPECT_EQ(FoundBy(kLarge),
            "use dosemu2_-1294967296 dosemu2_-1294967296_999(999)");
}

// A look at the roots sees those made or removed since the last look,
// however soon it comes after it, and however long the stand-in for /tmp
// stood unchanged before.
TEST_F(LockRootsTest, EachLookSeesTheRootsMadeOrRemovedSinceTheLast) {
  const std::string base = base_.path();
  const std::string root = Path("dosemu2_4242_999");
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "after a while" : "at once");
    const std::string seen = AsUser(kSysop, [&base, &root, settled] {
      std::string text = Found(base);
      if (settled) {
        const timespec pause{0, 50'000'000};
        nanosleep(&pause, nullptr);
        text += " | " + Found(base);
      }
      if (mkdir(root.c_str(), 0755) != 0) return std::string("mkdir");
      text += " | " + Found(base);
      if (rmdir(root.c_str()) != 0) return std::string("rmdir");
      return text + " | " + Found(base);
    });
    EXPECT_EQ(seen, std::string("use dosemu2_4242 | ") +
                        (settled ? "use dosemu2_4242 | " : "") +
                        "use dosemu2_4242 dosemu2_4242_999(999) | "
                        "use dosemu2_4242");
  }
}

// A run checks the roots before its first open; an open that meets a root
// that cannot be trusted, or that cannot record itself in one, says which.
TEST_F(LockRootsTest, TroubleIsKeptForTheRun) {
  const std::string users = Make("USERS.DAT", "record");
  std::vector<LockRootTrouble> passed;
  EXPECT_EQ(CheckLockRoots(&passed).state, LockRootState::kUsable);
  EXPECT_TRUE(passed.empty());

  ASSERT_EQ(chmod(Path("dosemu2_0").c_str(), 0777), 0);
  LockRootTrouble trouble = CheckLockRoots(&passed);
  EXPECT_EQ(trouble.state, LockRootState::kOpenToOthers);
  EXPECT_EQ(trouble.root, Path("dosemu2_0"));
  EXPECT_EQ(trouble.mode, 0777U);
  EXPECT_EQ(Open(users.c_str(), 0x8012), -1);
  EXPECT_EQ(LastError(), EACCES);
  EXPECT_EQ(LastLockRootTrouble().state, LockRootState::kOpenToOthers);
  // An open without sharing bits takes no part, and keeps no trouble.
  const int plain = Open(users.c_str(), kAccessRead);
  EXPECT_GE(plain, 0);
  EXPECT_EQ(LastLockRootTrouble().state, LockRootState::kUsable);
  EXPECT_EQ(Close(plain), 0);

  // A namespace that is no directory (a file, a symbolic link to one):
  // nothing can be recorded there. Without the file's lease the open is
  // refused for it; with the lease it goes on without that root, which is
  // noted once.
  ASSERT_EQ(chmod(Path("dosemu2_0").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0755), 0);
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    std::filesystem::remove(Path("dosemu2_0/dosemu2_ex"));
    if (link) {
      ASSERT_EQ(symlink("../elsewhere", Path("dosemu2_0/dosemu2_ex").c_str()),
                0);
    } else {
      WriteFileBytes(Path("dosemu2_0/dosemu2_ex"), "");
    }
    {
      const ScopedLeaseRefusal no_leases(-1);
      EXPECT_EQ(Open(users.c_str(), 0x8012), -1);
      EXPECT_EQ(LastError(), ENOTDIR);
      trouble = LastLockRootTrouble();
      EXPECT_EQ(trouble.state, LockRootState::kUnrecorded);
      EXPECT_EQ(trouble.root, Path("dosemu2_0"));
      EXPECT_EQ(trouble.error, ENOTDIR);
    }
    EXPECT_TRUE(std::filesystem::is_empty(Path("elsewhere")));
  }
  int leased = Open(users.c_str(), 0x8012);
  EXPECT_GE(leased, 0);
  EXPECT_EQ(LastLockRootTrouble().state, LockRootState::kUsable);
  EXPECT_EQ(Close(leased), 0);
  const std::vector<LockRootTrouble> gone = TakeRootsGoneOnWithout();
  ASSERT_EQ(gone.size(), 1U);
  EXPECT_EQ(gone[0].state, LockRootState::kUnrecordedKeptOut);
  EXPECT_EQ(gone[0].root, Path("dosemu2_0"));
  EXPECT_EQ(gone[0].error, ENOTDIR);
  EXPECT_GE(leased = Open(users.c_str(), 0x8012), 0);
  EXPECT_EQ(Close(leased), 0);
  EXPECT_TRUE(TakeRootsGoneOnWithout().empty());  // said once
  EXPECT_TRUE(std::filesystem::is_empty(Path("elsewhere")));
}

// A /tmp out of inodes: a root that cannot be made is passed over, and an
// open that cannot record itself in the root that is there is refused.
TEST_F(LockRootsTest, TmpOutOfInodes) {
  const std::string users = Make("USERS.DAT", "record");
  SmallDisk disk(base_.path(), std::size_t{64} * 1024, 16);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  disk.FillInodes();
  std::vector<LockRootTrouble> passed;
  EXPECT_EQ(CheckLockRoots(&passed).state, LockRootState::kUsable);
  ASSERT_EQ(passed.size(), 1U);
  EXPECT_EQ(passed[0].state, LockRootState::kNotMade);
  EXPECT_EQ(passed[0].error, ENOSPC);
  int h = Open(users.c_str(), 0x8012);
  EXPECT_GE(h, 0);
  EXPECT_EQ(Close(h), 0);

  ASSERT_EQ(unlink((base_.path() + "/INODE0").c_str()), 0);
  ASSERT_EQ(mkdir(Path("dosemu2_0").c_str(), 0755), 0);
  const ScopedLeaseRefusal no_leases(-1);
  EXPECT_EQ(Open(users.c_str(), 0x8012), -1);
  EXPECT_EQ(LastError(), ENOSPC);
  EXPECT_EQ(LastLockRootTrouble().state, LockRootState::kUnrecorded);
}

// A body run as the user `uid`, in its group of the same number and the
// groups `also`; 'S' where that identity cannot be had.
std::function<char()> AsUserIn(uid_t uid, const std::vector<gid_t>& also,
                               const std::function<char()>& body) {
  return [=] {
    std::vector<gid_t> groups = also;
    groups.push_back(uid);
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(uid) != 0 ||
        setuid(uid) != 0) {
      return 'S';
    }
    return body();
  };
}

// Our open of `path` deny-all, held: '1' it stood, 'U' it could not record
// itself in the root (EACCES), '0' refused otherwise.
std::function<char()> OursHeld(const std::string& path) {
  return [path] {
    if (Open(path.c_str(), 0x8012) >= 0) return '1';
    const LockRootTrouble trouble = LastLockRootTrouble();
    return trouble.state == LockRootState::kUnrecorded &&
                   trouble.error == EACCES
               ? 'U'
               : '0';
  };
}

// A set-user-ID dosemu2 makes its namespaces as its own user, 0775 less its
// umask: under the usual umask (022) the sysop cannot record an open there
// while a session keeps any file open, and the open is refused as such.
// With the sysop in dosemu2's group and sessions under umask 002 the two
// meet: ours stands, and the session's open is refused while ours holds.
TEST_F(LockRootsTest, SetUserIdSessionsNamespaceWeCannotWriteInRefusesOurOpen) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const std::string users = Make("USERS.DAT", "record");
  const std::string other = Make("OTHER.DAT", "other");
  for (const std::string& path : {users, other}) {
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  }
  const std::string base = base_.path();
  const std::string root = AsUser(
      kSysop, [&base] { return dosemu::SetUserIdLockRoot(kHelper, base); });
  ASSERT_EQ(root, Path("dosemu2_4242_999"));
  const auto session = [&root](int mask, const std::string& path, int share) {
    return dosemu::AsSetUserIdSession(kHelper, kHelper, mask,
                                      dosemu::Holds(root, path, O_RDWR, share));
  };
  {
    OtherProcess board(session(022, other, dosemu::kDenyNone));
    ASSERT_EQ(board.result(), '1');
    OtherProcess ours(AsUserIn(kSysop, {kHelper}, OursHeld(users)));
    EXPECT_EQ(ours.result(), 'U');
  }
  // The session that ended left its namespace; a new start of the board.
  std::error_code error;
  std::filesystem::remove_all(root + "/dosemu2_sh", error);
  OtherProcess board(session(002, other, dosemu::kDenyNone));
  ASSERT_EQ(board.result(), '1');
  OtherProcess ours(AsUserIn(kSysop, {kHelper}, OursHeld(users)));
  EXPECT_EQ(ours.result(), '1');
  OtherProcess wanted(session(002, users, dosemu::kDenyNone));
  EXPECT_EQ(wanted.result(), '0');
}

// A set-user-ID session's namespace that the sysop cannot write in (the
// usual umask) is read all the same. Where the session holds another file,
// an open that holds its file's lease goes on without the root, which is
// noted once: a board's open meets the lease before the lock directories.
// Where the session holds the very file (a read denying all), the locks
// there say so, and the open is refused as held, not for the root.
TEST_F(LockRootsTest, RootAnOpenCannotRecordItselfInIsReadThenGoneOnWithout) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const std::string users = Make("USERS.DAT", "record");
  const std::string other = Make("OTHER.DAT", "other");
  for (const std::string& path : {users, other}) {
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  }
  ASSERT_EQ(chown(users.c_str(), kSysop, kSysop), 0);  // its lease is had
  const std::string base = base_.path();
  const std::string root = AsUser(
      kSysop, [&base] { return dosemu::SetUserIdLockRoot(kHelper, base); });
  // 'L' stood without the root, '1' stood, 'H' refused as held, '0' else.
  const auto ours = [&users](int access) {
    return AsUserIn(kSysop, {}, [&users, access] {
      if (Open(users.c_str(), access) >= 0) {
        const std::vector<LockRootTrouble> gone = TakeRootsGoneOnWithout();
        return gone.size() == 1 &&
                       gone[0].state == LockRootState::kUnrecordedKeptOut &&
                       gone[0].error == EACCES
                   ? 'L'
                   : '1';
      }
      return LastError() == EACCES &&
                     LastLockRootTrouble().state == LockRootState::kUsable
                 ? 'H'
                 : '0';
    });
  };
  const auto session = [&root](const std::string& path, int flags, int share) {
    return dosemu::AsSetUserIdSession(kHelper, kHelper, 022,
                                      dosemu::Holds(root, path, flags, share));
  };
  {
    OtherProcess board(session(other, O_RDWR, dosemu::kDenyNone));
    ASSERT_EQ(board.result(), '1');
    OtherProcess run(ours(0x8012));  // deny-all read and write
    EXPECT_EQ(run.result(), 'L');
  }
  std::error_code error;
  std::filesystem::remove_all(root + "/dosemu2_sh", error);
  OtherProcess board(session(users, O_RDONLY, dosemu::kDenyAll));
  ASSERT_EQ(board.result(), '1');
  OtherProcess run(ours(0x8021));  // read, deny-write: beside a reader
  EXPECT_EQ(run.result(), 'H');
}

}  // namespace
}  // namespace host
