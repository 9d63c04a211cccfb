// The screen on a Windows console: opened with virtual-terminal processing,
// and given back with the mode and colours it had. It needs a console, so
// it runs under a pseudo-terminal (tests/windows/console.sh) and skips
// elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <string>

#include "host/process.h"
#include "host/testing.h"
#include "screen/terminal.h"

namespace host {
namespace {

struct ConsoleState {
  DWORD mode = 0;
  WORD attributes = 0;
};

bool ReadConsole(HANDLE console, ConsoleState* state) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleMode(console, &state->mode) ||
      !GetConsoleScreenBufferInfo(console, &info)) {
    return false;
  }
  state->attributes = info.wAttributes;
  return true;
}

TEST(Win32ConsoleTest, OpenedWithVirtualTerminalAndGivenBackAsItWas) {
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  ConsoleState before;
  if (console == INVALID_HANDLE_VALUE || !ReadConsole(console, &before)) {
    GTEST_SKIP() << "no console";
  }
  const HostTerminal terminal =
      OpenHostTerminal(ScreenFallback::kStandardOutput);
  ASSERT_GE(terminal.fd, 0);
  EXPECT_TRUE(terminal.options.utf8);  // the console takes wide characters
  ConsoleState open;
  ASSERT_TRUE(ReadConsole(console, &open));
  EXPECT_EQ(terminal.options.terminal,
            (open.mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0);
  if (terminal.options.terminal) {
    EXPECT_GT(terminal.options.columns, 0);
  }
  // Colours (on a console that shows them as colours: Wine's takes the mode
  // and draws the sequences as text) and a glyph of the PC font, as the
  // renderer writes them; no escape reaches a cell.
  CONSOLE_SCREEN_BUFFER_INFO at{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &at));
  WriteToTerminal(terminal.fd,
                  terminal.options.colour
                      ? "\x1b[0;93;44m\xe2\x95\x94 boxed\x1b[0m\r\n"
                      : "\xe2\x95\x94 boxed\r\n",
                  true);
  wchar_t cells[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterW(console, cells, 16,
                                          at.dwCursorPosition, &read));
  const std::wstring shown(cells, read);
  EXPECT_EQ(shown.find(L'\x1b'), std::wstring::npos);
  EXPECT_NE(shown.find(L"\x2554 boxed"), std::wstring::npos);
  RestoreHostTerminal();
  ConsoleState after;
  ASSERT_TRUE(ReadConsole(console, &after));
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.attributes, before.attributes);
  CloseHandle(console);
}

// A screen nobody reads (a pipe whose buffer is full) never holds up a
// write: the first is handed to the screen's thread whole, the next is not
// taken while that one is still going out, and a waiting write gives up
// when a signal comes. Once the reader drains the pipe, everything taken
// arrives, in order, and a waiting write goes through.
TEST(Win32ScreenWriterTest, APipeNobodyReadsNeverHoldsUpTheRun) {
  HANDLE read_end = INVALID_HANDLE_VALUE;
  HANDLE write_end = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 4096));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end),
                                 _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  const std::string big(std::size_t{1} << 20, 'x');
  EXPECT_EQ(WriteToTerminal(fd, big, false), big.size());
  EXPECT_EQ(WriteToTerminal(fd, "skipped", false), 0u);
  SetInterruptSignal(SIGINT);
  EXPECT_EQ(WriteToTerminal(fd, "cut short", true), 0u);
  SetInterruptSignal(0);

  std::string got;
  char chunk[65536];
  while (got.size() < big.size()) {
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(read_end, chunk, sizeof chunk, &n, nullptr));
    got.append(chunk, n);
  }
  EXPECT_EQ(got, big);
  EXPECT_EQ(WriteToTerminal(fd, "last", true), 4u);
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(read_end, chunk, sizeof chunk, &n, nullptr));
  EXPECT_EQ(std::string(chunk, n), "last");
  _close(fd);
  CloseHandle(read_end);
}

}  // namespace
}  // namespace host
