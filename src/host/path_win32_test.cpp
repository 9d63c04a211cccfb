// DOS paths on Windows are the host's own; a mapped drive is a folder.
#include <gtest/gtest.h>

#include <string>

#include "host/path.h"
#include "support/file_fixture.h"
#include "support/scoped_env.h"

namespace host {
namespace {

class Win32PathTest : public FileFixture {};

TEST_F(Win32PathTest, DrivesAreTheHostsOwnUnlessMapped) {
  ScopedEnv unmapped("MORVEN_DRIVE_D", std::nullopt);
  EXPECT_EQ(ToHostPath("D:\\BBS\\DATA\\USERS.DAT"), "D:\\BBS\\DATA\\USERS.DAT");
  EXPECT_EQ(ToHostPath("DATA/USERS.DAT"), "DATA/USERS.DAT");
  EXPECT_EQ(ToHostPath(nullptr), "");
  ScopedEnv mapped("MORVEN_DRIVE_C", "Z:\\boards\\c\\");
  const struct {
    const char* dos;
    const char* host;
  } cases[] = {
      {"C:\\BBS\\DATA\\USERS.DAT", "Z:\\boards\\c\\BBS\\DATA\\USERS.DAT"},
      {"c:BBS/DATA/", "Z:\\boards\\c\\BBS\\DATA\\"},
      {"C:", "Z:\\boards\\c"},
      {"C:\\\\BBS", "Z:\\boards\\c\\BBS"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHostPath(c.dos), c.host) << c.dos;
}

TEST_F(Win32PathTest, SearchPathTakesTheCurrentDirectoryThenPath) {
  Make("A/CONFIG.TG", "a");
  Make("B C/CONFIG.TG", "b");
  Make("D/CONFIG.TG/X", "a directory, not a file");
  std::string found;
  ScopedEnv path("PATH",
                 PathOf("D") + ";;\"" + PathOf("B C") + "\";" + PathOf("A"));
  ASSERT_TRUE(SearchPath("config.tg", &found));
  EXPECT_EQ(found, PathOf("B C") + "\\config.tg");
  EXPECT_FALSE(SearchPath("MISSING.TG", &found));
  EXPECT_FALSE(SearchPath("A\\CONFIG.TG", &found));
  EXPECT_FALSE(SearchPath("C:CONFIG.TG", &found));
  ScopedCwd cwd(PathOf("A"));
  ASSERT_TRUE(SearchPath("CONFIG.TG", &found));
  EXPECT_EQ(found, ".\\CONFIG.TG");
}

}  // namespace
}  // namespace host
