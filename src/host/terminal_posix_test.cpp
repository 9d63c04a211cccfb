// The host half of the renderer: what it writes reaches a file descriptor
// whole, and a reader that has gone does not end the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/renderer.h"
#include "host/screen.h"
#include "host/terminal.h"

namespace host {
namespace {

constexpr TerminalOptions kColourTerminal{true, true, true, 80};
constexpr TerminalOptions kPlainUtf8{false, false, true, 0};

void Put(PcScreen& screen, std::string_view bytes) {
  // The cast keeps bytes from 0x80 up from turning negative where char is signed.
  for (char c : bytes) screen.Putch(static_cast<unsigned char>(c));
}

TEST(TerminalRendererTest, WritesToAFileDescriptor) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::string expected;
  {
    // Both screens get the same bytes, so what the string renderer collects is the yardstick for
    // the descriptor's output.
    PcScreen model, twin;
    TerminalRenderer to_fd(model, fileno(file), kColourTerminal);
    TerminalRenderer to_string(twin, &expected, kColourTerminal);
    for (PcScreen* screen : {&model, &twin}) {
      screen->TextColor(14);
      for (int line = 0; line < 2000; ++line) {
        Put(*screen,
            "a long line of text number " + std::to_string(line) + "\n\r");
      }
      Put(*screen, "end\a");
    }
    to_fd.Close();
    to_string.Close();
  }
  // The descriptor shares its offset with the stream, so reading has to start over from the top.
  std::rewind(file);
  std::string written;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    written.append(buffer, n);
  }
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(written, expected);
  // Two empty results would match too; the loop alone feeds 61,290 characters besides line ends.
  EXPECT_GT(written.size(), 50'000u);
}

TEST(TerminalRendererTest, AClosedPipeDoesNotKillTheProgram) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With no read end left, a write to the pipe fails with EPIPE and raises SIGPIPE, which by
  // default ends the process.
  close(fds[0]);
  {
    PcScreen screen;
    TerminalRenderer renderer(screen, fds[1], kPlainUtf8);
    Put(screen, "nobody reads this\n\rnor this");
    renderer.Close();
  }
  close(fds[1]);
  // A SIGPIPE that was blocked during the write but never consumed would still be pending here.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
}  // namespace host
