#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/process.h"

namespace host {
namespace {

bool stdout_was_open = true;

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

bool StandardOutputWasOpen() { return stdout_was_open; }

}  // namespace host
