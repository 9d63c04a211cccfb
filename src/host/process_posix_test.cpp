// The superuser's run acting as the board's owner: who that is, and that it
// is for good. Each case runs in a child process, which the ids it takes on
// cannot outlive.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/process.h"
#include "support/file_fixture.h"
#include "support/other_process.h"

namespace host {
namespace {

constexpr uid_t kSysop = 1234;  // no user of the machine's
constexpr gid_t kBoard = 2345;
constexpr uid_t kOther = 4321;

class ActAsBoardOwnerTest : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
    config_ = Make("BBS/CONFIG.TG", "config");
  }
  void Own(const std::string& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(lchown(path.c_str(), uid, gid), 0);
  }
  // What ActAsBoardOwner() gives in a child, and what the child is then:
  // the result's letter ('U'nchanged, 'A'cting, 'D'iffer, 'F'ailed), then
  // whether each of the real, effective and saved uids and gids is `uid`
  // and `gid`, whether its groups are `groups` (sorted), and whether the
  // superuser could be had back ('1' for each that holds).
  static std::string ActAs(const std::string& config, uid_t uid, gid_t gid,
                           const std::vector<gid_t>& groups) {
    std::string seen;
    OtherProcess child([&]() -> char {
      const BoardOwner owner = ActAsBoardOwner(config.c_str());
      uid_t r = 0, e = 0, s = 0;
      gid_t rg = 0, eg = 0, sg = 0;
      getresuid(&r, &e, &s);
      getresgid(&rg, &eg, &sg);
      std::vector<gid_t> have(64);
      const int n = getgroups(static_cast<int>(have.size()), have.data());
      have.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
      std::sort(have.begin(), have.end());
      const bool ids = r == uid && e == uid && s == uid && rg == gid &&
                       eg == gid && sg == gid;
      const bool had_back = setuid(0) == 0 || seteuid(0) == 0;
      // One byte back: the result in the low bits, the checks above.
      const int result = static_cast<int>(owner.result);
      return static_cast<char>(result | (ids ? 8 : 0) |
                               (have == groups ? 16 : 0) | (had_back ? 32 : 0));
    });
    const int byte = static_cast<unsigned char>(child.result());
    seen += "UADF"[byte & 7];
    seen += (byte & 8) ? '1' : '0';
    seen += (byte & 16) ? '1' : '0';
    seen += (byte & 32) ? '1' : '0';
    return seen;
  }
  std::string config_;
};

// The one owner other than the superuser of CONFIG.TG or its directory is
// taken on for good, with the group of CONFIG.TG alone for a uid the system
// has no entry of; a board all of the superuser's leaves the run as it is.
TEST_F(ActAsBoardOwnerTest, TakesOnTheOneOwnerOtherThanTheSuperuser) {
  Own(config_, kSysop, kBoard);
  EXPECT_EQ(ActAs(config_, kSysop, kBoard, {kBoard}), "A110");
  Own(config_, 0, 0);
  Own(PathOf("BBS"), kSysop, kBoard);
  EXPECT_EQ(ActAs(config_, kSysop, kBoard, {kBoard}), "A110");
  Own(PathOf("BBS"), 0, 0);
  EXPECT_EQ(ActAs(config_, 0, 0, {0}).substr(0, 2), "U1");
}

// A user the system knows gets the groups of its entry.
TEST_F(ActAsBoardOwnerTest, UserOfTheSystemGetsItsGroups) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  std::vector<gid_t> groups(64);
  int n = static_cast<int>(groups.size());
  ASSERT_NE(getgrouplist(nobody->pw_name, gid, groups.data(), &n), -1);
  groups.resize(static_cast<std::size_t>(n));
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  Own(config_, uid, kBoard);
  EXPECT_EQ(ActAs(config_, uid, gid, groups), "A110");
}

// Two owners other than the superuser (CONFIG.TG another user's in the
// sysop's directory, or a link of another user's in its place): neither
// is taken on.
TEST_F(ActAsBoardOwnerTest, TwoOwnersAreNeitherTakenOn) {
  Own(PathOf("BBS"), kSysop, kBoard);
  Own(config_, kOther, kOther);
  EXPECT_EQ(ActAs(config_, 0, 0, {0}).substr(0, 2), "D1");
  Own(config_, kSysop, kBoard);
  const std::string link = PathOf("BBS/LINK.TG");
  ASSERT_EQ(symlink("CONFIG.TG", link.c_str()), 0);
  Own(link, kOther, kOther);
  EXPECT_EQ(ActAs(link, 0, 0, {0}).substr(0, 2), "D1");
}

}  // namespace
}  // namespace host
