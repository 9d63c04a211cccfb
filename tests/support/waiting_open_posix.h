// A board's plain open of a file, made by another process, that may wait in
// the kernel while the file is leased: started in a forked child, which
// keeps the file open once it is through, until the object ends. The child
// keeps none of this process's descriptors, as a board has none of ours.
#pragma once

#include <sys/types.h>

#include <string>

class WaitingOpen {
 public:
  // Starts open(path, flags) in a child (flags as open() takes them).
  WaitingOpen(const std::string& path, int flags);
  ~WaitingOpen();
  WaitingOpen(const WaitingOpen&) = delete;
  WaitingOpen& operator=(const WaitingOpen&) = delete;

  // Whether the open has returned, waiting for it up to `wait_ms`.
  bool Through(int wait_ms = 0);

  // Once through: 0 when it opened the file, else its errno.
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
