// DOS takes no leases: nothing to turn off.
#include "support/no_lease.h"

ScopedNoLease::ScopedNoLease() = default;

ScopedNoLease::~ScopedNoLease() = default;
