// The opens that may create their file, as a run meets them on a board
// whose directories others may write: links that others put there, and the
// files the run creates there. The superuser's run acts as the board's
// owner (process.h) and stays the superuser's only on a board of its own,
// where it goes through no directory or link of another user's.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "host/file.h"
#include "support/file_fixture.h"
#include "support/other_process.h"

namespace host {
namespace {

// The access value of MORVEN.LOG and SHORTMSG.DAT: write, append, create,
// deny write.
constexpr int kAppendCreate = 0x8922;

constexpr uid_t kSysop = 1234;  // owns the board's directories
constexpr gid_t kBoard = 2345;
constexpr uid_t kOther = 4321;   // may write them too
constexpr uid_t kRunner = 1235;  // runs the program, and may write them too

// Runs `body` in a child process as `uid` (group `gid`, and `groups` as
// its supplementary groups): its result, or 'S' where the ids were refused.
char RunAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
           const std::function<char()>& body) {
  OtherProcess run([&] {
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 ||
        setuid(uid) != 0) {
      return 'S';
    }
    return body();
  });
  return run.result();
}

class CreateOpenTest : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to own files";
    Make("LOGS/.keep");
    Make("ELSEWHERE/SECRET", "secret\n");
    ASSERT_EQ(chown(PathOf("LOGS").c_str(), kSysop, kBoard), 0);
    ASSERT_EQ(chmod(PathOf("LOGS").c_str(), 0777), 0);
  }
  // Makes the symbolic link `name` to `target`, owned by `owner`.
  void Link(const std::string& name, const std::string& target, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), PathOf(name).c_str()), 0);
    ASSERT_EQ(lchown(PathOf(name).c_str(), owner, owner), 0);
  }
  // Opens `name` as the log is opened and appends "line\n": true when it
  // went in; false with the open's reason kept.
  bool Append(const std::string& name) {
    const int handle =
        Open(PathOf(name).c_str(), kAppendCreate, kPermissionWrite);
    if (handle == -1) return false;
    const bool whole = Write(handle, "line\n", 5) == 5;
    Close(handle);
    return whole;
  }
  static uid_t OwnerOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_uid : ~0u;
  }
  static gid_t GroupOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_gid : ~0u;
  }
};

