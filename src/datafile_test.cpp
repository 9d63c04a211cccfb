#include "datafile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/file.h"
#include "host/process.h"
#include "host/testing.h"
#include "screen/console.h"
#include "support/fake_clock.h"
#include "support/fifo.h"
#include "support/file_fixture.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

// A fake clock that closes a handle held elsewhere at its nth pause, as a
// board that lets go of a file part-way through the window, and notes the
// notice on the screen at each pause.
class ReleasingClock : public FakeClock {
 public:
  ReleasingClock(long at_pause, int handle, long seconds_per_pause = 1)
      : FakeClock(seconds_per_pause), at_(at_pause), handle_(handle) {}
  void Pause() override {
    notices_.push_back(host::Notice());
    FakeClock::Pause();
    if (pauses() == at_) host::Close(handle_);
  }
  const std::vector<std::string>& notices() const { return notices_; }

 private:
  long at_;
  int handle_;
  std::vector<std::string> notices_;
};

class DataFileTest : public FileFixture {
 protected:
  // Whether somebody else could have the file to itself right now.
  static bool IsFree(const std::string& path) {
    const int h = host::Open(path.c_str(), kOpenUpdate);
    if (h < 0) return false;
    host::Close(h);
    return true;
  }
};

TEST_F(DataFileTest, NewObjectHoldsNoFile) {
  DataFile file;
  char buffer[4];
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(file.Close(), -1);
  EXPECT_EQ(file.Read(buffer, sizeof buffer), -1);
  EXPECT_EQ(file.Write("x", 1), -1);
  EXPECT_EQ(file.Seek(0, 0), -1);
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_EQ(file.Filelength(), -1);
  EXPECT_EQ(file.Readc(), -1);
  EXPECT_EQ(file.handle, -1);
}

TEST_F(DataFileTest, OpenAndCloseKeepTheHandle) {
  const std::string path = Make("USERS.DAT", "abc");
  DataFile file;
  const int h = file.OpenFile(path.c_str(), kOpenUpdate);
  ASSERT_GE(h, 0);
  EXPECT_EQ(file.handle, h);
  EXPECT_EQ(clock_.pauses(), 0);
  EXPECT_FALSE(IsFree(path));
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.handle, -1);
  EXPECT_TRUE(IsFree(path));
  EXPECT_EQ(file.Close(), -1);
}

TEST_F(DataFileTest, FailedCloseKeepsTheHandle) {
  const std::string path = Make("USERS.DAT", "abc");
  DataFile file;
  const int h = file.OpenFile(path.c_str(), kOpenReadShared);
  ASSERT_GE(h, 0);
  ASSERT_EQ(host::Close(h), 0);  // closed behind the object's back
  EXPECT_EQ(file.Close(), -1);
  EXPECT_EQ(file.handle, h);
}

TEST_F(DataFileTest, CreatesWithThePermission) {
  const std::string path = PathOf("MORVEN.LOG");
  DataFile file;
  ASSERT_GE(file.OpenFile(path.c_str(), kOpenAppendShared, kPermissionWritable),
            0);
  EXPECT_EQ(file.Write("line", 4), 4);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFile(path), "line");
  const auto perms = std::filesystem::status(path).permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_write,
            std::filesystem::perms::none);
}

// The window is measured in whole seconds and ends only once more than ten
// have passed: the attempt at exactly ten seconds is still made.
TEST_F(DataFileTest, MissingFileIsRetriedUntilMoreThanTenSeconds) {
  struct Case {
    long seconds_per_pause;
    long pauses;
  };
  for (const Case& c : {Case{1, 11}, Case{2, 6}, Case{5, 3}, Case{10, 2},
                        Case{11, 1}, Case{60, 1}}) {
    SCOPED_TRACE(c.seconds_per_pause);
    FakeClock clock(c.seconds_per_pause);
    host::SetClock(&clock);
    DataFile file;
    EXPECT_EQ(file.OpenFile(PathOf("NONE.DAT").c_str(), kOpenReadShared), -1);
    EXPECT_EQ(file.handle, -1);
    EXPECT_EQ(clock.pauses(), c.pauses);
  }
  host::SetClock(&clock_);
  EXPECT_FALSE(std::filesystem::exists(PathOf("NONE.DAT")));
}

