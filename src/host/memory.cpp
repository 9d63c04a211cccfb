#include "host/memory.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "host/bodies.h"
#include "host/exit.h"
#include "host/testing.h"

namespace host {
namespace {
AllocationGate gate = nullptr;

OutOfMemoryHandler out_of_memory = nullptr;

// The allocator's new handler: gives the reserve back and hands over. Met
// again while the handler ends the run (it allocates too), it hands over
// again, and the run's one way out sees that it is already ending.
void OnNoMemory() {
  GiveBackReserve();
  if (const int code = ExitingWith(); code != -1) QuickExit(code);
  OutOfMemory();
}

}  // namespace

void SetOutOfMemoryHandler(OutOfMemoryHandler handler) {
  out_of_memory = handler;
  if (handler != nullptr) TakeReserve();
  std::set_new_handler(handler != nullptr ? &OnNoMemory : nullptr);
}

void OutOfMemory() {
  if (out_of_memory != nullptr) out_of_memory();
  std::abort();  // a handler must not return
}

void* AllocParagraphs(unsigned paragraphs) {
  if (gate != nullptr && !gate(paragraphs)) return nullptr;
  if (paragraphs == 0) return nullptr;
  return AllocHostBlock(static_cast<unsigned long>(paragraphs) * kParagraph);
}

void FreeParagraphs(void* block) { FreeHostBlock(block); }

AllocationGate SetAllocationGate(AllocationGate g) {
  return std::exchange(gate, g);
}

}  // namespace host
