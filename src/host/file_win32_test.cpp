// The Win32 body of the file services, under Windows' own share modes: run
// here under Wine, whose server enforces them between processes as Windows
// does.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

#include "datafile.h"
#include "host/file.h"
#include "support/file_fixture.h"
#include "support/other_process.h"

namespace host {
namespace {

class Win32FileTest : public FileFixture {};

constexpr int kModes[] = {kOpenConfig,          kOpenUpdate,
                          kOpenReadShared,      kOpenAppendShared,
                          kOpenAppendExclusive, kOpenRewriteShared};

// Of every pair of the six modes, one held by another process and one asked
// for here, only two shared readers that deny writing meet; every other
// pair is refused with EACCES (ERROR_SHARING_VIOLATION).
TEST_F(Win32FileTest, SharingTableAcrossTwoProcesses) {
  const std::string path = Make("USERS.DAT", "abc");
  for (const int held : kModes) {
    OtherProcess holder(Holds(path, held));
    ASSERT_EQ(holder.result(), '1') << std::hex << held;
    for (const int asked : kModes) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << "held " << held << " asked " << asked);
      const bool shared = held == kOpenReadShared && asked == kOpenReadShared;
      const int handle = Open(path.c_str(), asked, kPermissionWrite);
      EXPECT_EQ(handle >= 0, shared);
      if (handle >= 0) {
        EXPECT_EQ(Close(handle), 0);
      } else {
        EXPECT_EQ(LastError(), EACCES);
      }
    }
  }
  // Once the holder has gone, each mode opens again.
  for (const int asked : kModes) {
    const int handle = Open(path.c_str(), asked);
    EXPECT_GE(handle, 0) << std::hex << asked;
    Close(handle);
  }
}

// A board under an emulator opens host files as fopen() does, sharing
// everything: an open with no sharing bits here. Windows' share modes meet
// such an open of another process both ways, so no lease is needed: while
// it holds the file for reading only the modes that let others read and do
// not deny reading (the shared reader, the shared writers) get in, while it
// holds the file for writing none does; and while we hold each mode, its
// open gets in or not the same way.
TEST_F(Win32FileTest, EmulatorsPlainOpensMeetOurShareModesBothWays) {
  const std::string path = Make("USERS.DAT", "abc");
  struct Case {
    int plain;
    const char* admitted;  // per mode of kModes: '1' the two stand together
  };
  const Case cases[] = {
      {kAccessRead | kAccessBinary, "001101"},
      {kAccessReadWrite | kAccessBinary, "000000"},
  };
  for (const Case& c : cases) {
    for (std::size_t m = 0; m < std::size(kModes); ++m) {
      SCOPED_TRACE(testing::Message() << std::hex << "plain " << c.plain
                                      << ", ours " << kModes[m]);
      const bool together = c.admitted[m] == '1';
      {
        OtherProcess board(Holds(path, c.plain));
        ASSERT_EQ(board.result(), '1');
        const int ours = Open(path.c_str(), kModes[m], kPermissionWrite);
        EXPECT_EQ(ours >= 0, together) << "ours second";
        if (ours >= 0) {
          EXPECT_EQ(Close(ours), 0);
        }
      }
      const int ours = Open(path.c_str(), kModes[m], kPermissionWrite);
      ASSERT_GE(ours, 0);
      OtherProcess board(Holds(path, c.plain));
      EXPECT_EQ(board.result(), together ? '1' : '0') << "board second";
      board.Release();
      EXPECT_EQ(Close(ours), 0);
    }
  }
}

// A dry run's deny-none read stands beside every open that lets readers
// in (the shared reader, the shared writers, an emulator's plain writer),
// both ways; an open that denies reading refuses it and is refused by it.
TEST_F(Win32FileTest, DenyNoneReaderStandsBesideOpensThatLetReadersIn) {
  const std::string path = Make("USERS.DAT", "abc");
  const char admitted[] = "001101";  // per mode of kModes
  for (std::size_t m = 0; m < std::size(kModes); ++m) {
    SCOPED_TRACE(testing::Message() << std::hex << "theirs " << kModes[m]);
    const bool together = admitted[m] == '1';
    {
      OtherProcess holder(Holds(path, kModes[m]));
      ASSERT_EQ(holder.result(), '1');
      const int ours = Open(path.c_str(), kOpenReadDenyNone);
      EXPECT_EQ(ours >= 0, together) << "ours second";
      if (ours >= 0) {
        EXPECT_EQ(Close(ours), 0);
      }
    }
    const int ours = Open(path.c_str(), kOpenReadDenyNone);
    ASSERT_GE(ours, 0);
    OtherProcess holder(Holds(path, kModes[m]));
    EXPECT_EQ(holder.result(), together ? '1' : '0') << "theirs second";
    holder.Release();
    EXPECT_EQ(Close(ours), 0);
  }
  const int ours = Open(path.c_str(), kOpenReadDenyNone);
  ASSERT_GE(ours, 0);
  OtherProcess board(Holds(path, kAccessReadWrite | kAccessBinary));
  EXPECT_EQ(board.result(), '1');
  board.Release();
  EXPECT_EQ(Close(ours), 0);
}