// A FIFO in a board file's place fails every attempt at once, as a missing
// file does, and never holds the open: the window ends as for any failure.
TEST_F(DataFileTest, FifoIsRefusedThroughTheWholeWindow) {
  if (!FifosExist()) GTEST_SKIP() << "no FIFOs on this host";
  const std::string path = PathOf("USERS.DAT");
  ASSERT_TRUE(MakeFifo(path));
  for (int access :
       {kOpenConfig, kOpenUpdate, kOpenReadShared, kOpenAppendShared}) {
    SCOPED_TRACE(access);
    FakeClock clock;
    host::SetClock(&clock);
    DataFile file;
    EXPECT_EQ(file.OpenFile(path.c_str(), access, kPermissionWritable), -1);
    EXPECT_EQ(clock.pauses(), 11);
  }
  host::SetClock(&clock_);
}

// A signal that asks the run to stop ends the window at once; an open that
// succeeds at its first attempt is not held back by it.
TEST_F(DataFileTest, StopSignalEndsTheWindowAtOnce) {
  host::SetInterruptSignal(SIGINT);
  DataFile file;
  EXPECT_EQ(file.OpenFile(PathOf("NONE.DAT").c_str(), kOpenReadShared), -1);
  EXPECT_EQ(clock_.pauses(), 0);
  const std::string path = Make("USERS.DAT", "x");
  EXPECT_GE(file.OpenFile(path.c_str(), kOpenUpdate), 0);
  EXPECT_EQ(file.Close(), 0);
  host::SetInterruptSignal(0);
}

// A holder that lets go is waited for; the open that then succeeds is kept
// even when it comes after the ten seconds.
TEST_F(DataFileTest, HeldFileIsTakenWhenLetGoWithinTheWindow) {
  struct Case {
    long release_at_pause;
    bool taken;
  };
  const std::string path = Make("USERS.DAT", "abc");
  for (const Case& c : {Case{1, true}, Case{5, true}, Case{10, true},
                        Case{11, true}, Case{12, false}}) {
    SCOPED_TRACE(c.release_at_pause);
    const int holder = host::Open(path.c_str(), kOpenUpdate);
    ASSERT_GE(holder, 0);
    ReleasingClock clock(c.release_at_pause, holder);
    host::SetClock(&clock);
    DataFile file;
    const int h = file.OpenFile(path.c_str(), kOpenUpdate);
    EXPECT_EQ(file.handle, h);
    if (c.taken) {
      EXPECT_GE(h, 0);
      EXPECT_EQ(clock.pauses(), c.release_at_pause);
      EXPECT_EQ(clock.Seconds(), c.release_at_pause);
      EXPECT_EQ(file.Close(), 0);
    } else {
      EXPECT_EQ(h, -1);
      EXPECT_EQ(clock.pauses(), 11);
      EXPECT_EQ(host::Close(holder), 0);
    }
    host::SetClock(&clock_);
  }
}

// A wait that has lasted a second is said on the screen, naming the file
// and its host path and why it waits; the line goes when the wait ends,
// whichever way. A wait that takes no time says nothing.
TEST_F(DataFileTest, WaitOfASecondIsSaidUntilItEnds) {
  const std::string path = Make("USERS.DAT", "abc");
  const std::string missing = PathOf("NONE.DAT");
  // The host path in the host's own separators.
  const auto host = [](const std::string& file) {
    return std::filesystem::path(file).make_preferred().string();
  };
  // A host path that is the path itself is said once.
  const std::string held = "Waiting for " + path + ", held by another program" +
                           (host(path) == path ? "" : ": " + host(path));
  const std::string absent =
      "Waiting for " + missing + ", not found yet" +
      (host(missing) == missing ? "" : ": " + host(missing));
  const struct {
    const char* name;
    const std::string& file;
    long seconds_per_pause;
    long release_at_pause;
    std::vector<std::string> notices;  // at each pause
  } cases[] = {
      {"held, let go", path, 1, 3, {"", held, held}},
      {"held, no time passing", path, 0, 4, {"", "", "", ""}},
      {"missing", missing, 5, 0, {"", absent, absent}},
  };
  host::ResetScreen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int holder = host::Open(path.c_str(), kOpenUpdate);
    ASSERT_GE(holder, 0);
    ReleasingClock clock(c.release_at_pause, holder, c.seconds_per_pause);
    host::SetClock(&clock);
    DataFile file;
    const int h = file.OpenFile(c.file.c_str(), kOpenUpdate);
    EXPECT_EQ(h >= 0, &c.file == &path);
    EXPECT_EQ(clock.notices(), c.notices);
    EXPECT_EQ(host::Notice(), "");
    file.Close();
    host::Close(holder);
    host::SetClock(&clock_);
  }
  host::ResetScreen();
}

