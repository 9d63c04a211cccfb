#include "support/lock_dirs_base.h"

// DOS keeps no lock directories: nothing to point elsewhere.
ScopedLockDirsBase::ScopedLockDirsBase() = default;

ScopedLockDirsBase::~ScopedLockDirsBase() = default;
