/*
 * Two counters decide each request's fate: skips are used up first, then failures, and with no
 * failures left every request passes and skips stay untouched.
 */
#include "support/fail_alloc.h"

namespace {
int skip_before_failing = 0;
int failures_left = 0;
unsigned last_request = 0;
}  // namespace

bool CountingAllocationGate(unsigned paragraphs) {
  last_request = paragraphs;
  if (failures_left == 0) return true;
  if (skip_before_failing > 0) {
    --skip_before_failing;
    return true;
  }
  --failures_left;
  return false;
}

void FailAllocations(int skip, int count) {
  skip_before_failing = skip;
  failures_left = count;
}

unsigned LastParagraphRequest() { return last_request; }
