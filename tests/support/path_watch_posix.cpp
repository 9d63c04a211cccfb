/*
 * Waits on an inotify queue for a name or for a number of events. Both waits loop over
 * ReadEvents(), which handles one read() per call and tells nothing heard (-1) from no match (0)
 * and a match (1), so the quiet time starts afresh after each batch. Events behind a match in the
 * same batch are dropped.
 */
#include "support/path_watch_posix.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

PathWatch::PathWatch() : fd_(inotify_init1(IN_CLOEXEC)) {}

PathWatch::~PathWatch() {
  if (fd_ >= 0) close(fd_);
}

int PathWatch::Add(const std::string& path, std::uint32_t mask) {
  return inotify_add_watch(fd_, path.c_str(), mask);
}

template <typename Each>
int PathWatch::ReadEvents(std::chrono::milliseconds quiet, Each each) {
  alignas(inotify_event) char events[4096];
  pollfd ready{fd_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(quiet.count())) != 1) return -1;
  const ssize_t n = read(fd_, events, sizeof events);
  if (n <= 0) return -1;
  for (ssize_t at = 0; at < n;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    if (each(event->len > 0 ? event->name : "")) return 1;
    // len counts the name's padding too, so this lands on the next event; an event without a name
    // has len 0 and takes up just the header.
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return 0;
}

bool PathWatch::AwaitName(const std::string& prefix,
                          std::chrono::milliseconds quiet) {
  for (;;) {
    const int found = ReadEvents(quiet, [&prefix](const char* name) {
      return *name != '\0' && std::string(name).rfind(prefix, 0) == 0;
    });
    if (found != 0) return found == 1;
  }
}

bool PathWatch::AwaitEvents(int count, std::chrono::milliseconds quiet) {
  while (count > 0) {
    if (ReadEvents(quiet, [&count](const char*) { return --count == 0; }) ==
        -1) {
      return false;
    }
  }
  return true;
}
