// Preloaded into the program by the tests: aligned_alloc of exactly
// FAILALLOC_BYTES bytes fails, every other allocation is served as usual.
// Morven asks for its memory blocks, and only those, through aligned_alloc.
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  static const char* fail = std::getenv("FAILALLOC_BYTES");
  if (fail != nullptr && std::strtoul(fail, nullptr, 10) == size) {
    return nullptr;
  }
  void* block = nullptr;
  if (posix_memalign(&block, alignment, size) != 0) return nullptr;
  return block;
}
