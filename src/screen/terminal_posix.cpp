#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "host/process.h"
#include "screen/terminal.h"

namespace host {
namespace {

// The C library's view of the user's locale, taken and given back at once:
// the rest of the program classifies characters in the "C" locale.
bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    utf8 = NamesUtf8(nl_langinfo(CODESET));
  }
  (void)std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

// At most this much goes in one write: after poll() says a pipe can take
// more, it takes this much without waiting.
constexpr std::size_t kWriteStep = PIPE_BUF;

int ColumnsOf(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

struct Written {
  std::size_t done;
  bool failed;  // the sink has gone or refuses more (a full disk, a closed
                // pipe): nothing more will go out
};

// Writes `data` to `fd` a step at a time while poll() says it can take
// more; with `wait`, waiting for that, until a signal ends the wait. A
// reader that has gone must not kill the process with SIGPIPE, or a batch
// file would not see the program's exit status: the signal is held back
// around the writes and one that they raised is taken back.
Written WriteWithoutPipeSignal(int fd, const char* data, std::size_t length,
                               bool wait) {
  sigset_t pipe_signal, old_mask, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigprocmask(SIG_BLOCK, &pipe_signal, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  bool gone = false;
  std::size_t done = 0;
  // Standard output is shared with the shell and whoever else has it, so
  // its mode stays as it is: poll() says when it can take more.
  while (done < length) {
    pollfd ready{fd, POLLOUT, 0};
    const int polled = poll(&ready, 1, wait ? -1 : 0);
    if (polled < 0 && errno == EINTR && !wait) continue;
    if (polled <= 0) {
      gone = polled < 0 && errno != EINTR;  // EINTR: a signal ends the wait
      break;
    }
    const ssize_t n =
        write(fd, data + done, std::min(length - done, kWriteStep));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR && wait) {
      break;
    } else if (n == 0 ||
               (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      gone = true;
      break;
    }
  }
  if (gone && !was_pending) {
    const timespec now{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &now);
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return Written{done, gone};
}

}  // namespace

std::size_t WriteToTerminal(int fd, const std::string& data, bool wait) {
  const Written written =
      WriteWithoutPipeSignal(fd, data.data(), data.size(), wait);
  return written.failed ? data.size() : written.done;
}

long WriteStandardOutput(const char* data, std::size_t length, bool wait) {
  if (!StandardOutputWasOpen()) return -1;
  const Written written =
      WriteWithoutPipeSignal(STDOUT_FILENO, data, length, wait);
  return written.failed ? -1 : static_cast<long>(written.done);
}

HostTerminal OpenHostTerminal(ScreenFallback fallback) {
  // An open of our own, so its mode is ours to set: a write to a terminal
  // that is stopped or full returns at once.
  int fd = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // Standard output that was not open is the null device now: nothing to
  // paint there.
  if (fd < 0) {
    if (fallback == ScreenFallback::kStandardError) {
      fd = STDERR_FILENO;
    } else {
      fd = StandardOutputWasOpen() ? STDOUT_FILENO : -1;
    }
  }
  const bool utf8 =
      LocaleIsUtf8() ||
      EnvironmentSaysUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                          std::getenv("LANG"));
  const bool is_terminal = fd >= 0 && isatty(fd) == 1;
  // A terminal nobody has named may understand no escape sequence at all.
  const char* term = std::getenv("TERM");
  if (term == nullptr || term[0] == '\0') term = "dumb";
  return HostTerminal{
      fd, ChooseTerminalOptions(is_terminal, term, std::getenv("NO_COLOR"),
                                utf8, is_terminal ? ColumnsOf(fd) : 0)};
}

// Nothing of the terminal's state is changed: SGR 0 at the close is all it
// takes.
void RestoreHostTerminal() {}

// The controlling terminal opened as /dev/tty is another file than the
// same terminal opened by its own name: tcgetsid() recognises both.
bool StandardOutputShowsOn(int screen_fd) {
  // A standard output that was not open is the placeholder, which may be
  // the very null device the screen goes to: it shows nowhere.
  if (screen_fd < 0 || !StandardOutputWasOpen()) return false;
  if (screen_fd == STDOUT_FILENO) return true;
  struct stat out {};
  struct stat screen {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(screen_fd, &screen) != 0) {
    return false;
  }
  if (out.st_dev == screen.st_dev && out.st_ino == screen.st_ino) return true;
  return isatty(STDOUT_FILENO) == 1 && tcgetsid(STDOUT_FILENO) != -1 &&
         tcgetsid(screen_fd) != -1;
}

}  // namespace host
