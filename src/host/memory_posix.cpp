#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>

#include "host/bodies.h"
#include "host/memory.h"

namespace host {
namespace {

// Two reserves. One from the heap, as the run's first block, for the
// error's message and log line and the last paints: it keeps the heap's
// own room for them. But under a limit of address space (ulimit -v) the
// heap may have no room even for it, and once the heap cannot grow the
// allocator maps a new arena of 1 MiB for even the smallest block: so the
// other is pages of the program's own image, mapped when it is loaded,
// before anything of the run can fail, never touched, and unmapped when
// memory runs out, room for such an arena.
constexpr std::size_t kHeapReserveBytes = std::size_t{64} * 1024;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kImageReserveBytes = std::size_t{1088} * 1024;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVEN_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(MORVEN_ADDRESS_SANITIZER)
// Under AddressSanitizer the leak check reads the image's data at exit: no
// hole may be made in it (and no limit of address space can be set).
constexpr bool kReserveInImage = false;
#else
constexpr bool kReserveInImage = true;
#endif
alignas(kPage) unsigned char reserve_pages[kReserveInImage ? kImageReserveBytes
                                                           : kPage];
void* heap_reserve = nullptr;
bool reserve_held = false;

}  // namespace

void TakeReserve() {
  if (reserve_held) return;
  heap_reserve = std::malloc(kHeapReserveBytes);
  reserve_held = true;
}

void GiveBackReserve() {
  if (!reserve_held) return;
  reserve_held = false;
  std::free(heap_reserve);
  heap_reserve = nullptr;
  if (kReserveInImage) (void)munmap(reserve_pages, sizeof reserve_pages);
}

void* AllocHostBlock(unsigned long bytes) {
  // aligned_alloc is the one allocator call of the program, so a test's
  // preload shim can make exactly these blocks fail.
  return std::aligned_alloc(kParagraph, bytes);
}

void FreeHostBlock(void* block) { std::free(block); }

}  // namespace host
