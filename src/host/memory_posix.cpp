#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>

#include "host/memory.h"

namespace host {
namespace {

// What runs out under a limit of address space (ulimit -v) is room for new
// mappings: once the heap cannot grow, the allocator maps a new arena of
// 1 MiB for even the smallest block. A reserve taken from the heap at start
// is then no sure thing either (a limit can leave less than it), and the
// run would end without a word. So the reserve is pages of the program's
// own image, mapped when it is loaded, before anything of the run can
// fail, never touched, and unmapped when memory runs out: room for such an
// arena and the error's message and log line in it.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kReserveBytes = std::size_t{1152} * 1024;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVEN_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(MORVEN_ADDRESS_SANITIZER)
// Under AddressSanitizer the leak check reads the image's data at exit: no
// hole may be made in it, and the reserve comes from the heap.
constexpr bool kReserveInImage = false;
#else
constexpr bool kReserveInImage = true;
#endif
alignas(
    kPage) unsigned char reserve_pages[kReserveInImage ? kReserveBytes : kPage];
void* heap_reserve = nullptr;
bool reserve_held = false;

}  // namespace

void TakeReserve() {
  if (reserve_held) return;
  if (!kReserveInImage) heap_reserve = std::malloc(kReserveBytes);
  reserve_held = true;
}

void GiveBackReserve() {
  if (!reserve_held) return;
  reserve_held = false;
  if (kReserveInImage) {
    (void)munmap(reserve_pages, sizeof reserve_pages);
  } else {
    std::free(heap_reserve);
    heap_reserve = nullptr;
  }
}

void* AllocHostBlock(unsigned long bytes) {
  // aligned_alloc is the one allocator call of the program, so a test's
  // preload shim can make exactly these blocks fail.
  return std::aligned_alloc(kParagraph, bytes);
}

void FreeHostBlock(void* block) { std::free(block); }

}  // namespace host
