// A board's plain open of a file, made by another process, that may wait in
// the kernel while the file is leased: started in a forked child, which
// then writes what the board writes and keeps the file open (or closes
// it), until the object ends. The child keeps none of this process's
// descriptors, as a board has none of ours.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>
#include <vector>

// What the board does.
struct BoardPlan {
  int flags = O_RDWR;  // as open() takes them
  // First waits until somebody holds a lease of this kind on the file
  // (F_RDLCK or F_WRLCK; 0 waits for none), as a board that comes while
  // Morven holds it.
  int after_lease = 0;
  // Written once the open is through (and any cut made), each at its offset.
  struct Write {
    long offset;
    std::string bytes;
  };
  std::vector<Write> writes;
  bool hold = true;  // keeps the file open until the object ends
  // The file cut to this length once the open is through (-1: not cut).
  long cut_to = -1;
};

class WaitingOpen {
 public:
  // Starts open(path, flags) in a child.
  WaitingOpen(const std::string& path, int flags);
  WaitingOpen(const std::string& path, const BoardPlan& plan);
  ~WaitingOpen();
  WaitingOpen(const WaitingOpen&) = delete;
  WaitingOpen& operator=(const WaitingOpen&) = delete;

  // Whether the open (and the plan's writes) are through, waiting for them
  // up to `wait_ms`.
  bool Through(int wait_ms = 0);

  // Once through: 0 when it opened the file and wrote it all, else errno.
  int error() const { return error_; }
  // Once through: how long the open took, in microseconds.
  long long waited_us() const { return waited_us_; }

 private:
  pid_t pid_ = -1;
  int result_fd_ = -1;   // the child's report: errno and the time taken
  int release_fd_ = -1;  // the child waits on it once through
  bool through_ = false;
  int error_ = -1;
  long long waited_us_ = -1;
};

// The lease on the file at `path` now, as /proc/locks shows it: its state
// and type ("ACTIVE READ", "ACTIVE WRITE", "BREAKING UNLCK", ...), or ""
// for none.
std::string LeaseOn(const std::string& path);

// Whether somebody holds a lease of `type` (F_RDLCK or F_WRLCK) on the file
// at `path` now, unbroken.
bool LeasedNow(const std::string& path, int type);
