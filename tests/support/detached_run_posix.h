// A program run the way cron or a service manager runs it: in a session of
// its own, with no controlling terminal, and standard input, output and
// error each closed, on the null device, or a pipe that the test holds (for
// output: empty, or filled to the brim before the program starts, as a pipe
// whose reader has stalled).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

enum class Stdio { kClosed, kNull, kPipe, kFullPipe };

class DetachedRun {
 public:
  // Starts argv (argv[0] a path; no search) in `cwd` with exactly the
  // environment `env` ("NAME=value"). `io` gives descriptors 0, 1 and 2.
  DetachedRun(const std::vector<std::string>& argv,
              const std::vector<std::string>& env, const std::string& cwd,
              const Stdio (&io)[3]);
  // Kills the program if it still runs.
  ~DetachedRun();
  DetachedRun(const DetachedRun&) = delete;
  DetachedRun& operator=(const DetachedRun&) = delete;

  pid_t pid() const { return pid_; }
  // Our end of the pipe on descriptor `fd` (1 or 2), or -1.
  int pipe_of(int fd) const { return pipes_[fd]; }

  // Whether the program has not ended yet.
  bool Running();
  // Reads what the pipe on `fd` holds until the program closes it (after
  // the filler of a full pipe).
  std::string ReadAll(int fd);
  // Waits for the end: the exit code, or -1 when it ended by a signal or
  // was killed after a minute.
  int Wait();

 private:
  pid_t pid_ = -1;
  int pipes_[3] = {-1, -1, -1};
  std::size_t filler_[3] = {0, 0, 0};
  bool ended_ = false;
  int status_ = 0;
};
