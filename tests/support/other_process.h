// Another process holding a file, for the sharing tests: a forked child runs
// a body (which opens or locks what it likes), sends back the one byte the
// body returns, and keeps everything it opened until the parent lets it go.
#pragma once

#include <sys/types.h>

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
  int release_ = -1;
  char result_ = '?';
};

// A body that opens `path` with the DOS access value `access` through the
// host layer and holds it: '1' held, '0' refused.
std::function<char()> Holds(const std::string& path, int access);
