#include <cstddef>
#include <cstdint>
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

// A protected-mode program's memory is the DPMI host's, above the first
// megabyte: DJGPP's allocator takes it from the host in blocks. DOS's own
// memory blocks (INT 21h function 48h) lie below 640 KB, reachable from here
// only through a selector, and are left to the DOS programs run beside.
//
// The allocator's blocks are aligned to 8 bytes, and its memalign() aborts
// on some requests: a block is taken a paragraph larger and aligned here,
// the allocator's own pointer kept in the word before it.
void* AllocHostBlock(unsigned long bytes) {
  void* raw = std::malloc(bytes + kParagraph + sizeof(void*));
  if (raw == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  const std::uintptr_t aligned =
      (start + kParagraph - 1) & ~std::uintptr_t{kParagraph - 1};
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void FreeHostBlock(void* block) {
  if (block != nullptr) std::free(static_cast<void**>(block)[-1]);
}

}  // namespace host
