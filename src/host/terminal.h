// The program's screen on the host, and the one way bytes reach it: the
// host-specific half of the renderer (terminal_posix.cpp, terminal_win32.cpp).
#pragma once

#include <string>

#include "host/renderer.h"

namespace host {

// The program's screen on the host: the controlling terminal (POSIX) or the
// console (Windows: CONOUT$, with virtual-terminal processing turned on), so
// that redirecting standard output does not capture it; standard output
// when there is none and it was open at the start (process.h); else nowhere
// (fd -1). The options follow from the sink and the environment: a console
// without virtual-terminal processing gets plain text.
struct HostTerminal {
  int fd;
  TerminalOptions options;
};
HostTerminal OpenHostTerminal();

// Writes all of `data` to `fd`, the sink of a TerminalRenderer. A terminal
// that has gone away takes nothing more, silently: the screen never fails.
// On a Windows console the UTF-8 text is shown through the console's own
// wide-character output, whatever its code page.
void WriteToTerminal(int fd, const std::string& data);

// Gives the host terminal back as OpenHostTerminal() found it: a console's
// mode and colours (nothing to do on a POSIX terminal). After the last
// paint; any number of calls.
void RestoreHostTerminal();

}  // namespace host