TEST_F(DataFileTest, OpenOverAnOpenFileClosesItFirst) {
  const std::string first = Make("FIRST.DAT", "1");
  const std::string second = Make("SECOND.DAT", "2");
  DataFile file;
  ASSERT_GE(file.OpenFile(first.c_str(), kOpenUpdate), 0);
  EXPECT_GE(file.OpenFile(second.c_str(), kOpenUpdate), 0);
  EXPECT_TRUE(IsFree(first));
  EXPECT_EQ(file.Readc(), '2');

  EXPECT_EQ(file.OpenFile(PathOf("NONE.DAT").c_str(), kOpenUpdate), -1);
  EXPECT_EQ(file.handle, -1);
  EXPECT_TRUE(IsFree(second));
}

// An object may open the very file it holds deny-all: the old handle is
// closed before the first attempt.
TEST_F(DataFileTest, ReopeningTheHeldFileDoesNotWaitForItself) {
  const std::string path = Make("USERS.DAT", "abc");
  DataFile file;
  ASSERT_GE(file.OpenFile(path.c_str(), kOpenUpdate), 0);
  EXPECT_GE(file.OpenFile(path.c_str(), kOpenUpdate), 0);
  EXPECT_EQ(clock_.pauses(), 0);
  EXPECT_EQ(file.Close(), 0);
}

TEST_F(DataFileTest, ReadcGivesBytesAsUnsignedAndMinusOneAtTheEnd) {
  const std::string path = Make("A.DAT", std::string("\xFF\x00\x7F", 3));
  DataFile file;
  ASSERT_GE(file.OpenFile(path.c_str(), kOpenReadShared), 0);
  EXPECT_EQ(file.Readc(), 255);
  EXPECT_EQ(file.Readc(), 0);
  EXPECT_EQ(file.Readc(), 127);
  EXPECT_EQ(file.Readc(), -1);
  EXPECT_EQ(file.Close(), 0);
}