// A link is followed for the user running the program and for the owner of
// the directory holding it, dangling or not; anyone else's is refused with
// ELOOP, and nothing is written or created where it leads. The run is a
// third user's.
TEST_F(CreateOpenTest, LinksAreFollowedOnlyForTheirDirectorysOwnerOrTheUser) {
  const std::string secret = PathOf("ELSEWHERE/SECRET");
  const std::string fresh = PathOf("ELSEWHERE/NEW");
  ASSERT_EQ(chmod(PathOf("ELSEWHERE").c_str(), 0777), 0);
  const struct {
    const char* name;
    uid_t owner;
    std::string target;
    bool followed;
  } kCases[] = {
      {"the user's own", kRunner, secret, true},
      {"the directory owner's", kSysop, secret, true},
      {"another user's", kOther, secret, false},
      {"another user's, relative", kOther, "../ELSEWHERE/SECRET", false},
      {"another user's, dangling", kOther, fresh, false},
      {"the directory owner's, dangling", kSysop, fresh, true},
      {"the superuser's", 0, secret, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(secret, "secret\n");
    ASSERT_EQ(chmod(secret.c_str(), 0666), 0);
    unlink(fresh.c_str());
    unlink(PathOf("LOGS/MORVEN.LOG").c_str());
    Link("LOGS/MORVEN.LOG", c.target, c.owner);
    const char appended = RunAs(kRunner, kRunner, {}, [this] {
      if (Append("LOGS/MORVEN.LOG")) return '1';
      return LastError() == ELOOP ? 'L' : '0';
    });
    const bool dangling = c.target == fresh;
    if (c.followed) {
      ASSERT_EQ(appended, '1');
      EXPECT_EQ(ReadFile(dangling ? fresh : secret),
                dangling ? "line\n" : "secret\nline\n");
    } else {
      EXPECT_EQ(appended, 'L');
      EXPECT_EQ(ReadFile(secret), "secret\n");
      EXPECT_FALSE(Exists(fresh));
    }
  }
}

// The rule holds for every link on the way: a link the user made to a
// name that another user has made a link of leads nowhere.
TEST_F(CreateOpenTest, EveryLinkOnTheWayIsHeldToTheRule) {
  Make("SPOOL/.keep");
  ASSERT_EQ(chmod(PathOf("SPOOL").c_str(), 01777), 0);
  Link("SPOOL/LOG", PathOf("ELSEWHERE/SECRET"), kOther);
  Link("LOGS/MORVEN.LOG", PathOf("SPOOL/LOG"), kRunner);
  EXPECT_EQ(RunAs(kRunner, kRunner, {},
                  [this] {
                    return !Append("LOGS/MORVEN.LOG") && LastError() == ELOOP
                               ? 'L'
                               : '1';
                  }),
            'L');
  EXPECT_EQ(ReadFile(PathOf("ELSEWHERE/SECRET")), "secret\n");
}

// The superuser's run, on a board of its own, follows its own links alone
// and goes through no directory of another user's, at any place of the
// path: a log directory of another user's, or the superuser's own that
// another user made a link in place of, or that leads through such a link,
// is refused with ELOOP at once, and nothing is created or written.
TEST_F(CreateOpenTest, SuperusersRunGoesThroughNothingOfAnotherUsers) {
  Make("OWN/.keep");
  Make("OTHERS/.keep");
  ASSERT_EQ(chown(PathOf("OTHERS").c_str(), kOther, kOther), 0);
  ASSERT_EQ(chmod(PathOf("OWN").c_str(), 0777), 0);
  const std::string secret = PathOf("ELSEWHERE/SECRET");
  Link("OWN/THEIRS", PathOf("ELSEWHERE"), kOther);
  Link("OWN/MINE", PathOf("ELSEWHERE"), 0);
  Link("OWN/VIA", PathOf("OTHERS"), 0);
  Link("OWN/LINKED.LOG", secret, kSysop);
  const struct {
    const char* name;
    const char* created;  // where it would be; "" for the secret
    bool written;
  } kCases[] = {
      {"LOGS/MORVEN.LOG", "LOGS/MORVEN.LOG", false},  // kSysop's directory
      {"OTHERS/MORVEN.LOG", "OTHERS/MORVEN.LOG", false},
      {"OWN/VIA/MORVEN.LOG", "OTHERS/MORVEN.LOG", false},
      {"OWN/THEIRS/SECRET", "", false},
      {"OWN/LINKED.LOG", "", false},
      {"OWN/MINE/SECRET", "", true},
      {"OWN/MORVEN.LOG", "OWN/MORVEN.LOG", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(secret, "secret\n");
    const bool appended = Append(c.name);
    EXPECT_EQ(appended, c.written);
    if (!appended) {
      EXPECT_EQ(LastError(), ELOOP);
    }
    const std::string created = *c.created ? PathOf(c.created) : secret;
    if (*c.created == '\0') {
      EXPECT_EQ(ReadFile(secret), c.written ? "secret\nline\n" : "secret\n");
    } else {
      EXPECT_EQ(Exists(created), c.written);
    }
  }
  // An open of USERS.DAT goes the same way.
  EXPECT_EQ(Open(PathOf("OWN/THEIRS/SECRET").c_str(), kAccessRead, 0), -1);
  EXPECT_EQ(LastError(), ELOOP);
}

// The superuser, whom permissions do not stop, writes no file that nobody
// may write (USERS.DAT made read-only), as no other run does; it reads it.
TEST_F(CreateOpenTest, SuperuserWritesNoReadOnlyFile) {
  const std::string users = Make("OWN/USERS.DAT", "users");
  ASSERT_EQ(chmod(users.c_str(), 0444), 0);
  for (const int access : {kAccessWrite, kAccessReadWrite}) {
    EXPECT_EQ(Open(users.c_str(), access, 0), -1);
    EXPECT_EQ(LastError(), EPERM);  // by permission, not a conflict
  }
  const int handle = Open(users.c_str(), kAccessRead, 0);
  ASSERT_NE(handle, -1);
  Close(handle);
  ASSERT_EQ(chmod(users.c_str(), 0644), 0);
  const int writable = Open(users.c_str(), kAccessReadWrite, 0);
  EXPECT_NE(writable, -1);
  Close(writable);
}

// A file a run creates is its directory's owner's group's where the user
// is in that group (so that a board of that group can append to it), and
// the user's own; a file that is there keeps its owner. A user of no such
// group creates its own files, as the host lets it.
TEST_F(CreateOpenTest, CreatedFileBelongsToItsDirectorysGroup) {
  const auto appends = [this](const char* name) {
    return [this, name] { return Append(name) ? '1' : '0'; };
  };
  ASSERT_EQ(RunAs(kSysop, kSysop, {kBoard}, appends("LOGS/MORVEN.LOG")), '1');
  EXPECT_EQ(OwnerOf(PathOf("LOGS/MORVEN.LOG")), kSysop);
  EXPECT_EQ(GroupOf(PathOf("LOGS/MORVEN.LOG")), kBoard);

  Make("LOGS/SHORTMSG.DAT");
  ASSERT_EQ(chown(PathOf("LOGS/SHORTMSG.DAT").c_str(), kOther, kOther), 0);
  ASSERT_EQ(chmod(PathOf("LOGS/SHORTMSG.DAT").c_str(), 0666), 0);
  ASSERT_EQ(RunAs(kSysop, kSysop, {kBoard}, appends("LOGS/SHORTMSG.DAT")), '1');
  EXPECT_EQ(OwnerOf(PathOf("LOGS/SHORTMSG.DAT")), kOther);

  ASSERT_EQ(RunAs(kOther, kOther, {}, appends("LOGS/OTHER.LOG")), '1');
  EXPECT_EQ(OwnerOf(PathOf("LOGS/OTHER.LOG")), kOther);
  EXPECT_EQ(GroupOf(PathOf("LOGS/OTHER.LOG")), kOther);
}

// What is no regular file is refused without being opened, a link to one
// included.
TEST_F(CreateOpenTest, NoRegularFileIsOpenedThroughALinkEither) {
  Make("OWN/DIR/.keep");
  Link("OWN/MORVEN.LOG", "/dev/null", 0);
  Link("OWN/DIR.LOG", PathOf("OWN/DIR"), 0);
  for (const char* name : {"OWN/MORVEN.LOG", "OWN/DIR.LOG", "OWN/DIR"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Append(name));
    EXPECT_EQ(LastError(), EACCES);
  }
}

}  // namespace
}  // namespace host
