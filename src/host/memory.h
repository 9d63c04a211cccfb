// DOS memory blocks, counted in 16-byte paragraphs.
#pragma once

namespace host {

inline constexpr unsigned kParagraph = 16;

// A block of `paragraphs` x 16 bytes, aligned to a paragraph, or nullptr when
// none can be had. Release it with FreeParagraphs().
void* AllocParagraphs(unsigned paragraphs);

// Releases a block from AllocParagraphs(); nullptr does nothing.
void FreeParagraphs(void* block);

// What the program does when the allocator of C++'s own types (operator
// new, behind std::string, std::vector and the like) finds no memory, or a
// thread it needs cannot be started: `handler` is called in place of an
// exception, and must not return. So that it can still show and log its
// error, a reserve set aside by this call is given back first. A failure
// met while Exit() is ending the process ends it at once with Exit()'s
// code (QuickExit(), exit.h). nullptr: the allocator's own way (an
// exception), as in tests.
using OutOfMemoryHandler = void (*)();
void SetOutOfMemoryHandler(OutOfMemoryHandler handler);

// Calls the handler in force for a failure the host layer meets outside
// the allocator (a thread that cannot be started); without one, ends the
// process at once with std::abort().
[[noreturn]] void OutOfMemory();

}  // namespace host
