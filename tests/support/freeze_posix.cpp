/*
 * Stops a process and polls its state letter in /proc until the stop shows, since kill() can
 * return before the target has stopped.
 */
#include "support/freeze_posix.h"

#include <signal.h>
#include <unistd.h>

#include <string>

#include "support/files.h"

char StateOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The process name may itself hold ')' or spaces, so the last ')' ends it: "7 (a) b) T 1" gives
  // 'T'.
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size()
             ? stat[name_end + 2]
             : 0;
}

bool Freeze(pid_t pid) {
  if (kill(pid, SIGSTOP) != 0) return false;
  for (int i = 0; i < 10000; ++i) {
    const char state = StateOf(pid);
    if (state == 'T' || state == 't') return true;
    if (state == 'Z' || state == 0) return false;
    usleep(100);
  }
  kill(pid, SIGCONT);
  return false;
}
