// The opens that may create their file, as the superuser meets them on a
// sysop's board: links that others put in the board's directories, and the
// files the run creates there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
constexpr uid_t kOther = 4321;  // may write them too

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
// ELOOP, and nothing is written or created where it leads.
TEST_F(CreateOpenTest, LinksAreFollowedOnlyForTheirDirectorysOwnerOrTheUser) {
  const std::string secret = PathOf("ELSEWHERE/SECRET");
  const std::string fresh = PathOf("ELSEWHERE/NEW");
  const struct {
    const char* name;
    uid_t owner;
    std::string target;
    bool followed;
  } kCases[] = {
      {"the user's own", 0, secret, true},
      {"the directory owner's", kSysop, secret, true},
      {"another user's", kOther, secret, false},
      {"another user's, relative", kOther, "../ELSEWHERE/SECRET", false},
      {"another user's, dangling", kOther, fresh, false},
      {"the directory owner's, dangling", kSysop, fresh, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(secret, "secret\n");
    unlink(fresh.c_str());
    unlink(PathOf("LOGS/MORVEN.LOG").c_str());
    Link("LOGS/MORVEN.LOG", c.target, c.owner);
    const bool dangling = c.target == fresh;
    if (c.followed) {
      ASSERT_TRUE(Append("LOGS/MORVEN.LOG"));
      EXPECT_EQ(ReadFile(dangling ? fresh : secret),
                dangling ? "line\n" : "secret\nline\n");
    } else {
      EXPECT_FALSE(Append("LOGS/MORVEN.LOG"));
      EXPECT_EQ(LastError(), ELOOP);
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
  Link("LOGS/MORVEN.LOG", PathOf("SPOOL/LOG"), 0);
  EXPECT_FALSE(Append("LOGS/MORVEN.LOG"));
  EXPECT_EQ(LastError(), ELOOP);
  EXPECT_EQ(ReadFile(PathOf("ELSEWHERE/SECRET")), "secret\n");
}

// A file the superuser's run creates is its directory's owner's, so that
// the board, running as that user, can append to it; a file that is there
// keeps its owner. Anyone else's run creates its own files, as the host
// lets it.
TEST_F(CreateOpenTest, CreatedFileBelongsToItsDirectorysOwner) {
  ASSERT_TRUE(Append("LOGS/MORVEN.LOG"));
  EXPECT_EQ(OwnerOf(PathOf("LOGS/MORVEN.LOG")), kSysop);
  EXPECT_EQ(GroupOf(PathOf("LOGS/MORVEN.LOG")), kBoard);

  Make("LOGS/SHORTMSG.DAT");
  ASSERT_EQ(chown(PathOf("LOGS/SHORTMSG.DAT").c_str(), kOther, kOther), 0);
  ASSERT_TRUE(Append("LOGS/SHORTMSG.DAT"));
  EXPECT_EQ(OwnerOf(PathOf("LOGS/SHORTMSG.DAT")), kOther);

  OtherProcess run([this] {
    if (setgid(kOther) != 0 || setuid(kOther) != 0) return 'S';
    return Append("LOGS/OTHER.LOG") ? '1' : '0';
  });
  ASSERT_EQ(run.result(), '1');
  EXPECT_EQ(OwnerOf(PathOf("LOGS/OTHER.LOG")), kOther);
  EXPECT_EQ(GroupOf(PathOf("LOGS/OTHER.LOG")), kOther);
}

// What is no regular file is refused without being opened, a link to one
// included.
TEST_F(CreateOpenTest, NoRegularFileIsOpenedThroughALinkEither) {
  Make("LOGS/DIR/.keep");
  Link("LOGS/MORVEN.LOG", "/dev/null", 0);
  Link("LOGS/DIR.LOG", PathOf("LOGS/DIR"), 0);
  for (const char* name : {"LOGS/MORVEN.LOG", "LOGS/DIR.LOG", "LOGS/DIR"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Append(name));
    EXPECT_EQ(LastError(), EACCES);
  }
}

}  // namespace
}  // namespace host
