// Another process holding a file, for the sharing tests: a forked child runs
// a body (which opens or locks what it likes), sends back the one byte the
// body returns, and keeps everything it opened until the parent lets it go.
// Windows cannot fork: there the body must be one of Holds(), and the child
// is the holder program (holder_main.cpp) doing the same.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

class OtherProcess {
 public:
  explicit OtherProcess(const std::function<char()>& body);
  ~OtherProcess() { Release(); }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  // The byte the body returned ('?' when the child sent none).
  char result() const { return result_; }
  pid_t pid() const { return pid_; }

  // Ends the child, and with it everything it held.
  void Release();

 private:
  pid_t pid_ = -1;
  std::intptr_t release_ = -1;  // the pipe the child waits on
  [[maybe_unused]] std::intptr_t process_ =
      0;  // Windows: the child's process handle
  char result_ = '?';
};

// A body that opens `path` with the DOS access value `access` through the
// host layer and holds it: '1' held, '0' refused.
struct HoldBody {
  std::string path;
  int access;
  char operator()() const;
};
std::function<char()> Holds(const std::string& path, int access);

// Runs `body` in another process as the unprivileged user nobody when the
// tests run as the superuser, so that file permissions bind it. Its result,
// or 'S' where that cannot be had: setuid() refused, or Windows, whose
// permissions these tests do not model.
char RunAsNobody(const std::function<char()>& body);
