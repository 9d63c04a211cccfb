/*
 * Checks the small helpers directly on values and buffers, then LoadConfig() in a fixture that
 * controls PATH, TELEGARD and the current directory. Where several places could supply CONFIG.TG,
 * each copy gets its own version word, and the version read back from the global image tells which
 * copy was loaded. The test clock shows whether an open waited: no pauses means the stage answered
 * at once, more than 10 seconds that it used up the retry window.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "datafile.h"
#include "host/memory.h"
#include "support/board.h"
#include "support/fail_alloc.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "telegard.h"

// Both ends of the range are accepted and their neighbours 0x0300 and 0x030A are not. 0x0000 is
// what an empty CONFIG.TG gives, its image being all zero.
TEST(CheckTelegardVersion, AcceptsOnlyTheThreeHundredSeries) {
  const struct {
    unsigned version;
    int expected;
  } cases[] = {{0x0300, 1}, {0x0301, 0}, {0x0302, 0}, {0x0309, 0},
               {0x030A, 1}, {0x0000, 1}, {0x0203, 1}, {0xFFFF, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(CheckTelegardVersion(c.version), c.expected) << c.version;
  }
}

// The count is bytes / 16 + 1, so an exact multiple gets a spare paragraph: 16 bytes take 2, and
// 7076 take 442 + 1.
TEST(AllocMem, RequestsOneParagraphMoreThanWholeParagraphs) {
  const struct {
    unsigned bytes;
    unsigned paragraphs;
  } cases[] = {{0, 1}, {15, 1}, {16, 2}, {17, 2}, {694, 44}, {7076, 443}};
  for (const auto& c : cases) {
    void* block = AllocMem(c.bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LastParagraphRequest(), c.paragraphs) << c.bytes;
    host::FreeParagraphs(block);
  }
  FailAllocations(0, 1);
  EXPECT_EQ(AllocMem(694), nullptr);
  FailAllocations(0, 0);
}

TEST(NullTerminate, StoresTheZeroRightAfterTheText) {
  // The longest text, 255 characters, puts its zero at index 256, and index 257 is left to show
  // that nothing is written beyond. The length byte must be read as unsigned: as a signed -1 it
  // would put the zero over the length itself.
  char s[258];
  std::memset(s, 'x', sizeof s);
  s[0] = 0;
  NullTerminate(s);
  EXPECT_EQ(s[1], '\0');
  EXPECT_EQ(s[2], 'x');

  std::memset(s, 'x', sizeof s);
  s[0] = static_cast<char>(255);
  NullTerminate(s);
  EXPECT_EQ(s[256], '\0');
  EXPECT_EQ(s[255], 'x');
  EXPECT_EQ(s[257], 'x');
  EXPECT_EQ(std::strlen(s + 1), 255u);
}

TEST(ComposePath, RefusesMoreThanSeventyNineCharacters) {
  char out[kPathBufferSize];
  const std::string dir69(69, 'd');
  EXPECT_TRUE(ComposePath(out, dir69.c_str(), "USERS.DAT"));  // 78
  EXPECT_EQ(std::string(out), dir69 + "USERS.DAT");
  const std::string dir70(70, 'd');
  EXPECT_TRUE(ComposePath(out, dir70.c_str(), "USERS.DAT"));  // 79
  const std::string dir71(71, 'd');
  // 80 characters and the NUL need 81 bytes; the cut path is emptied, so it cannot be taken for a
  // real one.
  EXPECT_FALSE(ComposePath(out, dir71.c_str(), "USERS.DAT"));  // 80
  EXPECT_EQ(out[0], '\0');
}

class LoadConfigTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // Nothing on the search path but what a test puts there.
    path_ = std::make_unique<ScopedEnv>("PATH", dir_.path() + "/bin");
    telegard_ = std::make_unique<ScopedEnv>("TELEGARD", std::nullopt);
    cwd_ = std::make_unique<ScopedCwd>(dir_.path() + "/work");
  }
  // Undone in reverse order, so the process has left the work directory before dir_ is destroyed,
  // which happens after TearDown().
  void TearDown() override {
    cwd_.reset();
    telegard_.reset();
    path_.reset();
    ProgramTest::TearDown();
  }
  // Reads through config, so a test must first have asserted that the load succeeded.
  unsigned LoadedVersion() { return ConfigVersion(); }

  TempDir dir_{};
  // Initialized for its effect: the two writes create work and bin before SetUp() enters work. It
  // must stay declared after dir_, since members are initialized in order of declaration.
  std::string made_ =
      dir_.Write("work/.keep", "") + dir_.Write("bin/.keep", "");
  std::unique_ptr<ScopedEnv> path_, telegard_;
  std::unique_ptr<ScopedCwd> cwd_;
};

TEST_F(LoadConfigTest, NothingToFindIsResultOne) {
  EXPECT_EQ(LoadConfig(), ConfigResult::kNotLocated);
  EXPECT_EQ(config, nullptr);
  EXPECT_EQ(clock_.pauses(), 0);
}

TEST_F(LoadConfigTest, CurrentDirectoryWinsOverPath) {
  dir_.Write("work/CONFIG.TG", ConfigBytes(0x0302, "", ""));
  dir_.Write("bin/CONFIG.TG", ConfigBytes(0x0309, "", ""));
  ASSERT_EQ(LoadConfig(), ConfigResult::kLoaded);
  EXPECT_EQ(LoadedVersion(), 0x0302u);
}

TEST_F(LoadConfigTest, PathIsSearchedBeforeTelegard) {
  // The lower-case name has to be found as well, and TELEGARD is then not read at all.
  dir_.Write("bin/config.tg", ConfigBytes(0x0303, "", ""));
  dir_.Write("bbs/CONFIG.TG", ConfigBytes(0x0304, "", ""));
  ScopedEnv telegard("TELEGARD", dir_.path() + "/bbs");
  ASSERT_EQ(LoadConfig(), ConfigResult::kLoaded);
  EXPECT_EQ(LoadedVersion(), 0x0303u);
}

TEST_F(LoadConfigTest, TelegardWithAndWithoutTrailingBackslash) {
  dir_.Write("c/BBS/CONFIG.TG", ConfigBytes(0x0305, "", ""));
  ScopedEnv drive("MORVEN_DRIVE_C", dir_.path() + "/c");
  for (const char* value : {"C:\\BBS", "C:\\BBS\\", "c:\\bbs"}) {
    ScopedEnv telegard("TELEGARD", value);
    ASSERT_EQ(LoadConfig(), ConfigResult::kLoaded) << value;
    EXPECT_EQ(LoadedVersion(), 0x0305u) << value;
  }
}

// CONFIG.TG may be on its way into a directory that is there; a directory
// that is not there does not appear by waiting.
TEST_F(LoadConfigTest, TelegardWithoutConfigWaitsOutTheWindow) {
  dir_.Write("empty/.keep", "");
  {
    ScopedEnv telegard("TELEGARD", dir_.path() + "/empty");
    EXPECT_EQ(LoadConfig(), ConfigResult::kNotOpened);
    EXPECT_EQ(config, nullptr);
    EXPECT_GT(clock_.Seconds(), 10);
  }
  // The clock runs on from the first wait, so the missing directory is judged by the seconds it
  // adds, which must be none.
  const long seconds = clock_.Seconds();
  ScopedEnv telegard("TELEGARD", dir_.path() + "/none");
  EXPECT_EQ(LoadConfig(), ConfigResult::kNotOpened);
  EXPECT_EQ(clock_.Seconds(), seconds);
}

// An empty TELEGARD names no directory (it would be the root's): it is as
// good as unset, and the run ends at once.
TEST_F(LoadConfigTest, EmptyTelegardCountsAsUnset) {
  // TelegardConfigPath() looks at the value's last character, so an empty value has to be sorted
  // out before a path is composed.
  ScopedEnv telegard("TELEGARD", "");
  EXPECT_EQ(LoadConfig(), ConfigResult::kNotLocated);
  EXPECT_EQ(config, nullptr);
  EXPECT_EQ(clock_.pauses(), 0);
}

TEST_F(LoadConfigTest, TooLongTelegardFailsWithoutWaiting) {
  // 73 characters, a backslash and CONFIG.TG make 83, so LocateConfig() gives up before any open.
  ScopedEnv telegard("TELEGARD", "C:\\" + std::string(70, 'X'));
  EXPECT_EQ(LoadConfig(), ConfigResult::kNotOpened);
  EXPECT_EQ(clock_.pauses(), 0);
}

// CONFIG.TG's path from TELEGARD is composed once, for the open and for the
// line under its error: either separator ends the directory, a path of 79
// characters is tried, and one of 80 is not, though it is named whole.
TEST_F(LoadConfigTest, TelegardPathIsTriedUpTo79Characters) {
  const std::string x66(66, 'X');
  const struct {
    std::string telegard;
    std::string path;
    bool tried;
  } cases[] = {
      {"C:\\" + x66, "C:\\" + x66 + "\\CONFIG.TG", true},
      {"C:\\" + x66 + "\\", "C:\\" + x66 + "\\CONFIG.TG", true},
      {"C:\\" + x66 + "/", "C:\\" + x66 + "/CONFIG.TG", true},
      {"C:\\" + x66 + "X", "C:\\" + x66 + "X\\CONFIG.TG", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.telegard);
    ScopedEnv telegard("TELEGARD", c.telegard);
    EXPECT_EQ(LoadConfig(), ConfigResult::kNotOpened);
    EXPECT_EQ(TelegardConfigPath(), c.path);
    EXPECT_EQ(c.path.size(), c.tried ? 79u : 80u);
    // The result is kNotOpened either way; only the path tried, set after the length check, tells
    // an open that failed from one never made.
    EXPECT_EQ(std::string(ConfigPathTried()), c.tried ? c.path : "");
  }
}

TEST_F(LoadConfigTest, ShortFileLeavesTheRestOfTheImageZero) {
  // Version word, length byte 5 and five characters make 8 bytes. The literal is split because
  // \x05 would otherwise take the D and A of DATA as further hex digits.
  dir_.Write("work/CONFIG.TG", std::string("\x02\x03\x05"
                                           "DATA\\",
                                           8));
  ASSERT_EQ(LoadConfig(), ConfigResult::kLoaded);
  EXPECT_EQ(LoadedVersion(), 0x0302u);
  EXPECT_STREQ(DataPath(), "DATA\\");
  EXPECT_STREQ(LogPath(), "");
  for (std::size_t i = 8; i < kConfigImageSize; ++i) ASSERT_EQ(config[i], 0);
}

TEST_F(LoadConfigTest, OneByteFileGivesVersionZero) {
  dir_.Write("work/CONFIG.TG", std::string("\x02", 1));
  ASSERT_EQ(LoadConfig(), ConfigResult::kLoaded);
  // The single byte is the low half of the version word and the zeroed image supplies the high
  // half.
  EXPECT_EQ(LoadedVersion(), 0x0002u);
  EXPECT_EQ(CheckTelegardVersion(LoadedVersion()), 1);
}

TEST_F(LoadConfigTest, ReadsOnlyTheFirstImageBytes) {
  std::string bytes = ConfigBytes(0x0302, "D\\", "L\\");
  bytes += std::string(100, 'Z');
  dir_.Write("work/CONFIG.TG", bytes);
  ASSERT_EQ(LoadConfig(), ConfigResult::kLoaded);
  // Loading also stores a zero after each directory text, so this equality needs those bytes to be
  // zero in the file already.
  EXPECT_EQ(std::memcmp(config, bytes.data(), kConfigImageSize), 0);
}

TEST_F(LoadConfigTest, NoMemoryIsResultThreeAndLetsGoOfTheFile) {
  const std::string path =
      dir_.Write("work/CONFIG.TG", ConfigBytes(0x0302, "", ""));
  FailAllocations(0, 1);
  EXPECT_EQ(LoadConfig(), ConfigResult::kNoMemory);
  EXPECT_EQ(config, nullptr);
  DataFile again;
  EXPECT_NE(again.OpenFile(path.c_str(), kOpenConfig), -1);
  // Counts the pauses of the failed load and of the second open; a handle still held would have
  // made that open wait.
  EXPECT_EQ(clock_.pauses(), 0);
  again.Close();
}

TEST_F(LoadConfigTest, HeldConfigIsResultTwoAndKeepsTheOldImage) {
  const std::string path =
      dir_.Write("work/CONFIG.TG", ConfigBytes(0x0302, "", ""));
  ASSERT_EQ(LoadConfig(), ConfigResult::kLoaded);
  unsigned char* before = config;
  DataFile holder;
  ASSERT_NE(holder.OpenFile(path.c_str(), kOpenUpdate), -1);
  EXPECT_EQ(LoadConfig(), ConfigResult::kNotOpened);
  // A failed open returns before config is touched, unlike kNoMemory, which frees the old image.
  EXPECT_EQ(config, before);
  holder.Close();
}
