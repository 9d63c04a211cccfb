#include "morven_run.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "board.h"

namespace {

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// A sysop's environment: a colour terminal in a UTF-8 locale, and a PATH
// without CONFIG.TG so that the one in the board's directory is found.
struct Environment {
  std::vector<std::string> entries = {"PATH=/usr/bin:/bin",
                                      "TERM=xterm-256color", "LANG=C.UTF-8"};
  std::vector<char*> pointers;
  Environment() {
    if (const char* home = std::getenv("HOME")) {
      entries.push_back(std::string("HOME=") + home);
    }
    for (auto& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
  }
};

[[noreturn]] void Exec(const std::string& morven, const std::string& dir,
                       Environment& env) {
  if (chdir(dir.c_str()) != 0) _exit(126);
  char* argv[] = {const_cast<char*>(morven.c_str()), nullptr};
  execve(morven.c_str(), argv, env.pointers.data());
  _exit(127);
}

// Reads everything the program writes to its terminal as fast as it comes,
// as a terminal emulator with nothing to draw would, until the terminal is
// hung up.
long long Drain(int master) {
  static char chunk[65536];
  long long total = 0;
  for (;;) {
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n > 0) {
      total += n;
    } else if (n == 0 || errno != EINTR) {
      return total;
    }
  }
}

}  // namespace

MorvenResult RunMorven(const std::string& morven, const std::string& board_dir,
                       Screen screen) {
  MorvenResult result;
  Environment env;
  const std::string screen_file = board_dir + "/screen.out";
  const double start = Now();
  pid_t pid = -1;
  if (screen == Screen::kTerminal) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) Exec(morven, board_dir, env);
    if (pid < 0) return result;
    result.screen_bytes = Drain(master);
    close(master);
  } else {
    pid = fork();
    if (pid == 0) {
      setsid();  // no controlling terminal: /dev/tty cannot be opened
      const int out =
          open(screen_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int in = open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0) _exit(125);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      Exec(morven, board_dir, env);
    }
    if (pid < 0) return result;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) == -1) {
    if (errno != EINTR) return result;
  }
  result.seconds = Now() - start;
  result.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  result.max_rss_kib = usage.ru_maxrss;
  result.ok = WIFEXITED(status);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (screen == Screen::kNoTerminal)
    result.screen_bytes = FileSize(screen_file);
  return result;
}
