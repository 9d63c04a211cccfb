// The backup's write-beside-and-replace on Windows: the copy put in place in
// one step, and the old file left whole whenever it cannot be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafile.h"
#include "host/common_win32.h"
#include "host/file.h"
#include "host/temp_file.h"
#include "support/file_fixture.h"
#include "support/other_process.h"

namespace host {
namespace {

class Win32TempFileTest : public FileFixture {
 protected:
  // Copies USERS.DAT into a TempFile for USERS.DBK; the source is closed.
  int CopyUsers(TempFile& copy) {
    const int source = Open(PathOf("USERS.DAT").c_str(), kOpenReadShared);
    if (source < 0 || copy.Create(PathOf("USERS.DBK").c_str(), source) != 0) {
      return -1;
    }
    long got;
    while ((got = copy.CopyStep(source)) > 0) {
    }
    Close(source);
    return static_cast<int>(got);
  }
};

TEST_F(Win32TempFileTest, KeepReplacesTheOldFileAndLeavesNothingBeside) {
  const std::string users(3 * 694, 'u');
  Make("USERS.DAT", users);
  Make("USERS.DBK", "an old backup");
  // What a killed run left: removed. A directory of that name: kept.
  Make(".morven-USERS.DBK-a1B2c3", "part copy");
  Make(".morven-users.dbk-Zz9Yy8", "part copy");
  Make(".morven-USERS.DBK-keep00/X", "");
  TempFile copy;
  ASSERT_EQ(CopyUsers(copy), 0);
  EXPECT_EQ(copy.Keep(), 0);
  EXPECT_EQ(ReadFile(PathOf("USERS.DBK")), users);
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{".morven-USERS.DBK-keep00", "USERS.DAT",
                                      "USERS.DBK"}));
}

// A USERS.DBK another program holds open cannot be replaced: the old one
// stays as it was and the temporary is removed. One that a live TempFile
// holds is no stale file to sweep.
TEST_F(Win32TempFileTest, HeldTargetStaysAndTheTemporaryGoes) {
  Make("USERS.DAT", "abc");
  Make("USERS.DBK", "an old backup");
  {
    OtherProcess holder(Holds(PathOf("USERS.DBK"), kOpenUpdate));
    ASSERT_EQ(holder.result(), '1');
    TempFile copy;
    ASSERT_EQ(CopyUsers(copy), 0);
    TempFile other;
    ASSERT_EQ(CopyUsers(other), 0);  // sweeps, but copy's file is live
    EXPECT_EQ(ListDir(dir_.path()).size(), 4u);
    EXPECT_EQ(copy.Keep(), -1);
    other.Discard();
  }
  EXPECT_EQ(ReadFile(PathOf("USERS.DBK")), "an old backup");
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{"USERS.DAT", "USERS.DBK"}));
}

// A copy keeps the hidden, system and read-only attributes its original had
// (and no other), and a read-only copy gives way to the next one.
TEST_F(Win32TempFileTest, TheCopyKeepsTheOriginalsAttributes) {
  constexpr DWORD kKept =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
  const std::wstring users = Widen(PathOf("USERS.DAT"));
  const std::wstring backup = Widen(PathOf("USERS.DBK"));
  Make("USERS.DAT", "abc");
  for (const DWORD attributes :
       {DWORD{0}, DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
        DWORD{FILE_ATTRIBUTE_READONLY}, kKept,
        DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE}}) {
    SCOPED_TRACE(attributes);
    ASSERT_NE(SetFileAttributesW(users.c_str(), attributes == 0
                                                    ? FILE_ATTRIBUTE_NORMAL
                                                    : attributes),
              0);
    for (int copies = 0; copies < 2; ++copies) {
      TempFile copy;
      ASSERT_EQ(CopyUsers(copy), 0);
      ASSERT_EQ(copy.Keep(), 0);
      const DWORD got = GetFileAttributesW(backup.c_str());
      ASSERT_NE(got, INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(got & kKept, attributes & kKept);
    }
    EXPECT_EQ(ReadFile(PathOf("USERS.DBK")), "abc");
  }
  SetFileAttributesW(users.c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32TempFileTest, AnUnkeptCopyIsRemoved) {
  Make("USERS.DAT", "abc");
  {
    TempFile copy;
    ASSERT_EQ(CopyUsers(copy), 0);
  }
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"USERS.DAT"});
  TempFile nothing;
  EXPECT_EQ(nothing.CopyStep(0), -1);
  EXPECT_EQ(nothing.Keep(), -1);
}

}  // namespace
}  // namespace host
