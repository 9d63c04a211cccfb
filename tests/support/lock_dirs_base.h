// A private stand-in for /tmp, where the host layer keeps the lock
// directories it shares with dosemu2, for as long as the object lives: the
// machine's own /tmp/dosemu2_<uid> is shared by every test run on it.
#pragma once

#include <unistd.h>

#include <string>

#include "host/lock_dirs.h"
#include "support/temp_dir.h"

class ScopedLockDirsBase {
 public:
  ScopedLockDirsBase() : previous_(host::SetLockDirsBase(dir_.path())) {}
  ~ScopedLockDirsBase() { host::SetLockDirsBase(previous_); }
  ScopedLockDirsBase(const ScopedLockDirsBase&) = delete;
  ScopedLockDirsBase& operator=(const ScopedLockDirsBase&) = delete;

  // The directory standing in for /tmp, and this user's lock root in it.
  const std::string& path() const { return dir_.path(); }
  std::string UserRoot() const {
    return dir_.path() + "/dosemu2_" + std::to_string(getuid());
  }

 private:
  TempDir dir_;
  std::string previous_;
};