// A missing byte enters the arithmetic as -1.
TEST_F(DataFileTest, IntegersReadLittleEndianInTheirWidth) {
  struct Case {
    std::string bytes;
    int rint;
    long rlongint;
  };
  const Case cases[] = {
      {std::string("\x34\x12\x00\x00", 4), 0x1234, 0x1234},
      {"\x78\x56\x34\x12", 0x5678, 0x12345678},
      {"\xFF\xFF\xFF\x7F", -1, 0x7FFFFFFF},
      {std::string("\x00\x80\x00\x80", 4), -32768, -2147450880},
      {"\x34", 0x34 - 256, 0x34 - 256},
      {"", -257, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const std::string path = Make("INT.DAT", c.bytes);
    DataFile file;
    ASSERT_GE(file.OpenFile(path.c_str(), kOpenReadShared), 0);
    EXPECT_EQ(file.Rint(), c.rint);
    file.Seek(0, 0);
    EXPECT_EQ(file.Rlongint(), c.rlongint);
    EXPECT_EQ(file.Close(), 0);
  }
}

TEST_F(DataFileTest, IntegersWrittenLowByteFirst) {
  // Wider than 32 bits where the host's long is: only 32 of them are
  // written.
  struct Case {
    bool wide;
    long long value;
    std::string bytes;
  };
  const Case cases[] = {
      {false, 0x1234, "\x34\x12"},    {false, -1, "\xFF\xFF"},
      {false, 0x12345, "\x45\x23"},   {true, 0x12345678, "\x78\x56\x34\x12"},
      {true, -2, "\xFE\xFF\xFF\xFF"}, {true, 0x123456789AL, "\x9A\x78\x56\x34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string path = Make("INT.DAT", "");
    DataFile file;
    ASSERT_GE(file.OpenFile(path.c_str(), kOpenRewriteShared), 0);
    if (c.wide) {
      file.Wrlongint(static_cast<long>(c.value));
    } else {
      file.Wrint(static_cast<int>(c.value));
    }
    file.Writec(0xFF);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadFile(path), c.bytes + "\xFF");
  }
}

TEST_F(DataFileTest, AppendAddsAtTheEndEvenAfterASeek) {
  const std::string path = Make("MORVEN.LOG", "old");
  DataFile file;
  ASSERT_GE(file.OpenFile(path.c_str(), kOpenAppendShared, kPermissionWritable),
            0);
  file.Seek(0, 0);
  EXPECT_EQ(file.Write("A", 1), 1);
  file.Seek(1, 0);
  EXPECT_EQ(file.Writes("%s%c%c", "B", 13, 10), 3);
  file.Seek(0, 0);
  file.Writec('C');
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFile(path), "oldAB\r\nC");
}

// An append goes in whole or not at all: one the disk cuts short is undone,
// so the file keeps its whole records and the next append starts after them.
TEST_F(DataFileTest, AppendIsWholeOrNothing) {
  if (!FileSizeLimit::Available()) GTEST_SKIP() << "no file size limit here";
  const std::string path = Make("SHORTMSG.DAT", "0123456789");
  DataFile file;
  ASSERT_GE(file.OpenFile(path.c_str(), kOpenAppendShared, kPermissionWritable),
            0);
  {
    FileSizeLimit disk(16);
    EXPECT_EQ(file.Append("abcde", 5), 5);   // fits: 15 bytes
    EXPECT_EQ(file.Append("fghij", 5), -1);  // 1 byte would fit
    EXPECT_EQ(file.Append("k", 1), 1);       // the 16th byte
    EXPECT_EQ(file.Append("l", 1), -1);      // none fits
  }
  EXPECT_EQ(file.Filelength(), 16);
  EXPECT_EQ(file.Append("mn", 2), 2);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFile(path), "0123456789abcdekmn");

  // Chsize cuts and extends with zero bytes, the position left alone.
  ASSERT_GE(file.OpenFile(path.c_str(), kOpenRewriteShared), 0);
  file.Seek(3, 0);
  EXPECT_EQ(file.Chsize(5), 0);
  EXPECT_EQ(file.Chsize(7), 0);
  EXPECT_EQ(file.Tell(), 3);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFile(path), std::string("01234\0\0", 7));
  EXPECT_EQ(file.Chsize(0), -1);  // a closed object
}

// The correction pass reads a record, steps back over it and writes it over
// itself, which leaves the position at the next record.
TEST_F(DataFileTest, RecordIsRewrittenInPlace) {
  constexpr long kRecord = 694;
  const std::string path =
      Make("USERS.DAT", std::string(kRecord, 'a') + std::string(kRecord, 'b'));
  DataFile file;
  ASSERT_GE(file.OpenFile(path.c_str(), kOpenUpdate), 0);
  EXPECT_EQ(file.Filelength(), 2 * kRecord);
  std::string record(kRecord, '\0');
  long start = 0;
  for (char fill : {'A', 'B'}) {
    ASSERT_EQ(file.Read(record.data(), kRecord), kRecord);
    EXPECT_EQ(file.Seek(-kRecord, 1), start);
    record.assign(kRecord, fill);
    EXPECT_EQ(file.Write(record.data(), kRecord), kRecord);
    start += kRecord;
  }
  EXPECT_EQ(file.Tell(), 2 * kRecord);
  EXPECT_EQ(file.Filelength(), 2 * kRecord);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFile(path),
            std::string(kRecord, 'A') + std::string(kRecord, 'B'));
}

