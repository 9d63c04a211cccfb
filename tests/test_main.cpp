// The test binary's entry. Its console paints nowhere unless a test points
// it somewhere: tests read the screen model, and the terminal the tests were
// started from is not theirs to paint on. Its block allocations pass a gate
// that tests can make fail. Its lock directories for sharing with dosemu2
// are kept in a directory of its own, not in this machine's /tmp, where
// forked holders that end without closing would leave theirs behind; the
// programs it starts see that directory as their /tmp where they can, its
// temporary directories kept elsewhere, and it fails when a lock root of
// its user's is left in the machine's /tmp.
#include <gtest/gtest.h>

#include "host/memory.h"
#include "host/testing.h"
#include "screen/console.h"
#include "support/fail_alloc.h"
#include "support/lock_dirs_base.h"

int main(int argc, char** argv) {
  host::ResetScreen();
  host::SetAllocationGate(&CountingAllocationGate);
  KeepTemporaryDirectoriesOutOfTmp();
  const ScopedLockDirsBase lock_dirs;
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(NewNoLockRootLeftCheck());
  return RUN_ALL_TESTS();
}
