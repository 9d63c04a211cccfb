// The test binary's entry. Its console paints nowhere unless a test points
// it somewhere: tests read the screen model, and the terminal the tests were
// started from is not theirs to paint on.
#include <gtest/gtest.h>

#include "host/console.h"

int main(int argc, char** argv) {
  host::ResetScreen();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
