#include "support/emulator_open_posix.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr off_t kShareByte = off_t{1} << 32;

// The lock another holds on the byte, as F_GETLK reports it (F_UNLCK for
// none); F_WRLCK when the probe itself fails, which refuses every open.
short HeldLock(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kShareByte;
  probe.l_len = 1;
  if (fcntl(fd, F_GETLK, &probe) != 0) return F_WRLCK;
  return probe.l_type;
}

bool TakeLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareByte;
  lock.l_len = 1;
  return fcntl(fd, F_SETLK, &lock) == 0;
}

// Whether an open of `access` and `share` may go on past the lock `held`,
// and the lock it then takes (F_UNLCK: none).
bool Admits(int access, int share, short held, short* take) {
  *take = F_UNLCK;
  const bool read_only = access == kDosRead;
  const bool write_only = access == kDosWrite;
  if (held == F_RDLCK && !read_only) return false;
  if (held == F_WRLCK && !write_only) return false;
  switch (share) {
    case kDosCompat:
      return held != F_WRLCK;
    case kDosDenyNone:
      return true;
    case kDosDenyWrite:
      if (!write_only) *take = F_RDLCK;
      return held != F_WRLCK;
    case kDosDenyRead:
      if (!read_only) *take = F_WRLCK;
      return held != F_RDLCK;
    case kDosDenyAll:
      *take = read_only ? F_RDLCK : F_WRLCK;
      return held == F_UNLCK;
    default:
      return false;
  }
}

}  // namespace

int EmulatorOpen(const std::string& path, int mode) {
  const int access = mode & 0x07;
  const int share = mode & 0x70;
  const int flags = access == kDosRead    ? O_RDONLY
                    : access == kDosWrite ? O_WRONLY
                                          : O_RDWR;
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd == -1) return -1;
  short take = F_UNLCK;
  if (!Admits(access, share, HeldLock(fd), &take) ||
      (take != F_UNLCK && !TakeLock(fd, take))) {
    close(fd);
    return -1;
  }
  return fd;
}

std::function<char()> EmulatorHolds(const std::string& path, int mode) {
  return [path, mode] { return EmulatorOpen(path, mode) >= 0 ? '1' : '0'; };
}
