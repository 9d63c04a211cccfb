// The host's leases off for as long as the object lives, as on a host that
// has none (Windows, a file system without them): an open stands on its
// locks alone, and another program may reach the file behind them.
#pragma once

class ScopedNoLease {
 public:
  ScopedNoLease();
  ~ScopedNoLease();
  ScopedNoLease(const ScopedNoLease&) = delete;
  ScopedNoLease& operator=(const ScopedNoLease&) = delete;

 private:
  int previous_ = 0;
};
