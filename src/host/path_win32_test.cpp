// DOS paths on Windows are the host's own; a mapped drive is a folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/common_win32.h"
#include "host/file.h"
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

// A message names the path the open is given, as the host resolves it: a
// UNC path in its place (never on a drive), "\\?\" exactly.
TEST_F(Win32PathTest, ShownPathIsTheOneOpened) {
  ScopedEnv unmapped("MORVEN_DRIVE_M", std::nullopt);
  ScopedEnv mapped("MORVEN_DRIVE_C", "\\\\bbssrv\\boards\\");
  ScopedCwd cwd(dir_.path());
  const struct {
    const char* dos;
    std::string shown;
  } cases[] = {
      {"\\\\bbssrv\\bbs\\DATA\\USERS.DAT", "\\\\bbssrv\\bbs\\DATA\\USERS.DAT"},
      {"\\\\?\\UNC\\bbssrv\\bbs\\USERS.DAT",
       "\\\\?\\UNC\\bbssrv\\bbs\\USERS.DAT"},
      {"//srv/bbs/USERS.DAT", "\\\\srv\\bbs\\USERS.DAT"},
      {"M:\\BBS\\.\\DATA/USERS.DAT", "M:\\BBS\\DATA\\USERS.DAT"},
      {"\\\\?\\C:\\BBS\\.\\USERS.DAT", "\\\\?\\C:\\BBS\\.\\USERS.DAT"},
      {"C:\\BBS\\USERS.DAT", "\\\\bbssrv\\boards\\BBS\\USERS.DAT"},
      {"COM1:", "\\\\.\\COM1"},
      {"DATA\\USERS.DAT", dir_.path() + "\\DATA\\USERS.DAT"},
      {".\\CONFIG.TG", dir_.path() + "\\CONFIG.TG"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownHostPath(c.dos), c.shown) << c.dos;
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

// The environment variable `name` set to the UTF-16 `value` while in scope,
// as a batch file sets it, whatever the code pages (nullptr: unset).
class ScopedWideEnv {
 public:
  ScopedWideEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    if (const wchar_t* old = _wgetenv(name)) old_ = old;
    had_ = _wgetenv(name) != nullptr;
    _wputenv_s(name, value != nullptr ? value : L"");
  }
  ~ScopedWideEnv() { _wputenv_s(name_.c_str(), had_ ? old_.c_str() : L""); }
  ScopedWideEnv(const ScopedWideEnv&) = delete;
  ScopedWideEnv& operator=(const ScopedWideEnv&) = delete;

 private:
  std::wstring name_;
  std::wstring old_;
  bool had_ = false;
};

// A DOS path is in the board's code page, the host's OEM one: the byte
// 0x8E that CONFIG.TG holds for "Ä" names "DÄTA", never the ANSI code
// page's "DŽTA". A mapped drive's folder is the environment's own text,
// any character at all.
class DosCodePageTest : public Win32PathTest {
 protected:
  void SetUp() override {
    Win32PathTest::SetUp();
    if (GetOEMCP() != 437)
      GTEST_SKIP() << "the host's OEM code page is not 437";
  }
  // Makes the folder `name` (UTF-16) in the fixture's directory.
  std::wstring Folder(const wchar_t* name) {
    const std::wstring folder = Widen(dir_.path()) + L"\\" + name;
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    return folder;
  }
  // Writes `bytes` as the file `name` in the folder.
  static void Put(const std::wstring& folder, const wchar_t* name,
                  const char* bytes) {
    const HANDLE file =
        CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(std::strlen(bytes)), &written,
              nullptr);
    CloseHandle(file);
  }
};

TEST_F(DosCodePageTest, PathBytesAreTheBoardsCodePage) {
  EXPECT_EQ(WideHostPath("C:\\BBS\\D\x8ETA\\USERS.DAT"),
            L"C:\\BBS\\D\u00C4TA\\USERS.DAT");
  EXPECT_EQ(ToHostPath("D\x8ETA\\"), "D\x8ETA\\");
  {
    ScopedWideEnv drive(L"MORVEN_DRIVE_C", L"Z:\\b\u20ACards\\c\\");
    EXPECT_EQ(WideHostPath("C:\\BBS\\D\x8ETA\\"),
              L"Z:\\b\u20ACards\\c\\BBS\\D\u00C4TA\\");
  }

  // Opened by the bytes of CONFIG.TG's directory: "DÄTA", not "DŽTA".
  Put(Folder(L"D\u00C4TA"), L"USERS.DAT", "right");
  Put(Folder(L"D\u017DTA"), L"USERS.DAT", "wrong");
  const std::string dos = dir_.path() + "\\D\x8ETA\\USERS.DAT";
  const int handle = Open(dos.c_str(), kAccessRead);
  ASSERT_GE(handle, 0);
  char bytes[8] = {};
  EXPECT_EQ(Read(handle, bytes, sizeof bytes), 5);
  EXPECT_STREQ(bytes, "right");
  Close(handle);
}

// What the environment gives as a DOS path (TELEGARD, PATH's entries) is
// read in the board's code page as well; a text it cannot write names no
// directory a DOS path could, and is passed over.
TEST_F(DosCodePageTest, EnvironmentPathsAreReadInTheBoardsCodePage) {
  std::string value;
  {
    ScopedWideEnv telegard(L"TELEGARD", L"C:\\BBS\\D\u00C4TA");
    ASSERT_EQ(GetDosPathVariable("TELEGARD", &value), DosPathVariable::kSet);
    EXPECT_EQ(value, "C:\\BBS\\D\x8ETA");
  }
  {
    // Quotes only group, as in PATH: they are dropped.
    ScopedWideEnv telegard(L"TELEGARD", L"\"M:\\B B\"S\"");
    ASSERT_EQ(GetDosPathVariable("TELEGARD", &value), DosPathVariable::kSet);
    EXPECT_EQ(value, "M:\\B BS");
  }
  {
    ScopedWideEnv telegard(L"TELEGARD", L"C:\\B\u20ACS");
    EXPECT_EQ(GetDosPathVariable("TELEGARD", &value),
              DosPathVariable::kNotInCodePage);
    EXPECT_EQ(value, "M:\\B BS");
  }
  {
    ScopedWideEnv telegard(L"TELEGARD", nullptr);
    EXPECT_EQ(GetDosPathVariable("TELEGARD", &value), DosPathVariable::kUnset);
  }
  const std::wstring euro = Folder(L"\u20AC");
  const std::wstring umlaut = Folder(L"\u00C4");
  Put(euro, L"CONFIG.TG", "euro");
  Put(umlaut, L"CONFIG.TG", "umlaut");
  ScopedWideEnv path(L"PATH", (euro + L";" + umlaut).c_str());
  std::string found;
  ASSERT_TRUE(SearchPath("CONFIG.TG", &found));
  EXPECT_EQ(found, dir_.path() + "\\\x8E\\CONFIG.TG");
}

}  // namespace
}  // namespace host
