#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>

#include "host/file.h"
#include "host/lock_dirs.h"
#include "host/path.h"
#include "host/retry_posix.h"

namespace host {
namespace {

static_assert(sizeof(off_t) >= 8, "the sharing bytes lie beyond 4 GiB");

int last_error = 0;

int Fail(int error) {
  last_error = error;
  errno = error;
  return -1;
}

// The sharing bytes. A board run under a DOS emulator on the same files
// locks these very bytes for its own opens, so it and we exclude each other.
// An emulator that knows only one byte tests and holds the first: every open
// of ours holds it too, for as long as its handle lives.
constexpr off_t kShareBase = off_t{1} << 32;
constexpr int kFirstByte = 0;  // read lock for a shared reader, else write
constexpr int kHoldByte = 1;   // held by every open but a shared reader
constexpr int kLastShareByte = 5;

// Returns 0, or the errno of the failure (EACCES for another's lock).
int SetLock(int fd, short type, int first, int count = 1) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareBase + first;
  lock.l_len = count;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return errno == EAGAIN ? EACCES : errno;
}

// Returns 0 when no other open file holds a lock on any of the bytes,
// EACCES when one does, or the errno of the failure.
int ProbeOthers(int fd, int first, int last) {
  struct flock lock {};
  lock.l_type = F_WRLCK;  // conflicts with a lock of either kind
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareBase + first;
  lock.l_len = last - first + 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return errno;
  return lock.l_type == F_UNLCK ? 0 : EACCES;
}

void ReleaseAll(int fd) {
  SetLock(fd, F_UNLCK, kFirstByte, kLastShareByte + 1);
}

// Several readers that deny writing may share a file: each holds read locks
// that only a writer's probe or write lock runs into.
int LockSharedReader(int fd) {
  if (int e = SetLock(fd, F_RDLCK, kFirstByte)) return e;
  if (int e = ProbeOthers(fd, 2, 2)) return e;
  if (int e = ProbeOthers(fd, kLastShareByte, kLastShareByte)) return e;
  for (int byte : {kHoldByte, 3, 4}) {
    if (int e = SetLock(fd, F_RDLCK, byte)) return e;
  }
  return 0;
}

// Every other sharing open wants the file to itself as far as the others go.
// `type` is F_WRLCK, or F_RDLCK when no writable descriptor could be had.
int LockExclusive(int fd, short type) {
  if (int e = SetLock(fd, type, kFirstByte)) return e;
  if (int e = ProbeOthers(fd, kHoldByte, kLastShareByte)) return e;
  return SetLock(fd, type, kHoldByte);
}

// The second, read-write descriptors through which read-only exclusive opens
// hold their write locks, by the handle they belong to. A full table only
// weakens such an open to read locks; it never fails it.
struct LockDescriptor {
  int handle = -1;
  int fd = -1;
};
std::array<LockDescriptor, 32> lock_descriptors;

LockDescriptor* FreeSlot() {
  for (LockDescriptor& entry : lock_descriptors) {
    if (entry.handle == -1) return &entry;
  }
  return nullptr;
}

void Forget(int handle) {
  for (LockDescriptor& entry : lock_descriptors) {
    if (entry.handle == handle) {
      close(entry.fd);
      entry = {};
    }
  }
}

// A read-write descriptor of the very file `fd` is open on, or -1.
int OpenWritableTwin(const std::string& host_path, int fd) {
  const int twin =
      open(host_path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (twin == -1) return -1;
  struct stat a {
  }, b{};
  if (fstat(fd, &a) == 0 && fstat(twin, &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    return twin;
  }
  close(twin);  // renamed over between the two opens
  return -1;
}

// Takes the locks of `share` for the open `fd`. Returns 0, or the errno that
// fails the open, with every lock let go.
int TakeSharing(const std::string& host_path, int fd, int mode, int share) {
  if (mode == O_RDONLY && share == kShareDenyWrite) {
    const int e = LockSharedReader(fd);
    if (e != 0) {
      ReleaseAll(fd);
      return e;
    }
    return 0;
  }
  int holder = fd;
  LockDescriptor* slot = nullptr;
  if (mode == O_RDONLY) {
    // Write locks need a writable descriptor; where the file's permissions
    // give none, read locks still keep every writer out.
    slot = FreeSlot();
    const int twin = slot != nullptr ? OpenWritableTwin(host_path, fd) : -1;
    if (twin != -1) holder = twin;
  }
  const short type = (mode == O_RDONLY && holder == fd) ? F_RDLCK : F_WRLCK;
  if (const int e = LockExclusive(holder, type)) {
    ReleaseAll(holder);
    if (holder != fd) close(holder);
    return e;
  }
  if (holder != fd) *slot = {fd, holder};
  return 0;
}

}  // namespace

int Open(const char* path, int access, int permission) {
  int flags;
  switch (access & (kAccessRead | kAccessWrite | kAccessReadWrite)) {
    case kAccessRead:
      flags = O_RDONLY;
      break;
    case kAccessWrite:
      flags = O_WRONLY;
      break;
    case kAccessReadWrite:
      flags = O_RDWR;
      break;
    default:
      return Fail(EINVAL);
  }
  const int mode = flags;
  flags |= O_CLOEXEC | O_NOCTTY;
  if (access & kAccessCreate) flags |= O_CREAT;
  if (access & kAccessAppend) flags |= O_APPEND;
  const mode_t create_mode = (permission & kPermissionWrite) ? 0666 : 0444;

  const std::string host_path = ToHostPath(path);
  // Only a regular file is a board file. Anything else (a FIFO, a device, a
  // socket, a directory) is not even opened: an open of a FIFO waits for its
  // other end, and a device's open may do something of its own.
  struct stat st {};
  if (stat(host_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return Fail(EACCES);
  }
  // What takes the name's place meanwhile is opened without waiting, and
  // refused below.
  const int fd = RetryOnInterrupt(
      [&] { return open(host_path.c_str(), flags | O_NONBLOCK, create_mode); });
  if (fd == -1) return Fail(errno);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
    close(fd);
    return Fail(EACCES);
  }

  const int share = access & (kShareDenyAll | kShareDenyWrite);
  if (share != 0) {
    if (const int e = TakeSharing(host_path, fd, mode, share)) {
      close(fd);
      return Fail(e);
    }
  }
  // The second participant, for a board under today's dosemu2.
  if (const int e = JoinLockDirs(fd, host_path, access)) {
    Close(fd);
    return Fail(e);
  }
  return fd;
}

int Close(int handle) {
  if (handle < 0) return Fail(EBADF);
  Forget(handle);
  LeaveLockDirs(handle);
  // Linux lets go of the descriptor even when close() reports EINTR, so a
  // retry could close a handle opened meanwhile by somebody else.
  if (close(handle) != 0) return Fail(errno);
  return 0;
}

int Read(int handle, void* buffer, unsigned length) {
  // The count must fit the int result.
  const std::size_t wanted = length > INT_MAX ? INT_MAX : length;
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  do {
    const ssize_t n = RetryOnInterrupt(
        [&] { return read(handle, bytes + done, wanted - done); });
    if (n < 0) {
      if (done == 0) return Fail(errno);
      break;  // what was read is consumed: report it
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  } while (done < wanted);
  return static_cast<int>(done);
}

namespace {

// Writes the whole length at `offset`, or at the position when `offset` is
// -1, over short writes and interruptions. What was written before a failure
// is reported as a short count.
int WriteAll(int handle, const void* buffer, unsigned length, off_t offset) {
  const std::size_t wanted = length > INT_MAX ? INT_MAX : length;
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  do {
    const std::size_t left = wanted - done;
    const ssize_t n = RetryOnInterrupt([&] {
      return offset == -1 ? write(handle, bytes + done, left)
                          : pwrite(handle, bytes + done, left,
                                   offset + static_cast<off_t>(done));
    });
    if (n < 0) {
      if (done == 0) return Fail(errno);
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  } while (done < wanted);
  return static_cast<int>(done);
}

}  // namespace

int Write(int handle, const void* buffer, unsigned length) {
  return WriteAll(handle, buffer, length, -1);
}

int WriteAt(int handle, const void* buffer, unsigned length, long offset) {
  if (offset < 0) return Fail(EINVAL);
  return WriteAll(handle, buffer, length, static_cast<off_t>(offset));
}

long Lseek(int handle, long offset, int origin) {
  int whence;
  switch (origin) {
    case 0:
      whence = SEEK_SET;
      break;
    case 1:
      whence = SEEK_CUR;
      break;
    case 2:
      whence = SEEK_END;
      break;
    default:
      return Fail(EINVAL);
  }
  const off_t position = lseek(handle, offset, whence);
  if (position == -1) return Fail(errno);
  return static_cast<long>(position);
}

long Filelength(int handle) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return Fail(errno);
  return static_cast<long>(st.st_size);
}

int Chsize(int handle, long size) {
  const int r = RetryOnInterrupt(
      [&] { return ftruncate(handle, static_cast<off_t>(size)); });
  return r == 0 ? 0 : Fail(errno);
}

int GetFileVersion(int handle, FileVersion* version) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return Fail(errno);
  constexpr unsigned long long kNanoseconds = 1'000'000'000;
  version->device = static_cast<unsigned long long>(st.st_dev);
  version->file = static_cast<unsigned long long>(st.st_ino);
  version->size = static_cast<unsigned long long>(st.st_size);
  version->modified =
      static_cast<unsigned long long>(st.st_mtim.tv_sec) * kNanoseconds +
      static_cast<unsigned long long>(st.st_mtim.tv_nsec);
  version->changed =
      static_cast<unsigned long long>(st.st_ctim.tv_sec) * kNanoseconds +
      static_cast<unsigned long long>(st.st_ctim.tv_nsec);
  return 0;
}

int LastError() { return last_error; }

}  // namespace host
