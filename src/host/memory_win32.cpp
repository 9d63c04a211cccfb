#include <malloc.h>

#include <cstddef>
#include <cstdlib>

#include "host/bodies.h"
#include "host/memory.h"

namespace host {
namespace {

// Enough for the error's message and log line, and the last paints.
constexpr std::size_t kReserveBytes = std::size_t{64} * 1024;
void* reserve = nullptr;

}  // namespace

void TakeReserve() {
  if (reserve == nullptr) reserve = std::malloc(kReserveBytes);
}

void GiveBackReserve() {
  std::free(reserve);
  reserve = nullptr;
}

// The C runtime of Windows has no aligned_alloc; its own aligned blocks are
// released with their own call.
void* AllocHostBlock(unsigned long bytes) {
  return _aligned_malloc(bytes, kParagraph);
}

void FreeHostBlock(void* block) { _aligned_free(block); }

}  // namespace host