// The pass reads on through the file in blocks and writes a changed record
// at its own place, which leaves the position where the reading goes on.
TEST_F(DataFileTest, WriteAtLeavesThePositionWhereItWas) {
  const std::string path = Make("USERS.DAT", "0123456789");
  DataFile file;
  ASSERT_GE(file.OpenFile(path.c_str(), kOpenUpdate), 0);
  char block[3];
  ASSERT_EQ(file.Read(block, 3), 3);
  EXPECT_EQ(file.WriteAt("ab", 2, 7), 2);
  EXPECT_EQ(file.Tell(), 3);
  EXPECT_EQ(file.WriteAt("cd", 2, 11), 2);  // past the end: a hole of one byte
  EXPECT_EQ(file.WriteAt("z", 1, -1), -1);
  EXPECT_EQ(file.Read(block, 3), 3);
  EXPECT_EQ(std::string(block, 3), "345");
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFile(path), std::string("0123456ab9\0cd", 13));

  EXPECT_EQ(file.WriteAt("z", 1, 0), -1);  // no file held
  ASSERT_GE(file.OpenFile(path.c_str(), kOpenReadShared), 0);
  EXPECT_EQ(file.WriteAt("z", 1, 0), -1);  // opened for reading
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFile(path), std::string("0123456ab9\0cd", 13));
}

TEST_F(DataFileTest, WritesFormatsAndCutsAt499) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"", ""},
      {"x", "x"},
      {std::string(499, 'w'), std::string(499, 'w')},
      {std::string(500, 'w'), std::string(499, 'w')},
      {std::string(5000, 'w'), std::string(499, 'w')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const std::string path = Make("OUT.TXT", "");
    DataFile file;
    ASSERT_GE(file.OpenFile(path.c_str(), kOpenRewriteShared), 0);
    EXPECT_EQ(file.Writes("%s", c.text.c_str()),
              static_cast<int>(c.written.size()));
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadFile(path), c.written);
  }
}

TEST_F(DataFileTest, WritesTakesTheConversionsOfTheLog) {
  const std::string path = Make("MORVEN.LOG", "");
  DataFile file;
  ASSERT_GE(file.OpenFile(path.c_str(), kOpenAppendShared, kPermissionWritable),
            0);
  file.Writes("%c%c-- %02d/%02d/%d %s #%ld%c%c", 13, 10, 7, 4, 2026, "ok",
              70000L, 13, 10);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFile(path), "\r\n-- 07/04/2026 ok #70000\r\n");
}

TEST_F(DataFileTest, Convertint) {
  for (int value : {0, 1, -1, 0x1234, -32768}) {
    EXPECT_EQ(DataFile::Convertint(value), value);
  }
  struct Case {
    long long value;
    long result;
  };
  for (const Case& c :
       {Case{0x12345678L, 0x7E7E7E78L}, Case{1, 0x01010101L}, Case{-1, -1},
        Case{0x80, -2139062144L}, Case{0x100000001L, 0x01010101L}}) {
    EXPECT_EQ(DataFile::Convertint(static_cast<long>(c.value)), c.result)
        << std::hex << c.value;
  }
}

// On the host's own clock, moved on a second at each pause: a missing file
// is given up only after more than ten of its seconds, ten pauses or more (a
// clock that counted in anything but seconds would end it sooner). The one
// wait of the window in real time is the end-to-end
// DatabaseHeldShutIs105AfterOneWindow.
TEST(DataFileRealClockTest, MissingFileFailsOnlyAfterTenSeconds) {
  TempDir dir;
  const std::string path = dir.path() + "/NONE.DAT";
  RealClockAhead clock;
  host::SetClock(&clock);
  const long start = clock.Seconds();
  DataFile file;
  EXPECT_EQ(file.OpenFile(path.c_str(), kOpenReadShared), -1);
  const long elapsed = clock.Seconds() - start;
  host::SetClock(nullptr);
  EXPECT_GE(elapsed, 10);
  EXPECT_GE(clock.pauses(), 10);
  EXPECT_EQ(file.handle, -1);
}

}  // namespace
