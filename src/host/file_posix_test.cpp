/*
 * Exercises the file services on real files, and on pipes shared with a forked child, checking
 * results, LastError() and the bytes left behind. The file tests mostly open a path through Open,
 * drive the returned handle through the other calls, then close it and sometimes read the file
 * back. The transfer tests bypass Open and hand raw pipe descriptors to Read and Write while the
 * child sends signals, so that the loops over short and interrupted transfers are put to work.
 * Those tests share one signal counter, which their fixture resets before each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/file.h"
#include "support/file_fixture.h"
#include "support/open_descriptors_posix.h"

namespace host {
namespace {

// The host's calls on real files in the fixture's directory; they wait for
// nothing, so its clock goes unused.
using FileTest = FileFixture;

TEST_F(FileTest, MissingFileFailsWithItsReason) {
  EXPECT_EQ(Open(PathOf("NONE.DAT").c_str(), kAccessRead), -1);
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(PathOf("NONE.DAT")));
}

TEST_F(FileTest, PathsAreDosPaths) {
  Make("data.dat", "x");
  // Both the backslash and the upper case must be translated, since the file on disk is data.dat.
  const std::string dos = dir_.path() + "\\DATA.DAT";
  const int h = Open(dos.c_str(), kAccessRead);
  ASSERT_GE(h, 0);
  char c = 0;
  EXPECT_EQ(Read(h, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(Close(h), 0);
}

TEST_F(FileTest, AccessOtherThanOneDirectionIsRefused) {
  const std::string path = Make("A.DAT");
  // No direction at all, two directions at once, and a flag that carries no direction each miss
  // the three accepted cases of Open's switch, which fails before the path is looked at.
  for (int access : {0, kAccessRead | kAccessWrite,
                     kAccessRead | kAccessReadWrite, kAccessBinary}) {
    SCOPED_TRACE(access);
    EXPECT_EQ(Open(path.c_str(), access), -1);
    EXPECT_EQ(LastError(), EINVAL);
  }
}

// A board file is a regular file. Anything else is refused at once, in
// every mode the program opens files in, without being opened: a FIFO with
// nobody at its other end would otherwise hold the open for ever.
TEST_F(FileTest, OnlyARegularFileIsOpened) {
  const std::string fifo = PathOf("FIFO.DAT");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string socket_path = PathOf("SOCKET.DAT");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, to leave room for the terminating zero: copy() adds none, and the zeroed
  // address supplies it.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string link = PathOf("LINK.DAT");
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  // Counted with the listener already open, so that any difference after the loop is a descriptor
  // that a refused Open left behind.
  const std::size_t descriptors = OpenDescriptors();
  for (const std::string& path :
       {dir_.path(), fifo, socket_path, std::string("/dev/null"), link}) {
    for (int access : {0x8011, 0x8014, 0x8021, 0x8922, 0x8812}) {
      SCOPED_TRACE(path + " " + std::to_string(access));
      EXPECT_EQ(Open(path.c_str(), access, kPermissionWrite), -1);
      EXPECT_EQ(LastError(), EACCES);
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  close(listener);

  // A link to a regular file is that file.
  const std::string target = Make("TARGET.DAT", "x");
  ASSERT_EQ(symlink(target.c_str(), PathOf("GOOD.DAT").c_str()), 0);
  const int h = Open(PathOf("GOOD.DAT").c_str(), 0x8014);
  ASSERT_GE(h, 0);
  // The open leaves the handle blocking, as any other.
  EXPECT_EQ(fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(Close(h), 0);
}

TEST_F(FileTest, CreatedFileModeFollowsPermission) {
  struct Case {
    int permission;
    mode_t mode;
  };
  // Pins the mask so the expected modes are exact: 0666 without 022 is 0644, while 0444 has no
  // write bits to lose.
  const mode_t old_mask = umask(022);
  for (const Case& c : {Case{kPermissionWrite, 0644}, Case{0, 0444}}) {
    SCOPED_TRACE(c.permission);
    // A separate name for each case, because the mode counts only when the open creates the file.
    const std::string path = PathOf("NEW" + std::to_string(c.permission));
    const int h =
        Open(path.c_str(), kAccessWrite | kAccessCreate | kAccessBinary,
             c.permission);
    ASSERT_GE(h, 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(Close(h), 0);
  }
  umask(old_mask);
}

TEST_F(FileTest, HandlesDoNotOutliveExec) {
  const std::string path = Make("A.DAT");
  const int h = Open(path.c_str(), kAccessRead);
  ASSERT_GE(h, 0);
  EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(Close(h), 0);
}

TEST_F(FileTest, DirectionOfAHandleIsEnforced) {
  const std::string path = Make("A.DAT", "abc");
  char buffer[3];
  const int reader = Open(path.c_str(), kAccessRead);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(Write(reader, "z", 1), -1);
  EXPECT_EQ(LastError(), EBADF);
  // Offset 0 passes WriteAt's own range check, so the error comes from the handle's direction.
  EXPECT_EQ(WriteAt(reader, "z", 1, 0), -1);
  EXPECT_EQ(LastError(), EBADF);
  EXPECT_EQ(Close(reader), 0);

  const int writer = Open(path.c_str(), kAccessWrite);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(Read(writer, buffer, 3), -1);
  EXPECT_EQ(Close(writer), 0);
  EXPECT_EQ(ReadFile(path), "abc");
}

TEST_F(FileTest, ClosedHandlesFailEveryCall) {
  const std::string path = Make("A.DAT", "abc");
  const int h = Open(path.c_str(), kAccessReadWrite);
  ASSERT_GE(h, 0);
  ASSERT_EQ(Close(h), 0);
  char c;
  // Nothing is opened after the Close, so the number in h still names no descriptor.
  for (int handle : {-1, h}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(Close(handle), -1);
    EXPECT_EQ(Read(handle, &c, 1), -1);
    EXPECT_EQ(Write(handle, "z", 1), -1);
    EXPECT_EQ(WriteAt(handle, "z", 1, 0), -1);
    EXPECT_EQ(Lseek(handle, 0, 0), -1);
    EXPECT_EQ(Tell(handle), -1);
    EXPECT_EQ(Filelength(handle), -1);
    EXPECT_EQ(Eof(handle), -1);
    // Sees the reason of the latest failure only, here Eof's.
    EXPECT_EQ(LastError(), EBADF);
  }
}

TEST_F(FileTest, ReadGivesZeroAtTheEnd) {
  const std::string path = Make("A.DAT", "abc");
  const int h = Open(path.c_str(), kAccessRead);
  ASSERT_GE(h, 0);
  char buffer[8];
  // The buffer is larger than the file: Read gets 3 bytes, asks again, meets the end and reports
  // the 3.
  EXPECT_EQ(Read(h, buffer, sizeof buffer), 3);
  EXPECT_EQ(Read(h, buffer, sizeof buffer), 0);
  EXPECT_EQ(Close(h), 0);
}

TEST_F(FileTest, AppendWritesAtTheEndWhereverThePosition) {
  const std::string path = Make("A.DAT", "abc");
  const int h = Open(path.c_str(), kAccessWrite | kAccessAppend);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Lseek(h, 0, 0), 0);
  EXPECT_EQ(Write(h, "de", 2), 2);
  // The file is "abcde" by now; were the position honoured, the "f" would replace the "b".
  EXPECT_EQ(Lseek(h, 1, 0), 1);
  EXPECT_EQ(Write(h, "f", 1), 1);
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(ReadFile(path), "abcdef");
}

TEST_F(FileTest, PositionLengthAndEnd) {
  const std::string path = Make("A.DAT", "0123456789");
  const int h = Open(path.c_str(), kAccessRead);
  ASSERT_GE(h, 0);
  // The cases run in order on one handle, so those with origin 1 build on the position before
  // them: 4 + 2 gives 6, and 15 - 3 gives 12. Seeking past the end is allowed and counts as the
  // end, without changing the length of 10.
  struct Case {
    long offset;
    long origin;
    long position;
    long eof;
  };
  const Case cases[] = {
      {4, 0, 4, 0},  {2, 1, 6, 0},   {-1, 2, 9, 0}, {0, 2, 10, 1},
      {5, 2, 15, 1}, {-3, 1, 12, 1}, {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
    EXPECT_EQ(Lseek(h, c.offset, static_cast<int>(c.origin)), c.position);
    EXPECT_EQ(Tell(h), c.position);
    EXPECT_EQ(Filelength(h), 10);
    // Asked again to show that Filelength leaves the position alone.
    EXPECT_EQ(Tell(h), c.position);
    EXPECT_EQ(Eof(h), c.eof);
  }
  EXPECT_EQ(Lseek(h, -1, 0), -1);
  // Lseek itself refuses an unknown origin, before any system call.
  EXPECT_EQ(Lseek(h, 0, 3), -1);
  EXPECT_EQ(LastError(), EINVAL);
  EXPECT_EQ(Close(h), 0);
}

// A path names the open file when it leads to that very file, by a
// symbolic or a hard link too; another file with the same bytes, a path
// with nothing there or a closed handle does not.
TEST_F(FileTest, IsOpenFileComparesFilesNotNames) {
  const std::string path = Make("USERS.DAT", "records");
  Make("OTHER.DAT", "records");
  std::filesystem::create_symlink(path, PathOf("LINK.DAT"));
  std::filesystem::create_hard_link(path, PathOf("HARD.DAT"));
  const int h = Open(path.c_str(), kAccessRead);
  ASSERT_GE(h, 0);
  const struct {
    const char* name;
    bool same;
  } cases[] = {
      {"USERS.DAT", true},  {"LINK.DAT", true},     {"HARD.DAT", true},
      {"OTHER.DAT", false}, {"MISSING.DAT", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsOpenFile(PathOf(c.name).c_str(), h), c.same) << c.name;
  }
  EXPECT_EQ(Close(h), 0);
  EXPECT_FALSE(IsOpenFile(path.c_str(), h));
}

// A handler that returns, so that a blocked transfer sees EINTR.
volatile sig_atomic_t signals_seen = 0;
void CountSignal(int) { signals_seen = signals_seen + 1; }

class InterruptedTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
    sigaction(SIGUSR1, &action, &old_);
    signals_seen = 0;
    // Made after the handler is in place; if it fails, both ends stay -1 and TearDown's closes do
    // no harm.
    ASSERT_EQ(pipe(pipe_), 0);
  }
  void TearDown() override {
    close(pipe_[0]);
    close(pipe_[1]);
    sigaction(SIGUSR1, &old_, nullptr);
  }
  // The signals may still arrive while the parent waits for the child.
  static void AwaitChild(pid_t child) {
    while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
    }
  }
  // Signals the parent a few times, pausing so that it blocks in between.
  static void Interrupt(pid_t parent) {
    for (int i = 0; i < 20; ++i) {
      // Signals of one kind that are still pending merge into one, so the tests ask for more than
      // zero seen, not for 20.
      kill(parent, SIGUSR1);
      usleep(2000);
    }
  }

  int pipe_[2] = {-1, -1};
  struct sigaction old_ {};
};

TEST_F(InterruptedTransferTest, ReadWaitsForTheWholeLength) {
  // Taken before the fork, since the child needs the parent's number to signal it.
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    (void)!write(pipe_[1], "abc", 3);
    // Sent between the two halves, while the parent's Read holds "abc" and waits for the other
    // three bytes.
    Interrupt(parent);
    (void)!write(pipe_[1], "def", 3);
    // Leaves without running the parent's test teardown or exit handlers in the child.
    _exit(0);
  }
  char buffer[6] = {};
  EXPECT_EQ(Read(pipe_[0], buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  // The child must be gone before TearDown restores the old action, as a late SIGUSR1 could then
  // end the process under the default one.
  AwaitChild(child);
  EXPECT_GT(signals_seen, 0);
}

TEST_F(InterruptedTransferTest, WriteDeliversEveryByte) {
  // Far more than a pipe holds, so the write blocks, is interrupted and
  // comes back short.
  const std::vector<char> data(1 << 20, 'm');
  // The child counts in its own memory, so its total has to come back through a second pipe.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // While the child kept its own copy of the write end, its read loop would never see the end of
    // the data.
    close(pipe_[1]);
    long total = 0;
    char chunk[4096];
    ssize_t n;
    Interrupt(parent);
    while ((n = read(pipe_[0], chunk, sizeof chunk)) > 0) {
      total += n;
      // True when this chunk reached or crossed a multiple of 256 KiB: with 4096-byte chunks, a
      // total of 262144 leaves 0 and interrupts, and 266240 leaves 4096 and does not.
      if (total % (256L * 1024) < n) Interrupt(parent);
    }
    (void)!write(report[1], &total, sizeof total);
    _exit(0);
  }
  // With the parent's copy closed, a child that dies without reporting gives Read an end of file
  // instead of an endless wait.
  close(report[1]);
  EXPECT_EQ(Write(pipe_[1], data.data(), static_cast<unsigned>(data.size())),
            static_cast<int>(data.size()));
  // Ends the child's loop, so it must come before the wait for the report.
  close(pipe_[1]);
  // Keeps TearDown from closing this number again, when it might belong to another descriptor.
  pipe_[1] = -1;
  long received = 0;
  EXPECT_EQ(Read(report[0], &received, sizeof received),
            static_cast<int>(sizeof received));
  close(report[0]);
  AwaitChild(child);
  EXPECT_EQ(received, static_cast<long>(data.size()));
  EXPECT_GT(signals_seen, 0);
}

}  // namespace
}  // namespace host
