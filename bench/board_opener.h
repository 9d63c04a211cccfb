// A board beside the run: a native process that opens USERS.DAT plainly
// again and again, as a board under an emulator that takes no host locks
// does, reads one record (and writes it back, as a writing node) and
// closes it, pausing between two opens. Each open is timed, and filed by
// what Morven did: the backup when its part copy lay beside USERS.DAT or a
// read lease was held (the count's too) just before the open, or when
// USERS.DBK was replaced while it waited; otherwise the pass when a write
// lease was held just before it (as /proc/locks shows it). A board under an
// emulator that maps DOS sharing onto a lock of the byte 2^32 (kRetries)
// holds that byte of a file of its own, opens USERS.DAT only to read, and
// where another's write lock holds the byte there, closes it and tries
// again at once, as a board that retries a refused open does.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct OpenerWaits {
  bool ok = false;
  std::vector<double> backup;  // seconds each open took, by lease met
  std::vector<double> pass;
  std::vector<double> other;  // no lease seen before the open
  long refused = 0;           // opens the byte's lock refused (kRetries)
};

// How the board opens USERS.DAT.
enum class OpenerKind {
  kReadsForUpdate,  // opened for reading and writing, one record read
  kReads,           // opened for reading only, one record read
  kWrites,          // opened for reading and writing, one record read and
                    // written back as it was read
  kRetries,         // an emulator's deny-none read, tried again at once
                    // while refused; one record read
};

class BoardOpener {
 public:
  // Starts opening `users` every `pause_ms` milliseconds.
  BoardOpener(const std::string& users, double pause_ms,
              OpenerKind kind = OpenerKind::kReadsForUpdate);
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
