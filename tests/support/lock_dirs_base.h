// A private stand-in for /tmp, where the host layer keeps the lock
// directories it shares with dosemu2, for as long as the object lives: the
// machine's own /tmp/dosemu2_<uid> is shared by every test run on it. On a
// host without them it is a plain temporary directory.
#pragma once

#include <string>

#include "support/temp_dir.h"

class ScopedLockDirsBase {
 public:
  ScopedLockDirsBase();
  ~ScopedLockDirsBase();
  ScopedLockDirsBase(const ScopedLockDirsBase&) = delete;
  ScopedLockDirsBase& operator=(const ScopedLockDirsBase&) = delete;

  // The directory standing in for /tmp.
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string previous_;
};
