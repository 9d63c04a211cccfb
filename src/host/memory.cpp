#include "host/memory.h"

namespace host {
namespace {
AllocationGate gate = nullptr;
}  // namespace

void* AllocParagraphs(unsigned paragraphs) {
  if (gate != nullptr && !gate(paragraphs)) return nullptr;
  if (paragraphs == 0) return nullptr;
  return AllocHostBlock(static_cast<unsigned long>(paragraphs) * kParagraph);
}

void FreeParagraphs(void* block) { FreeHostBlock(block); }

void SetAllocationGate(AllocationGate g) { gate = g; }

}  // namespace host
