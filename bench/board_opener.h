// A board beside the run: a native process that opens USERS.DAT plainly
// again and again, as a board under an emulator that takes no host locks
// does, reads one record and closes it, pausing between two opens. Each
// open is timed, and filed by the lease Morven held on the file just
// before it (as /proc/locks shows it): a read lease is the backup (or the
// count), a write lease the pass.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct OpenerWaits {
  bool ok = false;
  std::vector<double> backup;  // seconds each open took, by lease met
  std::vector<double> pass;
  std::vector<double> other;  // no lease seen before the open
};

class BoardOpener {
 public:
  // Starts opening `users` every `pause_ms` milliseconds.
  BoardOpener(const std::string& users, double pause_ms);
  ~BoardOpener();
  BoardOpener(const BoardOpener&) = delete;
  BoardOpener& operator=(const BoardOpener&) = delete;

  // Stops the opener and returns its waits.
  OpenerWaits Stop();

 private:
  pid_t pid_ = -1;
  int stop_ = -1;    // closed to stop the opener
  int report_ = -1;  // its waits, once stopped
};
