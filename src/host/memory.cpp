#include "host/memory.h"

#include <cstdlib>

namespace host {
namespace {
int skip_before_failing = 0;
int failures_left = 0;
unsigned last_request = 0;
}  // namespace

void* AllocParagraphs(unsigned paragraphs) {
  last_request = paragraphs;
  if (failures_left > 0) {
    if (skip_before_failing > 0) {
      --skip_before_failing;
    } else {
      --failures_left;
      return nullptr;
    }
  }
  if (paragraphs == 0) return nullptr;
  // aligned_alloc is the one allocator call of the program, so a test's
  // preload shim can make exactly these blocks fail.
  return std::aligned_alloc(kParagraph,
                            static_cast<std::size_t>(paragraphs) * kParagraph);
}

void FreeParagraphs(void* block) { std::free(block); }

void FailAllocations(int skip, int count) {
  skip_before_failing = skip;
  failures_left = count;
}

unsigned LastParagraphRequest() { return last_request; }

}  // namespace host
