// The program's screen on the host, and the one way bytes reach it: the
// host-specific half of the renderer (terminal_posix.cpp).
#pragma once

#include <string>

#include "host/renderer.h"

namespace host {

// The program's screen on the host: the controlling terminal, so that
// redirecting standard output does not capture it; standard output when
// there is none and it was open at the start (process.h); else nowhere (fd
// -1). The options follow from the sink and the environment.
struct HostTerminal {
  int fd;
  TerminalOptions options;
};
HostTerminal OpenHostTerminal();

// Writes all of `data` to `fd`, the sink of a TerminalRenderer. A terminal
// that has gone away takes nothing more, silently: the screen never fails.
void WriteToTerminal(int fd, const std::string& data);

}  // namespace host