TEST_F(Win32FileTest, FailuresGiveTheLayersErrnoValues) {
  EXPECT_EQ(Open(PathOf("NONE.DAT").c_str(), kOpenReadShared), -1);
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_EQ(Open(PathOf("NO/NONE.DAT").c_str(), kOpenReadShared), -1);
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_EQ(Open(dir_.path().c_str(), kOpenReadShared), -1);
  EXPECT_EQ(LastError(), EACCES);
  EXPECT_EQ(Open(PathOf("X.DAT").c_str(), kAccessBinary), -1);
  EXPECT_EQ(LastError(), EINVAL);
  // A device name is no board file, wherever it is asked for.
  for (const std::string& device : {std::string("NUL"), PathOf("NUL")}) {
    EXPECT_EQ(Open(device.c_str(), kOpenAppendShared, kPermissionWrite), -1)
        << device;
    EXPECT_EQ(LastError(), EACCES) << device;
  }
  const int reader = Open(Make("R.DAT", "abc").c_str(), kOpenReadShared);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(Write(reader, "x", 1), -1);
  EXPECT_EQ(LastError(), EBADF);
  EXPECT_EQ(Chsize(reader, 0), -1);
  EXPECT_EQ(Close(reader), 0);
  EXPECT_EQ(Close(reader), -1);
  EXPECT_EQ(LastError(), EBADF);
  char c;
  EXPECT_EQ(Read(reader, &c, 1), -1);
}

// A directory that is not there, or a drive that is not, is said as such.
TEST_F(Win32FileTest, MissingDirectoriesAndDrivesAreNamed) {
  const std::string path = Make("USERS.DAT", "abc");
  EXPECT_EQ(MissingDirectory(path.c_str()).error, 0);
  EXPECT_EQ(MissingDirectory(PathOf("NONE.DAT").c_str()).error, 0);
  const DirectoryTrouble none = MissingDirectory(PathOf("NO/NONE.DAT").c_str());
  EXPECT_EQ(none.error, ENOENT);
  EXPECT_FALSE(none.drive);
  EXPECT_EQ(MissingDirectory((path + "\\X.DAT").c_str()).error, ENOTDIR);
  // A drive letter that names no drive; Q: as a board's drive is unlikely.
  if (GetLogicalDrives() & (1u << ('Q' - 'A'))) GTEST_SKIP() << "Q: is there";
  const DirectoryTrouble drive = MissingDirectory("Q:\\BBS\\DATA\\USERS.DAT");
  EXPECT_EQ(drive.error, ENOENT);
  EXPECT_TRUE(drive.drive);
  EXPECT_EQ(drive.name, "Q:");
}

// The read-only attribute refuses every open that may write by permission
// (EPERM), told from a sharing violation (EACCES), and lets readers in.
TEST_F(Win32FileTest, ReadOnlyAttributeIsARefusalNotAConflict) {
  const std::string path = Make("USERS.DAT", "abc");
  const std::wstring wide(path.begin(), path.end());
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  const int writer = Open(path.c_str(), kOpenUpdate);
  if (writer >= 0) {
    // Wine run by the superuser writes a file whatever its attribute.
    Close(writer);
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "the read-only attribute does not refuse this user";
  }
  for (const int access :
       {kOpenUpdate, kOpenAppendShared, kOpenRewriteShared}) {
    EXPECT_EQ(Open(path.c_str(), access), -1) << access;
    EXPECT_EQ(LastError(), EPERM) << access;
  }
  const int reader = Open(path.c_str(), kOpenReadShared);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(Open(path.c_str(), kOpenConfig), -1);
  EXPECT_EQ(LastError(), EACCES);
  EXPECT_EQ(Close(reader), 0);
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));
}

TEST_F(Win32FileTest, AppendPositionAndLength) {
  const std::string path = Make("MORVEN.LOG", "old");
  const int log = Open(path.c_str(), kOpenAppendShared, kPermissionWrite);
  ASSERT_GE(log, 0);
  EXPECT_EQ(Lseek(log, 0, 0), 0);
  EXPECT_EQ(Write(log, "new", 3), 3);  // at the end all the same
  EXPECT_EQ(Tell(log), 6);
  EXPECT_EQ(Filelength(log), 6);
  EXPECT_EQ(Eof(log), 1);
  EXPECT_EQ(Lseek(log, -4, 2), 2);
  EXPECT_EQ(Eof(log), 0);
  EXPECT_EQ(Chsize(log, 4), 0);  // cut, the position kept
  EXPECT_EQ(Tell(log), 2);
  EXPECT_EQ(Lseek(log, -1, 0), -1);
  EXPECT_EQ(LastError(), EINVAL);
  EXPECT_EQ(Close(log), 0);
  EXPECT_EQ(ReadFile(path), "oldn");
}

// Without the writable permission a new file is made read-only, as DOS
// makes it; the handle that made it may still write.
TEST_F(Win32FileTest, PermissionDecidesWhetherANewFileIsReadOnly) {
  for (const bool writable : {true, false}) {
    const std::string path = PathOf(writable ? "W.DAT" : "R.DAT");
    const int handle =
        Open(path.c_str(), kOpenAppendShared, writable ? kPermissionWrite : 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(Write(handle, "ab", 2), 2);
    EXPECT_EQ(Close(handle), 0);
    EXPECT_EQ(ReadFile(path), "ab");
    const auto perms = std::filesystem::status(path).permissions();
    EXPECT_EQ((perms & std::filesystem::perms::owner_write) !=
                  std::filesystem::perms::none,
              writable);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

}  // namespace
}  // namespace host
