// The host layer's leases set for as long as the object lives
// (host::SetLeaseRefusal: -1 none taken, an errno every lease refused with
// it), and as they were after.
#pragma once

#include "host/testing.h"
#include "sharing/leases_posix.h"

class ScopedLeaseRefusal {
 public:
  explicit ScopedLeaseRefusal(int error)
      : previous_(host::SetLeaseRefusal(error)) {}
  ~ScopedLeaseRefusal() { host::SetLeaseRefusal(previous_); }
  ScopedLeaseRefusal(const ScopedLeaseRefusal&) = delete;
  ScopedLeaseRefusal& operator=(const ScopedLeaseRefusal&) = delete;

 private:
  int previous_;
};
