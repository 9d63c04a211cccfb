// A private stand-in for /tmp, where the host layer keeps the lock
// directories it shares with dosemu2, for as long as the object lives: the
// machine's own /tmp/dosemu2_<uid> is shared by every test run on it. The
// programs the tests start see it as their /tmp where they can be given
// one (child_posix.h), so that no test leaves a lock root in the machine's.
// On a host without them it is a plain temporary directory.
#pragma once

#include <gtest/gtest.h>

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
  std::string previous_children_;
};

// The test binary's check that it left no lock root of dosemu2's in the
// machine's /tmp: one of this user's that was not there when the tests
// began fails them at the end. Nothing on a host without them.
testing::Environment* NewNoLockRootLeftCheck();

// Where the tests keep their temporary directories: outside /tmp, which the
// programs they start see as the stand-in (TMPDIR, unless it is elsewhere
// already). To be called before the first TempDir is made.
void KeepTemporaryDirectoriesOutOfTmp();
