#include <csignal>
#include <initializer_list>

#include "host/process.h"

namespace host {
namespace {

// DJGPP numbers its signals from 288 on: the program sees the POSIX numbers
// they stand for, so that a run stopped on DOS ends with the same exit code
// as on the other hosts.
constexpr int kInterrupt = 2;   // SIGINT: Ctrl-C or Ctrl-Break
constexpr int kTerminate = 15;  // SIGTERM

// Written by the handler, read by the program's flow.
volatile sig_atomic_t interrupt_signal = 0;

void NoteInterrupt(int signal) {
  if (interrupt_signal == 0) {
    interrupt_signal = signal == SIGINT ? kInterrupt : kTerminate;
  }
  // DJGPP puts the default back before it calls a handler: every later
  // Ctrl-C is noted too (and passed over), and never kills the run half-way.
  std::signal(signal, &NoteInterrupt);
}

}  // namespace

// DOS opens the five standard handles (CON, AUX, PRN) for every program,
// and the program's files never take their places.
void OpenStandardDescriptors() {}

// DOS has no file-size limit but the disk's.
void IgnoreFileSizeLimitSignal() {}

bool StandardOutputWasOpen() { return true; }

// Ctrl-C and Ctrl-Break both raise SIGINT in a DJGPP program, seen by the
// keyboard's interrupt: DOS itself never gets to end the run through INT
// 23h. SIGTERM comes only from the program itself.
void CatchInterrupts() {
  for (const int signal : {SIGINT, SIGTERM}) {
    std::signal(signal, &NoteInterrupt);
  }
}

int InterruptSignal() { return interrupt_signal; }

void SetInterruptSignal(int signal) { interrupt_signal = signal; }

// DOS has no users: the run stays the one it is.
BoardOwner ActAsBoardOwner(const char* /*config_path*/) { return {}; }

}  // namespace host
