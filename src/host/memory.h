// DOS memory blocks, counted in 16-byte paragraphs.
#pragma once

namespace host {

inline constexpr unsigned kParagraph = 16;

// A block of `paragraphs` x 16 bytes, aligned to a paragraph, or nullptr when
// none can be had. Release it with FreeParagraphs().
void* AllocParagraphs(unsigned paragraphs);

// Releases a block from AllocParagraphs(); nullptr does nothing.
void FreeParagraphs(void* block);

// For tests: the next `count` calls of AllocParagraphs() after `skip`
// successful ones fail. FailAllocations(0, 0) turns failure off.
void FailAllocations(int skip, int count);

// For tests: the paragraph count of the last request.
unsigned LastParagraphRequest();

}  // namespace host
