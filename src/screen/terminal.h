// The program's screen on the host, and the one way bytes reach it: the
// host-specific half of the renderer (terminal_posix.cpp, terminal_win32.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "screen/renderer.h"

namespace host {

// Where the screen goes when the process has no controlling terminal.
enum class ScreenFallback {
  kStandardOutput,  // a run's screen
  kStandardError,   // the screen of a run whose standard output is its data
};

// The program's screen on the host: the controlling terminal (POSIX) or the
// console (Windows: CONOUT$, with virtual-terminal processing turned on), so
// that redirecting standard output does not capture it. When there is none,
// `fallback`: standard output when it was open at the start (process.h),
// else nowhere (fd -1); standard error as it is (the null device when it was
// not open). The options follow from the sink and the environment: a
// console without virtual-terminal processing gets plain text.
struct HostTerminal {
  int fd;
  TerminalOptions options;
};
HostTerminal OpenHostTerminal(ScreenFallback fallback);

// Whether what is written to standard output shows where `screen_fd`
// paints: it is standard output, or the same open file, or both are the
// controlling terminal.
bool StandardOutputShowsOn(int screen_fd);

// Writes `data` to `fd`, the sink of a TerminalRenderer, without changing
// the mode of a descriptor it may share with other programs. With `wait`,
// all of it: a sink that cannot take more (a pipe nobody reads, a terminal
// stopped with Ctrl-S) is waited for, until it does or a signal comes
// (process.h). Without, only what the sink takes at once. Returns the count
// of the first bytes dealt with: written, or dropped by a terminal that has
// gone away, which takes nothing more, silently: the screen never fails.
// On Windows, whose consoles and pipes have no write that returns at once,
// a thread of the screen's own makes the writes: without `wait`, all of
// `data` is taken when it is idle and none while it is still busy with an
// earlier write. On a console the UTF-8 text is shown through the console's
// own wide-character output, whatever its code page.
std::size_t WriteToTerminal(int fd, const std::string& data, bool wait);

// Gives the host terminal back as OpenHostTerminal() found it: a console's
// mode and colours (nothing to do on a POSIX terminal). After the last
// paint; any number of calls.
void RestoreHostTerminal();

// Writes `data` to standard output, where a run puts data of its own (not
// the screen): with `wait`, all of it unless a signal cuts the wait short;
// without, as much as it takes at once (on Windows a pipe or device takes
// all of it or none, through a thread as the screen does; a file on a disk
// takes it all). Returns how many bytes went out, or -1 when standard output
// takes no more: a full disk, a reader that has gone (which raises no
// SIGPIPE; on Windows noticed by the call after the write that failed), a
// standard output that was not open at the start (process.h). On Windows
// every LF goes out as CR LF, as the log's lines end and as a Windows
// program's text does (the count is of `data`'s own bytes).
long WriteStandardOutput(const char* data, std::size_t length, bool wait);

}  // namespace host
