// The test binary's entry. Its console paints nowhere unless a test points
// it somewhere: tests read the screen model, and the terminal the tests were
// started from is not theirs to paint on. Its block allocations pass a gate
// that tests can make fail.
#include <gtest/gtest.h>

#include "host/console.h"
#include "host/memory.h"
#include "support/fail_alloc.h"

int main(int argc, char** argv) {
  host::ResetScreen();
  host::SetAllocationGate(&CountingAllocationGate);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
