#include <cstdlib>

#include "host/memory.h"

namespace host {

void* AllocHostBlock(unsigned long bytes) {
  // aligned_alloc is the one allocator call of the program, so a test's
  // preload shim can make exactly these blocks fail.
  return std::aligned_alloc(kParagraph, bytes);
}

void FreeHostBlock(void* block) { std::free(block); }

}  // namespace host
