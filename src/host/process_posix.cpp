#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "host/process.h"

namespace host {
namespace {

bool stdout_was_open = true;

// Written by the handler, read by the program's flow.
volatile sig_atomic_t interrupt_signal = 0;

void NoteInterrupt(int signal) {
  if (interrupt_signal == 0) interrupt_signal = signal;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Opens a placeholder that takes the lowest free descriptor, `fd`.
int OpenPlaceholder(int fd) {
  const int flags = (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY;
  int opened = open("/dev/null", flags);
  // Without a null device (a bare chroot) the root directory holds the
  // place: reading it or writing to it fails at once, and never waits.
  if (opened == -1) opened = open("/", O_RDONLY | O_DIRECTORY);
  return opened;
}

}  // namespace

void OpenStandardDescriptors() {
  stdout_was_open = IsOpen(STDOUT_FILENO);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (IsOpen(fd)) continue;
    const int opened = OpenPlaceholder(fd);
    // 0 to fd - 1 are open by now, so the new descriptor is fd; dup2 makes
    // sure of it.
    if (opened != -1 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void IgnoreFileSizeLimitSignal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

bool StandardOutputWasOpen() { return stdout_was_open; }

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = &NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait that a signal cuts short returns, so that the
  // program sees the signal at once. Every later signal is noted too (and
  // passed over): a second Ctrl-C does not kill the run half-way.
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
}

int InterruptSignal() { return interrupt_signal; }

void SetInterruptSignal(int signal) { interrupt_signal = signal; }

}  // namespace host
