#include "support/lock_dirs_base.h"

// DOS keeps no lock directories: nothing to point elsewhere.
ScopedLockDirsBase::ScopedLockDirsBase() = default;

ScopedLockDirsBase::~ScopedLockDirsBase() = default;

testing::Environment* NewNoLockRootLeftCheck() {
  return new testing::Environment;
}

// The temporary directories are wherever TMPDIR says (C:\TMP in the leg).
void KeepTemporaryDirectoriesOutOfTmp() {}
