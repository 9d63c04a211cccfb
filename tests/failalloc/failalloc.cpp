// Preloaded into the program by the tests:
//  - aligned_alloc of exactly FAILALLOC_BYTES bytes fails, every other
//    allocation is served as usual. Morven asks for its memory blocks, and
//    only those, through aligned_alloc.
//  - with FAILALLOC_NEW=N, the Nth call of operator new (counted from 1)
//    finds no memory, as a program out of address space does: the new
//    handler in force is called (it may give memory back and let the
//    request be tried again), or std::bad_alloc is thrown when there is
//    none. Every other call is served as usual, from malloc, which is what
//    the shim's operator delete gives back to.
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  static const char* fail = std::getenv("FAILALLOC_BYTES");
  if (fail != nullptr && std::strtoul(fail, nullptr, 10) == size) {
    return nullptr;
  }
  void* block = nullptr;
  if (posix_memalign(&block, alignment, size) != 0) return nullptr;
  return block;
}

namespace {

// Whether this call of operator new is the one to fail.
bool FailThisNew() {
  static const char* const fail = std::getenv("FAILALLOC_NEW");
  static const unsigned long fail_at =
      fail != nullptr ? std::strtoul(fail, nullptr, 10) : 0;
  static unsigned long calls = 0;
  return fail_at != 0 && ++calls == fail_at;
}

void* New(std::size_t size) {
  bool fail = FailThisNew();
  for (;;) {
    void* block = fail ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    fail = false;  // what the handler gave back is there to be had
  }
}

}  // namespace

void* operator new(std::size_t size) { return New(size); }
void* operator new[](std::size_t size) { return New(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
