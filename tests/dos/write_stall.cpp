// Preloaded into Morven by the DOSBox tests: the first pwrite() to the file
// WRITE_STALL_FILE that covers its byte WRITE_STALL_AT waits before it
// writes. It makes the file WRITE_STALL_SIGNAL, then waits until the file
// WRITE_STALL_RESUME exists, and writes. The pass writes a block back with
// pwrite() after it has read and corrected it, so a test can hold the pass
// there, with that block in hand, while a board tries to write into it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

bool IsTheFile(int fd, const char* path) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && stat(path, &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void Stall(const char* signal, const char* resume) {
  const int made = open(signal, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (made >= 0) close(made);
  const timespec pause{0, 1'000'000};
  while (access(resume, F_OK) != 0) nanosleep(&pause, nullptr);
}

ssize_t StalledWrite(const char* symbol, int fd, const void* bytes, size_t size,
                     off_t offset) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  const auto real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, symbol));
  static const char* const file = std::getenv("WRITE_STALL_FILE");
  static const char* const at = std::getenv("WRITE_STALL_AT");
  static const char* const signal = std::getenv("WRITE_STALL_SIGNAL");
  static const char* const resume = std::getenv("WRITE_STALL_RESUME");
  static bool stalled = false;
  if (!stalled && file != nullptr && at != nullptr && signal != nullptr &&
      resume != nullptr) {
    const off_t byte = std::strtoll(at, nullptr, 10);
    if (offset <= byte && byte < offset + static_cast<off_t>(size) &&
        IsTheFile(fd, file)) {
      stalled = true;
      Stall(signal, resume);
    }
  }
  return real(fd, bytes, size, offset);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t size,
                          off_t offset) {
  return StalledWrite("pwrite", fd, bytes, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t size,
                            off_t offset) {
  return StalledWrite("pwrite64", fd, bytes, size, offset);
}
