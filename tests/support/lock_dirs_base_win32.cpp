#include "support/lock_dirs_base.h"

// Windows keeps no lock directories: nothing to point elsewhere.
ScopedLockDirsBase::ScopedLockDirsBase() = default;

ScopedLockDirsBase::~ScopedLockDirsBase() = default;

testing::Environment* NewNoLockRootLeftCheck() {
  return new testing::Environment;
}

void KeepTemporaryDirectoriesOutOfTmp() {}
