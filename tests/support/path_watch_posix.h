// A directory, or one file, watched with inotify, for tests that act at the
// moment a program under test creates, opens or closes a file: events are
// queued from the watch's start, so none is missed while the test waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class PathWatch {
 public:
  // An inotify instance with no watch yet; fd() is -1 when none was had.
  PathWatch();
  // Closes the instance, and with it every watch.
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  int fd() const { return fd_; }
  // Watches `path` for the events of `mask` (IN_CREATE, IN_OPEN, ...): the
  // watch descriptor, or -1.
  int Add(const std::string& path, std::uint32_t mask);

  // Waits for an event naming an entry of a watched directory that begins
  // with `prefix`. False when `quiet` passes with no event at all, or the
  // events cannot be read.
  bool AwaitName(const std::string& prefix, std::chrono::milliseconds quiet);
  // Waits for `count` events, of any kind. False when `quiet` passes with no
  // event before the last, or the events cannot be read.
  bool AwaitEvents(int count, std::chrono::milliseconds quiet);

 private:
  // Waits up to `quiet` for events and reads those queued, then calls
  // `each` with each event's name ("" for the watched path itself) until
  // it returns true. -1 on a timeout or a failed read; otherwise whether
  // `each` returned true.
  template <typename Each>
  int ReadEvents(std::chrono::milliseconds quiet, Each each);

  int fd_ = -1;
};
