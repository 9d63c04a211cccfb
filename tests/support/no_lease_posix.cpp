/*
 * Holds the earlier lease setting in previous_ and restores exactly that.
 */
#include "host/testing.h"
#include "sharing/leases_posix.h"
#include "support/no_lease.h"

ScopedNoLease::ScopedNoLease() : previous_(host::SetLeaseRefusal(-1)) {}

ScopedNoLease::~ScopedNoLease() { host::SetLeaseRefusal(previous_); }
