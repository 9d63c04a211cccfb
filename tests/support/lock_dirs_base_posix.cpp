#include "sharing/lock_roots_posix.h"
#include "support/lock_dirs_base.h"

ScopedLockDirsBase::ScopedLockDirsBase()
    : previous_(host::SetLockDirsBase(dir_.path())) {}

ScopedLockDirsBase::~ScopedLockDirsBase() { host::SetLockDirsBase(previous_); }
