#include "host/common_win32.h"
#include "host/process.h"
#include "host/testing.h"

namespace host {
namespace {

bool stdout_was_open = true;

// The POSIX numbers of the signals the console's events stand for, so that
// a run stopped either way ends with the same exit code.
constexpr int kHangUp = 1;      // SIGHUP: the console window closed
constexpr int kInterrupt = 2;   // SIGINT: Ctrl-C or Ctrl-Break
constexpr int kTerminate = 15;  // SIGTERM: log-off or shut-down

// Written by the console's handler thread, read by the program's flow.
volatile LONG interrupt_signal = 0;

BOOL WINAPI NoteInterrupt(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      signal = kInterrupt;
      break;
    case CTRL_CLOSE_EVENT:
      signal = kHangUp;
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal = kTerminate;
      break;
    default:
      return FALSE;
  }
  InterlockedCompareExchange(&interrupt_signal, signal, 0);
  // Windows ends the process once the handler of these returns: it waits
  // here, within the few seconds allowed, while the run stops cleanly.
  if (signal != kInterrupt) Sleep(5000);
  return TRUE;
}

}  // namespace

// The program's files are handles of its own table (file.h), never the
// standard ones, so nothing needs holding their places; only whether there
// is a standard output to paint on is noted.
void OpenStandardDescriptors() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  stdout_was_open = output != nullptr && output != INVALID_HANDLE_VALUE;
}

// A Windows process has no file-size limit.
void IgnoreFileSizeLimitSignal() {}

bool StandardOutputWasOpen() { return stdout_was_open; }

void CatchInterrupts() { SetConsoleCtrlHandler(&NoteInterrupt, TRUE); }

int InterruptSignal() {
  return static_cast<int>(InterlockedCompareExchange(&interrupt_signal, 0, 0));
}

int SetInterruptSignal(int signal) {
  return static_cast<int>(InterlockedExchange(&interrupt_signal, signal));
}

// Windows has no superuser whose run another user's board could steer
// through its permissions: the run stays the user's.
BoardOwner ActAsBoardOwner(const char* /*config_path*/) { return {}; }

}  // namespace host
