// DOS memory blocks, counted in 16-byte paragraphs.
#pragma once

namespace host {

inline constexpr unsigned kParagraph = 16;

// A block of `paragraphs` x 16 bytes, aligned to a paragraph, or nullptr when
// none can be had. Release it with FreeParagraphs().
void* AllocParagraphs(unsigned paragraphs);

// Releases a block from AllocParagraphs(); nullptr does nothing.
void FreeParagraphs(void* block);

// The host's allocator beneath them (memory_posix.cpp): `bytes` aligned to
// a paragraph, or nullptr; released with FreeHostBlock().
void* AllocHostBlock(unsigned long bytes);
void FreeHostBlock(void* block);

// For tests: `gate` is asked first by every AllocParagraphs(), with its
// paragraph count; when it answers false the request fails. nullptr: no
// gate.
using AllocationGate = bool (*)(unsigned paragraphs);
void SetAllocationGate(AllocationGate gate);

}  // namespace host
