#include "host/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "host/file.h"
#include "host/path.h"

namespace host {
namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int CopyThroughBuffer(int source, int target) {
  static char chunk[32768];
  for (;;) {
    const int got = Read(source, chunk, sizeof chunk);
    if (got < 0) return -1;
    if (got == 0) return 0;
    if (Write(target, chunk, static_cast<unsigned>(got)) != got) return -1;
  }
}

// Whether copy_file_range() refused these two files as such (another file
// system, a pipe, an append handle, an old kernel), rather than failed.
bool KernelWontCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS ||
         error == EOPNOTSUPP || error == EBADF;
}

}  // namespace

int CopyData(int source, int target) {
  constexpr std::size_t kStep = std::size_t{1} << 30;
  for (;;) {
    const ssize_t n =
        copy_file_range(source, nullptr, target, nullptr, kStep, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // Both positions are past what the kernel copied: the buffer goes on
    // from there.
    if (KernelWontCopy(errno)) return CopyThroughBuffer(source, target);
    return -1;
  }
}

int CreateTemporaryBeside(const char* final_path, std::string* temporary) {
  std::string pattern = DirectoryOf(ToHostPath(final_path)) + "/.morven-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd == -1) return -1;
  // mkostemp makes the file private; give it the mode any new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  *temporary = pattern;
  return fd;
}

int Commit(int handle) {
  int r;
  do {
    r = fsync(handle);
  } while (r == -1 && errno == EINTR);
  return r == 0 ? 0 : -1;
}

int ReplaceWith(const std::string& temporary, const char* final_path) {
  const std::string target = ToHostPath(final_path);
  if (rename(temporary.c_str(), target.c_str()) != 0) return -1;
  const int dir = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir != -1) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

int RemoveTemporary(const std::string& temporary) {
  return unlink(temporary.c_str()) == 0 ? 0 : -1;
}

}  // namespace host
