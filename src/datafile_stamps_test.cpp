/*
 * Runs the file-ID header, the file-name stamp and the checksum trailer of DataFile on real files,
 * and compares results, file positions and the bytes left on disk. The stamp tests work through
 * one open file: write, seek back to the start, check, close, then read the file whole. The
 * checksum operations open and close their file by path themselves, so those tests pass a path and
 * expect `handle` to end at -1. Counting the pauses of the fake clock shows which opens succeeded
 * at once and which waited out the retry window.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "datafile.h"
#include "host/clock.h"
#include "host/file.h"
#include "host/testing.h"
#include "support/fake_clock.h"
#include "support/file_fixture.h"
#include "support/other_process.h"

namespace {

// The explicit size keeps NULs inside a literal, where a plain conversion from `const char*` would
// end at the first one. It must count the bytes exactly: "\r\nTG3\0\r\n\x1A" is 2 + 3 + 1 + 2 + 1
// = 9.
std::string Bytes(const char* text, std::size_t size) { return {text, size}; }

// Holds the one file a stamp test works on. Each pass of a test's loop pairs OpenOn() with
// TearDownFile(), as a DataFile does not close itself when destroyed.
class StampTest : public FileFixture {
 protected:
  // Opens `bytes` as a file for reading and writing at its start.
  void OpenOn(const std::string& bytes) {
    path_ = Make("STAMPED.DAT", bytes);
    // This mode neither creates nor appends: Make() has to come first, and writing starts at byte
    // 0. Being read/write, it lets one open serve both the writing and the check.
    ASSERT_GE(file_.OpenFile(path_.c_str(), kOpenRewriteShared), 0);
  }
  // Close() gives -1 on a closed object, so this also fails if a stamp call lost the handle.
  void TearDownFile() { EXPECT_EQ(file_.Close(), 0); }

  DataFile file_;
  std::string path_;
};

TEST_F(StampTest, FileIdHeaderBytes) {
  struct Case {
    const char* id;
    std::string header;
  };
  // The header adds six bytes to the text: CR LF, the NUL, CR LF and Ctrl-Z. "TG3" thus takes 9
  // bytes and the empty text 6.
  const Case cases[] = {
      {"TG3", Bytes("\r\nTG3\0\r\n\x1A", 9)},
      {"", Bytes("\r\n\0\r\n\x1A", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    OpenOn("");
    file_.WriteFileID(c.id);
    EXPECT_EQ(file_.Tell(), static_cast<long>(c.header.size()));
    // CheckFileID() reads from the current position, which the write left at the end.
    file_.Seek(0, 0);
    EXPECT_EQ(file_.CheckFileID(c.id), 1);
    EXPECT_EQ(file_.Tell(), static_cast<long>(c.header.size()));
    TearDownFile();
    EXPECT_EQ(ReadFile(path_), c.header);
  }
}

// Only the text and its NUL are compared, with case; a mismatch stops just
// after the byte that differed.
TEST_F(StampTest, CheckFileIdComparesTheTextExactly) {
  struct Case {
    std::string stored;
    const char* id;
    int result;
    long position;
  };
  // The two bytes before the text and the three after its NUL are read but not compared, so
  // "xxTG3\0xyz" passes. With "TG" against a stored "TG3", the '3' meets the expected NUL and the
  // position is 2 + 3 = 5. At the end of the file a read gives -1, taken as 0xFF, and moves
  // nothing: "\r\nTG" fails at position 4.
  const Case cases[] = {
      {Bytes("\r\nTG3\0\r\n\x1A", 9), "TG3", 1, 9},
      {Bytes("xxTG3\0xyz", 9), "TG3", 1, 9},
      {Bytes("\r\nTG3\0\r\n\x1A", 9), "tg3", 0, 3},
      {Bytes("\r\nTG3\0\r\n\x1A", 9), "TG", 0, 5},
      {Bytes("\r\nTG\0\r\n\x1A", 8), "TG3", 0, 5},
      {Bytes("\r\n\0\r\n\x1A", 6), "", 1, 6},
      {Bytes("\r\nX\0\r\n\x1A", 7), "", 0, 3},
      {Bytes("\r\nTG", 4), "TG", 0, 4},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.stored)
                                    << " for \"" << c.id << '"');
    OpenOn(c.stored);
    EXPECT_EQ(file_.CheckFileID(c.id), c.result);
    EXPECT_EQ(file_.Tell(), c.position);
    TearDownFile();
  }
}

TEST_F(StampTest, GetFilenameTakesWhatFollowsTheLastBackslash) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Only a backslash separates, so '/' and a drive's colon stay in the name, and only a to z are
  // raised, so \xE9 stays. "abcdefgh.dat" fills the 12 characters exactly; "shortmessage.dat" has
  // 16 and loses its extension.
  const Case cases[] = {
      {"C:\\TG\\DATA\\users.dat", "USERS.DAT"},
      {"users.Dat", "USERS.DAT"},
      {"C:\\TG\\", ""},
      {"", ""},
      {"c:/users.dat", "C:/USERS.DAT"},
      {"d:users.dat", "D:USERS.DAT"},
      {"\\\xE9t\xE9-1.dat", "\xE9T\xE9-1.DAT"},
      {"C:\\abcdefgh.dat", "ABCDEFGH.DAT"},
      {"C:\\shortmessage.dat", "SHORTMESSAGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char name[16];
    std::memset(name, '#', sizeof name);
    DataFile::GetFilename(c.path, name);
    EXPECT_STREQ(name, c.name);
    // The stamp buffer is 13 bytes: nothing beyond it is touched.
    EXPECT_EQ(std::string(name + 13, 3), "###");
  }
}

TEST_F(StampTest, FileNameStampRoundTrip) {
  struct Case {
    const char* written;
    std::string stamp;
    const char* checked;
    int result;
  };
  // Shorter names are padded with NULs to 13 bytes, since WriteFilename() starts from a zeroed
  // buffer. Both sides go through GetFilename(), so directory, case and anything past 12
  // characters make no difference; "users.da" still fails, its NUL meeting the stored 'T'.
  const Case cases[] = {
      {"C:\\TG\\ABCDEFGH.DAT", Bytes("ABCDEFGH.DAT\0", 13),
       "c:\\tg\\abcdefgh.dat", 1},
      {"users.dat", Bytes("USERS.DAT\0\0\0\0", 13), "C:\\X\\Users.Dat", 1},
      {"users.dat", Bytes("USERS.DAT\0\0\0\0", 13), "users.da", 0},
      {"C:\\TG\\", Bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0", 13), "D:\\", 1},
      {"shortmessage.dat", Bytes("SHORTMESSAGE\0", 13), "SHORTMESSAGE", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    OpenOn("");
    file_.WriteFilename(c.written);
    EXPECT_EQ(file_.Tell(), 13);
    file_.Seek(0, 0);
    EXPECT_EQ(file_.CheckFilename(c.checked), c.result);
    EXPECT_EQ(file_.Tell(), 13);
    TearDownFile();
    EXPECT_EQ(ReadFile(path_), c.stamp);
  }
}

TEST_F(StampTest, CheckFilenameOnStampsNotWrittenHere) {
  struct Case {
    std::string stored;
    const char* path;
    int result;
    long position;
  };
  // All 13 bytes are read before anything is compared, so the position is 13 even on a mismatch.
  // "abcdefghijklm" is itself cut to 12 characters, and its NUL then meets the stored 'M'.
  const Case cases[] = {
      // What follows the NUL is not part of the name.
      {Bytes("A.B\0garbage!!tail", 17), "a.b", 1, 13},
      // Thirteen bytes without a NUL are no name of twelve characters.
      {"ABCDEFGHIJKLMtail", "abcdefghijklm", 0, 13},
      {"ABCDEFGHIJKLMtail", "abcdefghijkl", 0, 13},
      // A stamp cut off by the end of the file.
      {Bytes("A.B\0", 4), "a.b", 0, 4},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stored));
    OpenOn(c.stored);
    EXPECT_EQ(file_.CheckFilename(c.path), c.result);
    EXPECT_EQ(file_.Tell(), c.position);
    TearDownFile();
  }
}

class ChecksumTest : public StampTest {};

TEST_F(ChecksumTest, AttachedTrailersVerify) {
  struct Case {
    std::string data;
    std::string trailer;
  };
  // The sum is kept modulo 256: "ABC" is 65 + 66 + 67 = 198 = 0xC6, 0xFF + 0x02 = 257 leaves 1,
  // and 1000 times 0x80 = 128000 leaves 0.
  const Case cases[] = {
      {"", Bytes("\0\0\0\0", 4)},
      {"ABC", Bytes("\xC6\0\0\0", 4)},
      {"\xFF\x02", Bytes("\x01\0\0\0", 4)},
      {std::string(1000, '\x80'), Bytes("\0\0\0\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data.substr(0, 8)));
    const std::string path = Make("DATA.DAT", c.data);
    DataFile file;
    file.AttachChecksum(path.c_str());
    EXPECT_EQ(file.handle, -1);
    EXPECT_EQ(ReadFile(path), c.data + c.trailer);
    EXPECT_EQ(file.VerifyChecksum(path.c_str()), 1);
    EXPECT_EQ(file.handle, -1);
    // AttachChecksum() opens the file twice, the second time denying all others; no pause means
    // its first open was already closed by then.
    EXPECT_EQ(clock_.pauses(), 0);
  }
}

TEST_F(ChecksumTest, ChangeIsFoundAndReplaceMendsIt) {
  const std::string path = Make("DATA.DAT", "Hello, sysop");
  DataFile file;
  file.AttachChecksum(path.c_str());
  const std::string signed_bytes = ReadFile(path);

  std::string changed = signed_bytes;
  // 'O' is 0x20 less than 'o', so the data now sums to 0x5E while the trailer still says 0x7E.
  changed[4] = 'O';
  Make("DATA.DAT", changed);
  EXPECT_EQ(file.VerifyChecksum(path.c_str()), 0);
  file.ReplaceChecksum(path.c_str());
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(file.VerifyChecksum(path.c_str()), 1);
  const std::string mended = ReadFile(path);
  EXPECT_EQ(mended.size(), signed_bytes.size());
  EXPECT_EQ(mended.substr(0, changed.size() - 4),
            changed.substr(0, changed.size() - 4));
  EXPECT_EQ(mended.substr(mended.size() - 3), Bytes("\0\0\0", 3));

  // A sum of bytes cannot see two changes that cancel out.
  std::string cancelled = mended;
  cancelled[0] = static_cast<char>(cancelled[0] + 1);
  cancelled[1] = static_cast<char>(cancelled[1] - 1);
  Make("DATA.DAT", cancelled);
  EXPECT_EQ(file.VerifyChecksum(path.c_str()), 1);
}

// Only the low byte of the trailer is the checksum; the other three are
// summed with the data.
TEST_F(ChecksumTest, UpperTrailerBytesCountAsData) {
  struct Case {
    std::string bytes;
    int verified;
  };
  // Everything but the stored low byte must add up to it. "ABC" gives 0xC6, and an upper byte of 1
  // makes that 0xC7, a mismatch; "ABB" gives 0xC5, which the same 1 brings to 0xC6.
  const Case cases[] = {
      {Bytes("ABC\xC6\0\0\0", 7), 1},
      {Bytes("ABC\xC6\x01\0\0", 7), 0},
      {Bytes("ABB\xC6\x01\0\0", 7), 1},
      {Bytes("ABC\xC5\0\0\0", 7), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const std::string path = Make("DATA.DAT", c.bytes);
    DataFile file;
    EXPECT_EQ(file.VerifyChecksum(path.c_str()), c.verified);
  }
}

TEST_F(ChecksumTest, FileTooShortForATrailer) {
  // Three bytes is the longest file that cannot hold the 4-byte trailer; ReplaceChecksum() must
  // then write nothing.
  for (const char* bytes : {"", "a", "abc"}) {
    SCOPED_TRACE(bytes);
    const std::string path = Make("DATA.DAT", bytes);
    DataFile file;
    EXPECT_EQ(file.VerifyChecksum(path.c_str()), 0);
    file.ReplaceChecksum(path.c_str());
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_EQ(file.handle, -1);
  }
}

TEST_F(ChecksumTest, MissingFileIsNeitherCreatedNorVerified) {
  const std::string path = PathOf("NONE.DAT");
  DataFile file;
  file.AttachChecksum(path.c_str());
  EXPECT_EQ(file.VerifyChecksum(path.c_str()), 0);
  file.ReplaceChecksum(path.c_str());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(file.handle, -1);
  // Each operation makes one failed open, as AttachChecksum() skips its second when nothing was
  // summed. The window ends only once more than ten seconds have passed, which takes 11 pauses of
  // one second.
  EXPECT_EQ(clock_.pauses(), 3 * 11);
}

// The file the object held is closed by the checksum's own open; the object
// is left holding nothing, never the number of the closed handle.
TEST_F(ChecksumTest, ObjectHoldingAFileEndsHoldingNone) {
  const std::string held = Make("HELD.DAT", "x");
  const std::string data = Make("DATA.DAT", "ABC");
  using Operation = void (*)(DataFile&, const char*);
  const Operation operations[] = {
      [](DataFile& f, const char* p) { f.AttachChecksum(p); },
      [](DataFile& f, const char* p) { f.VerifyChecksum(p); },
      [](DataFile& f, const char* p) { f.ReplaceChecksum(p); },
  };
  for (Operation operation : operations) {
    DataFile file;
    ASSERT_GE(file.OpenFile(held.c_str(), kOpenUpdate), 0);
    operation(file, data.c_str());
    EXPECT_EQ(file.handle, -1);
    // A deny-all open succeeds only if the earlier handle is really closed. host::Open() tries
    // once, where OpenFile() would retry.
    const int again = host::Open(held.c_str(), kOpenUpdate);
    EXPECT_GE(again, 0);
    host::Close(again);
  }
}

// Each operation waits out the window for a file held elsewhere, then gives
// up without touching it. A shared reader lets the sums be read, but not the
// trailer be written.
TEST_F(ChecksumTest, FileHeldByAnotherProcess) {
  // The trailer is already valid, so a verify that gets in returns 1, and an attach that got
  // through would show as four more bytes.
  const std::string original = Bytes("ABC\xC6\0\0\0", 7);
  struct Case {
    int held;
    int operation;  // 0 attach, 1 verify, 2 replace
    int verified;
    long pauses;
  };
  // Under a shared reader, attach sums the data without a pause and then spends its 11 on the
  // append open; replace asks for write access from the start and waits there.
  const Case cases[] = {
      {kOpenUpdate, 0, 0, 11},     {kOpenUpdate, 1, 0, 11},
      {kOpenUpdate, 2, 0, 11},     {kOpenConfig, 1, 0, 11},
      {kOpenReadShared, 0, 0, 11}, {kOpenReadShared, 1, 1, 0},
      {kOpenReadShared, 2, 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.held << " operation " << c.operation);
    const std::string path = Make("DATA.DAT", original);
    OtherProcess holder(Holds(path, c.held));
    ASSERT_EQ(holder.result(), '1');
    // A fresh clock for each case starts the pause count at zero.
    FakeClock clock;
    host::SetClock(&clock);
    DataFile file;
    int verified = 0;
    switch (c.operation) {
      case 0:
        file.AttachChecksum(path.c_str());
        break;
      case 1:
        verified = file.VerifyChecksum(path.c_str());
        break;
      default:
        file.ReplaceChecksum(path.c_str());
    }
    EXPECT_EQ(verified, c.verified);
    EXPECT_EQ(clock.pauses(), c.pauses);
    EXPECT_EQ(file.handle, -1);
    holder.Release();  // Windows lets nobody read a file held deny-all
    EXPECT_EQ(ReadFile(path), original);
    // Put back before `clock` goes out of scope, or the host would keep a pointer to a destroyed
    // object.
    host::SetClock(&clock_);
  }
}

}  // namespace
