// DOS has no lock roots: a board there shares through DOS's own sharing
// modes, which DOS itself enforces.
#include "host/lock_roots.h"

namespace host {

LockRootTrouble CheckLockRoots(std::vector<LockRootTrouble>* /*passed_over*/) {
  return {};
}

void OnlyReadLockRoots() {}

LockRootTrouble LastLockRootTrouble() { return {}; }

std::vector<LockRootTrouble> TakeRootsGoneOnWithout() { return {}; }

std::string LockRootReason(const LockRootTrouble& /*trouble*/) { return {}; }

}  // namespace host
