// Watches the program's memory blocks and makes chosen requests fail, through
// the allocation gate of host/memory.h. The test binary installs the gate at
// its entry.
#pragma once

// The gate: records the request and fails it when FailAllocations() says so.
bool CountingAllocationGate(unsigned paragraphs);

// The next `count` requests after `skip` successful ones fail.
// FailAllocations(0, 0) turns failure off.
void FailAllocations(int skip, int count);

// The paragraph count of the last request.
unsigned LastParagraphRequest();
