// Windows has no lock roots: a board there shares through the host's own
// sharing modes.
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
