// Preloaded into Morven by the tests that hold it at a chosen moment of its
// run (the DOSBox check, the end-to-end tests): a stall makes the file
// WRITE_STALL_SIGNAL, then waits until the file WRITE_STALL_RESUME exists,
// and goes on. A test that never makes WRITE_STALL_RESUME kills the run
// there. Two moments, each stalled once:
//  - the first pwrite() to the file WRITE_STALL_FILE that covers its byte
//    WRITE_STALL_AT, before it writes. The pass writes a block back with
//    pwrite() after it has read and corrected it, so a test can hold the
//    pass there, with that block in hand, while a board tries to write into
//    it or to open the file;
//  - the first fsync() or fdatasync() of a file whose path begins with
//    WRITE_STALL_FLUSH, before it flushes: with the path of the backup's
//    part copy (DATA/.morven-USERS.DBK-), the backup is held with the copy
//    written and not yet put in place.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
using Flush = int (*)(int);

bool IsTheFile(int fd, const char* path) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && stat(path, &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Whether the path `fd` was opened by begins with `prefix`.
bool PathBegins(int fd, const char* prefix) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), path, sizeof path);
  const std::size_t length = std::strlen(prefix);
  return n > 0 && static_cast<std::size_t>(n) >= length &&
         std::strncmp(path, prefix, length) == 0;
}

// Stalls as the environment says; nothing when it does not say where to
// signal and what to wait for.
void Stall() {
  static const char* const signal = std::getenv("WRITE_STALL_SIGNAL");
  static const char* const resume = std::getenv("WRITE_STALL_RESUME");
  if (signal == nullptr || resume == nullptr) return;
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
  static bool stalled = false;
  if (!stalled && file != nullptr && at != nullptr) {
    const off_t byte = std::strtoll(at, nullptr, 10);
    if (offset <= byte && byte < offset + static_cast<off_t>(size) &&
        IsTheFile(fd, file)) {
      stalled = true;
      Stall();
    }
  }
  return real(fd, bytes, size, offset);
}

int StalledFlush(const char* symbol, int fd) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  const auto real = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, symbol));
  static const char* const prefix = std::getenv("WRITE_STALL_FLUSH");
  static bool stalled = false;
  if (!stalled && prefix != nullptr && PathBegins(fd, prefix)) {
    stalled = true;
    Stall();
  }
  return real(fd);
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

extern "C" int fsync(int fd) { return StalledFlush("fsync", fd); }

extern "C" int fdatasync(int fd) { return StalledFlush("fdatasync", fd); }
