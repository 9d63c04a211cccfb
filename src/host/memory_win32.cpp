#include <malloc.h>

#include "host/memory.h"

namespace host {

// The C runtime of Windows has no aligned_alloc; its own aligned blocks are
// released with their own call.
void* AllocHostBlock(unsigned long bytes) {
  return _aligned_malloc(bytes, kParagraph);
}

void FreeHostBlock(void* block) { _aligned_free(block); }

}  // namespace host
