// The host half of the renderer: what it writes reaches a file descriptor
// whole, a reader that has gone does not end the program, and one that
// stalls holds up only the close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "screen/renderer.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "support/model_text.h"
#include "support/terminal_run_posix.h"

namespace host {
namespace {

TEST(TerminalRendererTest, WritesToAFileDescriptor) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::string expected;
  {
    PcScreen model, twin;
    TerminalRenderer to_fd(model, fileno(file), kColourTerminal);
    TerminalRenderer to_string(twin, &expected, kColourTerminal);
    for (PcScreen* screen : {&model, &twin}) {
      screen->TextColor(14);
      for (int line = 0; line < 2000; ++line) {
        PutBytes(*screen,
                 "a long line of text number " + std::to_string(line) + "\n\r");
      }
      PutBytes(*screen, "end\a");
    }
    to_fd.Close();
    to_string.Close();
  }
  std::rewind(file);
  std::string written;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    written.append(buffer, n);
  }
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(written, expected);
  EXPECT_GT(written.size(), 50'000u);
}

TEST(TerminalRendererTest, AClosedPipeDoesNotKillTheProgram) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  {
    PcScreen screen;
    TerminalRenderer renderer(screen, fds[1], kPlainUtf8);
    PutBytes(screen, "nobody reads this\n\rnor this");
    renderer.Close();
  }
  close(fds[1]);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// Fills the pipe whose write end is `fd` to the brim, leaving the descriptor
// blocking, as an inherited standard output is. Returns the bytes written.
std::size_t FillPipe(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  static const char filler[4096] = {};
  std::size_t filled = 0;
  for (ssize_t n; (n = write(fd, filler, sizeof filler)) > 0;) filled += n;
  fcntl(fd, F_SETFL, flags);
  return filled;
}

// Everything the pipe's read end `fd` gives until its writer closes it.
std::string ReadToTheEnd(int fd) {
  std::string got;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    got.append(buffer, n);
  return got;
}

// A pipe that nobody reads: each paint hands over what fits and returns, a
// paint is skipped while the pipe is full, and the close waits until all is
// written. What the reader gets at last shows the screen as it ended.
TEST(TerminalRendererTest, FullPipeSkipsPaintsAndTheCloseCatchesUp) {
  alarm(20);  // a paint that waited would hang here: fail instead
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::size_t filled = FillPipe(fds[1]);
  std::string expected;
  PcScreen model, twin;
  TerminalRenderer to_pipe(model, fds[1], kColourTerminal);
  TerminalRenderer to_string(twin, &expected, kColourTerminal);
  for (PcScreen* screen : {&model, &twin}) {
    screen->TextColor(14);
    PutBytes(*screen, "Morven\n\r");
  }
  for (int user = 1; user <= 3000; ++user) {
    for (PcScreen* screen : {&model, &twin}) {
      PutBytes(*screen,
               "\rProcessing user " + std::to_string(user) + " of 3000.");
    }
    to_pipe.Paint();
    to_string.Paint();
  }
  for (PcScreen* screen : {&model, &twin}) PutBytes(*screen, "\n\rDone!\n\r");

  std::string got;
  std::thread reader([&] { got = ReadToTheEnd(fds[0]); });
  to_pipe.Close();
  to_string.Close();
  close(fds[1]);
  reader.join();
  close(fds[0]);
  alarm(0);
  ASSERT_GE(got.size(), filled);
  const std::string painted = got.substr(filled);
  EXPECT_LT(painted.size(), expected.size());  // paints were skipped
  VtermScreen shown, meant;
  shown.Feed(painted);
  meant.Feed(expected);
  EXPECT_EQ(shown.Snapshot().Text(), meant.Snapshot().Text());
  EXPECT_EQ(shown.Snapshot().rows[1], "Processing user 3000 of 3000.");
  EXPECT_EQ(shown.Snapshot().ColorAt(1, 0).fg, 14);
}

void Ignore(int) {}

// The close waits for a stalled pipe only until a signal comes: a run that
// is asked to stop is not held by a screen nobody reads.
TEST(TerminalRendererTest, SignalEndsTheCloseWaitingOnAFullPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::size_t filled = FillPipe(fds[1]);
  struct sigaction action {
  }, old{};
  action.sa_handler = &Ignore;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &old);
  {
    PcScreen screen;
    TerminalRenderer renderer(screen, fds[1], kPlainUtf8);
    PutBytes(screen, "never shown");
    renderer.Paint();
    std::thread signaller([main = pthread_self()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      pthread_kill(main, SIGUSR1);
    });
    renderer.Close();
    signaller.join();
  }
  sigaction(SIGUSR1, &old, nullptr);
  close(fds[1]);
  EXPECT_EQ(ReadToTheEnd(fds[0]).size(), filled);
  close(fds[0]);
}

// Standard output shows on the screen only as the same descriptor or file:
// a pipe of its own is no screen.
TEST(StandardOutputTest, ShowsOnItsOwnFileOnly) {
  EXPECT_TRUE(StandardOutputShowsOn(STDOUT_FILENO));
  const int copy = dup(STDOUT_FILENO);
  ASSERT_GE(copy, 0);
  EXPECT_TRUE(StandardOutputShowsOn(copy));
  close(copy);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(StandardOutputShowsOn(fds[1]));
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(StandardOutputShowsOn(-1));
}

// Standard output as data: taken whole, or reported; a reader that has gone
// neither kills the program nor leaves a SIGPIPE pending; a full pipe takes
// nothing without a wait.
TEST(StandardOutputTest, WrittenWholeOrReported) {
  ASSERT_EQ(std::fflush(stdout), 0);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  dup2(fileno(file), STDOUT_FILENO);
  const long to_file = WriteStandardOutput("two\nlines\n", 10, true);
  int full[2];
  ASSERT_EQ(pipe(full), 0);
  FillPipe(full[1]);
  dup2(full[1], STDOUT_FILENO);
  const long to_full_pipe = WriteStandardOutput("later\n", 6, false);
  int gone[2];
  ASSERT_EQ(pipe(gone), 0);
  close(gone[0]);
  dup2(gone[1], STDOUT_FILENO);
  close(gone[1]);
  const long to_gone_reader = WriteStandardOutput("lost\n", 5, true);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(full[0]);
  close(full[1]);
  EXPECT_EQ(to_file, 10);
  EXPECT_EQ(to_full_pipe, 0);
  EXPECT_EQ(to_gone_reader, -1);
  std::rewind(file);
  char back[16] = {};
  EXPECT_EQ(std::fread(back, 1, sizeof back, file), 10u);
  EXPECT_STREQ(back, "two\nlines\n");
  EXPECT_EQ(std::fclose(file), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
}  // namespace host
