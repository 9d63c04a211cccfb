// The screen on a Windows console: opened with virtual-terminal processing,
// and given back with the mode and colours it had. It needs a console, so
// it runs under a pseudo-terminal (tests/windows/console.sh) and skips
// elsewhere.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/terminal.h"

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
  EXPECT_TRUE(terminal.options.terminal);
  EXPECT_GT(terminal.options.columns, 0);
  // Colours and a glyph of the PC font, as the renderer writes them.
  WriteToTerminal(terminal.fd, "\x1b[0;93;44m\xe2\x95\x94 boxed\x1b[0m\r\n",
                  true);
  RestoreHostTerminal();
  ConsoleState after;
  ASSERT_TRUE(ReadConsole(console, &after));
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.attributes, before.attributes);
  CloseHandle(console);
}

}  // namespace
}  // namespace host
