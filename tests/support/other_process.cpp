/*
 * Opens a file through the host layer and leaves it open, answering '1' or '0'.
 */
#include "support/other_process.h"

#include "host/file.h"

char HoldBody::operator()() const {
  return host::Open(path.c_str(), access) >= 0 ? '1' : '0';
}

// Wraps a HoldBody itself, not a lambda, so that body.target<HoldBody>() finds it on Windows.
std::function<char()> Holds(const std::string& path, int access) {
  return HoldBody{path, access};
}
